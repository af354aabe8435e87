#include <algorithm>

#include "frames/frames.h"

namespace zrv::frames {
namespace {

// Median of L, T and the gradient estimate L + T - TL, which wraps modulo 256
// rather than clamping.
inline uint8_t MedianPrediction(uint8_t l, uint8_t t, uint8_t tl) {
  const uint8_t e = uint8_t(l + t - tl);
  const uint8_t lo = std::min(l, t), hi = std::max(l, t);
  return std::max(lo, std::min(hi, e));
}

// Rows 1.. of a plane below a row 0 that is already handled; the first column
// by `firstColumn`, the rest by the median.
template <bool kCopyEdges>
void PredictBody(const uint8_t* s, uint8_t* r, int w, int h) {
  for (int y = 1; y < h; ++y) {
    const uint8_t* row = s + size_t(y) * w;
    const uint8_t* up = row - w;
    uint8_t* out = r + size_t(y) * w;
    out[0] = kCopyEdges ? row[0] : uint8_t(row[0] - up[0]);
    for (int x = 1; x < w; ++x)
      out[x] = uint8_t(row[x] - MedianPrediction(row[x - 1], up[x], up[x - 1]));
  }
}

template <bool kCopyEdges>
void UnpredictBody(const uint8_t* r, uint8_t* s, int w, int h) {
  for (int y = 1; y < h; ++y) {
    uint8_t* row = s + size_t(y) * w;
    const uint8_t* up = row - w;
    const uint8_t* in = r + size_t(y) * w;
    row[0] = kCopyEdges ? in[0] : uint8_t(in[0] + up[0]);
    uint8_t left = row[0];
    for (int x = 1; x < w; ++x) {
      left = uint8_t(in[x] + MedianPrediction(left, up[x], up[x - 1]));
      row[x] = left;
    }
  }
}

}  // namespace

void Predict1(const uint8_t* plane, uint8_t* residual, int width, int height) {
  if (width <= 0 || height <= 0) return;
  std::copy(plane, plane + width, residual);
  PredictBody<true>(plane, residual, width, height);
}

void Predict2(const uint8_t* plane, uint8_t* residual, int width, int height) {
  if (width <= 0 || height <= 0) return;
  residual[0] = plane[0];
  for (int x = 1; x < width; ++x) residual[x] = uint8_t(plane[x] - plane[x - 1]);
  PredictBody<false>(plane, residual, width, height);
}

void Upredict1(const uint8_t* residual, uint8_t* plane, int width, int height) {
  if (width <= 0 || height <= 0) return;
  std::copy(residual, residual + width, plane);
  UnpredictBody<true>(residual, plane, width, height);
}

void Upredict2(const uint8_t* residual, uint8_t* plane, int width, int height) {
  if (width <= 0 || height <= 0) return;
  plane[0] = residual[0];
  for (int x = 1; x < width; ++x) plane[x] = uint8_t(residual[x] + plane[x - 1]);
  UnpredictBody<false>(residual, plane, width, height);
}

}  // namespace zrv::frames
