// The pieces of the binary-model plane coders that the encoder, the decoder
// and the bit pricing share: a sample's neighbours and the contexts they
// select in a set's block of states.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/entropy.h"
#include "entropy/range_coder.h"

// In a namespace of each model kind's own: both kinds' headers name a
// Neighbours and a HeadNeighbours, and inline functions of one name in one
// namespace would be taken for one another at link time.
namespace zrv::entropy::detail::binary {

using Position = RangeCoderV::Position;

// Neighbour bytes of one sample; an absent neighbour is 0.
struct Neighbours {
  uint32_t w, ww, ne, n, nw, nn;
};

// Near the start of the plane an above-row neighbour counts only from flat
// index 2 on (and never when it is not behind the sample, as in planes one
// sample wide).
inline Neighbours HeadNeighbours(const uint8_t* plane, int64_t i, int64_t w) {
  auto above = [&](int64_t j) -> uint32_t { return j >= 2 && j < i ? plane[j] : 0; };
  return {i >= 1 ? plane[i - 1] : 0u, i >= 2 ? plane[i - 2] : 0u,
          above(i - w + 1),           above(i - w),
          above(i - w - 1),           above(i - 2 * w)};
}

// From sample 2w + 2 on every neighbour exists and lies behind the sample.
inline int64_t HeadLength(int64_t n, int64_t w) {
  if (w < 2) return n;
  return 2 * w + 2 < n ? 2 * w + 2 : n;
}

// The contexts of one sample that depend on its sign half, unpacked from the
// summed neighbour terms.
struct SignedContexts {
  uint64_t packed;

  uint32_t one() const { return static_cast<uint32_t>(packed & 0x1FFF); }
  uint32_t two() const { return static_cast<uint32_t>(packed >> 13) & 0xFFF; }
  uint32_t length() const { return static_cast<uint32_t>(packed >> 25) & 0x7FF; }
  uint32_t mantissa() const { return static_cast<uint32_t>(packed >> 36) & 0x3FFF; }
};

// The arrays of one set, all at fixed offsets from the base of its block: a
// single register reaches every table of the plane loop.
struct Models {
  explicit Models(RangeCoderV& set) : base(set.block.get()) {}

  ZRV_ENTROPY_INLINE const NeighbourTerms* terms() const {
    return reinterpret_cast<const NeighbourTerms*>(base + RangeCoderV::kTermsOffset);
  }
  ZRV_ENTROPY_INLINE uint8_t& zero(uint32_t c) const { return base[RangeCoderV::kZeroOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t& sign(uint32_t c) const { return base[RangeCoderV::kSignOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t& one(uint32_t c) const { return base[RangeCoderV::kOneOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t& two(uint32_t c) const { return base[RangeCoderV::kTwoOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t* length(uint32_t c) const {
    return base + RangeCoderV::kLengthOffset + c;
  }
  ZRV_ENTROPY_INLINE uint8_t* mantissa(uint32_t c) const {
    return base + RangeCoderV::kMantissaOffset + c;
  }

  // Zero context in bits 0-11, sign context above.
  ZRV_ENTROPY_INLINE uint32_t zeroSign(const Neighbours& nb) const {
    const NeighbourTerms* t = terms();
    return t[Position::kW].zeroSign[nb.w] + t[Position::kNE].zeroSign[nb.ne] +
           t[Position::kN].zeroSign[nb.n] + t[Position::kNW].zeroSign[nb.nw] +
           t[Position::kNN].zeroSign[nb.nn];
  }

  ZRV_ENTROPY_INLINE SignedContexts signedContexts(uint32_t s, const Neighbours& nb) const {
    const NeighbourTerms* t = terms();
    return {t[Position::kW].bySign[s][nb.w] + t[Position::kWW].bySign[s][nb.ww] +
            t[Position::kNE].bySign[s][nb.ne] + t[Position::kN].bySign[s][nb.n] +
            t[Position::kNW].bySign[s][nb.nw]};
  }

  ZRV_ENTROPY_INLINE const uint8_t (*next() const)[256] {
    return reinterpret_cast<const uint8_t(*)[256]>(base + RangeCoderV::kNextOffset);
  }

  uint8_t* base;
};

}  // namespace zrv::entropy::detail::binary
