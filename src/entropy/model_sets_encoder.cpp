// The plane encoder of the kind of models in use.

#include "entropy/entropy.h"
#include "entropy/model_sets.h"

namespace zrv::entropy {

using detail::UsesFrequencyModels;
using detail::ValidIndex;

size_t EncodePlaneWith(ModelSets& m, int index, const uint8_t* plane, uint8_t* out, int n, int w,
                       size_t capacity, const RowGate* gate) {
  if (!ValidIndex(index)) return 0;
  if (UsesFrequencyModels(m))
    return EncodePlaneFreq(m.models1[index], plane, out, n, w, capacity, gate);
  return EncodePlane(m.models2[index], plane, out, n, w, capacity, gate);
}

}  // namespace zrv::entropy
