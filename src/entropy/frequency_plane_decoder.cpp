// Plane decoding with the frequency models (see frequency_plane_encoder.cpp
// for how a byte is coded). This is the code that reads untrusted streams:
// a symbol no model can have produced marks the stream damaged.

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

  // kSizeA is the size of the first level when known at compile time, else
  // 0.
  template <uint32_t kSizeA>
  ZRV_ENTROPY_INLINE uint8_t decodeSample(RangeDecoder& rc, const Neighbours& nb) {
    // Each sign has its own path, on which the sign is a constant: the
    // sample's byte then follows from the path alone, without waiting for a
    // register the sign would have to be kept in.
    if (decodePair(rc, signPairs_[signContext(nb)])) return decodeMagnitude<kSizeA, 0>(rc, nb);
    return decodeMagnitude<kSizeA, 1>(rc, nb);
  }

  template <uint32_t kSizeA, uint32_t s>
  ZRV_ENTROPY_INLINE uint8_t decodeMagnitude(RangeDecoder& rc, const Neighbours& nb) {
    uint32_t u;
    if (decodePair(rc, level1Pairs_[escape1Context(s, nb)])) {
      // A first level of three symbols is mostly its first symbol, which
      // the plain search finds soonest.
      if constexpr (kSizeA >= 4) {
        u = decodeFirstLevel<kSizeA>(rc, level1(s, nb));
      } else {
        u = decodeSymbol(rc, level1(s, nb), sizeA_);
      }
    } else if (decodePair(rc, level2Pairs_[escape2Context(nb)])) {
      u = sizeA_ + decodeSymbol(rc, level2(nb), sizeB_);
    } else if (decodePair(rc, level3Pairs_[escape3Context(nb)])) {
      u = sizeA_ + sizeB_ + decodeSymbol(rc, level3(nb), sizeC_);
    } else {
      u = sizeA_ + sizeB_ + sizeC_ + decodeSymbol(rc, tail_, tailSize_);
    }
    return static_cast<uint8_t>(s ? 255u - u : u);
  }

  bool damaged() const { return damaged_; }

 private:
  ZRV_ENTROPY_INLINE bool decodePair(RangeDecoder& rc, CountPair& pair) {
    const bool first = rc.decodeCounts(pair.first, DivisorOf(pair.total), damaged_) == 0;
    UpdatePair(pair, first);
    return first;
  }

  // Symbol j's interval of code - low ends at the bound
  // floor(range * (cum_j + freq_j) / total); in an intact stream the symbol
  // is the first whose bound lies above code - low, which is what the target
  // of the frequency-form coder selects. The bounds need no division by the
  // range, and the last bound is the range itself: code - low at or beyond it
  // means a damaged stream. Every bound but the last has a count sum below
  // the total, so it comes from that sum's factor, and the range meets a
  // single multiplication.
  ZRV_ENTROPY_INLINE uint32_t decodeSymbol(RangeDecoder& rc, Vector v, uint32_t size) {
    const CountDivisor divisor = DivisorOf(*v.total);
    const uint32_t range = rc.range;
    const uint32_t code = rc.diff;
    const uint32_t last = size - 1;
    uint32_t lower = 0, upper = 0, cum = 0, j = 0;
    for (;; ++j) {
      cum += v.counts[j] + 1;
      if (ZRV_ENTROPY_UNLIKELY(j == last)) {
        upper = divisor.quotient(uint64_t{range} * cum);
        // No symbol holds the target: only a damaged stream gets here.
        if (code >= upper) damaged_ = true;
        break;
      }
      upper = divisor.scaled(range, divisor.factor(cum));
      if (code < upper) break;
      lower = upper;
    }
    rc.consumeBounds(lower, upper);
    UpdateVector(v.counts, *v.total, static_cast<int>(size), static_cast<int>(j));
    return j;
  }

  // decodeSymbol for the first level, of kSize >= 3 symbols, whose first
  // two symbols take most samples: the first question is whether the
  // symbol is one of them, which the branch predictor misses less often than
  // whether it is the first.
  template <uint32_t kSize>
  ZRV_ENTROPY_INLINE uint32_t decodeFirstLevel(RangeDecoder& rc, Vector v) {
    static_assert(kSize >= 3);
    const CountDivisor divisor = DivisorOf(*v.total);
    const uint32_t range = rc.range;
    const uint32_t code = rc.diff;
    uint32_t cum = v.counts[0] + 1;
    const uint32_t bound0 = divisor.scaled(range, divisor.factor(cum));
    cum += v.counts[1] + 1;
    const uint32_t bound1 = divisor.scaled(range, divisor.factor(cum));
    if (code < bound1) {
      if (code < bound0) {
        rc.consumeBounds(0, bound0);
        UpdateVector(v.counts, *v.total, kSize, 0);
        return 0;
      }
      rc.consumeBounds(bound0, bound1);
      UpdateVector(v.counts, *v.total, kSize, 1);
      return 1;
    }
    uint32_t lower = bound1, upper = 0, j = 2;
    for (;; ++j) {
      cum += v.counts[j] + 1;
      if (ZRV_ENTROPY_UNLIKELY(j == kSize - 1)) {
        upper = divisor.quotient(uint64_t{range} * cum);
        // No symbol holds the target: only a damaged stream gets here.
        if (code >= upper) damaged_ = true;
        break;
      }
      upper = divisor.scaled(range, divisor.factor(cum));
      if (code < upper) break;
      lower = upper;
    }
    rc.consumeBounds(lower, upper);
    UpdateVector(v.counts, *v.total, kSize, static_cast<int>(j));
    return j;
  }

  bool damaged_ = false;
};

}  // namespace

namespace {

template <uint32_t kSizeA>
size_t DecodePlaneFreqWith(FrequencyModelSet& set, const uint8_t* in, size_t avail, uint8_t* plane,
                           int n, int w, bool& damaged) {
  RangeDecoder rc;
  rc.start(in, avail);
  if (!set.initialised) {
    damaged = true;
    return rc.consumed();
  }
  Coder coder(set);
  const int64_t count = n, width = w;
  const int64_t head = HeadLength(count, width);
  int64_t k = 0;
  for (; k < head; ++k)
    plane[k] = coder.template decodeSample<kSizeA>(rc, HeadNeighbours(plane, k, width));
  if (k < count) {
    // The sample just decoded stays in a register.
    uint32_t west = plane[k - 1];
    while (k < count && !rc.overranLimit()) {
      const int64_t bandEnd = std::min(count, (k / width + StopRows(width)) * width);
      for (; k < bandEnd; ++k) {
        const Neighbours nb{west, plane[k - width - 1], plane[k - width], plane[k - width + 1]};
        const uint8_t v = coder.template decodeSample<kSizeA>(rc, nb);
        plane[k] = v;
        west = v;
      }
    }
  }
  if (coder.damaged() || !rc.endedIntact()) damaged = true;
  return rc.consumed();
}

}  // namespace

size_t DecodePlaneFreq(FrequencyModelSet& set, const uint8_t* in, size_t avail, uint8_t* plane,
                       int n, int w, bool& damaged) {
  // A first level of eight symbols (the main plane's) as a constant, which
  // unrolls its search; the others take the plain search.
  if (set.sizeA == 8) return DecodePlaneFreqWith<8>(set, in, avail, plane, n, w, damaged);
  return DecodePlaneFreqWith<0>(set, in, avail, plane, n, w, damaged);
}

}  // namespace zrv::entropy
