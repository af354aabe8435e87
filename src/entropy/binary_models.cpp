// Binary context models: parameter sets, the shared transition tables and the
// life cycle of a RangeCoderV.

#include <cstring>
#include <exception>
#include <mutex>

#include "common/common.h"
#include "entropy/entropy.h"

namespace zrv::entropy {

// Prepares the block of state that the plane coders read and adapt. RangeCoderV::init picks a
// parameter set by letter, sorts the byte values into classes under its sixteen quantisers and
// turns the classes into per-neighbour terms whose sums are context indices. The transition tables
// are global, filled once and copied into each block. init ends with renew, which resets the
// adaptive states alone, so adaptation can restart without a rebuild; renew needs a successful
// init, and free makes a new init necessary.
uint8_t nextAfterFirst[256];
uint8_t nextAfterSecond[256];
uint8_t magnitudeBits[129];
uint8_t nextState[2][256];

// clang-format off
const QuantiserSpec ParamSetG[16] = {
    {0, 2, {1, 3}},          {0, 2, {1, 3}},       {0, 0, {}},
    {0, 5, {1, 2, 3, 5, 17}}, {0, 4, {1, 2, 3, 6}}, {0, 1, {2}},
    {2, 2, {1, 2}},          {0, 2, {2, 4}},       {0, 1, {3}},
    {2, 3, {1, 2, 5}},       {0, 2, {3, 5}},       {0, 1, {3}},
    {3, 3, {1, 4, 9}},       {3, 3, {1, 4, 9}},    {5, 3, {1, 2, 8}},
    {5, 5, {1, 3, 7, 11, 52}},
};
// Entries are bias, count, thresholds. Entries 0-2 class neighbours for the zero decision, 3-5 for
// the sign, 6-8 for "magnitude 1", 9-11 for "magnitude 2", 12-13 for the length and 14-15 for the
// mantissa.
const QuantiserSpec ParamSetR[16] = {
    {0, 2, {1, 2}},          {0, 2, {1, 2}},              {0, 1, {1}},
    {0, 2, {1, 2}},          {0, 5, {1, 2, 10, 20, 32}},  {0, 2, {1, 32}},
    {0, 2, {1, 2}},          {0, 3, {1, 2, 82}},          {0, 1, {2}},
    {0, 3, {1, 2, 3}},       {0, 2, {2, 3}},              {0, 1, {3}},
    {2, 1, {2}},             {3, 5, {1, 3, 6, 10, 70}},   {5, 2, {1, 10}},
    {3, 3, {2, 4, 19}},
};
const QuantiserSpec ParamSetU[16] = {
    {0, 2, {1, 2}},          {0, 3, {1, 2, 3}},           {0, 0, {}},
    {0, 2, {1, 2}},          {0, 5, {1, 2, 10, 20, 32}},  {0, 1, {1}},
    {0, 3, {1, 2, 3}},       {0, 3, {1, 2, 3}},           {0, 1, {2}},
    {3, 1, {1}},             {2, 5, {1, 2, 4, 6, 70}},    {0, 1, {3}},
    {0, 1, {4}},             {0, 4, {1, 4, 6, 10}},       {5, 1, {1}},
    {0, 4, {1, 5, 8, 12}},
};
// clang-format on

namespace {

void FillTransitionTables() {
  for (int p = 0; p < 256; ++p) {
    // A state is the share of outcome 0 in 256, so outcome 0 raises it and outcome 1 lowers it:
    // 128 goes to 135 or 121.
    nextAfterFirst[p] = static_cast<uint8_t>(p + (255 - p) / 21 + 1);
    nextAfterSecond[p] = static_cast<uint8_t>(p - p / 21 - 1);
  }
  // The formula would wrap 255 to 0; states stay within 1 to 255, so neither outcome's share
  // reaches zero.
  nextAfterFirst[255] = 255;
  nextAfterSecond[0] = 1;
  nextAfterSecond[1] = 1;
  std::memcpy(nextState[0], nextAfterFirst, 256);
  std::memcpy(nextState[1], nextAfterSecond, 256);
  for (int v = 0; v <= 128; ++v) {
    int bits = 0;
    while ((2 << bits) <= v) ++bits;
    // Floor of log2, with 0 for v = 0: 5 gives 2. The cap matters for 128 alone, which would give
    // 7.
    magnitudeBits[v] = static_cast<uint8_t>(bits < 6 ? bits : 6);
  }
}

// Class 0 lies around zero, 1 to n are positive and n + 1 to 2n negative. With thresholds {1, 3},
// 3 gives 2, -1 gives 3 and -5 gives 4.
uint8_t Quantise(int s, const QuantiserSpec& spec) {
  const int n = spec.count;
  if (n == 0) return s != 0 ? 1 : 0;
  int base = 0;
  if (s <= -spec.thresholds[0]) {
    base = n;
    s = -s;
  }
  int j = 0;
  while (j < n && s >= spec.thresholds[j]) ++j;
  return static_cast<uint8_t>(base + j);
}

uint64_t PackBySign(uint64_t one, uint64_t two, uint64_t length, uint64_t mantissa) {
  // Fields of 13, 12, 11 and 14 bits; the sum over the neighbours must fit each field, or it
  // carries into the next context.
  return one | two << 13 | length << 25 | mantissa << 36;
}

// The context formulas of the plane coder, split by neighbour. The s terms
// ride on W, which every sample has (as 0 when absent).
void BuildTerms(const uint8_t (&table)[2][16][256], NeighbourTerms* terms) {
  using P = RangeCoderV::Position;
  for (int b = 0; b < 256; ++b) {
    const int index = static_cast<int8_t>(b) + 128;
    auto c = [&](int half, int k) -> uint32_t { return table[half][k][index]; };
    // The multipliers are mixed-radix places: entry 2 has places of 4, so its count may not exceed
    // 1.
    terms[P::kW].zeroSign[b] = 512 * c(0, 0) | (8192 * c(0, 3)) << 12;
    terms[P::kWW].zeroSign[b] = 0;
    terms[P::kNE].zeroSign[b] = 4 * c(0, 2) | (8 * c(0, 5)) << 12;
    terms[P::kN].zeroSign[b] = 64 * c(0, 1) | (512 * c(0, 4)) << 12;
    terms[P::kNW].zeroSign[b] = 16 * c(0, 2) | (64 * c(0, 5)) << 12;
    terms[P::kNN].zeroSign[b] = c(0, 2) | c(0, 5) << 12;
    for (uint32_t s = 0; s < 2; ++s) {
      // The gaps of 6 and 8 between sign halves leave room for the six length states and for the
      // mantissa offset.
      terms[P::kW].bySign[s][b] = PackBySign(s + 1024 * c(s, 6), s + 32 * c(s, 9),
                                             6 * s + 12 * c(s, 12), 8 * s + 96 * c(s, 14));
      terms[P::kWW].bySign[s][b] = PackBySign(2 * c(s, 8), 0, 0, 0);
      terms[P::kNE].bySign[s][b] = PackBySign(8 * c(s, 8), 2 * c(s, 11), 0, 0);
      terms[P::kN].bySign[s][b] =
          PackBySign(128 * c(s, 7), 256 * c(s, 10), 96 * c(s, 13), 768 * c(s, 15));
      terms[P::kNW].bySign[s][b] = PackBySign(32 * c(s, 8), 8 * c(s, 11), 0, 0);
      terms[P::kNN].bySign[s][b] = 0;
    }
  }
}

const QuantiserSpec* ParamsFor(char letter) {
  if (letter == 'R') return ParamSetR;
  if (letter == 'U') return ParamSetU;
  return ParamSetG;
}

}  // namespace

void BuildTransitionTables() {
  // Every set's init asks for the tables; they are the same each time, so
  // building them once keeps concurrent instances from writing them.
  static std::once_flag once;
  std::call_once(once, FillTransitionTables);
}

void RangeCoderV::init(char letter) {
  // A repeated call keeps the first letter's tables and the adapted states.
  if (initialised) return;
  try {
    params = ParamsFor(letter);
    BuildTransitionTables();
    for (int s = 0; s < 2; ++s) {
      for (int k = 0; k < 16; ++k) {
        const QuantiserSpec& spec = params[k];
        for (int v = -128; v < 128; ++v) {
          // From entry 6 on the bias follows the current sample's sign: with bias 3, a neighbour
          // of 7 is classed as 4 or as 10.
          const int shifted = (k >= 6 && s == 1) ? v + spec.bias : v - spec.bias;
          classTable[s][k][v + 128] = Quantise(shifted, spec);
        }
      }
    }
    block = std::make_unique<uint8_t[]>(kBlockBytes);
    BuildTerms(classTable, terms());
    static_assert(sizeof nextState == kBlockBytes - kNextOffset);
    std::memcpy(block.get() + kNextOffset, nextState, sizeof nextState);
    initialised = 1;
  } catch (...) {
    ReportFault("RangeCoderV::init");
    return;
  }
  renew();
}

void RangeCoderV::renew() {
  if (!initialised) {
    ReportFault("RangeCoderV::renew called no init", "err");
    return;
  }
  std::memset(zeroProb(), 128, kZeroStates);
  std::memset(signProb(), 128, kSignStates);
  std::memset(oneProb(), 128, kOneStates);
  std::memset(twoProb(), 128, kTwoStates);
  // Starts at 180 of 256 for ending the unary length.
  std::memset(lengthProb(), 180, kLengthStates);
  std::memset(mantissaProb(), 170, kMantissaStates);
}

void RangeCoderV::free() {
  // Also after an init that failed half way.
  block.reset();
  initialised = 0;
}

}  // namespace zrv::entropy
