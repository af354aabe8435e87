// Internal to the frames subsystem: the kernels behind Upredict1 / Upredict2.
// The scalar reference is the definition; the SIMD forms must give the same
// bytes for every plane, and the dispatch picks one once per process.
#pragma once

#include <cstdint>
#include <vector>

// For the pieces of a SIMD kernel that must end up in one function, so that
// its tiles and state stay in registers rather than going through memory.
#define ZRV_FRAMES_INLINE inline __attribute__((always_inline))

namespace zrv::frames::detail {

using UnpredictFunction = void (*)(const uint8_t* residual, uint8_t* plane, int width, int height);

void Upredict1Reference(const uint8_t* residual, uint8_t* plane, int width, int height);
void Upredict2Reference(const uint8_t* residual, uint8_t* plane, int width, int height);

// Rows y0 .. y1 - 1 (y0 >= 1) of a plane whose row y0 - 1 is already done:
// column 0 copied (copyEdges) or taken from above, the rest by the median.
// The SIMD forms finish the rows a strip does not pay for with this.
void UnpredictRowsReference(const uint8_t* residual, uint8_t* plane, int width, int y0, int y1,
                            bool copyEdges);

#if ZRV_X86
void Upredict1Sse2(const uint8_t* residual, uint8_t* plane, int width, int height);
void Upredict2Sse2(const uint8_t* residual, uint8_t* plane, int width, int height);
void Upredict1Avx2(const uint8_t* residual, uint8_t* plane, int width, int height);
void Upredict2Avx2(const uint8_t* residual, uint8_t* plane, int width, int height);
#endif

struct UnpredictKernels {
  const char* name;
  UnpredictFunction upredict1;
  UnpredictFunction upredict2;
};

// The reference first, then every SIMD form this processor runs (none under
// ZRV_NO_SIMD). For the tests and the benchmarks.
std::vector<UnpredictKernels> AvailableUnpredictKernels();

// What Upredict1 / Upredict2 call.
const UnpredictKernels& ActiveUnpredictKernels();

}  // namespace zrv::frames::detail
