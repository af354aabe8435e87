// What the calls on the five model sets of an instance share: which kind is
// in use and which indices name a set.
#pragma once

#include "entropy/entropy.h"

namespace zrv::entropy::detail {

inline constexpr int kSetCount = 5;

inline bool UsesFrequencyModels(const ModelSets& m) {
  return m.modelNumber == 1;
}

inline bool ValidIndex(int index) {
  return index >= 0 && index < kSetCount;
}

}  // namespace zrv::entropy::detail
