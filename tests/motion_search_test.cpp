// The predictive and exhaustive searches on real planes: a plain
// implementation written straight from the rules must give identical records,
// and shifted, split and hopeless pictures give the expected vectors. Every
// padded plane is its own exactly sized allocation, so the sanitizer build
// catches any read outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "motion/motion.h"

namespace zrv::motion {
namespace {

constexpr int kPad = 48;

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> s;
  Plane(int width, int height) : w(width), h(height), s(static_cast<size_t>(width * height)) {}
  uint8_t& at(int x, int y) { return s[y * w + x]; }
  uint8_t at(int x, int y) const { return s[y * w + x]; }
};

// Full, right-half, down-half and diagonal phase planes (unsigned samples;
// the missing neighbours on the last row and column are the sample itself).
std::vector<Plane> PhasePlanes(const Plane& p) {
  std::vector<Plane> out(4, Plane(p.w, p.h));
  out[0] = p;
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const int x1 = std::min(x + 1, p.w - 1), y1 = std::min(y + 1, p.h - 1);
      out[1].at(x, y) = static_cast<uint8_t>((p.at(x, y) + p.at(x1, y)) >> 1);
      out[2].at(x, y) = static_cast<uint8_t>((p.at(x, y) + p.at(x, y1)) >> 1);
      out[3].at(x, y) =
          static_cast<uint8_t>((p.at(x, y) + p.at(x1, y) + p.at(x, y1) + p.at(x1, y1)) >> 2);
      if (x == p.w - 1 && y < p.h - 1) out[3].at(x, y) = out[2].at(x, y);
      if (y == p.h - 1 && x < p.w - 1) out[3].at(x, y) = out[1].at(x, y);
    }
  }
  return out;
}

struct Padded {
  int w, h, stride, rows;
  std::vector<uint8_t> s;
  explicit Padded(const Plane& p)
      : w(p.w),
        h(p.h),
        stride(p.w + 2 * kPad),
        rows(p.h + 2 * kPad),
        s(static_cast<size_t>(stride * rows)) {
    for (int y = 0; y < rows; ++y) {
      const int sy = std::clamp(y - kPad, 0, p.h - 1);
      for (int x = 0; x < stride; ++x)
        s[y * stride + x] = p.at(std::clamp(x - kPad, 0, p.w - 1), sy);
    }
  }
  const uint8_t* data() const { return s.data(); }
};

struct Reference {
  std::vector<Padded> phases;
  explicit Reference(const Plane& p) {
    for (const Plane& q : PhasePlanes(p)) phases.emplace_back(q);
  }
  const uint8_t* operator[](int i) const { return phases[i].data(); }
};

// ---- Pictures -------------------------------------------------------------------

// Smooth random texture: noise averaged over a (2r+1)^2 box, stretched to
// the full sample range.
Plane Texture(int w, int h, int radius, uint32_t seed) {
  std::mt19937 rng(seed);
  const int W = w + 2 * radius, H = h + 2 * radius;
  std::vector<int> noise(static_cast<size_t>(W * H));
  for (int& v : noise) v = static_cast<int>(rng() % 256);
  Plane out(w, h);
  std::vector<int> sums(static_cast<size_t>(w * h));
  int lo = INT32_MAX, hi = INT32_MIN;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int dy = 0; dy <= 2 * radius; ++dy) {
        for (int dx = 0; dx <= 2 * radius; ++dx) s += noise[(y + dy) * W + x + dx];
      }
      sums[y * w + x] = s;
      lo = std::min(lo, s);
      hi = std::max(hi, s);
    }
  }
  for (int i = 0; i < w * h; ++i) {
    out.s[i] = static_cast<uint8_t>(hi > lo ? (sums[i] - lo) * 255 / (hi - lo) : 128);
  }
  return out;
}

Plane Noise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p(w, h);
  for (auto& v : p.s) v = static_cast<uint8_t>(rng());
  return p;
}

Plane BinaryNoise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p(w, h);
  for (auto& v : p.s) v = rng() & 1 ? 255 : 0;
  return p;
}

// A w x h window of `src` whose (0, 0) is src's (x0, y0).
Plane Crop(const Plane& src, int x0, int y0, int w, int h) {
  Plane p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p.at(x, y) = src.at(x0 + x, y0 + y);
  }
  return p;
}

void AddNoise(Plane& p, int amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& v : p.s) {
    const int d = static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude;
    v = static_cast<uint8_t>(std::clamp(v + d, 0, 255));
  }
}

// ---- A plain implementation of the predictive search ---------------------------

// Written from the rules without the shortcuts of the codec's search: every
// cost is taken in full on contiguous copies, every diamond position is
// measured, candidates are not clamped.
class PlainSearch {
 public:
  PlainSearch(int width, int height)
      : columns_((width + 15) / 16),
        rows_((height + 15) / 16),
        stride_(width + 96),
        origin_(48 * stride_ + 48),
        cur_(columns_ * rows_),
        prev_(columns_ * rows_) {}

  void Run(CostKind kind, bool fallback, const uint8_t* current, const Reference& ref) {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) RunMacroblock(kind, fallback, current, ref, c, r);
    }
    prev_ = cur_;
  }
  const std::vector<MacroblockMotion>& records() const { return cur_; }

 private:
  struct Best {
    int x = 0, y = 0, mode = 0, cost = INT32_MAX;
  };

  static int Cost(CostKind kind, const uint8_t* a, const uint8_t* b, int stride, int n) {
    uint8_t ca[256], cb[256];
    for (int y = 0; y < n; ++y) {
      std::memcpy(ca + y * n, a + y * stride, n);
      std::memcpy(cb + y * n, b + y * stride, n);
    }
    const int sad = n == 16 ? reference::Sad16x16(ca, cb, 16) : reference::Sad8x8(ca, cb, 8);
    if (kind == CostKind::Sad) return sad;
    return sad + 2 * (n == 16 ? reference::ResidualRoughness16x16(ca, cb, 16)
                              : reference::ResidualRoughness8x8(ca, cb, 8));
  }

  static MotionVector Representative(const MacroblockMotion& m) {
    return m.split ? MotionVector{m.blocks[3].mvX, m.blocks[3].mvY} : MotionVector{m.mvX, m.mvY};
  }

  std::vector<MotionVector> List(int c, int r, const MotionVector* own) const {
    std::vector<MotionVector> list;
    if (!(0 < r && r < rows_ - 2 && 0 < c && c < columns_ - 1)) return list;
    auto add = [&](MotionVector v) {
      for (const MotionVector& u : list) {
        if (std::abs(u.x - v.x) + std::abs(u.y - v.y) <= 3) return;
      }
      list.push_back(v);
    };
    list.push_back(Representative(cur_[(r - 1) * columns_ + c - 1]));
    add(Representative(cur_[(r - 1) * columns_ + c]));
    add(Representative(cur_[r * columns_ + c - 1]));
    add(Representative(cur_[(r - 1) * columns_ + c + 1]));
    if (own) add(*own);
    add(Representative(prev_[(r + 2) * columns_ + c - 1]));
    add(Representative(prev_[(r + 2) * columns_ + c + 1]));
    return list;
  }

  // Candidates, diamond, optional window and refinement of one n x n block
  // whose top-left is at `offset` in every padded plane.
  Best Search(CostKind kind, bool fallback, const uint8_t* current, const Reference& ref,
              int offset, int n, const std::vector<MotionVector>& list) const {
    Best b;
    auto cost = [&](int plane, int x, int y) {
      return Cost(kind, current + offset, ref[plane] + offset + y * stride_ + x, stride_, n);
    };
    auto tryWhole = [&](int x, int y) {
      const int k = cost(0, x, y);
      if (k < b.cost) {
        b.x = x;
        b.y = y;
        b.cost = k;
        return true;
      }
      return false;
    };
    for (const MotionVector& v : list) tryWhole(v.x, v.y);
    for (int pass = 0; pass < 3; ++pass) {
      const int x = b.x, y = b.y;
      bool improved = false;
      if (x < 32) improved |= tryWhole(x + 1, y);
      if (x > -32) improved |= tryWhole(x - 1, y);
      if (y < 32) improved |= tryWhole(x, y + 1);
      if (y > -32) improved |= tryWhole(x, y - 1);
      if (!improved) break;
    }
    if (fallback && b.cost > 100000) {
      for (int y = -32; y <= 31; ++y) {
        for (int x = -32; x <= 31; ++x) tryWhole(x, y);
      }
    }
    const int x = b.x, y = b.y;
    b.mode = 0;
    auto tryHalf = [&](int plane, int vx, int vy) {
      const int k = cost(plane, vx, vy);
      if (k < b.cost) b = Best{vx, vy, plane, k};
    };
    tryHalf(1, x, y);
    tryHalf(2, x, y);
    tryHalf(3, x, y);
    if (x > -32) {
      tryHalf(1, x - 1, y);
      tryHalf(3, x - 1, y);
    }
    if (y > -32) {
      tryHalf(2, x, y - 1);
      tryHalf(3, x, y - 1);
    }
    if (x > -32 && y > -32) tryHalf(3, x - 1, y - 1);
    return b;
  }

  void RunMacroblock(CostKind kind, bool fallback, const uint8_t* current, const Reference& ref,
                     int c, int r) {
    const int offset = origin_ + 16 * r * stride_ + 16 * c;
    const Best whole = Search(kind, fallback, current, ref, offset, 16, List(c, r, nullptr));
    MacroblockMotion& m = cur_[r * columns_ + c];
    m = MacroblockMotion{};
    m.mvX = whole.x;
    m.mvY = whole.y;
    m.mode = whole.mode;
    m.cost = whole.cost;
    if (m.cost <= 1500) return;
    m.split = 1;
    const MotionVector own{m.mvX, m.mvY};
    const std::vector<MotionVector> list = List(c, r, &own);
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
      const int blockOffset = offset + 8 * (k >> 1) * stride_ + 8 * (k & 1);
      const Best b = Search(kind, false, current, ref, blockOffset, 8, list);
      m.blocks[k] = BlockMotion{b.x, b.y, b.mode, b.cost};
      sum += b.cost;
    }
    if (0.8 * m.cost < sum) m.split = 0;
  }

  int columns_, rows_, stride_, origin_;
  std::vector<MacroblockMotion> cur_, prev_;
};

void ExpectSameRecords(const MotionEstimator& e, const std::vector<MacroblockMotion>& want) {
  ASSERT_EQ(static_cast<size_t>(e.macroblockCount), want.size());
  for (int i = 0; i < e.macroblockCount; ++i) {
    const MacroblockMotion& a = e.curMotion[i];
    const MacroblockMotion& b = want[i];
    SCOPED_TRACE("macroblock " + std::to_string(i % e.macroblockColumns) + "," +
                 std::to_string(i / e.macroblockColumns));
    ASSERT_EQ(a.mvX, b.mvX);
    ASSERT_EQ(a.mvY, b.mvY);
    ASSERT_EQ(a.mode, b.mode);
    ASSERT_EQ(a.cost, b.cost);
    ASSERT_EQ(a.split, b.split);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(a.blocks[k].mvX, b.blocks[k].mvX) << "block " << k;
      ASSERT_EQ(a.blocks[k].mvY, b.blocks[k].mvY) << "block " << k;
      ASSERT_EQ(a.blocks[k].mode, b.blocks[k].mode) << "block " << k;
      ASSERT_EQ(a.blocks[k].cost, b.blocks[k].cost) << "block " << k;
    }
    ASSERT_EQ(0, std::memcmp(&e.prevMotion[i], &e.curMotion[i], sizeof(MacroblockMotion)));
  }
}

void Estimate(MotionEstimator& e, CostKind kind, const Padded& cur, const Reference& ref) {
  if (kind == CostKind::Smsad) {
    e.EstimateMotionSmooth(cur.data(), ref[0], ref[1], ref[2], ref[3]);
  } else {
    e.EstimateMotionSad(cur.data(), ref[0], ref[1], ref[2], ref[3]);
  }
}

// A sequence of frames over one texture: a global pan, objects with their
// own motion, noise, a frame of unrelated content.
std::vector<Plane> Sequence(int w, int h, uint32_t seed) {
  const int margin = 60;
  const Plane big = Texture(w + 2 * margin, h + 2 * margin, 3, seed);
  const Plane other = Texture(w + 2 * margin, h + 2 * margin, 1, seed + 1);
  std::vector<Plane> frames;
  const int pans[][2] = {{0, 0}, {3, -2}, {5, -1}, {-6, 4}};
  for (const auto& pan : pans) {
    Plane f = Crop(big, margin + pan[0], margin + pan[1], w, h);
    // Two objects moving against the pan.
    for (int y = h / 4; y < h / 2; ++y) {
      for (int x = w / 5; x < w / 2; ++x) {
        f.at(x, y) = other.at(margin + x - 2 * pan[0], margin + y + pan[1]);
      }
    }
    for (int y = h / 2; y < h; ++y) {
      for (int x = w / 2; x < w; ++x) {
        f.at(x, y) = big.at(margin + x + 2 * pan[1], margin + y - pan[0]);
      }
    }
    AddNoise(f, 2, seed + 7);
    frames.push_back(std::move(f));
  }
  // Unrelated frames: SMSAD costs near the window threshold.
  frames.push_back(Noise(w, h, seed + 3));
  frames.push_back(BinaryNoise(w, h, seed + 5));
  frames.push_back(BinaryNoise(w, h, seed + 6));
  // A checkerboard with a few flipped samples against a black reference with
  // checkerboard patches: hopeless near (0, 0), so the window runs and meets
  // many tied positions inside the patches.
  std::mt19937 rng(seed + 8);
  Plane patches(w, h), checker(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) checker.at(x, y) = ((x + y) & 1) ^ (rng() % 29 == 0) ? 255 : 0;
  }
  for (int n = 0; n < w * h / 2000 + 1; ++n) {
    const int px = static_cast<int>(rng() % w), py = static_cast<int>(rng() % h);
    for (int y = py; y < std::min(h, py + 24); ++y) {
      for (int x = px; x < std::min(w, px + 24); ++x) patches.at(x, y) = (x + y) & 1 ? 255 : 0;
    }
  }
  frames.push_back(std::move(patches));
  frames.push_back(std::move(checker));
  frames.push_back(Texture(w, h, 2, seed + 4));
  return frames;
}

TEST(MotionSearch, PredictiveSearchMatchesThePlainRules) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1},   {16, 16}, {17, 17}, {5, 40},  {33, 20},
                        {64, 48}, {48, 64}, {80, 80}, {100, 75}};
  for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(kind == CostKind::Smsad ? "smooth " : "sad ") +
                   std::to_string(size.w) + "x" + std::to_string(size.h));
      const std::vector<Plane> frames = Sequence(size.w, size.h, 1234u + size.w * 7 + size.h);
      MotionEstimator e;
      e.Setup(size.w, size.h);
      PlainSearch plain(size.w, size.h);
      for (size_t f = 1; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Reference ref(frames[f - 1]);
        const Padded cur(frames[f]);
        Estimate(e, kind, cur, ref);
        plain.Run(kind, kind == CostKind::Smsad, cur.data(), ref);
        ExpectSameRecords(e, plain.records());
      }
    }
  }
}

TEST(MotionSearch, RecordsObeyTheSplitAndRangeRules) {
  // Over a sequence with splits: a macroblock at cost <= 1500 is whole with
  // its blocks reset; above it, the split stands exactly when the block
  // costs add up to at most 0.8 x the cost; every component stays in +-32.
  const int w = 160, h = 128;
  const std::vector<Plane> frames = Sequence(w, h, 99);
  for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
    MotionEstimator e;
    e.Setup(w, h);
    int splits = 0, unsplit = 0;
    for (size_t f = 1; f < frames.size(); ++f) {
      const Reference ref(frames[f - 1]);
      const Padded cur(frames[f]);
      Estimate(e, kind, cur, ref);
      for (int i = 0; i < e.macroblockCount; ++i) {
        const MacroblockMotion& m = e.curMotion[i];
        EXPECT_LE(std::abs(m.mvX), 32);
        EXPECT_LE(std::abs(m.mvY), 32);
        EXPECT_GE(m.mode, 0);
        EXPECT_LE(m.mode, 3);
        if (m.cost <= 1500) {
          EXPECT_EQ(m.split, 0);
          for (const BlockMotion& b : m.blocks) EXPECT_EQ(b.cost, INT32_MAX);
          continue;
        }
        int32_t sum = 0;
        for (const BlockMotion& b : m.blocks) {
          sum += b.cost;
          EXPECT_LE(std::abs(b.mvX), 32);
          EXPECT_LE(std::abs(b.mvY), 32);
        }
        EXPECT_EQ(m.split != 0, 0.8 * m.cost >= sum);
        (m.split ? splits : unsplit)++;
      }
    }
    // The sequence exercises both outcomes.
    EXPECT_GT(splits, 0);
    EXPECT_GT(unsplit, 0);
  }
}

TEST(MotionSearch, IdenticalFlatPlanesGiveTheFirstDiamondNeighbour) {
  // Starting from the INT32_MAX placeholder, (1, 0) wins the first pass and
  // (0, 0) only ties it later; the neighbours then pass (1, 0) on.
  Plane flat(64, 64);
  std::fill(flat.s.begin(), flat.s.end(), 90);
  const Reference ref(flat);
  const Padded cur(flat);
  MotionEstimator e;
  e.Setup(64, 64);
  e.EstimateMotionSmooth(cur.data(), ref[0], ref[1], ref[2], ref[3]);
  for (int i = 0; i < e.macroblockCount; ++i) {
    EXPECT_EQ(e.curMotion[i].mvX, 1);
    EXPECT_EQ(e.curMotion[i].mvY, 0);
    EXPECT_EQ(e.curMotion[i].mode, 0);
    EXPECT_EQ(e.curMotion[i].cost, 0);
  }
}

// Without candidates, three diamond passes from (0, 0) reach at most L1
// distance 3; a half-sample result stores the whole-sample displacement of
// its plane, up to one sample left of and above that position.
bool WithinThreeOfZero(const MacroblockMotion& m) {
  const int dx = m.mode & 1, dy = (m.mode >> 1) & 1;
  for (int i = 0; i <= dx; ++i) {
    for (int j = 0; j <= dy; ++j) {
      if (std::abs(m.mvX + i) + std::abs(m.mvY + j) <= 3) return true;
    }
  }
  return false;
}

bool Interior(const MotionEstimator& e, int c, int r) {
  return r > 0 && r < e.macroblockRows - 2 && c > 0 && c < e.macroblockColumns - 1;
}

TEST(MotionSearch, EdgeMacroblocksReachOnlyThreeSamplesInteriorOnesFollowCandidates) {
  struct Case {
    int w, h;
  };
  // 6 x 6 macroblocks; 3 rows and 2 columns have no candidates at all.
  for (const Case& size : {Case{96, 96}, Case{160, 48}, Case{32, 160}}) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    const Plane big = Texture(size.w + 40, size.h + 40, 4, 5);
    const Plane refPlane = Crop(big, 20, 20, size.w, size.h);
    const Plane curPlane = Crop(big, 25, 20, size.w, size.h);  // true vector (5, 0)
    const Reference ref(refPlane);
    const Padded cur(curPlane);
    for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
      MotionEstimator e;
      e.Setup(size.w, size.h);
      Estimate(e, kind, cur, ref);
      for (int r = 0; r < e.macroblockRows; ++r) {
        for (int c = 0; c < e.macroblockColumns; ++c) {
          const MacroblockMotion& m = e.curMotion[r * e.macroblockColumns + c];
          SCOPED_TRACE(std::to_string(c) + "," + std::to_string(r));
          if (Interior(e, c, r)) {
            EXPECT_EQ(m.mvX, 5);
            EXPECT_EQ(m.mvY, 0);
            EXPECT_EQ(m.mode, 0);
            EXPECT_EQ(m.cost, 0);
          } else {
            EXPECT_TRUE(WithinThreeOfZero(m));
            EXPECT_NE(m.cost, 0);
          }
        }
      }
    }
  }
}

TEST(MotionSearch, DiamondNeverLeavesTheSearchRange) {
  // A horizontal ramp panned by 36 samples: the cost falls steadily towards
  // +36. Each row of macroblocks gets three samples further than the row
  // above (the left neighbour's vector is too close to be listed) until the
  // range stops the diamond at 32.
  const int w = 160, h = 240;
  Plane big(w + 40, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w + 40; ++x) big.at(x, y) = static_cast<uint8_t>(x);
  }
  const Reference ref(Crop(big, 0, 0, w, h));
  const Padded cur(Crop(big, 36, 0, w, h));
  for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
    MotionEstimator e;
    e.Setup(w, h);
    Estimate(e, kind, cur, ref);
    int atLimit = 0;
    for (int i = 0; i < e.macroblockCount; ++i) {
      const MacroblockMotion& m = e.curMotion[i];
      EXPECT_LE(std::abs(m.mvX), 32);
      EXPECT_LE(std::abs(m.mvY), 32);
      for (const BlockMotion& b : m.blocks) EXPECT_LE(std::abs(b.mvX), 32);
      if (m.mvX == 32) ++atLimit;
    }
    EXPECT_GT(atLimit, 0);
    // Row 1 starts from the first row's three samples and adds three.
    EXPECT_EQ(e.curMotion[1 * e.macroblockColumns + 1].mvX, 6);
  }
}

TEST(MotionSearch, ShiftedTexturesFindTheirVectors) {
  // (3, -2) whole and (3 + 1/2, -2) through the right-half plane.
  const int w = 128, h = 96;
  const Plane big = Texture(w + 20, h + 20, 2, 17);
  const Plane refPlane = Crop(big, 10, 10, w, h);
  const Reference ref(refPlane);
  struct Case {
    const char* what;
    Plane cur;
    int mode;
  };
  const std::vector<Plane> phases = PhasePlanes(refPlane);
  Plane half(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      half.at(x, y) = phases[1].at(std::clamp(x + 3, 0, w - 1), std::clamp(y - 2, 0, h - 1));
    }
  }
  const Case cases[] = {{"whole", Crop(big, 13, 8, w, h), 0}, {"half right", half, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Padded cur(c.cur);
    for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
      MotionEstimator e;
      e.Setup(w, h);
      Estimate(e, kind, cur, ref);
      for (int r = 0; r < e.macroblockRows; ++r) {
        for (int col = 0; col < e.macroblockColumns; ++col) {
          if (!Interior(e, col, r)) continue;
          const MacroblockMotion& m = e.curMotion[r * e.macroblockColumns + col];
          EXPECT_EQ(m.mvX, 3) << col << "," << r;
          EXPECT_EQ(m.mvY, -2) << col << "," << r;
          EXPECT_EQ(m.mode, c.mode) << col << "," << r;
          EXPECT_EQ(m.cost, 0) << col << "," << r;
        }
      }
      // The exhaustive search needs no candidates; check the macroblocks
      // whose displaced block lies inside the picture.
      for (int r = 1; r < e.macroblockRows; ++r) {
        for (int col = 0; col + 1 < e.macroblockColumns; ++col) {
          uint8_t block[256];
          for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) block[y * 16 + x] = c.cur.at(16 * col + x, 16 * r + y);
          }
          const uint8_t* const planes[4] = {ref[0], ref[1], ref[2], ref[3]};
          const SearchResult s = SearchMacroblockExhaustive(planes, block, 48 + 16 * col,
                                                            48 + 16 * r, 32, w + 96, h + 96, kind);
          EXPECT_EQ(s.mvX, 3) << col << "," << r;
          EXPECT_EQ(s.mvY, -2) << col << "," << r;
          EXPECT_EQ(s.mode, c.mode) << col << "," << r;
          EXPECT_EQ(s.cost, 0) << col << "," << r;
        }
      }
    }
  }
}

// The current picture is black with a checkerboard in macroblock (2, 1); the
// reference is black with copies of the checkerboard at two vectors. Near
// (0, 0) every SMSAD cost is 163200, so the window search takes over.
struct HopelessScene {
  static constexpr int w = 96, h = 48;
  Plane cur{w, h}, ref{w, h};
  HopelessScene(int ax, int ay, int bx, int by) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint8_t v = (x + y) & 1 ? 255 : 0;
        cur.at(32 + x, 16 + y) = v;
        ref.at(32 + ax + x, 16 + ay + y) = v;
        ref.at(32 + bx + x, 16 + by + y) = v;
      }
    }
  }
};

TEST(MotionSearch, HopelessMacroblockSearchesTheWholeWindow) {
  struct Case {
    int ax, ay, bx, by, wantX, wantY;
  };
  const Case cases[] = {
      {-24, -8, 20, -8, -24, -8},   // same row: the left one comes first
      {24, -10, -22, 6, 24, -10},   // the upper row comes first
      {-32, 16, 25, 16, -32, 16},   // window corners
      {31, -16, 31, -16, 31, -16},  // a single copy at the window's last column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wantX) + "," + std::to_string(c.wantY));
    const HopelessScene scene(c.ax, c.ay, c.bx, c.by);
    const Reference ref(scene.ref);
    const Padded cur(scene.cur);
    MotionEstimator e;
    e.Setup(scene.w, scene.h);
    e.EstimateMotionSmooth(cur.data(), ref[0], ref[1], ref[2], ref[3]);
    const MacroblockMotion& m = e.curMotion[1 * e.macroblockColumns + 2];
    EXPECT_EQ(m.mvX, c.wantX);
    EXPECT_EQ(m.mvY, c.wantY);
    EXPECT_EQ(m.mode, 0);
    EXPECT_EQ(m.cost, 0);
    // The SAD search has no window: it stays near (0, 0).
    e.EstimateMotionSad(cur.data(), ref[0], ref[1], ref[2], ref[3]);
    const MacroblockMotion& s = e.curMotion[1 * e.macroblockColumns + 2];
    EXPECT_TRUE(WithinThreeOfZero(s));
    EXPECT_GT(s.cost, 0);
  }
}

// Macroblock (1, 1) of a noise picture matches at (0, 0) except for its
// top-left 8 x 8 block, which matches the reference one sample to the right;
// the whole-macroblock SAD at (0, 0) is `sad`.
struct SplitScene {
  static constexpr int w = 64, h = 64;
  Plane cur, ref;
  explicit SplitScene(int sad) : cur(Noise(w, h, 31)), ref(cur) {
    for (int y = 16; y < 24; ++y) {
      ref.at(16, y) = 100;
      for (int x = 16; x < 24; ++x) {
        const int i = (y - 16) * 8 + (x - 16);
        int step = i < 60 ? 23 : 30;
        if (i == 63) step += sad - 1500;
        ref.at(x + 1, y) = static_cast<uint8_t>(ref.at(x, y) + ((x & 1) ? -step : step));
        cur.at(x, y) = ref.at(x + 1, y);
      }
      cur.at(24, y) = ref.at(24, y);
    }
  }
};

TEST(MotionSearch, SadSearchSplitsOnlyAboveFifteenHundred) {
  for (int sad : {1500, 1501}) {
    SCOPED_TRACE(sad);
    const SplitScene scene(sad);
    const Reference ref(scene.ref);
    const Padded cur(scene.cur);
    MotionEstimator e;
    e.Setup(scene.w, scene.h);
    e.EstimateMotionSad(cur.data(), ref[0], ref[1], ref[2], ref[3]);
    const MacroblockMotion& m = e.curMotion[1 * e.macroblockColumns + 1];
    EXPECT_EQ(m.mvX, 0);
    EXPECT_EQ(m.mvY, 0);
    EXPECT_EQ(m.mode, 0);
    ASSERT_EQ(m.cost, sad);
    if (sad == 1500) {
      EXPECT_EQ(m.split, 0);
      EXPECT_EQ(m.blocks[0].cost, INT32_MAX);
    } else {
      ASSERT_EQ(m.split, 1);
      EXPECT_EQ(m.blocks[0].mvX, 1);
      EXPECT_EQ(m.blocks[0].mvY, 0);
      EXPECT_EQ(m.blocks[0].mode, 0);
      EXPECT_EQ(m.blocks[0].cost, 0);
      for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(m.blocks[k].mvX, 0);
        EXPECT_EQ(m.blocks[k].mvY, 0);
        EXPECT_EQ(m.blocks[k].cost, 0);
      }
    }
  }
}

TEST(MotionSearch, RefinementStopsAtTheRangeOnTheNegativeSide) {
  // Macroblock (1, 1) of a 64 x 64 picture: the block matches exactly in one
  // half-sample plane one sample beyond the start vector. At -32 that
  // position is not evaluated.
  struct Case {
    int startX, startY, plane, dx, dy;  // the match: plane at (start + d)
    bool found;
  };
  const Case cases[] = {{-32, 4, 1, -1, 0, false},    {-31, 4, 1, -1, 0, true},
                        {-32, 4, 3, -1, 0, false},    {6, -32, 2, 0, -1, false},
                        {6, -31, 2, 0, -1, true},     {6, -32, 3, 0, -1, false},
                        {-31, -31, 3, -1, -1, true},  {-32, -31, 3, -1, -1, false},
                        {-31, -32, 3, -1, -1, false}, {32, 32, 3, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.startX) + "," + std::to_string(c.startY) + " plane " +
                 std::to_string(c.plane));
    const int w = 64, h = 64, stride = w + 96;
    const Plane curPlane = Noise(w, h, 3);
    const Reference ref(Noise(w, h, 4));
    Reference planted = ref;
    const int x0 = 48 + 16, y0 = 48 + 16;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        planted.phases[c.plane].s[(y0 + c.startY + c.dy + y) * stride + x0 + c.startX + c.dx + x] =
            curPlane.at(16 + x, 16 + y);
      }
    }
    const Padded cur(curPlane);
    MotionEstimator e;
    e.Setup(w, h);
    e.current = cur.data();
    e.reference = planted[0];
    for (int p = 0; p < 3; ++p) e.refHalf[p] = planted[p + 1];
    for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
      MotionEstimator::Working wk{c.startX, c.startY, 0, 1 << 20};
      e.RefineHalfSample16(wk, 1, 1, kind);
      if (c.found) {
        EXPECT_EQ(wk.mvX, c.startX + c.dx);
        EXPECT_EQ(wk.mvY, c.startY + c.dy);
        EXPECT_EQ(wk.mode, c.plane);
        EXPECT_EQ(wk.cost, 0);
      } else {
        EXPECT_NE(wk.cost, 0);
      }

      // The 8 x 8 form addresses its block through the estimator's fields;
      // take the bottom-right block of the same macroblock.
      e.blockRowOffset = (16 + 8) * stride + e.originOffset;
      e.blockColumnOffset = 16 + 8;
      e.blockCurrent = e.current + e.blockRowOffset + e.blockColumnOffset;
      e.blockReference = e.reference + e.blockRowOffset + e.blockColumnOffset;
      MotionEstimator::Working wb{c.startX, c.startY, 0, 1 << 20};
      e.RefineHalfSample8(wb, kind);
      if (c.found) {
        EXPECT_EQ(wb.mvX, c.startX + c.dx);
        EXPECT_EQ(wb.mvY, c.startY + c.dy);
        EXPECT_EQ(wb.mode, c.plane);
        EXPECT_EQ(wb.cost, 0);
      } else {
        EXPECT_NE(wb.cost, 0);
      }
    }
  }
}

TEST(MotionSearch, ReadsStayInsideExactlySizedPlanes) {
  // Odd sizes; a checkerboard against a flat plane costs the same everywhere,
  // so every macroblock scans the whole window; the refinement is driven
  // directly at the four corners of the range for the first and last
  // macroblock and their corner blocks. The sanitizer build turns any read
  // outside a plane into a failure.
  const int sizes[][2] = {{1, 1},  {1, 17}, {17, 1},  {15, 15}, {16, 16},
                          {2, 70}, {70, 2}, {31, 33}, {47, 49}, {65, 50}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    MotionEstimator e;
    e.Setup(w, h);
    const Plane a = Noise(w, h, 1), b = Noise(w, h, 2);
    Plane checker(w, h), flat(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) checker.at(x, y) = (x + y) & 1 ? 255 : 0;
    }
    const Plane* pairs[][2] = {{&a, &b}, {&flat, &checker}, {&checker, &a}};
    for (const auto& pair : pairs) {
      const Reference ref(*pair[0]);
      const Padded cur(*pair[1]);
      e.EstimateMotionSmooth(cur.data(), ref[0], ref[1], ref[2], ref[3]);
      e.EstimateMotionSad(cur.data(), ref[0], ref[1], ref[2], ref[3]);
      for (int i = 0; i < e.macroblockCount; ++i) {
        EXPECT_LE(std::abs(e.curMotion[i].mvX), 32);
        EXPECT_LE(std::abs(e.curMotion[i].mvY), 32);
      }
      const int lastColumn = e.macroblockColumns - 1, lastRow = e.macroblockRows - 1;
      for (int vy : {-32, 32}) {
        for (int vx : {-32, 32}) {
          for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
            for (const auto& mb : {std::pair{0, 0}, std::pair{lastColumn, lastRow}}) {
              MotionEstimator::Working wk{vx, vy, 0, INT32_MAX};
              e.RefineHalfSample16(wk, mb.first, mb.second, kind);
              for (int k : {0, 3}) {
                e.blockRowOffset = (16 * mb.second + 8 * (k >> 1)) * e.stride + e.originOffset;
                e.blockColumnOffset = 16 * mb.first + 8 * (k & 1);
                e.blockCurrent = e.current + e.blockRowOffset + e.blockColumnOffset;
                MotionEstimator::Working wb{vx, vy, 0, INT32_MAX};
                e.RefineHalfSample8(wb, kind);
              }
            }
          }
        }
      }
    }
  }
}

// ---- Exhaustive search --------------------------------------------------------

// Written from the rules: contiguous copies, every cost in full.
SearchResult PlainExhaustive(const Reference& ref, const uint8_t* block, int x0, int y0, int range,
                             int stride, int paddedHeight, CostKind kind, int firstX, int firstY) {
  auto cost = [&](int plane, int vx, int vy) {
    uint8_t copy[256];
    for (int y = 0; y < 16; ++y) {
      std::memcpy(copy + 16 * y, ref[plane] + (y0 + vy + y) * stride + x0 + vx, 16);
    }
    const int sad = reference::Sad16x16(block, copy, 16);
    return kind == CostKind::Sad ? sad
                                 : sad + 2 * reference::ResidualRoughness16x16(block, copy, 16);
  };
  int bx = 0, by = 0, best = cost(0, 0, 0), length = 0;
  for (int vy = std::max(-range, firstY - y0); vy < std::min(range, paddedHeight - y0 - 15); ++vy) {
    for (int vx = std::max(-range, firstX - x0); vx < std::min(range, stride - x0 - 15); ++vx) {
      const int c = cost(0, vx, vy);
      const int l = std::abs(vx) + std::abs(vy);
      if (c == best && l < length) {
        bx = vx, by = vy, length = l;
      } else if (c < best) {
        bx = vx, by = vy, best = c, length = l;
      }
    }
  }
  SearchResult r{bx, by, 0, best};
  const int order[8][3] = {{3, -1, -1}, {2, 0, -1}, {3, 0, -1}, {1, -1, 0},
                           {1, 0, 0},   {3, -1, 0}, {2, 0, 0},  {3, 0, 0}};
  for (const auto& o : order) {
    // A window starting at the plane edge (firstX or firstY 0) would put the
    // step one sample before the plane: the codec leaves such positions out.
    if (x0 + bx + o[1] < 0 || y0 + by + o[2] < 0) continue;
    const int c = cost(o[0], bx + o[1], by + o[2]);
    if (c < r.cost) r = SearchResult{bx + o[1], by + o[2], o[0], c};
  }
  return r;
}

struct ExhaustiveScene {
  static constexpr int w = 96, h = 96, stride = w + 96, rows = h + 96;
  Plane refPlane = Noise(w, h, 11);
  uint8_t block[256];
  ExhaustiveScene() {
    std::mt19937 rng(12);
    for (auto& v : block) v = static_cast<uint8_t>(rng());
  }
  // A copy of the block at padded position (x, y) of the reference picture.
  void Plant(int x, int y) {
    for (int j = 0; j < 16; ++j) {
      for (int i = 0; i < 16; ++i) refPlane.at(x - 48 + i, y - 48 + j) = block[16 * j + i];
    }
  }
};

TEST(MotionExhaustive, TieBreaks) {
  struct Case {
    const char* what;
    int ax, ay, bx, by, wantX, wantY;
  };
  const Case cases[] = {
      // The two copies never overlap.
      {"shorter vector beats the raster-earlier one", -10, -10, 10, 8, 10, 8},
      {"shorter vector later in the same row", -20, 2, 3, 2, 3, 2},
      {"equal lengths: raster order, upper row first", 16, 10, -10, -16, -10, -16},
      {"equal lengths in one row: left first", 12, 5, -12, 5, -12, 5},
      {"the zero vector keeps a tie", 0, 0, -20, -20, 0, 0},
  };
  const int x0 = 48 + 40, y0 = 48 + 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
      ExhaustiveScene s;
      s.Plant(x0 + c.ax, y0 + c.ay);
      s.Plant(x0 + c.bx, y0 + c.by);
      const Reference ref(s.refPlane);
      const uint8_t* const planes[4] = {ref[0], ref[1], ref[2], ref[3]};
      const SearchResult r =
          SearchMacroblockExhaustive(planes, s.block, x0, y0, 32, s.stride, s.rows, kind);
      EXPECT_EQ(r.mvX, c.wantX);
      EXPECT_EQ(r.mvY, c.wantY);
      EXPECT_EQ(r.mode, 0);
      EXPECT_EQ(r.cost, 0);
    }
  }
}

TEST(MotionExhaustive, FindsEveryHalfSamplePosition) {
  // The block taken from a half-sample plane at (vx, vy) is found there,
  // whichever whole-sample neighbour the window search settles on.
  const int w = 96, h = 96, stride = w + 96, rows = h + 96;
  const Plane picture = Texture(w, h, 1, 8);
  const Reference ref(picture);
  const uint8_t* const planes[4] = {ref[0], ref[1], ref[2], ref[3]};
  const int x0 = 48 + 32, y0 = 48 + 32;
  for (int plane = 0; plane < 4; ++plane) {
    for (const auto& v : {std::pair{0, 0}, {-5, 3}, {7, -9}, {-30, -30}, {30, 29}}) {
      SCOPED_TRACE("plane " + std::to_string(plane) + " at " + std::to_string(v.first) + "," +
                   std::to_string(v.second));
      uint8_t block[256];
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          block[16 * y + x] = ref[plane][(y0 + v.second + y) * stride + x0 + v.first + x];
        }
      }
      const SearchResult r =
          SearchMacroblockExhaustive(planes, block, x0, y0, 32, stride, rows, CostKind::Smsad);
      EXPECT_EQ(r.mvX, v.first);
      EXPECT_EQ(r.mvY, v.second);
      EXPECT_EQ(r.mode, plane);
      EXPECT_EQ(r.cost, 0);
    }
  }
}

TEST(MotionExhaustive, WindowBoundsAtThePlaneEdges) {
  // A 40 x 40 picture; blocks near the padded plane's edges, where the
  // window is clipped. The planes are exactly sized.
  const int w = 40, h = 40, stride = w + 96, rows = h + 96;
  struct Case {
    int x0, y0, firstX, firstY, range;
  };
  const Case cases[] = {
      {10, 60, 0, 0, 32},         {10, 60, 1, 1, 32}, {60, 5, 1, 1, 32},
      {0, 0, 0, 0, 32},           {0, 0, 1, 1, 32},   {stride - 16, rows - 16, 0, 0, 32},
      {stride - 20, 3, 1, 1, 16}, {64, 64, 0, 0, 16}, {70, 40, 1, 1, 32}};
  const Plane picture = Texture(w, h, 1, 21);
  const Reference ref(picture);
  const uint8_t* const planes[4] = {ref[0], ref[1], ref[2], ref[3]};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0) + " first " +
                 std::to_string(c.firstX));
    for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
      // A block taken at the lowest position of the window: found with the
      // window reaching it.
      const int lx = std::max(-c.range, c.firstX - c.x0), ly = std::max(-c.range, c.firstY - c.y0);
      uint8_t block[256];
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
          block[16 * y + x] = ref[0][(c.y0 + ly + y) * stride + c.x0 + lx + x];
      }
      const SearchResult r = SearchMacroblockExhaustive(planes, block, c.x0, c.y0, c.range, stride,
                                                        rows, kind, c.firstX, c.firstY);
      const SearchResult want =
          PlainExhaustive(ref, block, c.x0, c.y0, c.range, stride, rows, kind, c.firstX, c.firstY);
      EXPECT_EQ(r.cost, want.cost);
      EXPECT_EQ(r.mvX, want.mvX);
      EXPECT_EQ(r.mvY, want.mvY);
      EXPECT_EQ(r.mode, want.mode);
      EXPECT_GE(c.x0 + r.mvX, 0);
      EXPECT_GE(c.y0 + r.mvY, 0);
      // And a random block, compared with the plain rules.
      for (auto& v : block) v = static_cast<uint8_t>(rng());
      const SearchResult q = SearchMacroblockExhaustive(planes, block, c.x0, c.y0, c.range, stride,
                                                        rows, kind, c.firstX, c.firstY);
      const SearchResult p =
          PlainExhaustive(ref, block, c.x0, c.y0, c.range, stride, rows, kind, c.firstX, c.firstY);
      EXPECT_EQ(q.cost, p.cost);
      EXPECT_EQ(q.mvX, p.mvX);
      EXPECT_EQ(q.mvY, p.mvY);
      EXPECT_EQ(q.mode, p.mode);
    }
  }
}

TEST(MotionExhaustive, MatchesThePlainRulesOnTextures) {
  // Textured content gives many near-equal costs, the hard case for ties.
  const int w = 80, h = 64, stride = w + 96, rows = h + 96;
  const Plane refPlane = Texture(w, h, 2, 41);
  Plane curPlane = Texture(w, h, 2, 41);
  AddNoise(curPlane, 3, 42);
  const Reference ref(refPlane);
  const uint8_t* const planes[4] = {ref[0], ref[1], ref[2], ref[3]};
  for (CostKind kind : {CostKind::Smsad, CostKind::Sad}) {
    for (int r = 0; r < (h + 15) / 16; ++r) {
      for (int c = 0; c < (w + 15) / 16; ++c) {
        uint8_t block[256];
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 16; ++x) {
            block[16 * y + x] =
                curPlane.at(std::min(16 * c + x, w - 1), std::min(16 * r + y, h - 1));
          }
        }
        const int x0 = 48 + 16 * c, y0 = 48 + 16 * r;
        const SearchResult a =
            SearchMacroblockExhaustive(planes, block, x0, y0, 32, stride, rows, kind);
        const SearchResult b = PlainExhaustive(ref, block, x0, y0, 32, stride, rows, kind, 0, 0);
        EXPECT_EQ(a.cost, b.cost) << c << "," << r;
        EXPECT_EQ(a.mvX, b.mvX) << c << "," << r;
        EXPECT_EQ(a.mvY, b.mvY) << c << "," << r;
        EXPECT_EQ(a.mode, b.mode) << c << "," << r;
        // Range 16 around a displaced centre, as for the second reference.
        const SearchResult d = SearchMacroblockExhaustive(planes, block, x0 + a.mvX, y0 + a.mvY, 16,
                                                          stride, rows, kind, 1, 1);
        const SearchResult e =
            PlainExhaustive(ref, block, x0 + a.mvX, y0 + a.mvY, 16, stride, rows, kind, 1, 1);
        EXPECT_EQ(d.cost, e.cost);
        EXPECT_EQ(d.mvX, e.mvX);
        EXPECT_EQ(d.mvY, e.mvY);
        EXPECT_EQ(d.mode, e.mode);
      }
    }
  }
}

TEST(MotionExhaustive, RefusesABlockOutsideThePlane) {
  const int w = 16, h = 16, stride = w + 96, rows = h + 96;
  const Reference ref(Noise(w, h, 1));
  const uint8_t* const planes[4] = {ref[0], ref[1], ref[2], ref[3]};
  uint8_t block[256] = {};
  for (const auto& p : {std::pair{-1, 0}, {0, -1}, {stride - 15, 0}, {0, rows - 15}}) {
    const SearchResult r = SearchMacroblockExhaustive(planes, block, p.first, p.second, 32, stride,
                                                      rows, CostKind::Sad);
    EXPECT_EQ(r.cost, INT32_MAX);
    EXPECT_EQ(r.mvX, 0);
    EXPECT_EQ(r.mvY, 0);
    EXPECT_EQ(r.mode, 0);
  }
}

}  // namespace
}  // namespace zrv::motion
