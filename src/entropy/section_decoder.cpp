// The decoder of the delta-frame side sections, which reads untrusted
// streams: a byte beyond the last symbol marks the stream damaged.

#include "entropy/entropy.h"
#include "entropy/range_coder.h"
#include "entropy/section_model.h"

namespace zrv::entropy {

size_t SectionCoder::DecodeSection(const uint8_t* in, size_t avail, uint8_t* bytes, size_t length,
                                   bool& damaged) {
  RangeDecoder rc;
  rc.start(in, avail);
  uint8_t previous = 0;
  bool bad = false;
  for (size_t i = 0; i < length; ++i) {
    if (i % 64 == 0 && rc.overranLimit()) break;
    uint32_t* counts = previous == 0 ? count0 : count1;
    uint32_t& total = previous == 0 ? total0 : total1;
    const uint32_t t = rc.target(total);
    uint32_t cum = 0;
    uint32_t b = 0;
    for (;; ++b) {
      const uint32_t freq = counts[b] + 1;
      if (t < cum + freq) break;
      if (b == 255) {
        // Beyond the last symbol: only a damaged stream gets here.
        bad = true;
        break;
      }
      cum += freq;
    }
    rc.consumeFreq(cum, counts[b] + 1, total);
    detail::UpdateSection(counts, total, b);
    bytes[i] = static_cast<uint8_t>(b);
    previous = static_cast<uint8_t>(b);
  }
  if (bad || !rc.endedIntact()) damaged = true;
  return rc.consumed();
}

}  // namespace zrv::entropy
