// The five model sets of an instance: building, freeing and renewing the
// kind in use.

#include "entropy/model_sets.h"

#include "common/common.h"
#include "entropy/entropy.h"

namespace zrv::entropy {
namespace {

using namespace detail;

// Sets 0 and 2 model the main plane; the others the two colour planes.
char LetterOf(const ModelSets& m, int index) {
  if (index == 0 || index == 2) return 'G';
  return m.planeKind == 'G' ? 'R' : 'U';
}

}  // namespace

void InitRC(ModelSets& m) {
  try {
    bool built = true;
    for (int k = 0; k < kSetCount; ++k) {
      if (UsesFrequencyModels(m)) {
        m.models1[k].init(LetterOf(m, k));
        built = built && m.models1[k].initialised;
      } else {
        m.models2[k].init(LetterOf(m, k));
        built = built && m.models2[k].initialised;
      }
    }
    m.modelsReady = built ? 1 : 0;
  } catch (...) {
    // A frequency set that cannot be built throws (a binary one reports and
    // stays unbuilt): the kind named is not ready, whatever was before.
    m.modelsReady = 0;
    ReportFault("InitRC");
  }
}

void FreeModels(ModelSets& m) {
  for (int k = 0; k < kSetCount; ++k) {
    m.models1[k].free();
    m.models2[k].free();
  }
  m.modelsReady = 0;
}

void RenewSet(ModelSets& m, int index) {
  if (!ValidIndex(index)) return;
  if (UsesFrequencyModels(m)) {
    m.models1[index].renew();
  } else {
    m.models2[index].renew();
  }
}

void RenewDeltaModels(ModelSets& m) {
  for (int k = 2; k < kSetCount; ++k) RenewSet(m, k);
}

}  // namespace zrv::entropy
