#include <algorithm>
#include <cstring>

#include "frames/frames.h"

namespace zrv::frames {
namespace {

// Colour-difference planes hold signed bytes: their half-sample means are
// taken on -128..127 with arithmetic shifts (the mean of -128 and 127 is -1,
// not 127), so the sample type is a template parameter.
// The outputs are `stride` bytes per row apart (w for plain planes, the
// padded stride when they are written straight into padded planes).
template <typename T>
void PhasePlanes(const uint8_t* plane, int w, int h, uint8_t* xh, uint8_t* yh, uint8_t* dg,
                 size_t stride) {
  const T* p = reinterpret_cast<const T*>(plane);
  for (int y = 0; y < h; ++y) {
    const T* row = p + size_t(y) * w;
    const size_t o = size_t(y) * stride;
    if (y + 1 < h) {
      const T* next = row + w;
      for (int x = 0; x + 1 < w; ++x) {
        const int a = row[x], b = row[x + 1], c = next[x], d = next[x + 1];
        xh[o + x] = uint8_t((a + b) >> 1);
        yh[o + x] = uint8_t((a + c) >> 1);
        dg[o + x] = uint8_t((a + b + c + d) >> 2);
      }
      const int a = row[w - 1], c = next[w - 1];
      xh[o + w - 1] = uint8_t(a);
      yh[o + w - 1] = dg[o + w - 1] = uint8_t((a + c) >> 1);
    } else {
      for (int x = 0; x + 1 < w; ++x) {
        const int a = row[x], b = row[x + 1];
        xh[o + x] = dg[o + x] = uint8_t((a + b) >> 1);
        yh[o + x] = uint8_t(a);
      }
      xh[o + w - 1] = yh[o + w - 1] = dg[o + w - 1] = uint8_t(row[w - 1]);
    }
  }
}

}  // namespace

void BuildPhasePlanes(const uint8_t* plane, int width, int height, bool isSigned, uint8_t* xHalf,
                      uint8_t* yHalf, uint8_t* diagonal) {
  if (width <= 0 || height <= 0) return;
  if (isSigned)
    PhasePlanes<int8_t>(plane, width, height, xHalf, yHalf, diagonal, size_t(width));
  else
    PhasePlanes<uint8_t>(plane, width, height, xHalf, yHalf, diagonal, size_t(width));
}

namespace {

// Repeats the edge samples of the picture inside a padded plane into its
// border.
void PadBorder(uint8_t* padded, int width, int height) {
  const size_t stride = size_t(width) + 2 * kBorder;
  for (int y = 0; y < height; ++y) {
    uint8_t* dst = padded + (size_t(y) + kBorder) * stride;
    std::memset(dst, dst[kBorder], kBorder);
    std::memset(dst + kBorder + width, dst[kBorder + width - 1], kBorder);
  }
  const uint8_t* top = padded + size_t(kBorder) * stride;
  const uint8_t* bottom = padded + (size_t(kBorder) + height - 1) * stride;
  for (int y = 0; y < kBorder; ++y) {
    std::memcpy(padded + size_t(y) * stride, top, stride);
    std::memcpy(padded + (size_t(kBorder) + height + y) * stride, bottom, stride);
  }
}

}  // namespace

void BuildPaddedPlane(const uint8_t* plane, int width, int height, uint8_t* padded) {
  if (width <= 0 || height <= 0) return;
  const size_t stride = size_t(width) + 2 * kBorder;
  for (int y = 0; y < height; ++y)
    std::memcpy(padded + (size_t(y) + kBorder) * stride + kBorder, plane + size_t(y) * width,
                size_t(width));
  PadBorder(padded, width, height);
}

void BuildPaddedPhasePlanes(const uint8_t* plane, int width, int height, bool isSigned,
                            uint8_t* const padded[4]) {
  if (width <= 0 || height <= 0) return;
  BuildPaddedPlane(plane, width, height, padded[0]);
  BuildPaddedHalfPlanes(plane, width, height, isSigned, padded);
}

void BuildPaddedHalfPlanes(const uint8_t* plane, int width, int height, bool isSigned,
                           uint8_t* const padded[4]) {
  if (width <= 0 || height <= 0) return;
  const size_t stride = size_t(width) + 2 * kBorder;
  const size_t origin = size_t(kBorder) * stride + kBorder;
  if (isSigned)
    PhasePlanes<int8_t>(plane, width, height, padded[1] + origin, padded[2] + origin,
                        padded[3] + origin, stride);
  else
    PhasePlanes<uint8_t>(plane, width, height, padded[1] + origin, padded[2] + origin,
                         padded[3] + origin, stride);
  for (int p = 1; p < 4; ++p) PadBorder(padded[p], width, height);
}

namespace {

// The block of phase plane `phase` whose samples and their right and lower
// neighbours all lie inside the plane: plain means, rows of `n` samples (0:
// any width) so that the whole-block widths compile to vector code.
template <typename T, int phase, int n>
void MeansInside(const uint8_t* plane, int w, int x, int y, int bw, int bh, uint8_t* dst,
                 ptrdiff_t dstStride) {
  const int width = n ? n : bw;
  for (int j = 0; j < bh; ++j, dst += dstStride) {
    const T* a = reinterpret_cast<const T*>(plane) + (ptrdiff_t(y) + j) * w + x;
    const T* c = phase >= 2 ? a + w : a;
    for (int i = 0; i < width; ++i) {
      if constexpr (phase == 0) dst[i] = uint8_t(a[i]);
      if constexpr (phase == 1) dst[i] = uint8_t((int(a[i]) + a[i + 1]) >> 1);
      if constexpr (phase == 2) dst[i] = uint8_t((int(a[i]) + c[i]) >> 1);
      if constexpr (phase == 3) dst[i] = uint8_t((int(a[i]) + a[i + 1] + c[i] + c[i + 1]) >> 2);
    }
  }
}

template <typename T, int phase>
void MeansInsideAnyWidth(const uint8_t* plane, int w, int x, int y, int bw, int bh, uint8_t* dst,
                         ptrdiff_t dstStride) {
  switch (bw) {
    case 4:
      return MeansInside<T, phase, 4>(plane, w, x, y, bw, bh, dst, dstStride);
    case 8:
      return MeansInside<T, phase, 8>(plane, w, x, y, bw, bh, dst, dstStride);
    default:
      return MeansInside<T, phase, 0>(plane, w, x, y, bw, bh, dst, dstStride);
  }
}

// Anywhere: a sample outside the plane takes the nearest edge sample's
// value, and the neighbours of an edge sample are clamped to the plane, as
// the phase planes and their borders define them.
template <typename T>
void MeansClamped(const uint8_t* plane, int w, int h, int phase, int x, int y, int bw, int bh,
                  uint8_t* dst, ptrdiff_t dstStride) {
  const T* p = reinterpret_cast<const T*>(plane);
  for (int j = 0; j < bh; ++j, dst += dstStride) {
    const int y0 = std::clamp(y + j, 0, h - 1);
    const int y1 = std::min(y0 + 1, h - 1);
    const T* r0 = p + size_t(y0) * w;
    const T* r1 = p + size_t(y1) * w;
    for (int i = 0; i < bw; ++i) {
      const int x0 = std::clamp(x + i, 0, w - 1);
      const int x1 = std::min(x0 + 1, w - 1);
      int v;
      switch (phase) {
        case 0:
          v = r0[x0];
          break;
        case 1:
          v = (r0[x0] + r0[x1]) >> 1;
          break;
        case 2:
          v = (r0[x0] + r1[x0]) >> 1;
          break;
        default:
          v = (r0[x0] + r0[x1] + r1[x0] + r1[x1]) >> 2;
      }
      dst[i] = uint8_t(v);
    }
  }
}

template <typename T>
void PhaseBlockOf(const uint8_t* plane, int w, int h, int phase, int x, int y, int bw, int bh,
                  uint8_t* dst, ptrdiff_t dstStride) {
  // The right neighbour is read by phases 1 and 3, the lower one by 2 and 3.
  const int right = phase & 1, below = phase >> 1;
  if (x < 0 || y < 0 || x + bw + right > w || y + bh + below > h)
    return MeansClamped<T>(plane, w, h, phase, x, y, bw, bh, dst, dstStride);
  switch (phase) {
    case 0:
      return MeansInsideAnyWidth<T, 0>(plane, w, x, y, bw, bh, dst, dstStride);
    case 1:
      return MeansInsideAnyWidth<T, 1>(plane, w, x, y, bw, bh, dst, dstStride);
    case 2:
      return MeansInsideAnyWidth<T, 2>(plane, w, x, y, bw, bh, dst, dstStride);
    default:
      return MeansInsideAnyWidth<T, 3>(plane, w, x, y, bw, bh, dst, dstStride);
  }
}

}  // namespace

void PhaseBlock(const uint8_t* plane, int width, int height, bool isSigned, int phase, int x, int y,
                int bw, int bh, uint8_t* dst, ptrdiff_t dstStride) {
  if (width <= 0 || height <= 0 || bw <= 0 || bh <= 0) return;
  if (isSigned)
    PhaseBlockOf<int8_t>(plane, width, height, phase & 3, x, y, bw, bh, dst, dstStride);
  else
    PhaseBlockOf<uint8_t>(plane, width, height, phase & 3, x, y, bw, bh, dst, dstStride);
}

}  // namespace zrv::frames
