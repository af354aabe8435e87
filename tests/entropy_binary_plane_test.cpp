// Plane coding with the binary context models: a plain reference coder built
// from the format's rules pins the bytes and the adapted states, then round
// trips, worked examples and damaged input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "entropy/entropy.h"
#include "entropy/range_coder.h"
#include "entropy_planes.h"

namespace zrv::entropy {
namespace {

using namespace plane_tests;

// The plane coder written out from the rules, sample by sample, with the
// neighbour conditions spelt out (valid for w >= 2). One walk serves both
// ways: `bit(state, outcome)` codes the encoder's outcome or decodes one,
// adapts the state and returns the outcome; the decoder's samples go into
// the plane as they are decoded.
class ReferenceCoder {
 public:
  ReferenceCoder(const RangeCoderV& set) : set_(set), states_(set) {}

  Bytes encode(const Bytes& plane, int w) {
    Bytes out(plane.size() * 40 + 16), samples = plane;
    RangeEncoder rc;
    rc.start(out.data());
    walk(
        samples, w,
        [&](uint8_t& p, int outcome) {
          rc.encodeBit(p, outcome);
          return adapt(p, outcome);
        },
        [](int) { return false; });
    out.resize(rc.flush());
    return out;
  }

  // The bytes consumed; `damaged` as the stream ended. At the start of
  // every band of StopRows(w) rows the decoder stops when it has read more than
  // kOverrunLimit bytes past the input.
  size_t decode(const Bytes& in, Bytes& plane, int w, bool& damaged) {
    RangeDecoder rc;
    rc.start(in.data(), in.size());
    const int band = static_cast<int>(StopRows(w)) * std::max(w, 1);
    walk(
        plane, w, [&](uint8_t& p, int) { return adapt(p, static_cast<int>(rc.decodeBit(p))); },
        [&](int i) { return i % band == 0 && rc.consumed() > in.size() + kOverrunLimit; });
    damaged = !rc.endedIntact();
    return rc.consumed();
  }

  const States& states() const { return states_; }

 private:
  template <class Bit, class Stop>
  void walk(Bytes& plane, int w, Bit bit, Stop stopBefore) {
    const int n = static_cast<int>(plane.size());
    auto v = [&](int j) { return static_cast<int>(static_cast<int8_t>(plane[j])); };
    for (int i = 0; i < n && !stopBefore(i); ++i) {
      const int W = i >= 1 ? v(i - 1) : 0;
      const int WW = i >= 2 ? v(i - 2) : 0;
      const int NE = i >= w + 1 ? v(i - w + 1) : 0;
      const int N = i >= w + 2 ? v(i - w) : 0;
      const int NW = i >= w + 3 ? v(i - w - 1) : 0;
      const int NN = i >= 2 * w + 2 ? v(i - 2 * w) : 0;
      const int x = v(i);  // the encoder's sample
      auto cls = [&](int h, int k, int value) { return int{set_.classTable[h][k][value + 128]}; };
      const int z = cls(0, 2, NN) + 4 * cls(0, 2, NE) + 16 * cls(0, 2, NW) + 64 * cls(0, 1, N) +
                    512 * cls(0, 0, W);
      if (bit(states_.zero[z], x == 0)) {
        plane[i] = 0;
        continue;
      }
      const int sc = cls(0, 5, NN) + 8 * cls(0, 5, NE) + 64 * cls(0, 5, NW) + 512 * cls(0, 4, N) +
                     8192 * cls(0, 3, W);
      const int s = bit(states_.sign[sc], x < 0);
      const int wanted = x < 0 ? -x : x;
      const int o = s + 2 * cls(s, 8, WW) + 8 * cls(s, 8, NE) + 32 * cls(s, 8, NW) +
                    128 * cls(s, 7, N) + 1024 * cls(s, 6, W);
      int m = 1;
      if (!bit(states_.one[o], wanted == 1)) {
        const int t =
            s + 2 * cls(s, 11, NE) + 8 * cls(s, 11, NW) + 32 * cls(s, 9, W) + 256 * cls(s, 10, N);
        m = 2;
        if (!bit(states_.two[t], wanted == 2)) {
          const int r = wanted - 2;
          const int l = 6 * s + 12 * cls(s, 12, W) + 96 * cls(s, 13, N);
          int bits = 0;
          while (bits < 6 && bit(states_.length[l + bits], (2 << bits) <= r)) ++bits;
          const int mb = 8 * s + 96 * cls(s, 14, W) + 768 * cls(s, 15, N);
          int back = 1;  // the leading one, then the bits below it
          for (int k = 0; k < bits; ++k) {
            back = 2 * back +
                   bit(states_.mantissa[mb + 16 * (bits - 1) + k], (r >> (bits - 1 - k)) & 1);
          }
          m = back + 2;
        }
      }
      plane[i] = static_cast<uint8_t>(s ? -m : m);
    }
  }

  static int adapt(uint8_t& p, int outcome) {
    p = outcome ? nextAfterSecond[p] : nextAfterFirst[p];
    return outcome;
  }

  const RangeCoderV& set_;
  States states_;
};

Bytes Encode(RangeCoderV& set, const Bytes& plane, int w) {
  return plane_tests::Encode<BinaryModels>(set, plane, w);
}

TEST(BinaryPlane, MatchesTheReferenceCoder) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (char letter : {'G', 'R', 'U'}) {
    RangeCoderV set;
    set.init(letter);
    for (const Geometry& g : kGeometries) {
      for (int style = 0; style < 3; ++style) {
        const Bytes plane = MakePlane(rng, g.n, style);
        ReferenceCoder ref(set);
        const Bytes expected = ref.encode(plane, g.w);
        ASSERT_EQ(Encode(set, plane, g.w), expected) << letter << " n " << g.n << " w " << g.w;
        ASSERT_TRUE(States(set) == ref.states()) << letter << " n " << g.n << " w " << g.w;
      }
    }
  }
}

// The decoder's fast paths (the flat areas of mostly zero rows among them)
// decode what the reference decodes, damaged streams too: the same samples,
// bytes consumed, damage flag and adapted states.
TEST(BinaryPlane, DecodesAsTheReferenceDecoder) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  // The last is long enough for the decoder to stop between bands of rows.
  const Geometry geometries[] = {{8, 3},     {100, 13},   {900, 15},
                                 {3000, 64}, {2000, 100}, {50000, 40}};
  for (const Geometry& g : geometries) {
    for (int style : {0, 3}) {
      RangeCoderV set;
      set.init('G');
      const Bytes plane = MakePlane(rng, g.n, style);
      const Bytes stream = Encode(set, plane, g.w);
      for (int damage = 0; damage < 4; ++damage) {
        Bytes input = stream;
        if (damage == 1) input.resize(rng() % input.size());  // cut short
        if (damage == 2) input[1 + rng() % (input.size() - 1)] ^= 1 << (rng() % 8);
        if (damage == 3)  // the stream's second half replaced by noise
          for (size_t k = input.size() / 2; k < input.size(); ++k) input[k] = uint8_t(rng());
        RangeCoderV dec;
        dec.init('G');
        ReferenceCoder ref(dec);
        Bytes expected(g.n, 0), out(g.n, 0);
        bool refDamaged = false, damaged = false;
        const size_t refConsumed = ref.decode(input, expected, g.w, refDamaged);
        EXPECT_EQ(DecodePlane(dec, input.data(), input.size(), out.data(), g.n, g.w, damaged),
                  refConsumed)
            << "n " << g.n << " style " << style << " damage " << damage;
        EXPECT_EQ(out, expected) << "n " << g.n << " style " << style << " damage " << damage;
        EXPECT_EQ(damaged, refDamaged);
        EXPECT_TRUE(States(dec) == ref.states());
        if (damage == 0) {
          EXPECT_EQ(out, plane);
        }
      }
    }
  }
}

TEST(BinaryPlane, EmptyPlane) {
  RangeCoderV set;
  set.init('G');
  const States before(set);
  const Bytes stream = Encode(set, {}, 16);
  // With no sample coded, the flush alone gives these five bytes. The decoder still reports all
  // five as consumed, for a zero or negative count, and gets by with a null output because it has
  // nothing to store.
  EXPECT_EQ(stream, (Bytes{0, 0, 0, 0, 1}));
  bool damaged = false;
  EXPECT_EQ(DecodePlane(set, stream.data(), stream.size(), nullptr, 0, 16, damaged), 5u);
  EXPECT_EQ(DecodePlane(set, stream.data(), stream.size(), nullptr, -3, 16, damaged), 5u);
  EXPECT_FALSE(damaged);
  EXPECT_TRUE(States(set) == before);
}

TEST(BinaryPlane, ZeroStateFallsToOneAfter49Samples) {
  for (char letter : {'G', 'R', 'U'}) {
    RangeCoderV set;
    set.init(letter);
    const Bytes zeros(48, 0);
    Encode(set, zeros, 8);
    // After 48 zeros the state is still above 1. The renewal puts it back to its start so that the
    // next run counts its 49 steps from there, and the 500 further zeros show that 1 is the floor.
    EXPECT_GT(set.zeroProb()[0], 1);
    set.renew();
    Encode(set, Bytes(49, 0), 8);
    EXPECT_EQ(set.zeroProb()[0], 1);
    Encode(set, Bytes(500, 0), 8);
    EXPECT_EQ(set.zeroProb()[0], 1);
    // Context 0 was the only one used.
    States states(set);
    EXPECT_EQ(std::count(states.zero.begin(), states.zero.end(), 128),
              static_cast<long>(RangeCoderV::kZeroStates) - 1);
  }
}

TEST(BinaryPlane, MagnitudeBinarisation) {
  BuildTransitionTables();
  // 180 and 170 are the start states of the length and mantissa models. One sample visits a state
  // at most once, so a single step from the start describes every state it touches.
  const uint8_t stopped = nextAfterFirst[180], continued = nextAfterSecond[180];
  const uint8_t bit0 = nextAfterFirst[170], bit1 = nextAfterSecond[170];
  struct Case {
    int value;
    std::vector<uint8_t> length;    // states from the length base on
    std::vector<uint8_t> mantissa;  // states of the K - 1 row from its first bit
  };
  const Case cases[] = {
      {3, {stopped}, {}},
      {4, {continued, stopped}, {bit0}},
      {5, {continued, stopped}, {bit1}},
      {-4, {continued, stopped}, {bit0}},
      {10, {continued, continued, continued, stopped}, {bit0, bit0, bit0}},  // r = 8
      {127,
       {continued, continued, continued, continued, continued, continued},
       {bit1, bit1, bit1, bit1, bit0, bit1}},  // r = 125
      {-128,
       {continued, continued, continued, continued, continued, continued},
       {bit1, bit1, bit1, bit1, bit1, bit0}},  // r = 126
  };
  for (const Case& c : cases) {
    RangeCoderV set;
    set.init('G');
    const Bytes plane = {static_cast<uint8_t>(c.value)};
    const Bytes stream = Encode(set, plane, 4);
    // Sample 0 has no neighbours: every class is that of value 0.
    const int s = c.value < 0;
    auto cls = [&](int k) { return int{set.classTable[s][k][128]}; };
    const int l = 6 * s + 12 * cls(12) + 96 * cls(13);
    const int bits = static_cast<int>(c.mantissa.size());
    // For the value 3 there are no mantissa bits and the row term is -16, so this index means
    // nothing; the bits > 0 test below keeps it from being used.
    const int m = 8 * s + 96 * cls(14) + 768 * cls(15) + 16 * (bits - 1);
    std::vector<uint8_t> length(set.lengthProb() + l, set.lengthProb() + l + c.length.size());
    EXPECT_EQ(length, c.length) << c.value;
    States states(set);
    // The slice above checks the states that should have moved; this count checks that the rest
    // still hold their start value.
    EXPECT_EQ(std::count(states.length.begin(), states.length.end(), 180),
              static_cast<long>(RangeCoderV::kLengthStates - c.length.size()));
    if (bits > 0) {
      std::vector<uint8_t> mantissa(set.mantissaProb() + m, set.mantissaProb() + m + bits);
      EXPECT_EQ(mantissa, c.mantissa) << c.value;
    }
    EXPECT_EQ(std::count(states.mantissa.begin(), states.mantissa.end(), 170),
              static_cast<long>(RangeCoderV::kMantissaStates) - bits);

    RangeCoderV dec;
    dec.init('G');
    uint8_t back = 0;
    bool damaged = false;
    EXPECT_EQ(DecodePlane(dec, stream.data(), stream.size(), &back, 1, 4, damaged), stream.size());
    EXPECT_EQ(back, plane[0]);
  }
}

TEST(BinaryPlane, RowStartSeesNoRowAbove) {
  // Row 0 is all 9; in row 1 the above-row neighbours at flat index 0 and 1
  // count as 0, so the first sample of row 1 sees only W and WW.
  const int w = 4;
  const Bytes plane = {9, 9, 9, 9, 0, 0, 0, 0};
  RangeCoderV set;
  set.init('G');
  Encode(set, plane, w);
  auto cls = [&](int k, int v) { return int{set.classTable[0][k][v + 128]}; };
  // Tables 0, 1 and 2 class W, N and the remaining above-row neighbours. The last class is kept
  // unweighted because NE takes it times 4 and NW times 16.
  const int w9 = 512 * cls(0, 9), n9 = 64 * cls(1, 9), above9 = cls(2, 9);
  std::vector<uint8_t> expected(RangeCoderV::kZeroStates, 128);
  expected[0] = nextAfterFirst[128];                                    // sample 0
  // 135 is the start state 128 after one first outcome, which covers sample 1. Two more steps
  // cover samples 2 and 3, and sample 4, a zero that still sees W = 9, takes the second outcome.
  expected[w9] = nextAfterSecond[nextAfterFirst[nextAfterFirst[135]]];  // samples 1-3, then 4
  expected[4 * above9] = nextAfterSecond[128];                          // sample 5: NE only
  expected[4 * above9 + n9] = nextAfterSecond[128];                     // sample 6: NE and N
  expected[16 * above9 + n9] = nextAfterSecond[128];                    // sample 7: N and NW
  EXPECT_EQ(States(set).zero, expected);
}

// The estimate of a block's coded size prices it with the states the set has
// reached: after a plane of one distribution, a 16 x 16 block of the same
// kind (its neighbours above and left absent, as at a plane's start) costs
// within a tenth of what coding it as a plane of its own from those states
// takes, and the estimate leaves the states as they were.
TEST(BinaryPlane, BlockEstimateTracksTheCoder) {
  for (const ResidualKind k : kResidualKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(3);
    RangeCoderV set;
    set.init('Y');
    const Bytes train = Residuals(rng, 64 * 64, k.spread);
    Bytes out(train.size() * 40 + 64);
    EncodePlane(set, train.data(), out.data(), int(train.size()), 64);
    const EstimateBlock block = MakeEstimateBlock(rng, k.spread);
    constexpr int kPitch = EstimateBlock::kPitch;
    const Bytes& plane = block.plane;
    const std::vector<uint8_t> before(set.block.get(), set.block.get() + RangeCoderV::kBlockBytes);
    const double estimate = EstimateBlockBits(set, block.at(), kPitch, 16, 16);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), set.block.get()));
    const size_t bytes = EncodePlane(set, plane.data(), out.data(), 256, 16);
    const double coded = 16.0 * 8 * (double(bytes) - 5);  // less the stream's start and flush
    EXPECT_NEAR(estimate, coded, 0.1 * coded + 16 * 8 * 3) << "estimate " << estimate / 16;
  }
}

// A price asked with a limit is the whole price while that stays below the
// limit, and otherwise no less than the limit and no more than the whole:
// a caller that compares it with the limit decides as with the whole price.
TEST(BinaryPlane, BlockEstimateStopsOnlyPastItsLimit) {
  RangeCoderV set;
  set.init('U');
  std::mt19937 rng(5);
  Bytes train(64 * 64);
  for (uint8_t& b : train) b = uint8_t(int(rng() % 9) - 4);
  Bytes out(train.size() * 40 + 64);
  EncodePlane(set, train.data(), out.data(), int(train.size()), 64);
  constexpr int kPitch = 16 + 3;
  Bytes block((16 + 2) * kPitch);
  for (uint8_t& b : block) b = uint8_t(int(rng() % 9) - 4);
  const uint8_t* at = block.data() + 2 * kPitch + 2;
  for (int w : {16, 5})
    for (int h : {16, 3}) {
      const uint32_t whole = EstimateBlockBits(set, at, kPitch, w, h);
      ASSERT_GT(whole, 0u);
      for (uint32_t limit : {0u, 1u, whole / 3, whole - 1, whole, whole + 1, UINT32_MAX}) {
        const uint32_t got = EstimateBlockBits(set, at, kPitch, w, h, limit);
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " limit " << limit);
        if (limit > whole) {
          EXPECT_EQ(got, whole);
        } else {
          EXPECT_GE(got, limit);
          EXPECT_LE(got, whole);
        }
      }
    }
}

}  // namespace
}  // namespace zrv::entropy
