// Frequency models: parameter blocks, class tables, start values and the
// count updates.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "entropy/count_updates.h"
#include "entropy/entropy.h"

namespace zrv::entropy {

// clang-format off
const FreqParams FreqParamG = {8, 14, 18, {
    {1},
    {1, 4, 16},
    {1, 2, 3, 5, 8, 16, 110},
    {5, 9, 110},
    {4, 8, 16},
    {3, 5, 8, 11, 17, 32, 100},
    {10, 22, 100},
    {11, 15, 19, 23, 29, 40, 100},
    {40, 80, 120},
    {4, 30, 33, 36, 40, 50, 110},
    {2, 38, 100},
    {1, 2, 3, 5, 7, 38, 100},
    {2, 4, 7},
    {11, 40, 100},
    {10, 14, 18, 40, 60, 80, 100},
    {29},
}};
// Levels one to three take 3 + 8 + 14 = 25 magnitude indices here, leaving 103 of the 128 to the
// tail. Row k holds the thresholds of class table k. Entries a short row leaves out are zero and
// are not read, because ThresholdCount stops before them.
const FreqParams FreqParamR = {3, 8, 14, {
    {1},
    {1, 3, 13},
    {1, 2, 3, 5, 9, 16, 50},
    {2, 3, 6},
    {2, 3, 5},
    {1, 2, 3, 4, 6, 10, 80},
    {5, 11, 30},
    {3, 5, 8, 11, 14, 18, 30},
    {7, 20, 30},
    {7, 17, 20, 24, 26, 31, 45},
    {1, 2, 26},
    {1, 2, 3, 4, 40, 50, 60},
    {1, 2, 25},
    {1, 5, 14},
    {5, 6, 7, 8, 10, 14, 100},
    {17},
}};
const FreqParams FreqParamU = {3, 7, 15, {
    {1},
    {1, 7, 24},
    {1, 2, 3, 6, 60, 80, 100},
    {3, 16, 100},
    {2, 3, 4},
    {1, 2, 3, 4, 6, 9, 100},
    {5, 11, 30},
    {3, 5, 8, 11, 14, 18, 30},
    {7, 20, 30},
    {7, 17, 20, 24, 26, 31, 45},
    {1, 2, 40},
    {1, 2, 3, 40, 50, 60, 70},
    {1, 2, 50},
    {1, 5, 14},
    {5, 6, 7, 8, 10, 14, 100},
    {17},
}};
// clang-format on

namespace {

// The number in each name is the span of classes, which the context sums rely on: a kSigned16
// class times 128 stays below 2048. The kMag kinds ignore the sign of the neighbour, the kSigned
// kinds keep it apart.
enum class ClassKind { kMag2, kMag4, kMag8, kSigned4, kSigned8, kSigned16 };

// The function behind each of the sixteen class tables (the same for every
// parameter block).
constexpr ClassKind kTableKinds[16] = {
    ClassKind::kSigned4, ClassKind::kSigned8,  ClassKind::kSigned16, ClassKind::kMag4,
    ClassKind::kSigned8, ClassKind::kSigned16, ClassKind::kMag4,     ClassKind::kMag8,
    ClassKind::kMag4,    ClassKind::kMag8,     ClassKind::kMag4,     ClassKind::kSigned16,
    ClassKind::kSigned8, ClassKind::kMag4,     ClassKind::kMag8,     ClassKind::kMag2,
};

int ThresholdCount(ClassKind kind) {
  switch (kind) {
    case ClassKind::kMag2:
    case ClassKind::kSigned4:
      return 1;
    case ClassKind::kMag4:
    case ClassKind::kSigned8:
      return 3;
    case ClassKind::kMag8:
    case ClassKind::kSigned16:
      return 7;
  }
  return 0;
}

// Thresholds among t[0..count-1] at or below a (or below a when `strict`).
uint32_t CountBelow(int a, const uint8_t* t, int count, bool strict) {
  uint32_t c = 0;
  for (int j = 0; j < count; ++j) c += strict ? (t[j] < a) : (t[j] <= a);
  return c;
}

// Byte 0 lands in class 0 for every kind because each threshold in use is at least 1; absent
// neighbours, passed as 0, depend on that.
uint32_t ClassOf(ClassKind kind, const uint8_t* t, uint8_t byte) {
  // The byte is read as a signed residual, so 255 is -1. Widening to int lets -128 have the
  // magnitude 128.
  const int x = static_cast<int8_t>(byte);
  const int mag = std::abs(x);
  const int count = ThresholdCount(kind);
  switch (kind) {
    case ClassKind::kMag2:
    case ClassKind::kMag4:
    case ClassKind::kMag8:
      return CountBelow(mag, t, count, false);
    case ClassKind::kSigned4:
    case ClassKind::kSigned8:
      if (x >= 0) return CountBelow(x, t, count, false);
      // Negative values count down from the top class. With thresholds {1, 4, 16}, -5 passes 1 and
      // 4 and gives 7 - 2 = 5, while +5 gives 2. The strict comparison keeps -1 in class 7.
      return (kind == ClassKind::kSigned4 ? 3 : 7) - CountBelow(mag, t, count, true);
    case ClassKind::kSigned16: {
      if (x >= 0) return CountBelow(x, t, count, false);
      // Below -t5 everything is class 8; class 9 stays unused.
      const uint32_t c = CountBelow(mag, t, 6, true);
      // With {1, 2, 3, 5, 8, 16, 110}, -4 gives 15 - 3 = 12 and -17 passes all six and gives 8.
      return c >= 6 ? 8 : 15 - c;
    }
  }
  return 0;
}

const FreqParams* FreqParamsFor(char letter) {
  if (letter == 'R') return &FreqParamR;
  if (letter == 'U') return &FreqParamU;
  return &FreqParamG;
}

// These counts must cover the largest context the plane coder can form. For the sign that is 128 *
// 15 + 32 * 3 + 4 * 7 + 3 = 2047, hence 2048 pairs.
constexpr int kLevel1Vectors = 4096;
constexpr int kLevel2Vectors = 4096;
constexpr int kLevel3Vectors = 4;
constexpr int kSignPairs = 2048;
constexpr int kLevel1Pairs = 4096;
constexpr int kLevel2Pairs = 1024;
constexpr int kLevel3Pairs = 1024;

// A symbol's frequency is its stored count plus one, so zeroed counts with a total of `size` make
// all symbols equally likely and none impossible.
void ResetVectors(uint32_t* counts, uint32_t* totals, int vectors, int size) {
  std::memset(counts, 0, sizeof(uint32_t) * vectors * FrequencyModelSet::kVectorRoom);
  for (int k = 0; k < vectors; ++k) totals[k] = static_cast<uint32_t>(size);
}

void ResetPairs(CountPair* pairs, int count) {
  // Even odds: one for the first outcome out of a total of two.
  for (int k = 0; k < count; ++k) pairs[k] = {1, 2};
}

}  // namespace

uint32_t TailStartCount(int i) {
  const double x = i;
  // The two slopes meet at 0.06 when x is 50. For i = 10, e is 0.092 and 1237 * exp(-0.92)
  // truncates to 492. Encoder and decoder must arrive at identical integers, or their intervals
  // part.
  const double e = x < 50 ? x * -0.0008 + 0.1 : (x + -50.0) * 0.0002 + 0.06;
  const double power = x * -e;
  const double count = std::exp(power) * 1237.0;
  return static_cast<uint32_t>(count);
}

#if defined(__SIZEOF_INT128__)
uint64_t countReciprocals[kMaxCountTotal + 1];
#endif

void BuildCountReciprocals() {
#if defined(__SIZEOF_INT128__)
  // Once per process, so that concurrent instances do not write the table.
  static std::once_flag once;
  std::call_once(once, [] {
    // Totals start at 2 or more and halving keeps them there, so entries 0 and 1 are left at zero
    // and must not be looked up.
    for (uint32_t t = 2; t <= kMaxCountTotal; ++t)
      countReciprocals[t] = CountDivisor::Reciprocal(t);
  });
#endif
}

void FrequencyModelSet::init(char letter) {
  if (initialised) return;
  BuildCountReciprocals();
  params = FreqParamsFor(letter);
  sizeA = params->sizeA;
  sizeB = params->sizeB;
  sizeC = params->sizeC;
  // The tail takes the indices the three levels leave over, so every index 0..127 has exactly one
  // symbol.
  tailSize = kTailRoom - sizeA - sizeB - sizeC;
  signPairs = std::make_unique<CountPair[]>(kSignPairs);
  level1Pairs = std::make_unique<CountPair[]>(kLevel1Pairs);
  level2Pairs = std::make_unique<CountPair[]>(kLevel2Pairs);
  level3Pairs = std::make_unique<CountPair[]>(kLevel3Pairs);
  level1Counts = std::make_unique<uint32_t[]>(kLevel1Vectors * kVectorRoom);
  level2Counts = std::make_unique<uint32_t[]>(kLevel2Vectors * kVectorRoom);
  level3Counts = std::make_unique<uint32_t[]>(kLevel3Vectors * kVectorRoom);
  level1Totals = std::make_unique<uint32_t[]>(kLevel1Vectors);
  level2Totals = std::make_unique<uint32_t[]>(kLevel2Vectors);
  level3Totals = std::make_unique<uint32_t[]>(kLevel3Vectors);
  tailCounts = std::make_unique<uint32_t[]>(kTailRoom);
  for (int k = 0; k < 16; ++k) {
    for (int b = 0; b < 256; ++b) {
      classTables[k][b] = ClassOf(kTableKinds[k], params->thresholds[k], static_cast<uint8_t>(b));
    }
  }
  // Set only after every allocation has succeeded, and before renew, which returns at once on a
  // set not marked as built.
  initialised = 1;
  renew();
}

void FrequencyModelSet::renew() {
  // Renewing an unbuilt set has nothing to reset.
  if (!initialised) return;
  ResetPairs(signPairs.get(), kSignPairs);
  ResetPairs(level1Pairs.get(), kLevel1Pairs);
  ResetPairs(level2Pairs.get(), kLevel2Pairs);
  ResetPairs(level3Pairs.get(), kLevel3Pairs);
  ResetVectors(level1Counts.get(), level1Totals.get(), kLevel1Vectors, sizeA);
  ResetVectors(level2Counts.get(), level2Totals.get(), kLevel2Vectors, sizeB);
  ResetVectors(level3Counts.get(), level3Totals.get(), kLevel3Vectors, sizeC);
  std::memset(tailCounts.get(), 0, sizeof(uint32_t) * kTailRoom);
  // Begins with the implicit one per symbol; the loop then adds the stored counts.
  tailTotal = static_cast<uint32_t>(tailSize);
  for (int i = 0; i < tailSize; ++i) {
    tailCounts[i] = TailStartCount(i);
    tailTotal += tailCounts[i];
  }
}

void FrequencyModelSet::free() {
  // Also after an init that failed half way.
  signPairs.reset();
  level1Pairs.reset();
  level2Pairs.reset();
  level3Pairs.reset();
  level1Counts.reset();
  level2Counts.reset();
  level3Counts.reset();
  level1Totals.reset();
  level2Totals.reset();
  level3Totals.reset();
  tailCounts.reset();
  // Lets a later init build the set again, possibly for another letter.
  initialised = 0;
}

void HalveVector(uint32_t* counts, uint32_t& total, int size) {
  // The sum restarts from the implicit ones, so the total stays equal to the sum of all
  // frequencies. Counts {5, 2, 0} become {2, 1, 0} with total 3 + 3 = 6; a count may fall to 0 and
  // its symbol can still be coded.
  uint32_t sum = static_cast<uint32_t>(size);
  for (int j = 0; j < size; ++j) {
    counts[j] >>= 1;
    sum += counts[j];
  }
  total = sum;
}

}  // namespace zrv::entropy
