// Entry points of the per-instruction-set cost kernels; the files named after
// an instruction set are compiled with its flags only.
#pragma once

#include "motion/motion.h"

namespace zrv::motion {

void FillReferenceKernels(CostKernels& k);
#if ZRV_X86
void FillSse2Kernels(CostKernels& k);
void FillAvx2Kernels(CostKernels& k);
#endif

}  // namespace zrv::motion
