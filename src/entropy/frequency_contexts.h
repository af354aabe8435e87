// The pieces of the frequency-model plane coders that the encoder and the
// decoder share: a sample's neighbours, and a set's tables in locals with the
// contexts and count vectors the neighbours select.
#pragma once

#include <cstdint>

#include "entropy/count_updates.h"
#include "entropy/entropy.h"
#include "entropy/range_coder.h"

// In a namespace of each model kind's own: both kinds' headers name a
// Neighbours and a HeadNeighbours, and inline functions of one name in one
// namespace would be taken for one another at link time.
namespace zrv::entropy::detail::frequency {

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
class FrequencyContexts {
 public:
  explicit FrequencyContexts(FrequencyModelSet& set)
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

 protected:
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
};

}  // namespace zrv::entropy::detail::frequency
