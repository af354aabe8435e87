// Plane coding with the frequency models. A byte is a sign and a magnitude
// index 0..127; the index goes through up to three escape decisions to one of
// four levels and is then coded with a count vector of that level.

#include <algorithm>

#include "entropy/count_updates.h"
#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

// Neighbour bytes of one sample; an absent neighbour is 0 (class 0 in every
// table, the same as contributing nothing).
struct Neighbours {
  uint32_t w, nw, n, ne;
};

// The above-row neighbours exist from sample w + 1 on; in planes narrower
// than 2 the one not behind the sample is left out.
inline Neighbours HeadNeighbours(const uint8_t* plane, int64_t k, int64_t w) {
  auto above = [&](int64_t j) -> uint32_t { return k > w && j >= 0 && j < k ? plane[j] : 0; };
  return {k >= 1 ? plane[k - 1] : 0u, above(k - w - 1), above(k - w), above(k - w + 1)};
}

inline int64_t HeadLength(int64_t n, int64_t w) {
  if (w < 2) return n;
  return w + 1 < n ? w + 1 : n;
}

// One count vector: its counts and its total.
struct Vector {
  uint32_t* counts;
  uint32_t* total;
};

// Everything a plane call needs from the set, in locals.
class Coder {
 public:
  explicit Coder(FrequencyModelSet& set)
      : t_(set.classTables),
        signPairs_(set.signPairs.get()),
        level1Pairs_(set.level1Pairs.get()),
        level2Pairs_(set.level2Pairs.get()),
        level3Pairs_(set.level3Pairs.get()),
        level1Counts_(set.level1Counts.get()),
        level2Counts_(set.level2Counts.get()),
        level3Counts_(set.level3Counts.get()),
        level1Totals_(set.level1Totals.get()),
        level2Totals_(set.level2Totals.get()),
        level3Totals_(set.level3Totals.get()),
        tail_{set.tailCounts.get(), &set.tailTotal},
        sizeA_(static_cast<uint32_t>(set.sizeA)),
        sizeB_(static_cast<uint32_t>(set.sizeB)),
        sizeC_(static_cast<uint32_t>(set.sizeC)),
        tailSize_(static_cast<uint32_t>(set.tailSize)) {}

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
  // The terms of the neighbours above are summed first and held, so that the
  // W term, which the decoder learns last, is one addition from the context.
  uint32_t signContext(const Neighbours& nb) const {
    uint32_t above = 32 * t_[0][nb.nw] + 4 * t_[1][nb.n] + t_[0][nb.ne];
    ZRV_ENTROPY_SETTLE(above);
    return 128 * t_[2][nb.w] + above;
  }
  uint32_t escape1Context(uint32_t s, const Neighbours& nb) const {
    return 2048 * s + 128 * t_[5][nb.w] + 32 * t_[3][nb.nw] + 4 * t_[4][nb.n] + t_[3][nb.ne];
  }
  uint32_t escape2Context(const Neighbours& nb) const {
    return 128 * t_[7][nb.w] + 32 * t_[6][nb.nw] + 4 * t_[7][nb.n] + t_[6][nb.ne];
  }
  uint32_t escape3Context(const Neighbours& nb) const {
    return 128 * t_[9][nb.w] + 32 * t_[8][nb.nw] + 4 * t_[9][nb.n] + t_[8][nb.ne];
  }
  Vector level1(uint32_t s, const Neighbours& nb) const {
    const uint32_t v =
        2048 * s + 128 * t_[11][nb.w] + 32 * t_[10][nb.nw] + 4 * t_[12][nb.n] + t_[10][nb.ne];
    return {level1Counts_ + v * FrequencyModelSet::kVectorRoom, level1Totals_ + v};
  }
  Vector level2(const Neighbours& nb) const {
    const uint32_t v = 128 * t_[14][nb.w] + 32 * t_[13][nb.nw] + 4 * t_[14][nb.n] + t_[13][nb.ne];
    return {level2Counts_ + v * FrequencyModelSet::kVectorRoom, level2Totals_ + v};
  }
  Vector level3(const Neighbours& nb) const {
    const uint32_t v = 2 * t_[15][nb.w] + t_[15][nb.n];
    return {level3Counts_ + v * FrequencyModelSet::kVectorRoom, level3Totals_ + v};
  }

  // The first outcome is [0, first) of the pair's total, the second
  // [first, total).
  ZRV_ENTROPY_INLINE static void encodePair(RangeEncoder& rc, CountPair& pair, bool first) {
    rc.encodeCounts(pair.first, DivisorOf(pair.total), first ? 0 : 1);
    UpdatePair(pair, first);
  }

  ZRV_ENTROPY_INLINE bool decodePair(RangeDecoder& rc, CountPair& pair) {
    const bool first = rc.decodeCounts(pair.first, DivisorOf(pair.total), damaged_) == 0;
    UpdatePair(pair, first);
    return first;
  }

  // Symbol j has frequency counts[j] + 1 and starts at j + the counts below.
  ZRV_ENTROPY_INLINE static void encodeSymbol(RangeEncoder& rc, Vector v, uint32_t size,
                                              uint32_t j) {
    uint32_t cum = j;
    for (uint32_t k = 0; k < j; ++k) cum += v.counts[k];
    rc.encodeCountFreq(cum, v.counts[j] + 1, DivisorOf(*v.total));
    UpdateVector(v.counts, *v.total, static_cast<int>(size), static_cast<int>(j));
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

  const uint32_t (*t_)[256];
  CountPair* signPairs_;
  CountPair* level1Pairs_;
  CountPair* level2Pairs_;
  CountPair* level3Pairs_;
  uint32_t* level1Counts_;
  uint32_t* level2Counts_;
  uint32_t* level3Counts_;
  uint32_t* level1Totals_;
  uint32_t* level2Totals_;
  uint32_t* level3Totals_;
  Vector tail_;
  uint32_t sizeA_, sizeB_, sizeC_, tailSize_;
  bool damaged_ = false;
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
