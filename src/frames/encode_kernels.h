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

// The encoder's kernel table, apart from the decoder's (kernels.h), so that
// a decoder-only build holds none of these.
struct EncodeKernels {
  SubtractRowsFunction subtractRows;
  SplitRgbRowFunction splitRgb24Row;
  SplitRgbRowFunction splitRgb32Row;
  SplitYuy2Function splitYuy2;
};

#if ZRV_X86
void InstallSse2Kernels(EncodeKernels& k);
void InstallAvx2Kernels(EncodeKernels& k);
#endif

// The table for the instruction sets up to `upTo` that the processor runs.
EncodeKernels EncodeKernelsFor(Isa upTo);
// The table for every instruction set the processor runs, made once.
const EncodeKernels& ActiveEncodeKernels();

}  // namespace zrv::frames::detail
