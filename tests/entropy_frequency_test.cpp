// Frequency models and their plane coder: start values, count updates, class
// tables, the level bounds, a plain reference coder, round trips and damaged
// input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "entropy/count_updates.h"
#include "entropy/entropy.h"
#include "entropy/range_coder.h"
#include "entropy_planes.h"

namespace zrv::entropy {
namespace {

using namespace plane_tests;

// Checks the frequency-model entropy coder against arithmetic written out again here. A sample is
// folded to a sign and a magnitude u of 0..127, then offered to three small count vectors in turn
// and at last to a tail; each escape pair says whether the search stops at its level. ClassOf
// confirms the class tables first, because ReferenceEncoder takes its contexts from those same
// tables. The reference then codes planes beside the real encoder, and both the bytes and the
// adapted counts must agree. Statistics carry over between calls, so the two sides must see the
// same planes in the same order.
const char kLetters[3] = {'G', 'R', 'U'};
// Same order as kLetters, so one index picks a letter and its parameter block together.
const FreqParams* const kBlocks[3] = {&FreqParamG, &FreqParamR, &FreqParamU};

// ---- Start values and updates ------------------------------------------------

TEST(TailVector, StartCounts) {
  const uint32_t first[10] = {1237, 1120, 1016, 923, 839, 765, 698, 638, 585, 536};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(TailStartCount(i), first[i]) << i;
  EXPECT_EQ(TailStartCount(50), 61u);
  EXPECT_EQ(TailStartCount(51), 57u);
  EXPECT_EQ(TailStartCount(101), 1u);
  EXPECT_EQ(TailStartCount(102), 0u);
  // The running sum is read at i = 87 because the G tail holds 88 symbols, while the R and U tails
  // hold all 103. Both sums return in RenewedState as parts of tailTotal.
  uint32_t sum = 0;
  for (int i = 0; i < 103; ++i) {
    sum += TailStartCount(i);
    if (i == 87) {
      EXPECT_EQ(sum, 16178u);
    }
  }
  EXPECT_EQ(sum, 16199u);
  // No product lies near an integer, so the counts do not hang on rounding.
  for (int i = 1; i < 103; ++i) {
    // Works the formula out in floating point: the decay rate falls from 0.1 to 0.06 at x = 50,
    // then rises slowly. At x = 50 the product is 1237 * exp(-3), about 61.59, which is cut down
    // to the expected 61.
    const double x = i;
    const double e = x < 50 ? 0.1 - 0.0008 * x : 0.06 + 0.0002 * (x - 50);
    const double product = 1237.0 * std::exp(-x * e);
    EXPECT_GT(product - std::floor(product), 0.01) << i;
    EXPECT_LT(product - std::floor(product), 0.99) << i;
  }
}

TEST(FrequencyModelSet, RenewedState) {
  for (int b = 0; b < 3; ++b) {
    FrequencyModelSet set;
    set.init(kLetters[b]);
    ASSERT_EQ(set.initialised, 1);
    EXPECT_EQ(set.params, kBlocks[b]);
    // The four sizes must cover the 128 folded magnitudes exactly, or some byte would have no
    // symbol. For G they are 8 + 14 + 18 + 88.
    EXPECT_EQ(set.sizeA + set.sizeB + set.sizeC + set.tailSize, 128);
    EXPECT_EQ(set.tailSize, b == 0 ? 88 : 103);
    // Each symbol weighs its stored count plus one, so a total is the vector's size plus the sum
    // of its counts. That is why tail symbol 102 can still be coded although its start count is 0.
    EXPECT_EQ(set.tailTotal, static_cast<uint32_t>(set.tailSize) + (b == 0 ? 16178u : 16199u));
    // Disturb everything, renew, and check the start values.
    set.signPairs[5] = {9, 99};
    // Index 1023 is the last level 3 pair and 4095 the last level 1 vector, so a renewal that ends
    // early would show.
    set.level3Pairs[1023] = {9, 99};
    set.level1Counts[4095 * FrequencyModelSet::kVectorRoom + 2] = 77;
    set.level2Totals[17] = 1000;
    set.tailCounts[0] = 5;
    set.renew();
    for (const auto* pairs :
         {&set.signPairs, &set.level1Pairs, &set.level2Pairs, &set.level3Pairs}) {
      EXPECT_EQ((*pairs)[0].first, 1u);
      EXPECT_EQ((*pairs)[0].total, 2u);
    }
    EXPECT_EQ(set.signPairs[5].first * 2, set.signPairs[5].total);
    EXPECT_EQ(set.level3Pairs[1023].total, 2u);
    for (int v = 0; v < 4096; ++v) {
      ASSERT_EQ(set.level1Totals[v], static_cast<uint32_t>(set.sizeA));
      ASSERT_EQ(set.level2Totals[v], static_cast<uint32_t>(set.sizeB));
      // Looks at the whole room of each vector, including the slots past the size in use.
      for (int j = 0; j < FrequencyModelSet::kVectorRoom; ++j) {
        ASSERT_EQ(set.level1Counts[v * FrequencyModelSet::kVectorRoom + j], 0u);
        ASSERT_EQ(set.level2Counts[v * FrequencyModelSet::kVectorRoom + j], 0u);
      }
    }
    for (int v = 0; v < 4; ++v) EXPECT_EQ(set.level3Totals[v], static_cast<uint32_t>(set.sizeC));
    EXPECT_EQ(set.tailCounts[0], 1237u);
    set.free();
    EXPECT_EQ(set.initialised, 0);
    EXPECT_EQ(set.signPairs, nullptr);
    // Freeing a set that is already empty must do no harm.
    set.free();
  }
}

TEST(CountUpdates, PairHalving) {
  // The total would become 65537, past the limit, so both sides are halved after the update: 40001
  // becomes 20001, and the second outcome's 25536 becomes 12768.
  CountPair pair{40000, 65536};
  UpdatePair(pair, true);
  EXPECT_EQ(pair.first, 20001u);
  EXPECT_EQ(pair.total, 32769u);  // second 12768

  CountPair fresh{1, 2};
  UpdatePair(fresh, false);
  EXPECT_EQ(fresh.first, 1u);
  EXPECT_EQ(fresh.total, 3u);

  // Halving rounds both counts up, so neither reaches 0.
  CountPair lopsided{1, 65536};
  UpdatePair(lopsided, false);
  EXPECT_EQ(lopsided.first, 1u);
  EXPECT_EQ(lopsided.total, 1u + 32768u);
}

TEST(CountUpdates, VectorHalving) {
  uint32_t counts[FrequencyModelSet::kVectorRoom] = {};
  uint32_t total = 8;
  UpdateVector(counts, total, 8, 3);
  EXPECT_EQ(counts[3], 1u);
  EXPECT_EQ(total, 9u);

  // At the limit: the raised count is halved with the others.
  counts[0] = 65000;
  counts[3] = 527;
  counts[7] = 1;
  total = 8 + 65000 + 527 + 1;  // 65536
  // Symbol 3 rises to 528 before the halving and so ends at 264. Vector counts round down, and the
  // 1 at index 7 may drop to 0 because the implied one per symbol keeps it codable.
  UpdateVector(counts, total, 8, 3);
  EXPECT_EQ(counts[0], 32500u);
  EXPECT_EQ(counts[3], 264u);
  EXPECT_EQ(counts[7], 0u);
  EXPECT_EQ(total, 8u + 32500u + 264u);
  EXPECT_EQ(counts[8], 0u);  // beyond the vector nothing moves
}

// ---- Class tables -------------------------------------------------------------

enum Kind { kMag2, kMag4, kMag8, kSigned4, kSigned8, kSigned16 };
// Indexed by table number. The digits in a kind's name give its range of class numbers, which the
// multipliers of the context sums in ReferenceEncoder::encode rely on.
const Kind kKinds[16] = {kSigned4, kSigned8, kSigned16, kMag4, kSigned8, kSigned16,
                         kMag4,    kMag8,    kMag4,     kMag8, kMag4,    kSigned16,
                         kSigned8, kMag4,    kMag8,     kMag2};
// Indexed by Kind, so the entries must stay in the order of the enum.
const int kThresholdCounts[6] = {1, 3, 7, 1, 3, 7};

// The class functions written out band by band.
int ClassOf(Kind kind, const std::vector<int>& t, int x) {
  const int m = std::abs(x);
  // Counts the thresholds not above a, which gives classes 0 up to the number of thresholds.
  auto atOrBelow = [&](int a) {
    int c = 0;
    for (int th : t) c += th <= a;
    return c;
  };
  switch (kind) {
    case kMag2:
    case kMag4:
    case kMag8:
      return atOrBelow(m);
    case kSigned4:
      if (x >= 0) return x >= t[0];
      return x >= -t[0] ? 3 : 2;
    case kSigned8:
      if (x >= 0) return atOrBelow(x);
      if (x >= -t[0]) return 7;
      if (x >= -t[1]) return 6;
      if (x >= -t[2]) return 5;
      return 4;
    case kSigned16:
      if (x >= 0) return atOrBelow(x);
      // Thresholds ascend, so the first match is the tightest band and classes run down from 15 to
      // 10. Only six of the seven thresholds serve negative values; anything lower falls to 8,
      // which leaves class 9 unused.
      for (int j = 0; j < 6; ++j) {
        if (x >= -t[j]) return 15 - j;
      }
      return 8;
  }
  return -1;
}

TEST(FrequencyClasses, EveryTableOfEveryBlock) {
  for (int b = 0; b < 3; ++b) {
    FrequencyModelSet set;
    set.init(kLetters[b]);
    for (int k = 0; k < 16; ++k) {
      const uint8_t* thresholds = kBlocks[b]->thresholds[k];
      const std::vector<int> t(thresholds, thresholds + kThresholdCounts[kKinds[k]]);
      for (int byte = 0; byte < 256; ++byte) {
        // Bytes are residuals in two's complement, so 0xFF is classed as -1.
        const int x = static_cast<int8_t>(byte);
        ASSERT_EQ(set.classTables[k][byte], static_cast<uint32_t>(ClassOf(kKinds[k], t, x)))
            << kLetters[b] << " table " << k << " x " << x;
      }
      // A neighbour outside the plane is read as 0, so class 0 here is what makes a missing
      // neighbour add nothing to a context.
      EXPECT_EQ(set.classTables[k][0], 0u);
    }
  }
}

TEST(FrequencyClasses, SignedClass16Bottom) {
  FrequencyModelSet set;
  set.init('G');
  // Table 2 of the G block: thresholds 1, 2, 3, 5, 8, 16, 110, so t5 = 16.
  const auto& table = set.classTables[2];
  EXPECT_EQ(table[static_cast<uint8_t>(-17)], 8u);
  EXPECT_EQ(table[static_cast<uint8_t>(-128)], 8u);
  EXPECT_EQ(table[static_cast<uint8_t>(-16)], 10u);
  EXPECT_EQ(table[static_cast<uint8_t>(-1)], 15u);
  EXPECT_EQ(table[110], 7u);
  for (int byte = 0; byte < 256; ++byte) EXPECT_NE(table[byte], 9u);
}

// ---- Plane coding -------------------------------------------------------------

// The plane encoder written out from the rules, with its own count updates,
// acting on a set of its own.
class ReferenceEncoder {
 public:
  explicit ReferenceEncoder(char letter) { set_.init(letter); }

  Bytes encode(const Bytes& plane, int w) {
    // A sample takes at most five coding steps: the sign, three escapes and one symbol. With
    // totals held to 65536 a step costs about 16 bits at worst, so 20 bytes per sample leave ample
    // room.
    Bytes out(plane.size() * 20 + 16);
    rc_.start(out.data());
    const int n = static_cast<int>(plane.size());
    for (int k = 0; k < n; ++k) {
      const int W = k >= 1 ? plane[k - 1] : 0;
      // Neighbours go by distance in the plane, not by row, so W of a row's first sample is the
      // last sample of the row before. At k = w the index of NW would be -1, hence all three upper
      // neighbours count as 0 until k passes w. Width 1 would make NE the sample being coded,
      // which a decoder could not know.
      const bool above = k > w;
      const int NW = above ? plane[k - w - 1] : 0, N = above ? plane[k - w] : 0,
                NE = above ? plane[k - w + 1] : 0;
      auto T = [&](int table, int byte) { return static_cast<int>(set_.classTables[table][byte]); };
      const int b = plane[k];
      const int s = b >= 128;
      // Folds the negative half onto 0..127: 0xFF gives 0 and 0x80 gives 127.
      int u = s ? 255 - b : b;
      // The class of W has 16 values, NW 4, N 8 and NE 4, so the multipliers 128, 32 and 4 pack
      // them without overlap into 2048 contexts. Level 1 adds the sign as a further bit for 4096.
      pair(set_.signPairs[128 * T(2, W) + 32 * T(0, NW) + 4 * T(1, N) + T(0, NE)], !s);
      const int esc1 = 2048 * s + 128 * T(5, W) + 32 * T(3, NW) + 4 * T(4, N) + T(3, NE);
      pair(set_.level1Pairs[esc1], u < set_.sizeA);
      if (u < set_.sizeA) {
        const int v = 2048 * s + 128 * T(11, W) + 32 * T(10, NW) + 4 * T(12, N) + T(10, NE);
        symbol(&set_.level1Counts[v * FrequencyModelSet::kVectorRoom], set_.level1Totals[v],
               set_.sizeA, u);
        continue;
      }
      // From here u is relative to the next level. A G byte of 40 becomes 32, then 18, then 0, the
      // first tail symbol.
      u -= set_.sizeA;
      pair(set_.level2Pairs[128 * T(7, W) + 32 * T(6, NW) + 4 * T(7, N) + T(6, NE)],
           u < set_.sizeB);
      if (u < set_.sizeB) {
        const int v = 128 * T(14, W) + 32 * T(13, NW) + 4 * T(14, N) + T(13, NE);
        symbol(&set_.level2Counts[v * FrequencyModelSet::kVectorRoom], set_.level2Totals[v],
               set_.sizeB, u);
        continue;
      }
      u -= set_.sizeB;
      pair(set_.level3Pairs[128 * T(9, W) + 32 * T(8, NW) + 4 * T(9, N) + T(8, NE)],
           u < set_.sizeC);
      if (u < set_.sizeC) {
        // Level 3 has just four vectors, chosen by whether W and N reach the single threshold of
        // table 15.
        const int v = 2 * T(15, W) + T(15, N);
        symbol(&set_.level3Counts[v * FrequencyModelSet::kVectorRoom], set_.level3Totals[v],
               set_.sizeC, u);
        continue;
      }
      u -= set_.sizeC;
      symbol(set_.tailCounts.get(), set_.tailTotal, set_.tailSize, u);
    }
    out.resize(rc_.flush());
    return out;
  }

  const FrequencyModelSet& set() const { return set_; }
  int pairHalvings = 0, vectorHalvings = 0;

 private:
  // The first outcome owns the range from 0 to p.first and the second the rest. Coding comes
  // before the update, since a decoder has only the old counts when it reads the outcome.
  void pair(CountPair& p, bool first) {
    if (first) {
      rc_.encodeFreq(0, p.first, p.total);
    } else {
      rc_.encodeFreq(p.first, p.total - p.first, p.total);
    }
    const uint32_t a = p.first + first, t = p.total + 1;
    if (t > 65536) {
      ++pairHalvings;
      // Both halves round up and both counts start at 1 or more, so neither outcome can lose its
      // whole range.
      p.first = (a - 1) / 2 + 1;
      p.total = p.first + (t - a - 1) / 2 + 1;
    } else {
      p.first = a;
      p.total = t;
    }
  }
  void symbol(uint32_t* counts, uint32_t& total, int size, int j) {
    // Starting at j adds the implied one for each symbol below j.
    uint32_t cum = j;
    for (int i = 0; i < j; ++i) cum += counts[i];
    rc_.encodeFreq(cum, counts[j] + 1, total);
    ++counts[j];
    if (total + 1 > 65536) {
      ++vectorHalvings;
      // The total is rebuilt from the halved counts, because halving the old total would miss the
      // rounding and the implied ones.
      total = size;
      for (int i = 0; i < size; ++i) total += counts[i] /= 2;
    } else {
      ++total;
    }
  }

  FrequencyModelSet set_;
  RangeEncoder rc_;
};

Bytes Encode(FrequencyModelSet& set, const Bytes& plane, int w) {
  // The kind is named outright because it cannot be deduced from a parameter of type Kind::Set.
  return plane_tests::Encode<FrequencyModels>(set, plane, w);
}

TEST(FrequencyPlane, MatchesTheReferenceCoder) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (char letter : kLetters) {
    FrequencyModelSet set;
    set.init(letter);
    ReferenceEncoder ref(letter);
    // Statistics carry over from plane to plane on both sides.
    for (const Geometry& g : kGeometries) {
      for (int style = 0; style < 3; ++style) {
        const Bytes plane = MakePlane(rng, g.n, style);
        ASSERT_EQ(Encode(set, plane, g.w), ref.encode(plane, g.w))
            << letter << " n " << g.n << " w " << g.w;
      }
    }
    // Equal bytes could still hide an update that went astray in the last samples, so the adapted
    // counts are compared too.
    EXPECT_TRUE(Counts(set) == Counts(ref.set()));
  }
}

TEST(FrequencyPlane, CountsHalveOnLongPlanes) {
  // Enough samples in few contexts to pass 65536 in pairs and vectors.
  std::mt19937 rng(3);
  Bytes plane(200000);
  // Both byte values lie below G's first size of 8, so each sample stops at level 1 and the
  // updates gather in few pairs and vectors.
  for (uint8_t& b : plane) b = static_cast<uint8_t>(rng() % 3 == 0 ? 1 : 0);
  FrequencyModelSet set;
  set.init('G');
  ReferenceEncoder ref('G');
  const Bytes stream = Encode(set, plane, 500);
  ASSERT_EQ(stream, ref.encode(plane, 500));
  // Shows that halving really took place; without it the equal streams would say nothing about
  // that path.
  EXPECT_GT(ref.pairHalvings, 0);
  EXPECT_GT(ref.vectorHalvings, 0);
  EXPECT_TRUE(Counts(set) == Counts(ref.set()));
  FrequencyModelSet dec;
  dec.init('G');
  Bytes out(plane.size());
  bool damaged = false;
  EXPECT_EQ(DecodePlaneFreq(dec, stream.data(), stream.size(), out.data(), 200000, 500, damaged),
            stream.size());
  EXPECT_EQ(out, plane);
}

TEST(FrequencyPlane, LevelOfEachByte) {
  // One sample with no neighbours: every context is 0 apart from the sign
  // terms. level 0..3 are the vectors, 4 the tail.
  struct Case {
    char letter;
    uint8_t byte;
    int sign, level, index;
  };
  // Entries sit on both sides of each level's edge. For U the sizes are 3, 7 and 15, so byte 24
  // leaves 24 - 3 - 7 = 14, the last symbol of level 2, and byte 25 opens the tail as level 3.
  const Case cases[] = {
      {'G', 0x00, 0, 0, 0},   {'G', 0xFF, 1, 0, 0},  {'G', 0x07, 0, 0, 7},     {'G', 0x08, 0, 1, 0},
      {'G', 21, 0, 1, 13},    {'G', 22, 0, 2, 0},    {'G', 39, 0, 2, 17},      {'G', 40, 0, 3, 0},
      {'G', 0x7F, 0, 3, 87},  {'G', 0x80, 1, 3, 87}, {'G', 255 - 40, 1, 3, 0}, {'R', 2, 0, 0, 2},
      {'R', 3, 0, 1, 0},      {'R', 11, 0, 2, 0},    {'R', 24, 0, 2, 13},      {'R', 25, 0, 3, 0},
      {'R', 0x80, 1, 3, 102}, {'U', 10, 0, 2, 0},    {'U', 9, 0, 1, 6},        {'U', 25, 0, 3, 0},
      {'U', 24, 0, 2, 14},
  };
  for (const Case& c : cases) {
    FrequencyModelSet set;
    set.init(c.letter);
    const Bytes stream = Encode(set, {c.byte}, 4);
    const std::string what = std::string(1, c.letter) + " byte " + std::to_string(c.byte);
    EXPECT_EQ(set.signPairs[0].first, c.sign ? 1u : 2u) << what;
    const uint32_t s = c.sign;
    // Escapes taken: first outcome at the level reached, second before it.
    const CountPair* escapes[3] = {&set.level1Pairs[2048 * s], &set.level2Pairs[0],
                                   &set.level3Pairs[0]};
    for (int e = 0; e < 3; ++e) {
      // A level passed over counts a second outcome (1 of 3), the level reached a first one (2 of
      // 3), and later escapes keep their start values (1 of 2).
      const uint32_t expectedFirst = e < c.level ? 1 : e == c.level ? 2 : 1;
      const uint32_t expectedTotal = e <= c.level ? 3 : 2;
      EXPECT_EQ(escapes[e]->first, expectedFirst) << what << " escape " << e;
      EXPECT_EQ(escapes[e]->total, expectedTotal) << what << " escape " << e;
    }
    const uint32_t* vectors[4] = {&set.level1Counts[2048 * s * FrequencyModelSet::kVectorRoom],
                                  &set.level2Counts[0], &set.level3Counts[0], set.tailCounts.get()};
    // Only the tail starts with counts above 0, so its expected value builds on TailStartCount.
    const uint32_t start = c.level == 3 ? TailStartCount(c.index) : 0;
    EXPECT_EQ(vectors[c.level][c.index], start + 1) << what;

    FrequencyModelSet dec;
    dec.init(c.letter);
    uint8_t back = 0;
    bool damaged = false;
    EXPECT_EQ(DecodePlaneFreq(dec, stream.data(), stream.size(), &back, 1, 4, damaged),
              stream.size());
    EXPECT_EQ(back, c.byte) << what;
  }
}

// The frequency models' estimate of a block prices it with the counts the
// set has reached (through the prices prepared from them): after a plane of
// one distribution, a 16 x 16 block of the same kind costs within a tenth of
// what coding it as a plane of its own from those counts takes, leaves the
// counts as they were, and with a limit stops only once past it.
TEST(FrequencyPlane, BlockEstimateTracksTheCoder) {
  FrequencyPrices prices;
  prices.Allocate();
  for (const ResidualKind k : kResidualKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(3);
    FrequencyModelSet set;
    set.init('U');
    const Bytes train = Residuals(rng, 64 * 64, k.spread);
    Bytes out(MaxPlaneFreqBytes(train.size()));
    EncodePlaneFreq(set, train.data(), out.data(), int(train.size()), 64);
    // Prices are derived from the set's counts, so they are prepared after training and again for
    // each new set.
    prices.Prepare(set);
    const EstimateBlock block = MakeEstimateBlock(rng, k.spread);
    const uint8_t* at = block.at();
    constexpr int kPitch = EstimateBlock::kPitch;
    const Bytes& plane = block.plane;
    const std::vector<uint32_t> before(set.level1Counts.get(), set.level1Counts.get() + 4096 * 20);
    const uint32_t estimate = EstimateBlockBitsFreq(set, prices, at, kPitch, 16, 16);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), set.level1Counts.get()));
    // A limit above the full price must not change the result. At or below it the sum may stop
    // early, anywhere from the limit to the full price; with limit equal to estimate the two
    // bounds allow just that value.
    for (uint32_t limit : {0u, 1u, estimate / 3, estimate, estimate + 1}) {
      const uint32_t got = EstimateBlockBitsFreq(set, prices, at, kPitch, 16, 16, limit);
      if (limit > estimate) {
        EXPECT_EQ(got, estimate) << "limit " << limit;
      } else {
        EXPECT_GE(got, limit);
        EXPECT_LE(got, estimate);
      }
    }
    // Must follow the estimates, since coding the plane moves the counts they were priced from.
    const size_t bytes = EncodePlaneFreq(set, plane.data(), out.data(), 256, 16);
    // Estimates are in sixteenths of a bit, hence 16 * 8 per byte. The tolerance below adds three
    // bytes to the tenth, which matters for blocks that code to almost nothing.
    const double coded = 16.0 * 8 * (double(bytes) - 5);  // less the stream's start and flush
    EXPECT_NEAR(estimate, coded, 0.1 * coded + 16 * 8 * 3) << "estimate " << estimate / 16;
  }
}

}  // namespace
}  // namespace zrv::entropy
