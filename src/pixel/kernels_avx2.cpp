// The AVX2 forms of the pixel kernels: two 128-bit lanes per step, and the
// 128-bit forms (VEX-encoded) for what is left of a row.
#include "pixel/kernels.h"
#include "pixel/simd_kernels.h"

namespace zrv::pixel {

void InstallAvx2Kernels(Kernels& k) {
  InstallKernels<V256, V128>(k);
}

}  // namespace zrv::pixel
