// Compresses fuzzed pictures with fuzzed settings and decompresses them on
// another instance: every chunk must fit the size ICM_COMPRESS_GET_SIZE
// announced and, where the method keeps the input's own family, every
// picture must come back exactly.
//   byte 0  method and input (kPairs[b % 7])
//   byte 1  bit 0 model kind, 1 full search, 2 SMSAD, 3 two references,
//           4 delta frames off, 5-6 key-frame interval 0..3, 7 denoising
//   byte 2  frames 1..6;  bytes 3, 4  width and height 1..64
//   then the pictures' bytes, repeated (with an offset per frame) as needed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "platform/platform.h"

namespace {

using namespace zrv;

struct Pair {
  DWORD compression;
  WORD bitCount;
  int method;
  bool exact;  // the decoded picture is the input
};

const Pair kPairs[] = {
    {kFourccYv12, 12, 12, true}, {kFourccYv12, 12, 13, true},
    {kFourccYuy2, 16, 5, true},  {kFourccUyvy, 16, 8, false},  // swapped to YUY2 order in place
    {BI_RGB, 24, 6, true},       {BI_RGB, 32, 9, false},       // the fourth byte is not coded
    {BI_RGB, 24, 12, false},
};

size_t RawBytes(DWORD compression, WORD bits, int w, int h) {
  if (compression == kFourccYv12) return size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  if (bits == 24) return size_t((w * 3 + 3) / 4 * 4) * h;
  return size_t(w) * h * bits / 8;
}

// RGB24 rows are padded to 4 bytes, and the padding is not picture.
bool SamePicture(const BITMAPINFOHEADER& b, const std::vector<uint8_t>& x,
                 const std::vector<uint8_t>& y) {
  if (b.biCompression != BI_RGB) return x == y;
  const size_t row = size_t(b.biWidth) * 3, stride = (row + 3) / 4 * 4;
  for (int r = 0; r < b.biHeight; ++r)
    if (std::memcmp(x.data() + r * stride, y.data() + r * stride, row) != 0) return false;
  return true;
}

platform::Answer QuietBox(const std::string&, const std::string&, platform::Buttons, platform::Icon,
                          void*) {
  return platform::Answer::Cancel;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetMessageBoxHook(&QuietBox, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const Pair& p = kPairs[data[0] % std::size(kPairs)];
  const uint8_t s = data[1];
  const int frames = 1 + data[2] % 6;
  const int w = 1 + data[3] % 64, h = 1 + data[4] % 64;
  const uint8_t* pixels = data + 5;
  const size_t pixelBytes = size - 5;

  settings::CodecSettings cs = settings::DefaultSettings();
  cs.ModelNumber = s & 1 ? 1 : 2;
  cs.FullSearch = (s >> 1) & 1;
  cs.SMSAD = (s >> 2) & 1;
  cs.PPFrame = (s >> 3) & 1;
  cs.Pframes = (s >> 4) & 1 ? 0 : 1;
  cs.KeyFramesInterval = (s >> 5) & 3;
  cs.Method = s & 0x80 ? 14 : 12;
  const bool exact = p.exact && !(s & 0x80);

  BITMAPINFOHEADER in{};
  in.biSize = sizeof in;
  in.biWidth = w;
  in.biHeight = h;
  in.biPlanes = 1;
  in.biBitCount = p.bitCount;
  in.biCompression = p.compression;
  const size_t rawBytes = RawBytes(p.compression, p.bitCount, w, h);
  in.biSizeImage = DWORD(rawBytes);
  CompressedHeader out = ZrvdHeader(p.method, w, h);

  CodecInst enc;
  enc.FixSettings(&cs);
  if (enc.CompressQuery(&in, &out.bih) != ICERR_OK) return 0;
  const size_t bound = size_t(enc.CompressGetSize(&in));
  if (enc.CompressBegin(&in, &out.bih) != ICERR_OK) std::abort();
  // The chunk buffer is larger than the bound, so that an overlong frame is
  // caught here rather than by AddressSanitizer.
  std::vector<uint8_t> chunk(bound * 4 + 65536);
  std::vector<std::vector<uint8_t>> inputs, chunks;
  std::vector<bool> keys;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> picture(rawBytes);
    for (size_t i = 0; i < rawBytes; ++i)
      picture[i] = pixelBytes ? pixels[(i + size_t(f) * 7) % pixelBytes] : 0;
    inputs.push_back(picture);
    DWORD ckid = 0, flags = 0;
    ICCOMPRESS icc{};
    icc.lpbiInput = &in;
    icc.lpInput = picture.data();
    icc.lpbiOutput = &out.bih;
    icc.lpOutput = chunk.data();
    icc.lpckid = &ckid;
    icc.lpdwFlags = &flags;
    if (enc.Compress(&icc) != ICERR_OK) std::abort();
    const size_t n = out.bih.biSizeImage;
    if (n == 0 || n > bound) std::abort();  // the host's buffer would overflow
    chunks.emplace_back(chunk.begin(), chunk.begin() + ptrdiff_t(n));
    keys.push_back(flags != 0);
  }
  enc.CompressEnd();

  // Decoded in the method's own family.
  BITMAPINFOHEADER raw = in;
  if (p.method == 12 || p.method == 13) {
    raw.biCompression = kFourccYv12;
    raw.biBitCount = 12;
  } else if (p.method == 5 || p.method == 8) {
    raw.biCompression = kFourccYuy2;
    raw.biBitCount = 16;
  } else {
    raw.biCompression = BI_RGB;
    raw.biBitCount = 24;
  }
  const size_t outBytes = RawBytes(raw.biCompression, raw.biBitCount, w, h);
  CodecInst dec;
  dec.FixSettings(&cs);
  if (dec.DecompressBegin(&out.bih, &raw) != ICERR_OK) std::abort();
  for (size_t f = 0; f < chunks.size(); ++f) {
    std::vector<uint8_t> picture(outBytes);
    out.bih.biSizeImage = DWORD(chunks[f].size());
    ICDECOMPRESS icd{};
    icd.dwFlags = keys[f] ? 0 : ICDECOMPRESS_NOTKEYFRAME;
    icd.lpbiInput = &out.bih;
    icd.lpInput = chunks[f].data();
    icd.lpbiOutput = &raw;
    icd.lpOutput = picture.data();
    if (dec.Decompress(&icd) != ICERR_OK) std::abort();
    if (exact && !SamePicture(raw, picture, inputs[f])) std::abort();
  }
  dec.DecompressEnd();
  return 0;
}
