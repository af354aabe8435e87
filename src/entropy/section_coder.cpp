// The byte coder of the delta-frame side sections: the model's start values
// (section_model.h holds its update).

#include <cstring>

#include "entropy/entropy.h"

namespace zrv::entropy {

void SectionCoder::setup() {
  reset();
}

void SectionCoder::reset() {
  std::memset(count0, 0, sizeof count0);
  std::memset(count1, 0, sizeof count1);
  total0 = 256;
  total1 = 256;
}

}  // namespace zrv::entropy
