// Raw pictures as a host describes them to the driver (the layouts, their
// sizes and BITMAPINFOHEADER records) and one frame's ICCOMPRESS. Header-only
// so that the Windows test programs, which reach the driver through the
// system, build headers the same way as the tests that load it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace zrv::test {

enum class Raw { Yuy2, Uyvy, Rgb24, Rgb32, Yv12 };

// Bytes of one row (RGB24 rows padded to 4 bytes as in a bitmap; YV12: of
// the Y plane) and of one picture.
inline size_t RawStride(Raw r, int w) {
  switch (r) {
    case Raw::Yuy2:
    case Raw::Uyvy:
      return size_t(w) * 2;
    case Raw::Rgb24:
      return (size_t(w) * 3 + 3) & ~size_t(3);
    case Raw::Rgb32:
      return size_t(w) * 4;
    case Raw::Yv12:
      return size_t(w);
  }
  return 0;
}

inline size_t RawBytes(Raw r, int w, int h) {
  if (r == Raw::Yv12) return size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  return RawStride(r, w) * size_t(h);
}

// The header a host gives for a w x h picture of layout `r`.
inline BITMAPINFOHEADER RawHeader(Raw r, int w, int h) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  switch (r) {
    case Raw::Yuy2:
      b.biCompression = FourCC('Y', 'U', 'Y', '2');
      b.biBitCount = 16;
      break;
    case Raw::Uyvy:
      b.biCompression = FourCC('U', 'Y', 'V', 'Y');
      b.biBitCount = 16;
      break;
    case Raw::Rgb24:
      b.biCompression = BI_RGB;
      b.biBitCount = 24;
      break;
    case Raw::Rgb32:
      b.biCompression = BI_RGB;
      b.biBitCount = 32;
      break;
    case Raw::Yv12:
      b.biCompression = FourCC('Y', 'V', '1', '2');
      b.biBitCount = 12;
      break;
  }
  b.biSizeImage = DWORD(RawBytes(r, w, h));
  return b;
}

// One ICM_COMPRESS request: `input` described by `in` into `output`
// described by `out`; the chunk id and flags land in `ckid` and `flags`
// (either may be null).
inline ICCOMPRESS CompressRequest(BITMAPINFOHEADER* in, void* input, BITMAPINFOHEADER* out,
                                  void* output, DWORD* ckid = nullptr, DWORD* flags = nullptr,
                                  LONG frame = 0) {
  ICCOMPRESS icc{};
  icc.lpbiInput = in;
  icc.lpInput = input;
  icc.lpbiOutput = out;
  icc.lpOutput = output;
  icc.lpckid = ckid;
  icc.lpdwFlags = flags;
  icc.lFrameNum = frame;
  return icc;
}

}  // namespace zrv::test
