// The estimated coded size of a block, for the encoder's decisions: under
// the binary models every decision priced by its state's share for its
// outcome, under the frequency models by its count's share of its total;
// the models left as they are.
#include <algorithm>

#include "entropy/entropy.h"
#include "entropy/frequency_contexts.h"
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

// ---- The frequency models ------------------------------------------------------

namespace {

// 256 log2(1 + m / 256), rounded, for m = 0..255.
// clang-format off
constexpr uint8_t kLog2Fraction[256] = {
    0, 1, 3, 4, 6, 7, 9, 10, 11, 13, 14, 16, 17, 18, 20, 21,
    22, 24, 25, 26, 28, 29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42,
    44, 45, 46, 47, 49, 50, 51, 52, 54, 55, 56, 57, 59, 60, 61, 62,
    63, 65, 66, 67, 68, 69, 71, 72, 73, 74, 75, 77, 78, 79, 80, 81,
    82, 84, 85, 86, 87, 88, 89, 90, 92, 93, 94, 95, 96, 97, 98, 99,
    100, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 116, 117,
    118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133,
    134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149,
    150, 151, 152, 153, 154, 155, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164,
    165, 166, 167, 168, 169, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 178,
    179, 180, 181, 182, 183, 184, 185, 185, 186, 187, 188, 189, 190, 191, 192, 192,
    193, 194, 195, 196, 197, 198, 198, 199, 200, 201, 202, 203, 203, 204, 205, 206,
    207, 208, 208, 209, 210, 211, 212, 212, 213, 214, 215, 216, 216, 217, 218, 219,
    220, 220, 221, 222, 223, 224, 224, 225, 226, 227, 228, 228, 229, 230, 231, 231,
    232, 233, 234, 234, 235, 236, 237, 238, 238, 239, 240, 241, 241, 242, 243, 244,
    244, 245, 246, 247, 247, 248, 249, 249, 250, 251, 252, 252, 253, 254, 255, 255,
};
// clang-format on

// log2(x) in 256ths of a bit for x >= 1, from its leading nine bits: the
// integer steps alone, so every build prices alike.
inline uint32_t Log2(uint32_t x) {
  const int e = 31 - __builtin_clz(x);
  const uint32_t m = (e >= 8 ? x >> (e - 8) : x << (8 - e)) & 0xFF;
  return 256 * uint32_t(e) + kLog2Fraction[m];
}

// -log2(count / total) in 256ths of a bit.
uint16_t ShareCost(uint32_t count, uint32_t total) {
  return uint16_t(Log2(total) - Log2(count));
}

constexpr size_t kRoom = FrequencyModelSet::kVectorRoom;
constexpr size_t kLevel2Symbols = FrequencyPrices::kLevel1Vectors * kRoom;
constexpr size_t kLevel3Symbols = kLevel2Symbols + FrequencyPrices::kLevel2Vectors * kRoom;
constexpr size_t kTailSymbols = kLevel3Symbols + FrequencyPrices::kLevel3Vectors * kRoom;

// The contexts of the plane coder, each step's price from the tables.
class FrequencyPricer : public detail::frequency::FrequencyContexts {
 public:
  FrequencyPricer(FrequencyModelSet& set, const FrequencyPrices& prices)
      : FrequencyContexts(set), pairs_(prices.pairs()), symbols_(prices.symbols()) {}

  // The price of a sample in 256ths of a bit, each step as the plane coder
  // takes it.
  ZRV_ENTROPY_INLINE uint32_t sampleCost(uint8_t byte,
                                         const detail::frequency::Neighbours& nb) const {
    const uint32_t s = byte >= 128;
    uint32_t u = s ? 255u - byte : byte;
    uint32_t cost = pair(signContext(nb), s != 0);
    const bool inLevel1 = u < sizeA_;
    cost += pair(kSign + escape1Context(s, nb), !inLevel1);
    if (inLevel1) return cost + symbols_[symbol(level1(s, nb), level1Counts_) + u];
    u -= sizeA_;
    const bool inLevel2 = u < sizeB_;
    cost += pair(kEscape2 + escape2Context(nb), !inLevel2);
    if (inLevel2) return cost + symbols_[kLevel2Symbols + symbol(level2(nb), level2Counts_) + u];
    u -= sizeB_;
    const bool inLevel3 = u < sizeC_;
    cost += pair(kEscape3 + escape3Context(nb), !inLevel3);
    if (inLevel3) return cost + symbols_[kLevel3Symbols + symbol(level3(nb), level3Counts_) + u];
    return cost + symbols_[kTailSymbols + u - sizeC_];
  }

 private:
  static constexpr uint32_t kSign = FrequencyPrices::kSignPairs;
  static constexpr uint32_t kEscape2 = kSign + FrequencyPrices::kLevel1Pairs;
  static constexpr uint32_t kEscape3 = kEscape2 + FrequencyPrices::kLevel2Pairs;

  ZRV_ENTROPY_INLINE uint32_t pair(uint32_t index, bool second) const {
    return pairs_[2 * index + second];
  }
  // The first entry of a vector's prices.
  ZRV_ENTROPY_INLINE static size_t symbol(detail::frequency::Vector v, const uint32_t* counts) {
    return size_t(v.counts - counts);
  }

  const uint16_t* pairs_;
  const uint16_t* symbols_;
};

// A pair's prices: its first outcome holds `first` of its total, the second
// the rest.
void PairPrices(const CountPair* pairs, size_t n, uint16_t* out) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = ShareCost(pairs[i].first, pairs[i].total);
    out[2 * i + 1] = ShareCost(pairs[i].total - pairs[i].first, pairs[i].total);
  }
}

// A vector's symbol j has frequency counts[j] + 1 of the vector's total.
void SymbolPrices(const uint32_t* counts, const uint32_t* totals, size_t vectors, int size,
                  uint16_t* out) {
  for (size_t v = 0; v < vectors; ++v)
    for (int j = 0; j < size; ++j)
      out[v * kRoom + size_t(j)] = ShareCost(counts[v * kRoom + size_t(j)] + 1, totals[v]);
}

}  // namespace

void FrequencyPrices::Prepare(const FrequencyModelSet& set) {
  // A set that is not built prices nothing (EstimateBlockBitsFreq gives 0).
  if (!set.initialised || !Allocated()) return;
  uint16_t* p = pairs_.get();
  PairPrices(set.signPairs.get(), kSignPairs, p);
  PairPrices(set.level1Pairs.get(), kLevel1Pairs, p + 2 * kSignPairs);
  PairPrices(set.level2Pairs.get(), kLevel2Pairs, p + 2 * (kSignPairs + kLevel1Pairs));
  PairPrices(set.level3Pairs.get(), kLevel3Pairs,
             p + 2 * (kSignPairs + kLevel1Pairs + kLevel2Pairs));
  uint16_t* q = symbols_.get();
  SymbolPrices(set.level1Counts.get(), set.level1Totals.get(), kLevel1Vectors, set.sizeA, q);
  SymbolPrices(set.level2Counts.get(), set.level2Totals.get(), kLevel2Vectors, set.sizeB,
               q + kLevel2Symbols);
  SymbolPrices(set.level3Counts.get(), set.level3Totals.get(), kLevel3Vectors, set.sizeC,
               q + kLevel3Symbols);
  SymbolPrices(set.tailCounts.get(), &set.tailTotal, 1, set.tailSize, q + kTailSymbols);
}

uint32_t EstimateBlockBitsFreq(const FrequencyModelSet& set, const FrequencyPrices& prices,
                               const uint8_t* block, ptrdiff_t stride, int w, int h,
                               uint32_t limit) {
  if (!set.initialised || !prices.Allocated()) return 0;
  const FrequencyPricer pricer(const_cast<FrequencyModelSet&>(set), prices);
  // In 256ths of a bit, so that the many steps of well under a bit each
  // keep their weight; the result in sixteenths.
  const uint64_t stop = uint64_t{limit} << 4;
  uint64_t cost = 0;
  for (int y = 0; y < h && cost < stop; ++y) {
    const uint8_t* row = block + y * stride;
    for (int x = 0; x < w; ++x) {
      const uint8_t* at = row + x;
      cost += pricer.sampleCost(*at, {at[-1], at[-1 - stride], at[-stride], at[1 - stride]});
    }
  }
  return uint32_t(std::min<uint64_t>(cost >> 4, UINT32_MAX));
}

}  // namespace zrv::entropy
