// The encoder of the delta-frame side sections.

#include "entropy/entropy.h"
#include "entropy/range_coder.h"
#include "entropy/section_model.h"

namespace zrv::entropy {

// Codes each byte from one of two tables, chosen by whether the byte before was zero, and updates
// that table only after coding, as DecodeSection does.
size_t SectionCoder::EncodeSection(const uint8_t* bytes, uint8_t* out, size_t length,
                                   size_t capacity) {
  RangeEncoder rc;
  rc.start(out, capacity);
  uint8_t previous = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t b = bytes[i];
    uint32_t* counts = previous == 0 ? count0 : count1;
    uint32_t& total = previous == 0 ? total0 : total1;
    // Each frequency is count + 1, hence the start at b: after reset, byte 3 takes [3, 4) of 256.
    uint32_t cum = b;
    for (uint32_t k = 0; k < b; ++k) cum += counts[k];
    rc.encodeFreq(cum, counts[b] + 1, total);
    detail::UpdateSection(counts, total, b);
    previous = static_cast<uint8_t>(b);
  }
  // A result above capacity means the output was cut short.
  return rc.flush();
}

}  // namespace zrv::entropy
