// Pictures out: the rebuilt planes merged into the RGB and YUY2 pictures.
#include <algorithm>

#include "frames/frames_internal.h"

namespace zrv::frames::detail {

namespace {

// Bands of coded rows that the pool merges into the picture in parallel.
template <class Rows>
void ForRowBands(const FrameCoder& c, Rows rows) {
  const int H = c.frameHeight;
  // No more bands than rows, so no band is empty.
  const int bands = std::min(H, 2 * threads::ConcurrencyOf(c.pool));
  threads::ParallelFor(c.pool, bands, [&](int b) {
    // Each band ends where the next begins: 10 rows in 4 bands split at 0, 2, 5, 7 and 10. The
    // 64-bit product keeps H * b from overflowing.
    rows(int(int64_t(H) * b / bands), int(int64_t(H) * (b + 1) / bands));
  });
}

}  // namespace

void MergeRgb(const FrameCoder& c, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
              const RgbPicture& out) {
  ForRowBands(c, [&](int r0, int r1) { MergeRgbRows(c, p0, p1, p2, out, r0, r1); });
}

void MergeRgbRows(const FrameCoder& c, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                  const RgbPicture& out, int rowBegin, int rowEnd) {
  const int rpc = out.rowsPerCodedRow, bpp = out.bytesPerPixel;
  const int srcW = c.frameWidth / rpc;
  size_t i = size_t(rowBegin) * size_t(c.frameWidth);
  for (int r = rowBegin; r < rowEnd; ++r) {
    for (int part = 0; part < rpc; ++part) {
      // The inverse of the row layout in SplitRgbRows; the signed arithmetic also allows a
      // negative stride.
      uint8_t* row = out.data + (ptrdiff_t(r) * rpc + part) * out.stride;
      for (int x = 0; x < srcW; ++x, ++i) {
        uint8_t* px = row + size_t(x) * bpp;
        const uint8_t g = p1[i];
        // p0 and p2 hold differences from p1, and the sum wraps modulo 256: g 200 with a
        // difference of 100 gives 44.
        px[0] = uint8_t(g + p2[i]);
        px[1] = g;
        px[2] = uint8_t(g + p0[i]);
        if (bpp == 4) px[3] = 0;
      }
    }
  }
}

void MergeYuy2(const FrameCoder& c, const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* out) {
  const size_t rowPairs = size_t(c.frameWidth / 2);
  ForRowBands(c, [&](int r0, int r1) {
    // Bands are cut at whole rows and converted to pairs, so no two of them write the same pair.
    MergeYuy2Pairs(y, u, v, out, rowPairs * size_t(r0), rowPairs * size_t(r1));
  });
}

// The bounds count pixel pairs, not bytes or samples. Pair 3 fills bytes 12 to 15 from y[6], u[3],
// y[7] and v[3].
void MergeYuy2Pairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                    size_t pairBegin, size_t pairEnd) {
  for (size_t j = pairBegin; j < pairEnd; ++j) {
    out[4 * j] = y[2 * j];
    out[4 * j + 1] = u[j];
    out[4 * j + 2] = y[2 * j + 1];
    out[4 * j + 3] = v[j];
  }
}

}  // namespace zrv::frames::detail
