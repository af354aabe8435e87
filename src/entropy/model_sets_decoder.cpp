// The plane decoder of the kind of models in use.

#include "entropy/entropy.h"
#include "entropy/model_sets.h"

namespace zrv::entropy {

using detail::UsesFrequencyModels;
using detail::ValidIndex;

size_t DecodePlaneWith(ModelSets& m, int index, const uint8_t* in, size_t avail, uint8_t* plane,
                       int n, int w, bool& damaged) {
  if (!ValidIndex(index)) {
    damaged = true;
    return 0;
  }
  if (UsesFrequencyModels(m)) {
    return DecodePlaneFreq(m.models1[index], in, avail, plane, n, w, damaged);
  }
  return DecodePlane(m.models2[index], in, avail, plane, n, w, damaged);
}

}  // namespace zrv::entropy
