/*
 * Searches one macroblock by measuring every whole-sample vector of a window clipped to the plane,
 * then the eight half-sample positions around the winner. The entry function rejects a block
 * outside the plane and turns the cost kind into a template argument; the search keeps no state
 * between calls.
 */
#include <algorithm>
#include <cstdlib>

#include "motion/motion.h"

namespace zrv::motion {
namespace {

// Cost of the contiguous current block against a plane block, exact when it
// does not exceed `limit`, otherwise some value above it.
template <CostKind kind>
inline int32_t CostUpTo(const CostKernels& k, const uint8_t* block, const uint8_t* ref,
                        ptrdiff_t stride, int32_t limit) {
  const int32_t sad = k.sad16(block, kMacroblockSize, ref, stride);
  if constexpr (kind == CostKind::Sad) {
    (void)limit;
    return sad;
  } else {
    // An equal SAD must still be completed, because a total equal to the best can win with a
    // shorter vector. With a limit of 500, a SAD of 500 goes on and 501 stops.
    if (sad > limit) return sad;
    return sad + 2 * k.roughness16(block, kMacroblockSize, ref, stride);
  }
}

template <CostKind kind>
SearchResult Search(const CostKernels& k, const uint8_t* const ref[4], const uint8_t* block,
                    int32_t x0, int32_t y0, int32_t range, int32_t stride, int32_t paddedHeight,
                    int32_t firstX, int32_t firstY) {
  const uint8_t* origin = ref[0] + static_cast<ptrdiff_t>(y0) * stride + x0;
  auto at = [&](int32_t plane, int32_t vx, int32_t vy) {
    return ref[plane] + static_cast<ptrdiff_t>(y0 + vy) * stride + x0 + vx;
  };
  int32_t bestX = 0, bestY = 0, bestLength = 0;
  // The zero vector is measured even when firstX or firstY keeps it out of the window, and its
  // length of 0 means no tie can displace it.
  int32_t best = CostUpTo<kind>(k, block, origin, stride, kCostMax);

  const int32_t xBegin = std::max(-range, firstX - x0);
  // The end is exclusive. With stride 816 and x0 = 790 it is 11, so the last vx is 10 and the
  // block covers columns 800 to 815.
  const int32_t xEnd = std::min(range, stride - x0 - 15);
  const int32_t yBegin = std::max(-range, firstY - y0);
  const int32_t yEnd = std::min(range, paddedHeight - y0 - 15);
  for (int32_t vy = yBegin; vy < yEnd; ++vy) {
    const uint8_t* row = at(0, 0, vy);
    for (int32_t vx = xBegin; vx < xEnd; ++vx) {
      const int32_t c = CostUpTo<kind>(k, block, row + vx, stride, best);
      const int32_t length = std::abs(vx) + std::abs(vy);
      // Ties go to the smaller |vx| + |vy|, and at equal length to the vector scanned first: (2,
      // 1) replaces (-4, -1) at the same cost, but a later (0, 3) does not replace (2, 1).
      if ((c == best && length < bestLength) || c < best) {
        bestX = vx;
        bestY = vy;
        best = c;
        bestLength = length;
      }
    }
  }

  SearchResult result{bestX, bestY, 0, best};
  auto tryPlane = [&](int32_t plane, int32_t vx, int32_t vy) {
    // Only a window starting at the plane edge can put the step one sample
    // before the plane; such positions are left out.
    if (x0 + vx < 0 || y0 + vy < 0) return;
    // Here a tie loses, so the limit is one below the best and an equal SAD already ends the
    // measurement.
    const int32_t c = CostUpTo<kind>(k, block, at(plane, vx, vy), stride, result.cost - 1);
    if (c < result.cost) result = SearchResult{vx, vy, plane, c};
  };
  // The centre is copied so that all eight steps stay around the whole-sample winner after
  // `result` changes.
  const int32_t x = bestX, y = bestY;
  tryPlane(3, x - 1, y - 1);
  tryPlane(2, x, y - 1);
  tryPlane(3, x, y - 1);
  tryPlane(1, x - 1, y);
  tryPlane(1, x, y);
  tryPlane(3, x - 1, y);
  tryPlane(2, x, y);
  tryPlane(3, x, y);
  return result;
}

}  // namespace

SearchResult SearchMacroblockExhaustive(const uint8_t* const ref[4], const uint8_t* currentBlock,
                                        int32_t x0, int32_t y0, int32_t range, int32_t stride,
                                        int32_t paddedHeight, CostKind kind, int32_t firstX,
                                        int32_t firstY) {
  if (x0 < 0 || y0 < 0 || x0 > stride - kMacroblockSize || y0 > paddedHeight - kMacroblockSize) {
    return SearchResult{0, 0, 0, kCostMax};
  }
  const CostKernels& k = ActiveKernels();
  return kind == CostKind::Sad ? Search<CostKind::Sad>(k, ref, currentBlock, x0, y0, range, stride,
                                                       paddedHeight, firstX, firstY)
                               : Search<CostKind::Smsad>(k, ref, currentBlock, x0, y0, range,
                                                         stride, paddedHeight, firstX, firstY);
}

}  // namespace zrv::motion
