// The SSE2 form of Upredict1 / Upredict2: strips of 16 rows.
#include "frames/kernels.h"
#include "frames/prediction_simd.h"

namespace zrv::frames::detail {

void InstallSse2UnpredictKernels(Kernels& k) {
  InstallUnpredictKernels<V128>(k);
}

}  // namespace zrv::frames::detail
