// Internal to the frames subsystem: the kernels behind Upredict1 / Upredict2.
// The scalar reference is the definition; the SIMD forms must give the same
// bytes for every plane.
#pragma once

#include <cstdint>

#include "common/common.h"

// For the pieces of a SIMD kernel that must end up in one function, so that
// its tiles and state stay in registers rather than going through memory.
#define ZRV_FRAMES_INLINE inline __attribute__((always_inline))

namespace zrv::frames::detail {

using UnpredictFunction = void (*)(const uint8_t* residual, uint8_t* plane, int width, int height);

void Upredict1Reference(const uint8_t* residual, uint8_t* plane, int width, int height);
void Upredict2Reference(const uint8_t* residual, uint8_t* plane, int width, int height);

// The rows of one strip, handed to a SIMD kernel.
struct StripRows {
  const uint8_t* res;     // residual of the strip's first row
  uint8_t* out;           // plane of the strip's first row; the row above is done
  const uint8_t* resEnd;  // one past the residual plane
  uint8_t* outEnd;        // one past the plane
  int w, rows;
};
using StripKernel = void (*)(const StripRows& strip);

// Upredict1 (copyEdges) or Upredict2 with the rows below row 0 in strips of
// up to `lanes` rows by `kernel` where a strip pays, the rest as the
// reference does them. The SIMD forms are this with their strip kernels.
void UnpredictInStrips(const uint8_t* residual, uint8_t* plane, int width, int height,
                       bool copyEdges, int lanes, StripKernel kernel);

}  // namespace zrv::frames::detail
