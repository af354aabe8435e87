// Plane encoding with the frequency models. A byte is a sign and a magnitude
// index 0..127; the index goes through up to three escape decisions to one of
// four levels and is then coded with a count vector of that level.

#include <algorithm>

#include "entropy/count_updates.h"
#include "entropy/entropy.h"
#include "entropy/frequency_contexts.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

using namespace detail::frequency;

class Coder : public FrequencyContexts {
 public:
  using FrequencyContexts::FrequencyContexts;

  ZRV_ENTROPY_INLINE void encodeSample(RangeEncoder& rc, uint8_t byte, const Neighbours& nb) {
    const uint32_t s = byte >= 128;
    uint32_t u = s ? 255u - byte : byte;
    encodePair(rc, signPairs_[signContext(nb)], s == 0);
    const bool inLevel1 = u < sizeA_;
    encodePair(rc, level1Pairs_[escape1Context(s, nb)], inLevel1);
    if (inLevel1) {
      encodeSymbol(rc, level1(s, nb), sizeA_, u);
      return;
    }
    u -= sizeA_;
    const bool inLevel2 = u < sizeB_;
    encodePair(rc, level2Pairs_[escape2Context(nb)], inLevel2);
    if (inLevel2) {
      encodeSymbol(rc, level2(nb), sizeB_, u);
      return;
    }
    u -= sizeB_;
    const bool inLevel3 = u < sizeC_;
    encodePair(rc, level3Pairs_[escape3Context(nb)], inLevel3);
    if (inLevel3) {
      encodeSymbol(rc, level3(nb), sizeC_, u);
      return;
    }
    encodeSymbol(rc, tail_, tailSize_, u - sizeC_);
  }

 private:
  // The first outcome is [0, first) of the pair's total, the second
  // [first, total).
  ZRV_ENTROPY_INLINE static void encodePair(RangeEncoder& rc, CountPair& pair, bool first) {
    rc.encodeCounts(pair.first, DivisorOf(pair.total), first ? 0 : 1);
    UpdatePair(pair, first);
  }

  // Symbol j has frequency counts[j] + 1 and starts at j + the counts below.
  ZRV_ENTROPY_INLINE static void encodeSymbol(RangeEncoder& rc, Vector v, uint32_t size,
                                              uint32_t j) {
    uint32_t cum = j;
    for (uint32_t k = 0; k < j; ++k) cum += v.counts[k];
    rc.encodeCountFreq(cum, v.counts[j] + 1, DivisorOf(*v.total));
    UpdateVector(v.counts, *v.total, static_cast<int>(size), static_cast<int>(j));
  }
};

}  // namespace

size_t EncodePlaneFreq(FrequencyModelSet& set, const uint8_t* plane, uint8_t* out, int n, int w,
                       size_t capacity, const RowGate* gate) {
  RangeEncoder rc;
  rc.start(out, capacity);
  if (set.initialised && n > 0) {
    Coder coder(set);
    const int64_t count = n, width = w;
    const int64_t head = HeadLength(count, width);
    // Samples [from, to), every neighbour among the samples before them. A
    // band works on its own copies of the coder and the model handles, which
    // stay in registers (through the closure they would be reloaded after
    // every byte the coder stores).
    auto code = [&](int64_t from, int64_t to) {
      RangeEncoder r = rc;
      Coder cd = coder;
      const uint8_t* const p = plane;
      const int64_t wd = width;
      int64_t k = from;
      for (; k < std::min(head, to); ++k) cd.encodeSample(r, p[k], HeadNeighbours(p, k, wd));
      for (; k < to; ++k) {
        const Neighbours nb{p[k - 1], p[k - wd - 1], p[k - wd], p[k - wd + 1]};
        cd.encodeSample(r, p[k], nb);
      }
      rc = r;
    };
    CodeBehindGate(gate, count, width, code);
  }
  return rc.flush();
}

}  // namespace zrv::entropy
