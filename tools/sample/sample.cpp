// Runs the codec on a built-in sample clip through DriverProc, as a host
// would, and reports the compression ratio, the speed and whether the
// decoded pictures are bit-exact.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/host.h"

namespace {

// Builds a deterministic clip in memory, compresses all of it, then decompresses the stored chunks
// in the same order and compares the pictures with their sources. Both passes go through one
// driver instance, with Send wrapping each message. What passes between them is the chunks, their
// key flags and the output header, whose biSizeImage carries the size of the current chunk. The
// pictures depend only on size and frame number, noise included, so runs of equal length code the
// same input. The exit status is 0 only when every picture matches.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// A YV12 clip: a slow pan over gradients and stripes, a moving disc with a
// hard edge, and a little sensor noise.
std::vector<uint8_t> SampleFrame(int w, int h, int t) {
  // Needs even sides: 640x360 takes 345600 bytes, 230400 of luma and two chroma planes of 57600.
  std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int px = x + t * 2, py = y + t;
      // Stays within 60..209: the gradient adds 0..119 and the stripes 0 or 30.
      int v = 60 + (px * 3 + py) % 120 + (((px / 24) + (py / 24)) % 2) * 30;
      const int dx = x - (w / 4 + t * 5), dy = y - h / 2;
      if (dx * dx + dy * dy < (h / 6) * (h / 6)) v = 200;
      // Adds -2..2. Mixing in t changes the noise from frame to frame, so even still areas differ
      // from the picture before.
      v += int(Hash(uint32_t(y * w + x) * 31u + uint32_t(t)) % 5) - 2;
      f[size_t(y) * w + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  // YV12 stores V ahead of U.
  uint8_t* v = f.data() + size_t(w) * h;
  uint8_t* u = v + size_t(w / 2) * (h / 2);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      v[size_t(y) * (w / 2) + x] = uint8_t(128 + ((x + t) % 40) - 20);
      u[size_t(y) * (w / 2) + x] = uint8_t(128 + ((y * 2 + t) % 30) - 15);
    }
  return f;
}

intptr_t Send(uintptr_t id, uint32_t msg, const void* a = nullptr, const void* b = nullptr) {
  return DriverProc(id, nullptr, msg, reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(b));
}

}  // namespace

int main(int argc, char** argv) {
  int w = 640, h = 360, frames = 30;
  for (int i = 1; i < argc; ++i) {
    // A trailing --frames without a value is ignored and the default stays.
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::atoi(argv[++i]);
  }
  ICOPEN open{};
  open.fccType = zrv::kFourccVidc;
  const uintptr_t id = uintptr_t(Send(0, DRV_OPEN, nullptr, &open));
  if (!id) {
    std::fprintf(stderr, "zrv-sample: the driver did not open\n");
    return 1;
  }
  BITMAPINFOHEADER in{};
  in.biSize = sizeof in;
  in.biWidth = w;
  in.biHeight = h;
  in.biPlanes = 1;
  in.biBitCount = 12;
  in.biCompression = zrv::kFourccYv12;
  in.biSizeImage = DWORD(w * h * 3 / 2);
  // Leaves four bytes behind the header for the codec's own format data; the first is printed at
  // the end as the method.
  struct {
    BITMAPINFOHEADER bih;
    uint8_t ext[4];
  } out{};
  if (Send(id, ICM_COMPRESS_GET_FORMAT, &in, &out) != ICERR_OK ||
      Send(id, ICM_COMPRESS_BEGIN, &in, &out) != ICERR_OK) {
    std::fprintf(stderr, "zrv-sample: the codec refused the sample's format\n");
    return 1;
  }
  std::vector<std::vector<uint8_t>> clip, chunks;
  std::vector<bool> keys;
  for (int t = 0; t < frames; ++t) clip.push_back(SampleFrame(w, h, t));
  std::vector<uint8_t> buffer(size_t(Send(id, ICM_COMPRESS_GET_SIZE, &in)));
  size_t total = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < frames; ++t) {
    // The codec works on a copy, so clip[t] remains an untouched reference for the comparison.
    std::vector<uint8_t> input = clip[t];
    DWORD flags = 0, ckid = 0;
    ICCOMPRESS icc{};
    icc.lpbiInput = &in;
    icc.lpInput = input.data();
    icc.lpbiOutput = &out.bih;
    icc.lpOutput = buffer.data();
    icc.lpckid = &ckid;
    icc.lpdwFlags = &flags;
    if (Send(id, ICM_COMPRESS, &icc) != ICERR_OK) {
      std::fprintf(stderr, "zrv-sample: frame %d failed to compress\n", t);
      return 1;
    }
    // The buffer is reused for the next frame, so the chunk is copied out at the length reported
    // in the header.
    chunks.emplace_back(buffer.begin(), buffer.begin() + out.bih.biSizeImage);
    keys.push_back((flags & AVIIF_KEYFRAME) != 0);
    total += out.bih.biSizeImage;
  }
  const auto t1 = std::chrono::steady_clock::now();
  Send(id, ICM_COMPRESS_END);

  BITMAPINFOHEADER dec = in;
  bool exact = true;
  int keyCount = 0;
  std::vector<uint8_t> picture(in.biSizeImage);
  const auto t2 = std::chrono::steady_clock::now();
  for (int t = 0; t < frames; ++t) {
    // The shared header still holds the size of the last chunk handled, so it is set anew for each
    // one.
    out.bih.biSizeImage = DWORD(chunks[t].size());
    ICDECOMPRESS icd{};
    icd.dwFlags = keys[t] ? 0 : ICDECOMPRESS_NOTKEYFRAME;
    icd.lpbiInput = &out.bih;
    icd.lpInput = chunks[t].data();
    icd.lpbiOutput = &dec;
    icd.lpOutput = picture.data();
    if (Send(id, ICM_DECOMPRESS, &icd) != ICERR_OK) exact = false;
    // Once one picture fails, exact stays false and later comparisons are skipped, though decoding
    // goes on. The comparison counts towards the decode time.
    exact = exact && picture == clip[t];
    keyCount += keys[t];
  }
  const auto t3 = std::chrono::steady_clock::now();
  Send(id, ICM_DECOMPRESS_END);
  Send(id, DRV_CLOSE);

  const double raw = double(in.biSizeImage) * frames;
  const double enc = std::chrono::duration<double>(t1 - t0).count();
  const double decs = std::chrono::duration<double>(t3 - t2).count();
  std::printf("sample clip: %dx%d YV12, %d frames (%d key, %d delta), method %d\n", w, h, frames,
              keyCount, frames - keyCount, out.ext[0]);
  std::printf("compressed: %zu of %.0f bytes, ratio %.4f (%.2f:1)\n", total, raw, total / raw,
              raw / double(total));
  std::printf("speed: encode %.1f fps, decode %.1f fps (one thread)\n", frames / enc,
              frames / decs);
  std::printf("bit-exact: %s\n", exact ? "yes" : "NO");
  return exact ? 0 : 1;
}
