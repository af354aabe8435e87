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

}  // namespace zrv::frames
