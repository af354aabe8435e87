// Binary context models: transition tables, parameter sets, class tables and
// the life cycle of a RangeCoderV.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "entropy/entropy.h"

namespace zrv::entropy {
namespace {

// Checks the tables and probability arrays behind the binary context models against independently
// stated rules. The transition tests build the global tables and compare them with sample values;
// the class table tests recompute each entry with BandClass and then prove that the largest
// classes still give contexts inside their arrays. The last tests take a RangeCoderV through init,
// renew and free. Misuse is observed through g_reports, which Capture fills while ReportsFixture
// has it installed as the fault reporter.
struct Report {
  std::string text, caption;
};
std::vector<Report> g_reports;
// The reporter is a plain function with no state of its own, hence the global list. The strings
// are copied, so a report does not depend on how long the caller's text lives.
void Capture(const char* text, const char* caption) {
  g_reports.push_back({text, caption});
}

class ReportsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    SetFaultReporter(Capture);
  }
  // Uninstalls Capture so that later tests in the same program do not add to g_reports.
  void TearDown() override { SetFaultReporter(nullptr); }
};

TEST(TransitionTables, SampleValuesAndWalks) {
  BuildTransitionTables();
  EXPECT_EQ(nextAfterFirst[128], 135);
  EXPECT_EQ(nextAfterFirst[180], 184);
  EXPECT_EQ(nextAfterFirst[254], 255);
  EXPECT_EQ(nextAfterFirst[255], 255);
  EXPECT_EQ(nextAfterSecond[128], 121);
  // Both tables hold at their ends: 255 stays at 255 and 1 stays at 1. State 0 leads back to 1, so
  // a walk never settles on a zero probability.
  EXPECT_EQ(nextAfterSecond[170], 161);
  EXPECT_EQ(nextAfterSecond[2], 1);
  EXPECT_EQ(nextAfterSecond[1], 1);
  EXPECT_EQ(nextAfterSecond[0], 1);

  std::vector<int> climb, fall;
  // Each step feeds the previous result back in. From 128 the two walks mirror each other around
  // 256: 135 and 121, 141 and 115, 147 and 109, 153 and 103.
  for (int k = 0, up = 128, down = 128; k < 4; ++k) {
    climb.push_back(up = nextAfterFirst[up]);
    fall.push_back(down = nextAfterSecond[down]);
  }
  EXPECT_EQ(climb, (std::vector<int>{135, 141, 147, 153}));
  EXPECT_EQ(fall, (std::vector<int>{121, 115, 109, 103}));

  for (int p = 1; p < 256; ++p) {
    EXPECT_GE(nextAfterFirst[p], 1);
    EXPECT_GE(nextAfterSecond[p], 1);
    EXPECT_EQ(nextState[0][p], nextAfterFirst[p]);
    EXPECT_EQ(nextState[1][p], nextAfterSecond[p]);
  }
}

TEST(TransitionTables, MagnitudeBits) {
  BuildTransitionTables();
  // The value is the position of the highest set bit, so 5 gives 2, with 0 treated like 1. From 64
  // up it is capped at 6, which is why 128 gives 6 and not 7.
  const std::pair<int, int> ranges[] = {{0, 1}, {2, 3}, {4, 7}, {8, 15}, {16, 31}, {32, 63}};
  for (int bits = 0; bits < 6; ++bits) {
    for (int v = ranges[bits].first; v <= ranges[bits].second; ++v) {
      EXPECT_EQ(magnitudeBits[v], bits) << v;
    }
  }
  for (int v = 64; v <= 128; ++v) EXPECT_EQ(magnitudeBits[v], 6) << v;
}

// Index i here and in kLetters must name the same set, since the tests pass kLetters[i] to init
// and expect kSets[i] in params.
const QuantiserSpec* const kSets[3] = {ParamSetG, ParamSetR, ParamSetU};
const char kLetters[3] = {'G', 'R', 'U'};

// Class of S under a spec, straight from the band description: class 0 for
// |S| below the first threshold, then one class per band upward for positive
// S and the same bands from n + 1 on for negative S.
int BandClass(int s, const QuantiserSpec& spec) {
  const int n = spec.count;
  // A spec without thresholds only separates zero from non-zero.
  if (n == 0) return s != 0;
  const int mag = s < 0 ? -s : s;
  if (mag < spec.thresholds[0]) return 0;
  // The top band has no upper limit. With thresholds 1 and 3, S = -4 climbs to band 2 and returns
  // 2 + 2 = 4, the highest of the 2n + 1 classes.
  int band = 1;
  while (band < n && mag >= spec.thresholds[band]) ++band;
  return s > 0 ? band : n + band;
}

TEST(ClassTables, WorkedExamples) {
  RangeCoderV set;
  set.init('G');
  // Values run from -128 to 127, so 128 is added to index the 256 entries.
  auto cls = [&](int half, int k, int v) { return int{set.classTable[half][k][v + 128]}; };
  // Spec 0: bias 0, thresholds 1, 3.
  EXPECT_EQ(cls(0, 0, 0), 0);
  for (int v : {1, 2}) EXPECT_EQ(cls(0, 0, v), 1) << v;
  for (int v : {3, 4, 127}) EXPECT_EQ(cls(0, 0, v), 2) << v;
  for (int v : {-1, -2}) EXPECT_EQ(cls(0, 0, v), 3) << v;
  for (int v : {-3, -4, -128}) EXPECT_EQ(cls(0, 0, v), 4) << v;
  // Spec 6: bias 2, thresholds 1, 2; half 1 mirrors the bias.
  struct Row {
    int half, v, expected;
  };
  // Half 0 subtracts the bias and half 1 adds it. For v = 1 in half 0, S is -1 and the class is 3;
  // for v = -1 in half 1, S is +1 and the class is 1.
  const Row rows[] = {{0, 2, 0},   {0, 3, 1},    {0, 4, 2},  {0, 127, 2}, {0, 1, 3},
                      {0, 0, 4},   {0, -128, 4}, {1, -2, 0}, {1, -1, 1},  {1, 0, 2},
                      {1, 127, 2}, {1, -3, 3},   {1, -4, 4}, {1, -128, 4}};
  for (const Row& r : rows) EXPECT_EQ(cls(r.half, 6, r.v), r.expected) << r.half << " " << r.v;
}

TEST(ClassTables, EveryEntryOfEverySet) {
  for (int set = 0; set < 3; ++set) {
    RangeCoderV models;
    models.init(kLetters[set]);
    ASSERT_EQ(models.params, kSets[set]);
    for (int half = 0; half < 2; ++half) {
      for (int k = 0; k < 16; ++k) {
        const QuantiserSpec& spec = kSets[set][k];
        for (int v = -128; v < 128; ++v) {
          // Only tables 6 to 15 mirror the bias in half 1; tables 0 to 5 are the same in both
          // halves whatever their bias. S is kept as an int because it can leave the byte range.
          const int s = (k >= 6 && half == 1) ? v + spec.bias : v - spec.bias;
          ASSERT_EQ(models.classTable[half][k][v + 128], BandClass(s, spec))
              << kLetters[set] << " half " << half << " table " << k << " v " << v;
        }
        if (k < 6 || spec.bias == 0) {
          EXPECT_EQ(0, std::memcmp(models.classTable[0][k], models.classTable[1][k], 256));
        }
      }
    }
  }
}

// The largest context of each decision must stay inside its array; the
// index formulas are those of the plane coder.
TEST(ClassTables, ContextsFitTheirArrays) {
  for (int set = 0; set < 3; ++set) {
    RangeCoderV m;
    m.init(kLetters[set]);
    // Takes the largest class a table can produce. Tables below 6 are asked for half 0 alone, as
    // their halves are equal; the others are checked for both halves.
    auto top = [&](int half, int k) {
      return int{*std::max_element(m.classTable[half][k], m.classTable[half][k] + 256)};
    };
    // These limits keep the packed fields apart. Three classes of at most 3 fill 3 + 12 + 48 = 63,
    // and a class of at most 7 times 64 brings that to 511, just below the next step of 512.
    EXPECT_LT(top(0, 2), 4);
    EXPECT_LT(top(0, 1), 8);
    EXPECT_LT(top(0, 2) + 4 * top(0, 2) + 16 * top(0, 2) + 64 * top(0, 1) + 512 * top(0, 0),
              int{RangeCoderV::kZeroStates});
    EXPECT_LT(top(0, 5), 8);
    EXPECT_LT(top(0, 4), 16);
    // The factor 73 is 1 + 8 + 64, three classes from the same table packed together; at most 7 *
    // 73 = 511, below 512.
    EXPECT_LT(top(0, 5) * 73 + 512 * top(0, 4) + 8192 * top(0, 3), int{RangeCoderV::kSignStates});
    for (int s = 0; s < 2; ++s) {
      EXPECT_LT(top(s, 8), 4);
      EXPECT_LT(top(s, 7), 8);
      // Here 42 is 2 + 8 + 32: three classes packed above the half in bit 0, at most 1 + 42 * 3 =
      // 127. The 10 below is 2 + 8, two classes, at most 31.
      EXPECT_LT(s + 42 * top(s, 8) + 128 * top(s, 7) + 1024 * top(s, 6),
                int{RangeCoderV::kOneStates});
      EXPECT_LT(top(s, 11), 4);
      EXPECT_LT(top(s, 9), 8);
      EXPECT_LT(s + 10 * top(s, 11) + 32 * top(s, 9) + 256 * top(s, 10),
                int{RangeCoderV::kTwoStates});
      EXPECT_LT(top(s, 12), 8);
      EXPECT_LT(6 * s + 12 * top(s, 12) + 96 * top(s, 13) + 5, int{RangeCoderV::kLengthStates});
      EXPECT_LT(top(s, 14), 8);
      EXPECT_LT(8 * s + 96 * top(s, 14) + 768 * top(s, 15) + 16 * 5 + 5,
                int{RangeCoderV::kMantissaStates});
    }
  }
}

TEST(RangeCoderVLife, AnyOtherLetterMeansG) {
  RangeCoderV g, y, zero;
  g.init('G');
  y.init('Y');
  zero.init('\0');
  EXPECT_EQ(y.params, ParamSetG);
  EXPECT_EQ(zero.params, ParamSetG);
  EXPECT_EQ(0, std::memcmp(g.classTable, y.classTable, sizeof g.classTable));
  EXPECT_EQ(0, std::memcmp(g.classTable, zero.classTable, sizeof g.classTable));
}

// Needs an initialised set, because it reads through the array pointers. The length and mantissa
// arrays start at 180 and 170, not at the even 128.
void ExpectRenewed(const RangeCoderV& m) {
  auto all = [](const uint8_t* a, size_t n, uint8_t v) {
    return std::all_of(a, a + n, [v](uint8_t x) { return x == v; });
  };
  EXPECT_TRUE(all(m.zeroProb(), RangeCoderV::kZeroStates, 128));
  EXPECT_TRUE(all(m.signProb(), RangeCoderV::kSignStates, 128));
  EXPECT_TRUE(all(m.oneProb(), RangeCoderV::kOneStates, 128));
  EXPECT_TRUE(all(m.twoProb(), RangeCoderV::kTwoStates, 128));
  EXPECT_TRUE(all(m.lengthProb(), RangeCoderV::kLengthStates, 180));
  EXPECT_TRUE(all(m.mantissaProb(), RangeCoderV::kMantissaStates, 170));
}

TEST_F(ReportsFixture, InitRenewAndFree) {
  RangeCoderV m;
  m.free();  // nothing to free
  EXPECT_EQ(m.initialised, 0);
  m.init('R');
  ASSERT_EQ(m.initialised, 1);
  ExpectRenewed(m);

  // Marks the first, last and an inner element of different arrays, so a renewal that stops short
  // or skips an array is noticed.
  m.zeroProb()[7] = 3;
  m.signProb()[RangeCoderV::kSignStates - 1] = 9;
  m.mantissaProb()[0] = 1;
  m.init('U');  // ignored: the first letter stays, and nothing is renewed
  EXPECT_EQ(m.params, ParamSetR);
  EXPECT_EQ(m.zeroProb()[7], 3);
  m.renew();
  ExpectRenewed(m);

  m.free();
  EXPECT_EQ(m.initialised, 0);
  EXPECT_EQ(m.zeroProb(), nullptr);
  EXPECT_TRUE(g_reports.empty());

  // After free there are no arrays to reset, so renew must report the fault and return without
  // allocating any.
  m.renew();
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text, "RangeCoderV::renew called no init");
  EXPECT_EQ(g_reports[0].caption, "err");
  EXPECT_EQ(m.zeroProb(), nullptr);

  m.init('U');  // a freed set may be built again, with another letter
  EXPECT_EQ(m.params, ParamSetU);
  ExpectRenewed(m);
  EXPECT_EQ(g_reports.size(), 1u);
}

}  // namespace
}  // namespace zrv::entropy
