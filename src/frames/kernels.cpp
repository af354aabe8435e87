// The frames subsystem's kernel table.
#include "frames/kernels.h"

namespace zrv::frames::detail {

#if ZRV_X86
void InstallSse2Kernels(Kernels& k) {
  InstallSse2UnpredictKernels(k);
}

void InstallAvx2Kernels(Kernels& k) {
  InstallAvx2UnpredictKernels(k);
  InstallAvx2RecordKernels(k);
}
#endif

Kernels KernelsFor(Isa upTo) {
  // The two unpredictors share one function type, so swapping them here would still compile; keep
  // the order of the fields in Kernels.
  return FillKernelTable(Kernels{Upredict1Reference, Upredict2Reference, Crc32cReference}, upTo);
}

const Kernels& ActiveKernels() {
  // Initialising a local static is thread-safe, so threads may race to the first call.
  static const Kernels active = KernelsFor(BestIsa());
  return active;
}

}  // namespace zrv::frames::detail
