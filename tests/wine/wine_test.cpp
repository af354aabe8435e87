/*
 * Drives the installed video codec through the Windows compression manager and reports the outcome
 * of each test case. Picture makes deterministic input, CompressAll turns it into a format header
 * and chunks, DecompressAll takes both back to pictures, and SamePicture compares the two ends.
 * Refusals along the way go to the Cases object the caller passes in, which prints a verdict per
 * case and a total. The remaining functions look at what the driver leaves outside the video
 * calls: its registry values, its windows and the pixels on the screen.
 */
#include "wine_test.h"

#include <algorithm>
#include <cstring>

namespace zrv::wine {

// Closes the previous case first, so callers need no explicit end between cases. A check made
// before the first Begin prints its failure but is not counted, because failed_ is reset here.
void Cases::Begin(const std::string& name) {
  End();
  name_ = name;
  open_ = true;
  failed_ = false;
}

// Failure is sticky: one false check fails the whole case, and later passing checks don't clear
// it. Returning `ok` lets callers chain steps with && and stop at the first refusal.
bool Cases::Check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("  check failed in \"%s\": %s\n", name_.c_str(), what.c_str());
    failed_ = true;
  }
  return ok;
}

void Cases::End() {
  // Begin and Summary both call this, so the open_ flag keeps a case from being counted twice and
  // the first Begin from counting an empty one.
  if (!open_) return;
  open_ = false;
  std::printf("%s %s\n", failed_ ? "FAIL" : "ok  ", name_.c_str());
  if (failed_) {
    ++failures_;
  } else {
    ++passed_;
  }
}

int Cases::Summary() {
  End();
  std::printf("RESULT passed=%d failed=%d\n", passed_, failures_);
  std::fflush(stdout);
  return failures_ ? 1 : 0;
}

namespace {

uint32_t Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  // The top byte is used because the low bits of a generator modulo 2^32 repeat quickly; bit 0 of
  // this one merely alternates.
  return state >> 24;
}

// One 4:4:4 sample of plane `p` at (x, y) of frame `index`.
uint8_t Sample(int p, int x, int y, int index, uint32_t& noise) {
  // The block is 24 by 16 samples and moves 3 right and 2 down per frame: its corner is at (20,
  // 12) in frame 0 and (23, 14) in frame 1.
  const int bx = 20 + 3 * index, by = 12 + 2 * index;
  int v = (x * (p + 1) + y * (3 - p)) & 0xff;
  if (x >= bx && x < bx + 24 && y >= by && y < by + 16) v = 40 + 70 * p + ((x - bx) ^ (y - by)) * 3;
  v += int(Noise(noise) & 3);
  // Sums above 255 wrap in the cast. In plane 2 the block can reach 180 + 31 * 3 + 3 = 276, which
  // is stored as 20.
  return uint8_t(v);
}

}  // namespace

std::vector<uint8_t> Picture(Raw r, int w, int h, int index) {
  std::vector<uint8_t> out(RawBytes(r, w, h));
  // The seed depends on the frame index alone, so the same arguments give the same bytes on every
  // run. Since one state runs through the whole picture, changing the order of the Sample calls
  // changes the noise.
  uint32_t noise = 12345u + uint32_t(index) * 7919u;
  if (r == Raw::Rgb24) {
    // Rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes of samples and a
    // stride of 16. The padding keeps the vector's initial zeros.
    const int stride = (w * 3 + 3) & ~3;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c)
          out[size_t(y) * stride + 3 * x + c] = Sample(c, x, y, index, noise);
      }
    }
  } else if (r == Raw::Yuy2) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        // Four bytes hold two pixels, each with its own plane 0 sample, sharing one sample of
        // planes 1 and 2 taken at the even x. The width must be even, or the last step would write
        // past the row.
        uint8_t* q = &out[(size_t(y) * w + x) * 2];
        q[0] = Sample(0, x, y, index, noise);
        q[1] = Sample(1, x, y, index, noise);
        q[2] = Sample(0, x + 1, y, index, noise);
        q[3] = Sample(2, x, y, index, noise);
      }
    }
  } else {
    uint8_t* q = out.data();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) *q++ = Sample(0, x, y, index, noise);
    }
    // YV12 stores plane 2 before plane 1, hence the downward count. Both are halved each way by
    // taking every second sample of every second row, without averaging.
    for (int p = 2; p >= 1; --p) {
      for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) *q++ = Sample(p, 2 * x, 2 * y, index, noise);
      }
    }
  }
  return out;
}

bool CompressAll(Cases& t, const settings::CodecSettings& s, Raw raw, int w, int h,
                 const std::vector<std::vector<uint8_t>>& pictures, CompressedHeader* format,
                 std::vector<Chunk>* chunks) {
  chunks->clear();
  HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_COMPRESS);
  if (!t.Check(hic != nullptr, "ICOpen for compression")) return false;
  settings::CodecSettings state = s;
  ICSetState(hic, &state, sizeof state);
  BITMAPINFOHEADER in = RawHeader(raw, w, h);
  bool ok = t.Check(ICCompressQuery(hic, &in, nullptr) == ICERR_OK, "ICCompressQuery");
  ok = ok && t.Check(ICCompressGetFormatSize(hic, &in) == sizeof(CompressedHeader), "format size");
  CompressedHeader& out = *format;
  out = {};
  ok = ok && t.Check(ICCompressGetFormat(hic, &in, &out.bih) == ICERR_OK, "ICCompressGetFormat");
  ok = ok && t.Check(ICCompressQuery(hic, &in, &out.bih) == ICERR_OK, "query of the proposal");
  // The worst-case chunk size for this format. It sizes the one buffer reused for all frames, and
  // each frame's reported size is checked against it.
  const DWORD bound = ICCompressGetSize(hic, &in, &out.bih);
  ok = ok && t.Check(ICCompressBegin(hic, &in, &out.bih) == ICERR_OK, "ICCompressBegin");
  std::vector<uint8_t> buffer(bound);
  for (size_t i = 0; ok && i < pictures.size(); ++i) {
    std::vector<uint8_t> input = pictures[i];
    DWORD ckid = 0, flags = 0;
    // A fresh copy for each frame, because ICCompress writes the chunk's size into the output
    // header; `format` stays as the driver proposed it.
    CompressedHeader o = out;
    const DWORD rc = ICCompress(hic, i == 0 ? ICCOMPRESS_KEYFRAME : 0, &o.bih, buffer.data(), &in,
                                input.data(), &ckid, &flags, LONG(i), 0, 10000, nullptr, nullptr);
    ok = t.Check(rc == ICERR_OK, "ICCompress frame " + std::to_string(i));
    ok = ok && t.Check(ckid == kZrvd, "chunk id ZRVD");
    ok = ok && t.Check(o.bih.biSizeImage > 0 && o.bih.biSizeImage <= bound, "size within bound");
    if (!ok) break;
    Chunk chunk;
    chunk.key = (flags & AVIIF_KEYFRAME) != 0;
    // Only the reported size is copied out, since the buffer keeps bytes of earlier frames beyond
    // it.
    chunk.bytes.assign(buffer.begin(), buffer.begin() + o.bih.biSizeImage);
    chunks->push_back(std::move(chunk));
  }
  if (ok) ICCompressEnd(hic);
  ICClose(hic);
  return ok;
}

std::vector<std::vector<uint8_t>> DecompressAll(Cases& t, const CompressedHeader& format,
                                                const std::vector<Chunk>& chunks, Raw raw, int w,
                                                int h) {
  std::vector<std::vector<uint8_t>> pictures;
  HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_DECOMPRESS);
  if (!t.Check(hic != nullptr, "ICOpen for decompression")) return pictures;
  CompressedHeader in = format;
  BITMAPINFOHEADER want = RawHeader(raw, w, h);
  bool ok = t.Check(ICDecompressQuery(hic, &in.bih, &want) == ICERR_OK, "ICDecompressQuery");
  ok = ok && t.Check(ICDecompressBegin(hic, &in.bih, &want) == ICERR_OK, "ICDecompressBegin");
  for (size_t i = 0; ok && i < chunks.size(); ++i) {
    CompressedHeader chunk = format;
    chunk.bih.biSizeImage = static_cast<DWORD>(chunks[i].bytes.size());
    std::vector<uint8_t> bytes = chunks[i].bytes;
    // The fill value makes bytes the decoder leaves unwritten show up as differences when pictures
    // are compared.
    std::vector<uint8_t> picture(RawBytes(raw, w, h), 0xcd);
    const DWORD rc = ICDecompress(hic, chunks[i].key ? 0 : ICDECOMPRESS_NOTKEYFRAME, &chunk.bih,
                                  bytes.data(), &want, picture.data());
    ok = t.Check(rc == ICERR_OK, "ICDecompress frame " + std::to_string(i) + " returned " +
                                     std::to_string(LONG(rc)));
    // The picture is kept even when its call failed, and the loop then stops. Callers may
    // therefore get fewer pictures than chunks.
    pictures.push_back(std::move(picture));
  }
  if (ok) ICDecompressEnd(hic);
  ICClose(hic);
  return pictures;
}

bool SamePicture(Raw r, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w,
                 int h) {
  if (a.size() != b.size() || a.size() != RawBytes(r, w, h)) return false;
  if (r != Raw::Rgb24) return a == b;
  // Only the first `row` bytes of each stride are compared, 15 of 16 at width 5. The other layouts
  // have no padding and compare whole.
  const size_t stride = size_t((w * 3 + 3) & ~3), row = size_t(w) * 3;
  for (int y = 0; y < h; ++y) {
    if (!std::equal(a.begin() + y * stride, a.begin() + y * stride + row, b.begin() + y * stride)) {
      return false;
    }
  }
  return true;
}

bool InstallDriver(const std::string& dllPath) {
  std::string path = dllPath;
  return ICInstall(ICTYPE_VIDEO, kZrvd, reinterpret_cast<LPARAM>(path.c_str()), nullptr,
                   ICINSTALL_DRIVER) != FALSE;
}

namespace {
constexpr const char* kSettingsKey = "Software\\ZRV_lvc060";
}

bool SettingsKeyExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

bool ReadSetting(const char* name, DWORD* value) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0, size = sizeof *value;
  const LONG rc =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  // A value of another type or size counts as missing. `*value` may already have been overwritten
  // by then, so use it only when this returns true.
  return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof *value;
}

void DeleteSettingsKey() {
  RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey);
}

bool CaptureWindow(HWND window, const std::string& path) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = RawHeader(Raw::Rgb24, w, h);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  // Copies from the screen rather than from the window's own DC, so anything lying over the window
  // is captured too.
  const bool copied = BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != FALSE;
  // GDI may batch drawing calls; flushing completes the copy before `bits` is read directly.
  GdiFlush();
  bool written = false;
  if (copied) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      BITMAPFILEHEADER file{};
      file.bfType = 0x4d42;
      file.bfOffBits = sizeof file + sizeof info.bmiHeader;
      file.bfSize = file.bfOffBits + info.bmiHeader.biSizeImage;
      written = std::fwrite(&file, sizeof file, 1, f) == 1 &&
                std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
                std::fwrite(bits, info.bmiHeader.biSizeImage, 1, f) == 1;
      std::fclose(f);
    }
  }
  // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return written;
}

COLORREF ClientPixel(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

HWND WaitForWindow(const char* caption, HWND notThis) {
  for (int i = 0; i < 400; ++i) {
    HWND found = nullptr;
    // Passing the last match back in continues the search after it, so a hidden window or
    // `notThis` with the same caption doesn't hide a later match. 400 rounds of 50 ms give up
    // after about 20 seconds.
    while ((found = FindWindowExA(nullptr, found, nullptr, caption)) != nullptr) {
      if (found != notThis && IsWindowVisible(found)) return found;
    }
    Sleep(50);
  }
  return nullptr;
}

bool WaitForClose(HWND window) {
  for (int i = 0; i < 400; ++i) {
    if (!IsWindow(window)) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace zrv::wine
