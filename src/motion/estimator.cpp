/*
 * Finds a motion vector for each macroblock of a picture, and for its four 8x8 blocks when the
 * macroblock's cost stays high. A search starts from neighbouring vectors, descends in whole
 * samples, then refines to half samples and writes its record to curMotion. Later macroblocks read
 * that record as a candidate, so rows may run in parallel only while each stays behind the row
 * above, which rowProgress_ enforces. After the pass curMotion is copied to prevMotion, which
 * supplies the next pass with vectors from rows it has not reached yet.
 */
#include <algorithm>
#include <cstdlib>

#include "motion/motion.h"
#include "motion/search_steps.h"

namespace zrv::motion {
namespace {

// Cost of a block against a reference block of the same stride, exact when
// below `bound`. For the SMSAD cost of a macroblock the SAD alone already
// rules out most losing positions, so the roughness is taken only when it can
// matter; 8x8 blocks are cheaper in one pass.
template <CostKind kind, int n>
inline int32_t BlockCost(const CostKernels& k, const uint8_t* cur, const uint8_t* ref,
                         ptrdiff_t stride, int32_t bound) {
  if constexpr (kind == CostKind::Sad) {
    (void)bound;
    return n == 16 ? k.sad16(cur, stride, ref, stride) : k.sad8(cur, stride, ref, stride);
  } else if constexpr (n == 8) {
    (void)bound;
    return k.smsad8(cur, stride, ref, stride);
  } else {
    const int32_t sad = k.sad16(cur, stride, ref, stride);
    // Roughness is never negative, so a SAD at the bound already shows that the full cost cannot
    // be below it. The value returned is then only a lower limit: with a bound of 1000 and a SAD
    // of 1200 the result is 1200, whatever the roughness.
    if (sad >= bound) return sad;
    return sad + 2 * k.roughness16(cur, stride, ref, stride);
  }
}

}  // namespace

int32_t MotionEstimator::EffectiveRange() const {
  // A negative setting becomes 0.
  return std::clamp(searchRange, 0, kMaxSearchRange);
}

int32_t MotionEstimator::CollectCandidates(int32_t column, int32_t row, const MotionVector* own,
                                           MotionVector out[kMaxCandidates]) const {
  // The reads below reach one column to either side, one row up and two rows down. With 10 rows
  // only rows 1 to 7 qualify; elsewhere the list is empty and even `own` is left out.
  if (!(row > 0 && row < macroblockRows - 2 && column > 0 && column < macroblockColumns - 1)) {
    return 0;
  }
  const int32_t range = EffectiveRange();
  int32_t count = 0;
  auto add = [&](MotionVector v) {
    v.x = std::clamp(v.x, -range, range);
    v.y = std::clamp(v.y, -range, range);
    // A vector within 3 steps of a kept one is dropped, so the order of the calls decides which
    // survives. With (4, 4) kept, (6, 5) is dropped and (6, 6) stays.
    for (int32_t i = 0; i < count; ++i) {
      if (std::abs(v.x - out[i].x) + std::abs(v.y - out[i].y) <= 3) return;
    }
    out[count++] = v;
  };
  const MacroblockMotion* above = &curMotion[(row - 1) * macroblockColumns + column];
  // Rows below are not searched yet in this pass, so their vectors come from the previous one.
  const MacroblockMotion* below = &prevMotion[(row + 2) * macroblockColumns + column];
  add(RepresentativeVector(above[-1]));
  add(RepresentativeVector(above[0]));
  add(RepresentativeVector(curMotion[row * macroblockColumns + column - 1]));
  add(RepresentativeVector(above[1]));
  // With this one at most seven vectors are added, and `out` must have room for them.
  if (own) add(*own);
  add(RepresentativeVector(below[-1]));
  add(RepresentativeVector(below[1]));
  return count;
}

void MotionEstimator::RefineHalfSample16(Working& w, int32_t column, int32_t row,
                                         CostKind kind) const {
  const ptrdiff_t offset = originOffset + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  const uint8_t* cur = current + offset;
  const CostKernels& k = *kernels_;
  // The kind is resolved once here, so the cost called for each position has no branch on it.
  auto refine = [&]<CostKind K>() {
    RefineHalfSample(w, EffectiveRange(), [&](int32_t plane, int32_t x, int32_t y, int32_t bound) {
      // Planes count from 1 here, because refHalf holds only the half-sample planes.
      return BlockCost<K, 16>(k, cur, refHalf[plane - 1] + offset + y * stride + x, stride, bound);
    });
  };
  if (kind == CostKind::Sad) {
    refine.template operator()<CostKind::Sad>();
  } else {
    refine.template operator()<CostKind::Smsad>();
  }
}

void MotionEstimator::RefineHalfSample8(Working& w, CostKind kind) const {
  // Takes the block from the members, which must be set before the call; the overload below leaves
  // them alone, so rows searched in parallel can use it.
  RefineHalfSample8(w, {ptrdiff_t(blockRowOffset) + blockColumnOffset, blockCurrent}, kind);
}

void MotionEstimator::RefineHalfSample8(Working& w, const BlockAt& block, CostKind kind) const {
  const CostKernels& k = *kernels_;
  auto refine = [&]<CostKind K>() {
    RefineHalfSample(w, EffectiveRange(), [&](int32_t plane, int32_t x, int32_t y, int32_t bound) {
      // The offset counts from the start of the plane and must name the same block as
      // block.current.
      return BlockCost<K, 8>(k, block.current, refHalf[plane - 1] + block.offset + y * stride + x,
                             stride, bound);
    });
  };
  if (kind == CostKind::Sad) {
    refine.template operator()<CostKind::Sad>();
  } else {
    refine.template operator()<CostKind::Smsad>();
  }
}

template <CostKind kind>
void MotionEstimator::SearchSplit(MacroblockMotion& m, int32_t column, int32_t row,
                                  int32_t range) const {
  const MotionVector own{m.mvX, m.mvY};
  MotionVector list[kMaxCandidates];
  // The list is collected once and serves all four blocks, with the macroblock's own whole-sample
  // vector among the candidates.
  const int32_t count = CollectCandidates(column, row, &own, list);
  const CostKernels& k = *kernels_;
  m.split = 1;
  int32_t sum = 0;
  for (int32_t b = 0; b < 4; ++b) {
    // Blocks run left to right, then down: b = 3 lies 8 rows and 8 columns into the macroblock.
    const ptrdiff_t offset =
        ptrdiff_t(16 * row + 8 * (b >> 1)) * stride + originOffset + 16 * column + 8 * (b & 1);
    const BlockAt block{offset, current + offset};
    const uint8_t* blockRef = reference + offset;
    auto cost = [&](int32_t x, int32_t y, int32_t bound) {
      return BlockCost<kind, 8>(k, block.current, blockRef + y * stride + x, stride, bound);
    };
    Working w{0, 0, 0, kCostMax};
    EvaluateCandidates(w, list, count, cost);
    SmallDiamond(w, range, cost);
    RefineHalfSample8(w, block, kind);
    // The block vectors stay in the record even if the split is rejected below; ChooseByBits still
    // reads them as candidates.
    m.blocks[b] = BlockMotion{w.mvX, w.mvY, w.mode, w.cost};
    sum += w.cost;
  }
  if (!SplitSurvives(m.cost, sum)) m.split = 0;
}

template <CostKind kind, bool fallback>
void MotionEstimator::SearchMacroblock(int32_t column, int32_t row) {
  const CostKernels& k = *kernels_;
  const int32_t range = EffectiveRange();
  const ptrdiff_t offset = originOffset + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  const uint8_t* block = current + offset;
  const uint8_t* base = reference + offset;
  auto cost = [&](int32_t x, int32_t y, int32_t bound) {
    return BlockCost<kind, 16>(k, block, base + y * stride + x, stride, bound);
  };
  MotionVector list[kMaxCandidates];
  const int32_t count = CollectCandidates(column, row, nullptr, list);
  Working w{0, 0, 0, kCostMax};
  EvaluateCandidates(w, list, count, cost);
  // With a hint, the zero vector and the hint compete with the neighbours before the descent; the
  // hint is clamped because it may exceed the range.
  if (hint) {
    TryVector(w, 0, 0, cost);
    TryVector(w, std::clamp(hint->x, -range, range), std::clamp(hint->y, -range, range), cost);
  }
  SmallDiamond(w, range, cost);
  if constexpr (fallback) {
    // The window search runs only when the descent ends on a poor match.
    if (w.cost > kFallbackThreshold) SearchWindow(w, range, cost);
  }
  RefineHalfSample16(w, column, row, kind);

  MacroblockMotion& m = curMotion[row * macroblockColumns + column];
  // Clears the split flag and block vectors of the previous pass, which would otherwise survive
  // when no split is searched.
  m = MacroblockMotion{};
  m.mvX = w.mvX;
  m.mvY = w.mvY;
  m.mode = w.mode;
  m.cost = w.cost;
  if (m.cost > kSplitThreshold) SearchSplit<kind>(m, column, row, range);
}

template <CostKind kind, bool fallback>
void MotionEstimator::Estimate(const uint8_t* cur, const uint8_t* ref0, const uint8_t* ref1,
                               const uint8_t* ref2, const uint8_t* ref3, threads::Pool* pool) {
  current = cur;
  reference = ref0;
  refHalf[0] = ref1;
  refHalf[1] = ref2;
  refHalf[2] = ref3;
  if (macroblockCount <= 0 || !curMotion || !prevMotion) return;
  const int32_t columns = macroblockColumns;
  // Must precede the rows: counts left from the last pass would let every wait through at once.
  StartPass();
  if (threads::ConcurrencyOf(pool) <= 1 || macroblockRows < 2) {
    for (int32_t row = 0; row < macroblockRows; ++row) {
      for (int32_t column = 0; column < columns; ++column)
        SearchMacroblock<kind, fallback>(column, row);
      // Published in the serial case too, since WaitForRows relies on these counts.
      rowProgress_[row].Publish(columns);
    }
  } else {
    threads::ParallelFor(pool, macroblockRows, [&](int row) {
      threads::Progress* above = row > 0 ? &rowProgress_[row - 1] : nullptr;
      threads::Progress& own = rowProgress_[row];
      // Column 5 reads column 6 of the row above, so it waits for 7 finished columns. The minimum
      // serves the last column: with 10 columns, column 9 waits for 10, as 11 would never be
      // published.
      for (int32_t column = 0; column < columns; ++column) {
        // The above-right neighbour's record is the last this search reads.
        if (above) above->WaitFor(std::min(column + 2, columns));
        SearchMacroblock<kind, fallback>(column, row);
        // Publish only after the record is complete, because the row below reads it as soon as the
        // count allows.
        own.Publish(column + 1);
      }
    });
  }
  // Copied only after the rows are done, since they read the previous pass's vectors from
  // prevMotion throughout.
  std::copy_n(curMotion.get(), macroblockCount, prevMotion.get());
}

void MotionEstimator::StartPass() {
  for (int32_t row = 0; row < macroblockRows; ++row) rowProgress_[row].Reset();
}

// Returns at once for zero rows or before the counters exist; a number beyond the last row waits
// for the last row.
void MotionEstimator::WaitForRows(int32_t rows) const {
  // Rows finish in order: the last column of a row waits for the row above.
  if (rows > 0 && rowProgress_)
    rowProgress_[std::min(rows, macroblockRows) - 1].WaitFor(macroblockColumns);
}

// The only variant with the window search; the SAD variant below keeps whatever the descent finds.
void MotionEstimator::EstimateMotionSmooth(const uint8_t* cur, const uint8_t* ref0,
                                           const uint8_t* ref1, const uint8_t* ref2,
                                           const uint8_t* ref3, threads::Pool* pool) {
  Estimate<CostKind::Smsad, true>(cur, ref0, ref1, ref2, ref3, pool);
}

void MotionEstimator::EstimateMotionSad(const uint8_t* cur, const uint8_t* ref0,
                                        const uint8_t* ref1, const uint8_t* ref2,
                                        const uint8_t* ref3, threads::Pool* pool) {
  Estimate<CostKind::Sad, false>(cur, ref0, ref1, ref2, ref3, pool);
}

}  // namespace zrv::motion
