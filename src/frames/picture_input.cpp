// Pictures in: the RGB, YUY2 and YV12 pictures split into the planes the
// frames code.
#include <algorithm>
#include <cstring>

#include "frames/frames_internal.h"
#include "frames/kernels.h"

namespace zrv::frames::detail {

namespace {

// Rows [first, end) of SplitRgb, one bitmap row per kernel call.
void SplitRgbRows(const uint8_t* data, ptrdiff_t stride, int rpc, int bpp, int width, int first,
                  int end, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* luma) {
  const EncodeKernels& k = ActiveEncodeKernels();
  const SplitRgbRowFunction split = bpp == 4 ? k.splitRgb32Row : k.splitRgb24Row;
  // A coded row is `rpc` bitmap rows laid end to end. With width 1280 and rpc 2, each bitmap row
  // gives 640 samples, and coded row 3 takes bitmap rows 6 and 7.
  const int srcW = width / rpc;
  // Runs on across parts and rows, as the planes have no padding; starting from `first` lets each
  // band write only its own range.
  size_t i = size_t(first) * size_t(width);
  for (int r = first; r < end; ++r) {
    for (int part = 0; part < rpc; ++part, i += size_t(srcW))
      split(data + (ptrdiff_t(r) * rpc + part) * stride, srcW, p0 + i, p1 + i, p2 + i, luma + i);
  }
}

}  // namespace

void SplitRgb(const FrameCoder& c, const RgbPicture& in, uint8_t* p0, uint8_t* p1, uint8_t* p2,
              uint8_t* luma) {
  ByRows(c, c.frameHeight, [&](int first, int end) {
    SplitRgbRows(in.data, in.stride, in.rowsPerCodedRow, in.bytesPerPixel, c.frameWidth, first, end,
                 p0, p1, p2, luma);
  });
}

void SplitYuy2(const FrameCoder& c, const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v) {
  const size_t pairsPerRow = size_t(c.frameWidth / 2);
  const SplitYuy2Function split = ActiveEncodeKernels().splitYuy2;
  ByRows(c, c.frameHeight, [&](int first, int end) {
    // Counts pixel pairs: 4 bytes in, two luma samples and one of each chroma out. For width 8 and
    // first 3, j is 12, so reading starts at byte 48 and writing at y + 24, u + 12 and v + 12.
    const size_t j = pairsPerRow * size_t(first);
    split(in + 4 * j, pairsPerRow * size_t(end - first), y + 2 * j, u + j, v + j);
  });
}

void LoadYv12(const FrameCoder& c, const uint8_t* in, uint8_t* const (&planes)[kPlaneKinds]) {
  const size_t W = size_t(c.frameWidth), cw = W / 2;
  const size_t lumaSize = W * size_t(c.frameHeight);
  const size_t chromaSize = cw * size_t(c.frameHeight / 2);
  // Luma rows [first, end) and the chroma rows [first / 2, end / 2) beside
  // them.
  ByRows(c, c.frameHeight, [&](int first, int end) {
    const size_t y0 = size_t(first), y1 = size_t(end);
    std::memcpy(planes[kLumaKind] + y0 * W, in + y0 * W, (y1 - y0) * W);
    // Halving comes before the multiplication, to land on whole chroma rows. Bands [0, 5) and [5,
    // 10) copy chroma rows 0 to 1 and 2 to 4, so an odd boundary leaves neither gap nor overlap.
    const size_t c0 = y0 / 2 * cw, c1 = y1 / 2 * cw;
    std::memcpy(planes[0] + c0, in + lumaSize + c0, c1 - c0);
    std::memcpy(planes[2] + c0, in + lumaSize + chromaSize + c0, c1 - c0);
  });
}

}  // namespace zrv::frames::detail
