#include <algorithm>

#include "common/common.h"
#include "frames/frames.h"
#include "frames/kernels.h"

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

// Rows y0 .. y1 - 1; each sample depends on its left neighbour, so a row is
// one serial chain.
template <bool kCopyEdges>
void UnpredictRows(const uint8_t* r, uint8_t* s, int w, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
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
  detail::ActiveKernels().upredict1(residual, plane, width, height);
}

void Upredict2(const uint8_t* residual, uint8_t* plane, int width, int height) {
  detail::ActiveKernels().upredict2(residual, plane, width, height);
}

namespace detail {

namespace {

// Row 0: copied (copyEdges) or predicted from the left.
void UnpredictFirstRow(const uint8_t* residual, uint8_t* plane, int width, bool copyEdges) {
  if (copyEdges) {
    std::copy(residual, residual + width, plane);
  } else {
    plane[0] = residual[0];
    for (int x = 1; x < width; ++x) plane[x] = uint8_t(residual[x] + plane[x - 1]);
  }
}

// Rows y0 .. y1 - 1 below a finished row y0 - 1.
void UnpredictLaterRows(const uint8_t* residual, uint8_t* plane, int width, int y0, int y1,
                        bool copyEdges) {
  if (copyEdges)
    UnpredictRows<true>(residual, plane, width, y0, y1);
  else
    UnpredictRows<false>(residual, plane, width, y0, y1);
}

// Below this many rows or columns a strip costs more than the scalar rows.
constexpr int kMinStripRows = 2;
constexpr int kMinStripWidth = 8;

}  // namespace

void Upredict1Reference(const uint8_t* residual, uint8_t* plane, int width, int height) {
  if (width <= 0 || height <= 0) return;
  UnpredictFirstRow(residual, plane, width, true);
  UnpredictRows<true>(residual, plane, width, 1, height);
}

void Upredict2Reference(const uint8_t* residual, uint8_t* plane, int width, int height) {
  if (width <= 0 || height <= 0) return;
  UnpredictFirstRow(residual, plane, width, false);
  UnpredictRows<false>(residual, plane, width, 1, height);
}

void UnpredictInStrips(const uint8_t* residual, uint8_t* plane, int width, int height,
                       bool copyEdges, int lanes, StripKernel kernel) {
  if (width <= 0 || height <= 0) return;
  UnpredictFirstRow(residual, plane, width, copyEdges);
  const size_t size = size_t(width) * size_t(height);
  int y = 1;
  if (width >= kMinStripWidth) {
    while (height - y >= kMinStripRows) {
      const int rows = std::min(lanes, height - y);
      const ptrdiff_t at = ptrdiff_t(y) * width;
      kernel({residual + at, plane + at, residual + size, plane + size, width, rows});
      y += rows;
    }
  }
  UnpredictLaterRows(residual, plane, width, y, height, copyEdges);
}

}  // namespace detail
}  // namespace zrv::frames
