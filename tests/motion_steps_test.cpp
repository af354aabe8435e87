// The steps of the predictive search on synthetic cost landscapes, and the
// candidate list built from the motion records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "motion/motion.h"
#include "motion/search_steps.h"

namespace zrv::motion {
namespace {

// A cost landscape that logs every position it is asked about; it always
// answers exactly, whatever the bound.
struct Landscape {
  std::function<int32_t(int32_t, int32_t)> f;
  std::vector<std::pair<int32_t, int32_t>> asked;
  int32_t operator()(int32_t x, int32_t y, int32_t /*bound*/) {
    asked.emplace_back(x, y);
    return f(x, y);
  }
};

constexpr int32_t kRange = 32;

struct DiamondCase {
  const char* what;
  Working start;
  std::function<int32_t(int32_t, int32_t)> f;
  int32_t wantX, wantY;
};

TEST(MotionSteps, SmallDiamond) {
  const DiamondCase cases[] = {
      {"three passes at most from an empty list",
       {0, 0, 0, kCostMax},
       [](int32_t x, int32_t y) { return std::abs(x - 20) + 10 * std::abs(y) + 1000; },
       3,
       0},
      {"three passes at most from a measured start",
       {5, -5, 0, 1015 + 50},
       [](int32_t x, int32_t y) { return std::abs(x - 20) + 10 * std::abs(y) + 1000; },
       5,
       -2},
      {"stops where no neighbour is strictly lower",
       {2, 2, 0, 4},
       [](int32_t x, int32_t y) { return std::abs(x - 3) + std::abs(y - 2) + 3; },
       3,
       2},
      {"x stays within +32",
       {31, 0, 0, 1009},
       [](int32_t x, int32_t y) { return std::abs(x - 40) + std::abs(y) + 1000; },
       32,
       0},
      {"x stays within -32",
       {-31, 0, 0, 1009},
       [](int32_t x, int32_t y) { return std::abs(x + 40) + std::abs(y) + 1000; },
       -32,
       0},
      {"y stays within +32",
       {0, 31, 0, 1009},
       [](int32_t x, int32_t y) { return std::abs(x) + std::abs(y - 40) + 1000; },
       0,
       32},
      {"y stays within -32",
       {0, -31, 0, 1009},
       [](int32_t x, int32_t y) { return std::abs(x) + std::abs(y + 40) + 1000; },
       0,
       -32},
      // From the INT32_MAX placeholder the first neighbour always wins the
      // first pass; (0, 0) is measured in the second.
      {"(0, 0) is measured only in the second pass",
       {0, 0, 0, kCostMax},
       [](int32_t x, int32_t y) { return std::abs(x) + std::abs(y); },
       0,
       0},
      {"a flat landscape keeps the first neighbour",
       {0, 0, 0, kCostMax},
       [](int32_t, int32_t) { return 77; },
       1,
       0},
      {"ties keep the earlier position (x + 1 before x - 1)",
       {0, 0, 0, 10},
       [](int32_t x, int32_t y) { return y == 0 && x != 0 ? 5 : 10; },
       1,
       0},
      {"y + 1 before y - 1",
       {0, 0, 0, 10},
       [](int32_t x, int32_t y) { return x == 0 && y != 0 ? 5 : 10; },
       0,
       1},
  };
  for (const DiamondCase& c : cases) {
    SCOPED_TRACE(c.what);
    Landscape l{c.f, {}};
    Working w = c.start;
    SmallDiamond(w, kRange, l);
    EXPECT_EQ(w.mvX, c.wantX);
    EXPECT_EQ(w.mvY, c.wantY);
    EXPECT_EQ(w.cost, c.f(c.wantX, c.wantY));
    EXPECT_LE(l.asked.size(), 12u);
    for (const auto& [x, y] : l.asked) {
      EXPECT_LE(std::abs(x), kRange);
      EXPECT_LE(std::abs(y), kRange);
    }
  }
}

TEST(MotionSteps, DiamondPassesVisitNeighboursInOrder) {
  // Descending towards +x: pass 1 around (0, 0), pass 2 around (1, 0), whose
  // left neighbour lost already, pass 3 around (2, 0).
  Landscape l{[](int32_t x, int32_t y) { return 100 - x + std::abs(y); }, {}};
  Working w{0, 0, 0, 100};
  SmallDiamond(w, kRange, l);
  const std::vector<std::pair<int32_t, int32_t>> want = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {2, 0},
                                                         {1, 1}, {1, -1}, {3, 0}, {2, 1},  {2, -1}};
  EXPECT_EQ(l.asked, want);
  EXPECT_EQ(w.mvX, 3);

  // From the placeholder the centre of the first pass was never measured, so
  // the second pass does ask for it.
  Landscape flat{[](int32_t, int32_t) { return 5; }, {}};
  Working p{0, 0, 0, kCostMax};
  SmallDiamond(p, kRange, flat);
  ASSERT_EQ(flat.asked.size(), 8u);
  EXPECT_EQ(flat.asked[5], std::make_pair(0, 0));
}

TEST(MotionSteps, CandidatesEvaluatedInOrderStrictlyLowerReplaces) {
  const MotionVector list[] = {{4, 4}, {-8, 0}, {0, 9}, {12, 12}};
  Landscape l{[](int32_t x, int32_t) { return x == 12 ? 50 : (x == -8 || x == 0 ? 60 : 70); }, {}};
  Working w{0, 0, 0, kCostMax};
  EvaluateCandidates(w, list, 4, l);
  EXPECT_EQ(l.asked.size(), 4u);
  EXPECT_EQ(w.mvX, 12);
  EXPECT_EQ(w.cost, 50);
  Landscape tie{[](int32_t, int32_t) { return 60; }, {}};
  Working t{0, 0, 0, kCostMax};
  EvaluateCandidates(t, list, 4, tie);
  EXPECT_EQ(t.mvX, 4);
  EXPECT_EQ(t.mvY, 4);
}

TEST(MotionSteps, WindowIsRasterOrderFirstMinimumWins) {
  Landscape l{[](int32_t x, int32_t y) {
                if ((x == 5 && y == -3) || (x == -7 && y == 2) || (x == -20 && y == -3)) return 1;
                return x == 31 && y == 31 ? 0 : 9;
              },
              {}};
  // The strictly lowest position wins wherever it lies; the window ends at 31.
  Working w{0, 0, 0, 500};
  SearchWindow(w, kRange, l);
  EXPECT_EQ(w.mvX, 31);
  EXPECT_EQ(w.mvY, 31);
  ASSERT_EQ(l.asked.size(), 4096u);
  EXPECT_EQ(l.asked.front(), std::make_pair(-32, -32));
  EXPECT_EQ(l.asked[1], std::make_pair(-31, -32));
  EXPECT_EQ(l.asked[64], std::make_pair(-32, -31));
  EXPECT_EQ(l.asked.back(), std::make_pair(31, 31));

  Landscape ties{[](int32_t x, int32_t y) {
                   return (x == 5 && y == -3) || (x == -7 && y == 2) || (x == -20 && y == -3) ? 1
                                                                                              : 9;
                 },
                 {}};
  Working t{0, 0, 0, 500};
  SearchWindow(t, kRange, ties);
  EXPECT_EQ(t.mvX, -20);
  EXPECT_EQ(t.mvY, -3);
  EXPECT_EQ(t.cost, 1);
}

TEST(MotionSteps, HalfSampleRefinementOrderAndBounds) {
  struct Case {
    int32_t x, y;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> want;  // plane, x, y
  };
  const Case cases[] = {
      {3,
       -4,
       {{1, 3, -4},
        {2, 3, -4},
        {3, 3, -4},
        {1, 2, -4},
        {3, 2, -4},
        {2, 3, -5},
        {3, 3, -5},
        {3, 2, -5}}},
      // No x - 1/2 at x = -32, no y - 1/2 at y = -32.
      {-32, 7, {{1, -32, 7}, {2, -32, 7}, {3, -32, 7}, {2, -32, 6}, {3, -32, 6}}},
      {7, -32, {{1, 7, -32}, {2, 7, -32}, {3, 7, -32}, {1, 6, -32}, {3, 6, -32}}},
      {-32, -32, {{1, -32, -32}, {2, -32, -32}, {3, -32, -32}}},
      // +32 has no upper-side restriction: the half planes reach x + 1/2.
      {32,
       32,
       {{1, 32, 32},
        {2, 32, 32},
        {3, 32, 32},
        {1, 31, 32},
        {3, 31, 32},
        {2, 32, 31},
        {3, 32, 31},
        {3, 31, 31}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    std::vector<std::tuple<int32_t, int32_t, int32_t>> asked;
    Working w{c.x, c.y, 7, 100};
    RefineHalfSample(w, kRange, [&](int32_t plane, int32_t x, int32_t y, int32_t) {
      asked.emplace_back(plane, x, y);
      return 100;  // never better: the whole-sample result stands with mode 0
    });
    EXPECT_EQ(asked, c.want);
    EXPECT_EQ(w.mvX, c.x);
    EXPECT_EQ(w.mvY, c.y);
    EXPECT_EQ(w.mode, 0);
  }

  // The best half position is kept with its plane number as mode and the
  // whole-sample displacement of that plane; later ties do not displace it.
  Working w{4, 4, 0, 100};
  RefineHalfSample(w, kRange, [](int32_t plane, int32_t x, int32_t y, int32_t) {
    return plane == 3 && x == 3 ? 40 : (plane == 2 && y == 3 ? 40 : 90);
  });
  EXPECT_EQ(w.mode, 3);
  EXPECT_EQ(w.mvX, 3);
  EXPECT_EQ(w.mvY, 4);
  EXPECT_EQ(w.cost, 40);
}

// ---- Candidate list ------------------------------------------------------------

class Candidates : public ::testing::Test {
 protected:
  void Build(int32_t columns, int32_t rows) {
    e.Setup(16 * columns, 16 * rows);
    // Far-apart vectors so that none is dropped unless a test says so.
    for (int32_t i = 0; i < e.macroblockCount; ++i) {
      Set(e.curMotion[i], 10 * (i % 5) - 20, 10 * ((i / 5) % 5) - 20);
      Set(e.prevMotion[i], -10 * (i % 5) + 25, 10 * ((i / 5) % 5) - 15);
    }
  }
  static void Set(MacroblockMotion& m, int32_t x, int32_t y) {
    m.mvX = x;
    m.mvY = y;
  }
  MotionVector Cur(int32_t c, int32_t r) const {
    return RepresentativeVector(e.curMotion[r * e.macroblockColumns + c]);
  }
  MotionVector Prev(int32_t c, int32_t r) const {
    return RepresentativeVector(e.prevMotion[r * e.macroblockColumns + c]);
  }
  std::vector<MotionVector> List(int32_t c, int32_t r, const MotionVector* own = nullptr) const {
    MotionVector out[kMaxCandidates];
    const int32_t n = e.CollectCandidates(c, r, own, out);
    return std::vector<MotionVector>(out, out + n);
  }
  MotionEstimator e;
};

TEST_F(Candidates, OrderOfTheNeighbours) {
  Build(5, 6);
  const std::vector<MotionVector> want = {Cur(1, 1), Cur(2, 1),  Cur(1, 2),
                                          Cur(3, 1), Prev(1, 4), Prev(3, 4)};
  EXPECT_EQ(List(2, 2), want);
  // The split trial adds the macroblock's own vector after the above-right one.
  const MotionVector own{-31, 31};
  std::vector<MotionVector> withOwn = want;
  withOwn.insert(withOwn.begin() + 4, own);
  EXPECT_EQ(List(2, 2, &own), withOwn);
}

TEST_F(Candidates, SplitNeighbourOffersItsBottomRightBlock) {
  Build(5, 6);
  MacroblockMotion& above = e.curMotion[1 * 5 + 2];
  above.split = 1;
  above.blocks[3].mvX = 30;
  above.blocks[3].mvY = -30;
  EXPECT_EQ(List(2, 2)[1], (MotionVector{30, -30}));
  MacroblockMotion& below = e.prevMotion[4 * 5 + 1];
  below.split = 1;
  below.blocks[3].mvX = -29;
  below.blocks[3].mvY = 29;
  EXPECT_EQ(List(2, 2)[4], (MotionVector{-29, 29}));
}

TEST_F(Candidates, CloseVectorsAreDropped) {
  Build(5, 6);
  // Above is at L1 distance 3 of above-left (dropped); left at distance 4
  // (kept); above-right at distance 2 of left (dropped); the first of the
  // previous search at distance 3 of above-left (dropped).
  const MotionVector al = Cur(1, 1);
  Set(e.curMotion[1 * 5 + 2], al.x + 2, al.y - 1);
  Set(e.curMotion[2 * 5 + 1], al.x - 4, al.y);
  Set(e.curMotion[1 * 5 + 3], al.x - 3, al.y + 1);
  Set(e.prevMotion[4 * 5 + 1], al.x, al.y + 3);
  Set(e.prevMotion[4 * 5 + 3], al.x, al.y + 4);
  const std::vector<MotionVector> want = {al, {al.x - 4, al.y}, {al.x, al.y + 4}};
  EXPECT_EQ(List(2, 2), want);
  // Identical neighbours leave a single candidate; the above-left one is
  // always listed.
  for (int32_t i = 0; i < e.macroblockCount; ++i) Set(e.curMotion[i], 0, 0);
  for (int32_t i = 0; i < e.macroblockCount; ++i) Set(e.prevMotion[i], 0, 0);
  EXPECT_EQ(List(2, 2), (std::vector<MotionVector>{{0, 0}}));
}

TEST_F(Candidates, NoneOnTheFrameEdges) {
  Build(5, 6);
  std::set<std::pair<int32_t, int32_t>> withCandidates;
  for (int32_t r = 0; r < e.macroblockRows; ++r) {
    for (int32_t c = 0; c < e.macroblockColumns; ++c) {
      if (!List(c, r).empty()) withCandidates.emplace(c, r);
    }
  }
  // Not the first row, first column, last column or the last two rows.
  std::set<std::pair<int32_t, int32_t>> want;
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 3; ++c) want.emplace(c, r);
  }
  EXPECT_EQ(withCandidates, want);
}

TEST_F(Candidates, NoneAnywhereOnSmallGrids) {
  struct Grid {
    int32_t columns, rows;
    bool any;
  };
  for (const Grid& g : {Grid{8, 3, false}, Grid{2, 8, false}, Grid{3, 4, true}, Grid{1, 1, false},
                        Grid{3, 3, false}}) {
    SCOPED_TRACE(std::to_string(g.columns) + "x" + std::to_string(g.rows));
    Build(g.columns, g.rows);
    bool any = false;
    for (int32_t r = 0; r < g.rows; ++r) {
      for (int32_t c = 0; c < g.columns; ++c) {
        const MotionVector own{0, 0};
        any |= !List(c, r).empty() || !List(c, r, &own).empty();
      }
    }
    EXPECT_EQ(any, g.any);
  }
}

TEST(MotionSplit, SurvivesOnlyAtMostFourFifthsOfTheCost) {
  struct Case {
    int32_t cost, sum;
    bool survives;
  };
  for (const Case& c : {Case{2000, 1600, true}, Case{2000, 1601, false}, Case{2001, 1600, true},
                        Case{2001, 1601, false}, Case{1501, 1200, true}, Case{1501, 1201, false},
                        Case{195840, 156672, true}, Case{195840, 156673, false}, Case{5, 4, true},
                        Case{5, 5, false}}) {
    EXPECT_EQ(SplitSurvives(c.cost, c.sum), c.survives) << c.cost << " " << c.sum;
  }
}

}  // namespace
}  // namespace zrv::motion
