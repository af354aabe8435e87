// The count updates of the frequency models, inline for the plane coders.
#pragma once

#include <cstdint>

#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {

inline constexpr uint32_t kMaxCountTotal = 65536;

// The divisors of every count total 2..kMaxCountTotal, for the coders: a
// division takes tens of cycles and the next cannot start before it ends,
// while the lookups of a sample overlap. Built by FrequencyModelSet::init.
#if defined(__SIZEOF_INT128__)
extern uint64_t countReciprocals[kMaxCountTotal + 1];
ZRV_ENTROPY_INLINE CountDivisor DivisorOf(uint32_t total) {
  return CountDivisor::FromReciprocal(countReciprocals[total]);
}
#else
ZRV_ENTROPY_INLINE CountDivisor DivisorOf(uint32_t total) {
  return CountDivisor(total);
}
#endif
void BuildCountReciprocals();

// Adds one to the coded outcome; past the limit both counts are halved,
// rounding up, so neither reaches 0.
ZRV_ENTROPY_INLINE void UpdatePair(CountPair& pair, bool firstOutcome) {
  const uint32_t first = pair.first + (firstOutcome ? 1 : 0);
  const uint32_t total = pair.total + 1;
  if (ZRV_ENTROPY_UNLIKELY(total > kMaxCountTotal)) {
    const uint32_t halfFirst = (first - 1) / 2 + 1;
    const uint32_t halfSecond = (total - first - 1) / 2 + 1;
    pair.first = halfFirst;
    pair.total = halfFirst + halfSecond;
  } else {
    pair.first = first;
    pair.total = total;
  }
}

// Halves every count of a vector (the raised one included) and sums anew.
void HalveVector(uint32_t* counts, uint32_t& total, int size);

ZRV_ENTROPY_INLINE void UpdateVector(uint32_t* counts, uint32_t& total, int size, int symbol) {
  counts[symbol] += 1;
  if (ZRV_ENTROPY_UNLIKELY(total + 1 > kMaxCountTotal)) {
    HalveVector(counts, total, size);
  } else {
    total += 1;
  }
}

}  // namespace zrv::entropy
