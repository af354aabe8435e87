// The five model sets of an instance and the calls that pick the kind in use.

#include "common/common.h"
#include "entropy/entropy.h"

namespace zrv::entropy {
namespace {

constexpr int kSetCount = 5;

bool UsesFrequencyModels(const ModelSets& m) {
  return m.modelNumber == 1;
}

bool ValidIndex(int index) {
  return index >= 0 && index < kSetCount;
}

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

size_t EncodePlaneWith(ModelSets& m, int index, const uint8_t* plane, uint8_t* out, int n, int w,
                       size_t capacity, const RowGate* gate) {
  if (!ValidIndex(index)) return 0;
  if (UsesFrequencyModels(m))
    return EncodePlaneFreq(m.models1[index], plane, out, n, w, capacity, gate);
  return EncodePlane(m.models2[index], plane, out, n, w, capacity, gate);
}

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
