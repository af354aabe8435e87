// Entry points of the per-instruction-set cost kernels; the files named after
// an instruction set are compiled with its flags only.
#pragma once

#include "motion/motion.h"

namespace zrv::motion {

#if ZRV_X86
void InstallSse2Kernels(CostKernels& k);
void InstallAvx2Kernels(CostKernels& k);
#endif

}  // namespace zrv::motion
