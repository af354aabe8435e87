// The AVX2 forms of the block costs: two lanes a step.
#include "motion/costs_simd.h"
#include "motion/kernels.h"

namespace zrv::motion {

// The SADs stay with SSE2: they are bound by loads, which wider registers do
// not reduce.
void InstallAvx2Kernels(CostKernels& k) {
  InstallRoughnessKernels<V256>(k);
}

}  // namespace zrv::motion
