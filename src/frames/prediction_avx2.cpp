// The AVX2 form of Upredict1 / Upredict2: strips of 32 rows, 16 per 128-bit
// lane.
#include "frames/kernels.h"
#include "frames/prediction_simd.h"

namespace zrv::frames::detail {

void InstallAvx2UnpredictKernels(Kernels& k) {
  InstallUnpredictKernels<V256>(k);
}

}  // namespace zrv::frames::detail
