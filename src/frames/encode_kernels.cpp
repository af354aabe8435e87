// The scalar references of the encoder's row kernels.
#include "frames/encode_kernels.h"

namespace zrv::frames::detail {

// Scalar loops subtract a prediction and split packed pixels into planes, and their addresses seed
// the table the encoder calls through. The SIMD splits pass their leftover pixels to these same
// loops, so changed arithmetic here must change there too, or one row mixes two results.
void SubtractRowsReference(const uint8_t* cur, ptrdiff_t stride, const uint8_t* pred,
                           ptrdiff_t predStride, uint8_t* res, int width, int rows) {
  for (int j = 0; j < rows; ++j, cur += stride, pred += predStride, res += stride)
    for (int i = 0; i < width; ++i) res[i] = uint8_t(cur[i] - pred[i]);
}

namespace {

// With 4 bytes a pixel the fourth is skipped, never read.
template <int kBytesPerPixel>
void SplitRgbRow(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                 uint8_t* luma) {
  for (int x = 0; x < pixels; ++x, px += kBytesPerPixel) {
    const uint8_t b = px[0], g = px[1], r = px[2];
    // Wraps mod 256 without loss: R 10, G 200 store 66, and 66 + 200 gives 10 again.
    p0[x] = uint8_t(r - g);
    p1[x] = g;
    p2[x] = uint8_t(b - g);
    // Sums are int, so nothing wraps before halving: B 200, G 100, R 101 give 150, then 125.
    luma[x] = uint8_t((g + ((b + r) >> 1)) >> 1);
  }
}

}  // namespace

void SplitRgb24RowReference(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                            uint8_t* luma) {
  SplitRgbRow<3>(px, pixels, p0, p1, p2, luma);
}

void SplitRgb32RowReference(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                            uint8_t* luma) {
  SplitRgbRow<4>(px, pixels, p0, p1, p2, luma);
}

void SplitYuy2Reference(const uint8_t* in, size_t pairs, uint8_t* y, uint8_t* u, uint8_t* v) {
  for (size_t j = 0; j < pairs; ++j, in += 4) {
    y[2 * j] = in[0];
    u[j] = in[1];
    y[2 * j + 1] = in[2];
    v[j] = in[3];
  }
}

EncodeKernels EncodeKernelsFor(Isa upTo) {
  // Keep the member order: the two RGB entries share a type, so a swap would still compile.
  return FillKernelTable(EncodeKernels{SubtractRowsReference, SplitRgb24RowReference,
                                       SplitRgb32RowReference, SplitYuy2Reference},
                         upTo);
}

const EncodeKernels& ActiveEncodeKernels() {
  // Initialized on the first call, even with threads racing.
  static const EncodeKernels active = EncodeKernelsFor(BestIsa());
  return active;
}

}  // namespace zrv::frames::detail
