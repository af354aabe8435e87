// The byte model of the delta-frame side sections, which its encoder and
// decoder share: order 0 in two contexts, "after a zero byte (or at the
// start)" and "after a non-zero byte".
#pragma once

#include <cstdint>

namespace zrv::entropy::detail {

inline constexpr uint32_t kSectionIncrement = 32;
inline constexpr uint32_t kSectionMaxTotal = 65536;

// Raises the coded byte's count; past the limit every count is halved and
// the total summed anew.
inline void UpdateSection(uint32_t* counts, uint32_t& total, uint32_t symbol) {
  counts[symbol] += kSectionIncrement;
  if (total + kSectionIncrement > kSectionMaxTotal) {
    uint32_t sum = 256;
    for (int b = 0; b < 256; ++b) {
      counts[b] >>= 1;
      sum += counts[b];
    }
    total = sum;
  } else {
    total += kSectionIncrement;
  }
}

}  // namespace zrv::entropy::detail
