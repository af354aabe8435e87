// Internal to the pixel subsystem: the scalar reference kernels (also the
// tails of the SIMD forms) and the installers of the SIMD tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/pixel.h"

namespace zrv::pixel::ref {

void Yuy2RowToRgb24(const uint8_t* src, uint8_t* dst, int pairs);
void Yuy2RowToRgb32(const uint8_t* src, uint8_t* dst, int pairs);
void UyvyRowToRgb24(const uint8_t* src, uint8_t* dst, int pairs);
void UyvyRowToRgb32(const uint8_t* src, uint8_t* dst, int pairs);
void Yv12RowToYuy2(const uint8_t* y, const uint8_t* uNear, const uint8_t* uFar,
                   const uint8_t* vNear, const uint8_t* vFar, uint8_t* dst, int pairs);
void Rgb24RowToYuy2(const uint8_t* src, uint8_t* dst, int pairs);
void Yuy2RowsToYv12(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* v,
                    uint8_t* u, int pairs);
void StripAlpha(const uint8_t* src, uint8_t* dst, size_t pixels);
void SwapBytePairs(uint8_t* data, size_t pairs);
void WindowSum(const uint8_t* s, ptrdiff_t stride, uint16_t* out, int windows);
void WindowAbsDiff(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, uint16_t* out,
                   int windows);
void WindowSumSquares(const uint8_t* s, ptrdiff_t stride, uint32_t* out, int windows);

}  // namespace zrv::pixel::ref

namespace zrv::pixel {

#if ZRV_X86
void InstallSse2Kernels(Kernels& k);
void InstallAvx2Kernels(Kernels& k);
#endif

}  // namespace zrv::pixel
