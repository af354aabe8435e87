// Picture-level conversions: row loops over the active kernels.
#include <algorithm>

#include "pixel/pixel.h"

namespace zrv::pixel {

namespace {

// Rows [0, rows) in bands, several per thread of the pool.
template <class Body>
void ByBands(threads::Pool* pool, int rows, Body&& body) {
  const int threads = threads::ConcurrencyOf(pool);
  const int bands = threads <= 1 ? 1 : std::min(rows, 4 * threads);
  threads::ParallelFor(pool, bands, [&](int b) {
    // Neighbouring bands share their boundary value, so no row is lost or done twice: 10 rows in 4
    // bands split at 0, 2, 5, 7 and 10. The 64-bit product keeps rows * b from overflowing.
    body(int(int64_t(rows) * b / bands), int(int64_t(rows) * (b + 1) / bands));
  });
}

// The fewest pixels (or pairs) a band of the byte-run conversions takes.
constexpr size_t kRunsPerBand = 4096;

}  // namespace

void StripAlphaRgb32(const uint8_t* src, uint8_t* dst, size_t pixels, threads::Pool* pool) {
  const auto strip = ActiveKernels().stripAlpha;
  // Only an exact match of the pointers is caught here; buffers that overlap in any other way must
  // not be passed, since the bands run in no fixed order.
  if (threads::ConcurrencyOf(pool) <= 1 || pixels < 2 * kRunsPerBand || src == dst) {
    // In place, each pixel moves towards the front: only one pass keeps the
    // unread ones intact.
    strip(src, dst, pixels);
    return;
  }
  // Each band gets at least kRunsPerBand pixels: 10000 pixels make 2 bands of 5000, however many
  // threads there are.
  const int bands = int(std::min<size_t>(pixels / kRunsPerBand, 4 * size_t(pool->Concurrency())));
  threads::ParallelFor(pool, bands, [&](int b) {
    const size_t first = pixels * size_t(b) / size_t(bands);
    const size_t end = pixels * size_t(b + 1) / size_t(bands);
    strip(src + 4 * first, dst + 3 * first, end - first);
  });
}

// Works in place even in bands, because the two bytes of a pair trade places within the pair.
// Bands are cut by pairs, so none is shared between threads, and an odd last byte stays as it is.
void SwapUyvyToYuy2(uint8_t* data, size_t bytes, threads::Pool* pool) {
  const auto swap = ActiveKernels().swapBytePairs;
  const size_t pairs = bytes / 2;
  if (threads::ConcurrencyOf(pool) <= 1 || pairs < 2 * kRunsPerBand) {
    swap(data, pairs);
    return;
  }
  const int bands = int(std::min<size_t>(pairs / kRunsPerBand, 4 * size_t(pool->Concurrency())));
  threads::ParallelFor(pool, bands, [&](int b) {
    const size_t first = pairs * size_t(b) / size_t(bands);
    const size_t end = pairs * size_t(b + 1) / size_t(bands);
    swap(data + 2 * first, end - first);
  });
}

// Flips the picture vertically: output row 0 comes from source row h - 1. With an odd width the
// last pixel is not converted, though dstStride still counts it.
void ConvertRgb24ToYuy2(const uint8_t* src, ptrdiff_t srcStride, int w, int h, uint8_t* dst,
                        threads::Pool* pool) {
  if (w < 2 || h < 1) return;
  const auto row = ActiveKernels().rgb24RowToYuy2;
  const ptrdiff_t dstStride = 2 * static_cast<ptrdiff_t>(w);
  ByBands(pool, h, [&](int first, int end) {
    for (int r = first; r < end; ++r)
      row(src + (h - 1 - r) * srcStride, dst + r * dstStride, w / 2);
  });
}

void ConvertYuy2ToYv12(const uint8_t* src, int w, int h, uint8_t* dst, threads::Pool* pool) {
  if (w < 2 || h < 2) return;
  const auto rows = ActiveKernels().yuy2RowsToYv12;
  const ptrdiff_t lumaSize = static_cast<ptrdiff_t>(w) * h;
  const ptrdiff_t halfWidth = w / 2;
  uint8_t* v = dst + lumaSize;
  // The V plane comes before U. For 720x480, V starts at 345600 and U at 345600 + 360 * 240 =
  // 432000.
  uint8_t* u = v + halfWidth * (h / 2);
  // The unit of work is a pair of luma rows, since both share one row of each chroma plane; a band
  // can therefore never split a pair. An odd last row is not converted.
  ByBands(pool, h / 2, [&](int first, int end) {
    for (int k = first; k < end; ++k) {
      const uint8_t* row0 = src + 2 * k * (2 * static_cast<ptrdiff_t>(w));
      uint8_t* y0 = dst + 2 * k * static_cast<ptrdiff_t>(w);
      rows(row0, row0 + 2 * w, y0, y0 + w, v + k * halfWidth, u + k * halfWidth, w / 2);
    }
  });
}

namespace {

using RowToRgb = void (*)(const uint8_t*, uint8_t*, int);

// Reads the source from its last row upwards, so the output is vertically flipped. The source rows
// must be packed at 2 * w bytes, while dstStride may include padding.
void PackedToRgb(RowToRgb row, const uint8_t* src, int w, int h, uint8_t* dst,
                 ptrdiff_t dstStride) {
  if (w < 2 || h < 1) return;
  const ptrdiff_t srcStride = 2 * static_cast<ptrdiff_t>(w);
  for (int k = 0; k < h; ++k) row(src + (h - 1 - k) * srcStride, dst + k * dstStride, w / 2);
}

}  // namespace

// Any bitCount other than 32 selects the 24-bit kernel.
void ConvertYuy2ToRgb(const uint8_t* src, int w, int h, uint8_t* dst, ptrdiff_t dstStride,
                      int bitCount) {
  const Kernels& k = ActiveKernels();
  PackedToRgb(bitCount == 32 ? k.yuy2RowToRgb32 : k.yuy2RowToRgb24, src, w, h, dst, dstStride);
}

void ConvertUyvyToRgb(const uint8_t* src, int w, int h, uint8_t* dst, ptrdiff_t dstStride,
                      int bitCount) {
  const Kernels& k = ActiveKernels();
  PackedToRgb(bitCount == 32 ? k.uyvyRowToRgb32 : k.uyvyRowToRgb24, src, w, h, dst, dstStride);
}

void UpsampleYv12ToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                        ptrdiff_t lumaStride, ptrdiff_t chromaStride, uint8_t* yuy2,
                        ptrdiff_t yuy2Stride, int h) {
  const int chromaRows = h / 2;
  if (w < 2 || chromaRows < 1) return;
  const auto row = ActiveKernels().yv12RowToYuy2;
  for (int r = 0; r < h; ++r) {
    // Each chroma row sits between its two luma rows; the outer rows of the
    // picture have no row beyond and take their chroma row unchanged.
    const int m = r / 2 < chromaRows ? r / 2 : chromaRows - 1;
    // `far` is the second chroma row handed to the kernel. With 8 luma rows, row 2 pairs chroma
    // row 1 with 0 and row 3 pairs 1 with 2, while rows 0, 1, 6 and 7 get the same row twice.
    int far = m;
    if (m >= 1 && m <= chromaRows - 2) far = (r & 1) ? m + 1 : m - 1;
    row(y + r * lumaStride, u + m * chromaStride, u + far * chromaStride, v + m * chromaStride,
        v + far * chromaStride, yuy2 + r * yuy2Stride, w / 2);
  }
}

// Goes through a YUY2 picture in `scratch`, which must hold 2 * w * h bytes. The upsampling has to
// finish first, because the RGB step starts reading at the bottom row.
void ConvertYv12ToRgb24(const uint8_t* yv12, uint8_t* dst, ptrdiff_t dstStride, uint8_t* scratch,
                        int w, int h) {
  if (w < 2 || h < 2) return;
  const ptrdiff_t lumaSize = static_cast<ptrdiff_t>(w) * h;
  const ptrdiff_t halfWidth = w / 2;
  const uint8_t* v = yv12 + lumaSize;
  const uint8_t* u = v + halfWidth * (h / 2);
  UpsampleYv12ToYuy2(yv12, u, v, w, w, halfWidth, scratch, 2 * static_cast<ptrdiff_t>(w), h);
  ConvertYuy2ToRgb(scratch, w, h, dst, dstStride, 24);
}

}  // namespace zrv::pixel
