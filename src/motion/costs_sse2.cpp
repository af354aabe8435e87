// The SSE2 forms of the block costs.
#include "motion/costs_simd.h"
#include "motion/kernels.h"

namespace zrv::motion {

void InstallSse2Kernels(CostKernels& k) {
  k.sad16 = Sad16<V128>;
  k.sad8 = Sad8<V128>;
  InstallRoughnessKernels<V128>(k);
}

}  // namespace zrv::motion
