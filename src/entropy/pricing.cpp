// The estimated coded size of a block under the binary models, for the
// encoder's decisions: every decision priced by its state's share for its
// outcome, the states left as they are.
#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

using Position = RangeCoderV::Position;

// -log2(q / 256) in sixteenths of a bit for a decision whose outcome has
// share q of 256 (q = 0, which no state holds, is priced as q = 1):
// lround(-16 log2(max(q, 1) / 256)), written out so that every build and
// every mathematics library prices alike (the price steers the encoder's
// choices, and so its streams).
// clang-format off
constexpr uint8_t kShareBits[257] = {
    128, 128, 112, 103, 96, 91, 87, 83, 80, 77, 75, 73, 71, 69, 67, 65,
    64, 63, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 49,
    48, 47, 47, 46, 45, 45, 44, 43, 43, 42, 42, 41, 41, 40, 40, 39,
    39, 38, 38, 37, 37, 36, 36, 35, 35, 35, 34, 34, 33, 33, 33, 32,
    32, 32, 31, 31, 31, 30, 30, 30, 29, 29, 29, 28, 28, 28, 27, 27,
    27, 27, 26, 26, 26, 25, 25, 25, 25, 24, 24, 24, 24, 23, 23, 23,
    23, 22, 22, 22, 22, 21, 21, 21, 21, 21, 20, 20, 20, 20, 19, 19,
    19, 19, 19, 18, 18, 18, 18, 18, 17, 17, 17, 17, 17, 17, 16, 16,
    16, 16, 16, 15, 15, 15, 15, 15, 15, 14, 14, 14, 14, 14, 14, 13,
    13, 13, 13, 13, 13, 12, 12, 12, 12, 12, 12, 12, 11, 11, 11, 11,
    11, 11, 11, 10, 10, 10, 10, 10, 10, 10, 9, 9, 9, 9, 9, 9,
    9, 9, 8, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    0
};
// clang-format on

// A decision of state p costs the share of its outcome: p of 256 for 0.
ZRV_ENTROPY_INLINE uint32_t DecisionBits(uint32_t p, uint32_t outcome) {
  return kShareBits[outcome ? 256 - p : p];
}

// The price of the sample at s, each decision as the plane coder takes it,
// its neighbours read around it (rows `stride` apart); `base` is the set's
// block.
ZRV_ENTROPY_INLINE uint32_t SampleBits(const uint8_t* base, const uint8_t* s, ptrdiff_t stride) {
  const NeighbourTerms* t = reinterpret_cast<const NeighbourTerms*>(base);
  const uint32_t w = s[-1], ww = s[-2], ne = s[1 - stride], n = s[-stride], nw = s[-1 - stride],
                 nn = s[-2 * stride];
  const int v = static_cast<int8_t>(*s);
  const uint32_t zs = t[Position::kW].zeroSign[w] + t[Position::kNE].zeroSign[ne] +
                      t[Position::kN].zeroSign[n] + t[Position::kNW].zeroSign[nw] +
                      t[Position::kNN].zeroSign[nn];
  uint32_t bits = DecisionBits(base[RangeCoderV::kZeroOffset + (zs & 0xFFF)], v == 0);
  if (v == 0) return bits;
  const uint32_t sg = v < 0;
  bits += DecisionBits(base[RangeCoderV::kSignOffset + (zs >> 12)], sg);
  const uint64_t c = t[Position::kW].bySign[sg][w] + t[Position::kWW].bySign[sg][ww] +
                     t[Position::kNE].bySign[sg][ne] + t[Position::kN].bySign[sg][n] +
                     t[Position::kNW].bySign[sg][nw];
  const int m = sg ? -v : v;
  bits += DecisionBits(base[RangeCoderV::kOneOffset + (c & 0x1FFF)], m == 1);
  if (m == 1) return bits;
  bits += DecisionBits(base[RangeCoderV::kTwoOffset + ((c >> 13) & 0xFFF)], m == 2);
  if (m == 2) return bits;
  const int r = m - 2;
  const int nbits = magnitudeBits[r];
  const uint8_t* length = base + RangeCoderV::kLengthOffset + ((c >> 25) & 0x7FF);
  for (int j = 0; j < nbits; ++j) bits += DecisionBits(length[j], 1);
  if (nbits < 6) bits += DecisionBits(length[nbits], 0);
  if (nbits == 0) return bits;
  const uint8_t* mantissa =
      base + RangeCoderV::kMantissaOffset + ((c >> 36) & 0x3FFF) + 16 * (nbits - 1);
  for (int k = 0; k < nbits; ++k) bits += DecisionBits(mantissa[k], (r >> (nbits - 1 - k)) & 1);
  return bits;
}

}  // namespace

uint32_t EstimateBlockBits(const RangeCoderV& set, const uint8_t* block, ptrdiff_t stride, int w,
                           int h, uint32_t limit) {
  if (!set.initialised) return 0;
  const uint8_t* base = set.block.get();
  uint32_t bits = 0;
  for (int y = 0; y < h && bits < limit; ++y) {
    const uint8_t* row = block + y * stride;
    for (int x = 0; x < w; ++x) bits += SampleBits(base, row + x, stride);
  }
  return bits;
}

}  // namespace zrv::entropy
