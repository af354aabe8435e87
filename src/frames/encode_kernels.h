// Internal to the frames subsystem: the row kernels of the encoder's input
// split and its residuals. The scalar references are the definition; the SIMD
// forms must give the same bytes for every width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/common.h"

namespace zrv::frames::detail {

// res = cur - pred (mod 256) over `rows` rows of `width` samples; the rows of
// cur and res are `stride` bytes apart, those of pred `predStride`.
using SubtractRowsFunction = void (*)(const uint8_t* cur, ptrdiff_t stride, const uint8_t* pred,
                                      ptrdiff_t predStride, uint8_t* res, int width, int rows);
// `pixels` B G R pixels (3 or 4 bytes each) to the R-G, G and B-G planes and
// the motion-search luma (G + (B + R) / 2) / 2.
using SplitRgbRowFunction = void (*)(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1,
                                     uint8_t* p2, uint8_t* luma);
// `pairs` Y0 U Y1 V pairs to the luma and the two chroma planes.
using SplitYuy2Function = void (*)(const uint8_t* in, size_t pairs, uint8_t* y, uint8_t* u,
                                   uint8_t* v);

void SubtractRowsReference(const uint8_t* cur, ptrdiff_t stride, const uint8_t* pred,
                           ptrdiff_t predStride, uint8_t* res, int width, int rows);
void SplitRgb24RowReference(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                            uint8_t* luma);
void SplitRgb32RowReference(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                            uint8_t* luma);
void SplitYuy2Reference(const uint8_t* in, size_t pairs, uint8_t* y, uint8_t* u, uint8_t* v);

}  // namespace zrv::frames::detail
