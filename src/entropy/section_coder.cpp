// The byte coder of the delta-frame side sections: an order-0 model with two
// contexts, "after a zero byte (or at the start)" and "after a non-zero byte".

#include <cstring>

#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

constexpr uint32_t kIncrement = 32;
constexpr uint32_t kMaxTotal = 65536;

void Update(uint32_t* counts, uint32_t& total, uint32_t symbol) {
  counts[symbol] += kIncrement;
  if (total + kIncrement > kMaxTotal) {
    uint32_t sum = 256;
    for (int b = 0; b < 256; ++b) {
      counts[b] >>= 1;
      sum += counts[b];
    }
    total = sum;
  } else {
    total += kIncrement;
  }
}

}  // namespace

void SectionCoder::setup() {
  reset();
}

void SectionCoder::reset() {
  std::memset(count0, 0, sizeof count0);
  std::memset(count1, 0, sizeof count1);
  total0 = 256;
  total1 = 256;
}

size_t SectionCoder::EncodeSection(const uint8_t* bytes, uint8_t* out, size_t length,
                                   size_t capacity) {
  RangeEncoder rc;
  rc.start(out, capacity);
  uint8_t previous = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t b = bytes[i];
    uint32_t* counts = previous == 0 ? count0 : count1;
    uint32_t& total = previous == 0 ? total0 : total1;
    uint32_t cum = b;
    for (uint32_t k = 0; k < b; ++k) cum += counts[k];
    rc.encodeFreq(cum, counts[b] + 1, total);
    Update(counts, total, b);
    previous = static_cast<uint8_t>(b);
  }
  return rc.flush();
}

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
    Update(counts, total, b);
    bytes[i] = static_cast<uint8_t>(b);
    previous = static_cast<uint8_t>(b);
  }
  if (bad || !rc.endedIntact()) damaged = true;
  return rc.consumed();
}

}  // namespace zrv::entropy
