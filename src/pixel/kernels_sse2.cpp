// The SSE2 forms of the pixel kernels.
#include "pixel/kernels.h"
#include "pixel/simd_kernels.h"

namespace zrv::pixel {

void InstallSse2Kernels(Kernels& k) {
  InstallKernels<V128, V128>(k);
}

}  // namespace zrv::pixel
