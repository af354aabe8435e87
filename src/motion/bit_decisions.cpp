// Decisions by estimated coded bits: every candidate prediction of a block is
// ranked by the search's cost (SAD + 2 x roughness, the SIMD kernels), the
// few best are priced in bits, and the cheapest wins (the first on a tie, in
// the order the candidates are tried).
#include <algorithm>

#include "motion/motion.h"

namespace zrv::motion {
namespace {

// A candidate prediction: reference and vector in half samples (the phase is
// the vector's odd halves).
struct Candidate {
  int32_t ref, hx, hy;
};

Candidate FromRecord(int32_t mvX, int32_t mvY, int32_t mode) {
  return {(mode >> 2) & 1, 2 * mvX + (mode & 1), 2 * mvY + ((mode >> 1) & 1)};
}

constexpr int kMaxTried = 160;
// Candidates the choice prices at most.
constexpr int kTop = 3;

// The whole macroblock's candidates priced in full, with their quarters'
// prices, which the four blocks take instead of pricing the same candidate
// again.
struct WholePrices {
  Candidate v[kTop];
  int32_t quarters[kTop][4];
  int count = 0;

  const int32_t* Find(Candidate c) const {
    for (int i = 0; i < count; ++i)
      if (v[i].ref == c.ref && v[i].hx == c.hx && v[i].hy == c.hy) return quarters[i];
    return nullptr;
  }
};

// The best prediction of one block of n x n samples found so far, and the
// candidates already priced.
template <int n>
class BlockChoice {
 public:
  BlockChoice(const BitDecisionPlanes& p, const CostKernels& k, ptrdiff_t offset)
      : p_(p), k_(k), offset_(offset) {}

  void Try(Candidate v) {
    constexpr int32_t lo = -2 * kMaxSearchRange, hi = 2 * kMaxSearchRange + 1;
    if (v.hx < lo || v.hx > hi || v.hy < lo || v.hy > hi || (v.ref && !p_.second)) return;
    const int32_t key = (v.ref << 16) | ((v.hx + 128) << 8) | (v.hy + 128);
    for (int i = 0; i < tried_; ++i)
      if (keys_[i] == key) return;
    if (tried_ < kMaxTried) keys_[tried_++] = key;
    const int32_t phase = (v.hx & 1) | ((v.hy & 1) << 1);
    const uint8_t* ref =
        p_.ref[v.ref][phase] + offset_ + ptrdiff_t(v.hy >> 1) * p_.stride + (v.hx >> 1);
    const uint8_t* cur = p_.current + offset_;
    // The search's cost ranks; the few best are priced in bits.
    const int32_t cost = n == 16 ? k_.smsad16(cur, p_.stride, ref, p_.stride)
                                 : k_.smsad8(cur, p_.stride, ref, p_.stride);
    if (cost < cost_) {
      best_ = v;
      cost_ = cost;
    }
    Rank(v, cost);
  }
  void Rank(Candidate v, int32_t cost) {
    // The kTop cheapest, cheapest first (the earlier on a tie).
    int at = ranked_;
    while (at > 0 && cost < topCost_[at - 1]) --at;
    if (at < kTop) {
      for (int i = std::min(ranked_, kTop - 1); i > at; --i) {
        top_[i] = top_[i - 1];
        topCost_[i] = topCost_[i - 1];
      }
      top_[at] = v;
      topCost_[at] = cost;
      ranked_ = std::min(ranked_ + 1, kTop);
    }
  }
  // The estimated bits decide among the kTop the search's cost ranks best:
  // the finer price (sixteenths of a bit) with its motion-field entry's
  // bits, which count kSideWeight times: the side section costs more than
  // its order-0 estimate says (2 to 4 measure within 0.2 % of each other on
  // the street clip and on pans; 0 costs 1.3 %). The search's cost counts
  // too, a sixteenth of a bit a unit: by the price alone the choices code
  // the luma larger than by the search's cost (and win on the chroma and the
  // side sections), and with it the five clips of docs/performance.md come
  // out 0.03 % (street) to 0.5 % (pan) smaller; more weight helps pans
  // further and costs the street clip. Without a finer price the search's
  // cost decides, with the entry's bits at a quarter unit each.
  //
  // A choice that costs `budget` or more is of no use to the caller: the
  // finer price stops at what the best so far or the budget leaves, which
  // changes no choice below the budget (a candidate that reaches the best
  // so far loses to it, the first on a tie). The whole macroblock records
  // its prices in `whole`; block `quarter` takes the ones it finds there.
  void Finish(const ExactCost* exact, const BitCostModel& model, WholePrices& whole,
              int quarter = 0, int32_t budget = kCostMax) {
    constexpr int32_t kSideWeight = 3;
    cost_ = kCostMax;
    for (int i = 0; i < ranked_; ++i) {
      const Candidate v = top_[i];
      const int32_t side =
          model.EntryBits(v.hx >> 1, v.hy >> 1, 4 * v.ref + (v.hx & 1) + 2 * (v.hy & 1));
      int32_t cost;
      if (exact) {
        const int32_t rest = kSideWeight * side + topCost_[i];
        const int32_t limit = std::min(cost_, budget) - rest;
        int32_t price;
        if (n == 16) {
          int32_t* quarters = whole.quarters[whole.count];
          std::fill_n(quarters, 4, 0);
          price = exact->cost(exact->context, n, offset_, v.ref, v.hx, v.hy, limit, quarters);
          if (price < limit) whole.v[whole.count++] = v;
        } else if (const int32_t* known = whole.Find(v)) {
          price = known[quarter];
        } else {
          price = exact->cost(exact->context, n, offset_, v.ref, v.hx, v.hy, limit, nullptr);
        }
        cost = price + rest;
      } else {
        cost = topCost_[i] + side / 4;
      }
      if (cost < cost_) {
        cost_ = cost;
        best_ = v;
      }
    }
  }
  // The candidate against both references.
  void TryBoth(Candidate v) {
    Try(v);
    Try({1 - v.ref, v.hx, v.hy});
  }
  // Half-sample steps around the best while they pay.
  // Whole-sample steps around the best while they pay (at most `passes`),
  // then half-sample steps.
  void Refine(int passes) {
    for (int pass = 0; pass < passes; ++pass) {
      const Candidate c = best_;
      Try({c.ref, c.hx + 2, c.hy});
      Try({c.ref, c.hx - 2, c.hy});
      Try({c.ref, c.hx, c.hy + 2});
      Try({c.ref, c.hx, c.hy - 2});
      if (best_.ref == c.ref && best_.hx == c.hx && best_.hy == c.hy) break;
    }
    for (int pass = 0; pass < 4; ++pass) {
      const Candidate c = best_;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) Try({c.ref, c.hx + dx, c.hy + dy});
      Try({1 - c.ref, c.hx, c.hy});
      if (best_.ref == c.ref && best_.hx == c.hx && best_.hy == c.hy) return;
    }
  }
  Candidate best() const { return best_; }
  int32_t cost() const { return cost_; }

 private:
  const BitDecisionPlanes& p_;
  const CostKernels& k_;
  ptrdiff_t offset_;
  Candidate best_{0, 0, 0};
  int32_t cost_ = kCostMax;
  int32_t keys_[kMaxTried];
  int tried_ = 0;
  Candidate top_[kTop] = {};
  int32_t topCost_[kTop] = {};
  int ranked_ = 0;
};

void Store(Candidate v, int32_t cost, int32_t& mvX, int32_t& mvY, int32_t& mode, int32_t& c) {
  mvX = v.hx >> 1;
  mvY = v.hy >> 1;
  mode = 4 * v.ref + (v.hx & 1) + 2 * (v.hy & 1);
  c = cost;
}

}  // namespace

MacroblockMotion ChooseByBits(const BitDecisionPlanes& planes, const BitCostModel& model,
                              const MotionEstimator& search0, const MotionEstimator* search1,
                              const MacroblockMotion* lastField, int32_t column, int32_t row,
                              const ExactCost* exact, const MotionVector* global) {
  const CostKernels& k = ActiveKernels();
  const int32_t columns = search0.macroblockColumns;
  const int32_t mb = row * columns + column;
  // The candidates of the whole macroblock, in the order they are tried.
  Candidate list[32];
  int count = 0;
  auto addRecord = [&](const MacroblockMotion& m, int32_t ref) {
    Candidate v = FromRecord(m.mvX, m.mvY, m.mode);
    if (ref >= 0) v.ref = ref;
    list[count++] = v;
    for (const BlockMotion& b : m.blocks) {
      if (b.cost == kCostMax) continue;
      Candidate w = FromRecord(b.mvX, b.mvY, b.mode);
      if (ref >= 0) w.ref = ref;
      list[count++] = w;
    }
  };
  addRecord(search0.curMotion[mb], 0);
  if (search1) addRecord(search1->curMotion[mb], 1);
  if (lastField) addRecord(lastField[mb], -1);
  auto addNeighbour = [&](int32_t c, int32_t r) {
    if (c < 0 || r < 0 || c >= columns || r >= search0.macroblockRows) return;
    const MotionVector v = RepresentativeVector(search0.curMotion[r * columns + c]);
    list[count++] = {0, 2 * v.x, 2 * v.y};
  };
  addNeighbour(column - 1, row);
  addNeighbour(column, row - 1);
  addNeighbour(column + 1, row);
  addNeighbour(column, row + 1);
  list[count++] = {0, 0, 0};
  if (global) {
    list[count++] = {0, 2 * global[0].x, 2 * global[0].y};
    if (search1) list[count++] = {1, 2 * global[1].x, 2 * global[1].y};
  }

  const ptrdiff_t origin = planes.originOffset + ptrdiff_t(16 * row) * planes.stride + 16 * column;
  BlockChoice<16> whole(planes, k, origin);
  for (int i = 0; i < count; ++i) whole.TryBoth(list[i]);
  whole.Refine(4);
  WholePrices prices;
  whole.Finish(exact, model, prices);

  MacroblockMotion m{};
  Store(whole.best(), whole.cost(), m.mvX, m.mvY, m.mode, m.cost);
  list[count++] = whole.best();
  int32_t splitCost = 0;
  for (int b = 0; b < 4; ++b) {
    BlockChoice<8> block(planes, k, origin + ptrdiff_t(8 * (b >> 1)) * planes.stride + 8 * (b & 1));
    // The searches' own vectors of this block first.
    const BlockMotion& b0 = search0.curMotion[mb].blocks[b];
    if (b0.cost != kCostMax) block.TryBoth(FromRecord(b0.mvX, b0.mvY, b0.mode & 3));
    if (search1) {
      const BlockMotion& b1 = search1->curMotion[mb].blocks[b];
      if (b1.cost != kCostMax) block.TryBoth(FromRecord(b1.mvX, b1.mvY, (b1.mode & 3) + 4));
    }
    for (int i = count - 1; i >= 0; --i) block.TryBoth(list[i]);
    block.Refine(1);
    block.Finish(exact, model, prices, b, m.cost - splitCost);
    Store(block.best(), block.cost(), m.blocks[b].mvX, m.blocks[b].mvY, m.blocks[b].mode,
          m.blocks[b].cost);
    splitCost += block.cost();
    if (splitCost >= m.cost) break;
  }
  m.split = splitCost < m.cost;
  if (!m.split)
    for (BlockMotion& b : m.blocks) b = BlockMotion{};
  return m;
}

}  // namespace zrv::motion
