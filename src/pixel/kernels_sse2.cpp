// The SSE2 forms of the pixel kernels.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernels.h"

namespace zrv::pixel {
namespace {

#include "pixel/simd_ops128.h"
}  // namespace
}  // namespace zrv::pixel

#include "pixel/simd_kernels.h"

namespace zrv::pixel {

void InstallSse2Kernels(Kernels& k) {
  InstallKernels<V128, V128>(k);
}

}  // namespace zrv::pixel
