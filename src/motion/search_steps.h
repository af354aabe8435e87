// The steps of the predictive search, written against a cost callable so the
// same code runs on planes and, in tests, on synthetic cost landscapes.
//
// A cost callable is int32_t(int32_t x, int32_t y, int32_t bound): the exact
// cost of vector (x, y) when it is below `bound`, otherwise any value not
// below `bound`. Every step replaces the best only on a strictly lower cost,
// so a cost that cannot win need not be finished.
#pragma once

#include <cstdint>

#include "motion/motion.h"

namespace zrv::motion {

using Working = MotionEstimator::Working;

template <class Cost>
inline bool TryVector(Working& w, int32_t x, int32_t y, Cost& cost) {
  const int32_t c = cost(x, y, w.cost);
  if (c >= w.cost) return false;
  w.mvX = x;
  w.mvY = y;
  w.cost = c;
  return true;
}

template <class Cost>
inline void EvaluateCandidates(Working& w, const MotionVector* list, int32_t count, Cost&& cost) {
  for (int32_t i = 0; i < count; ++i) TryVector(w, list[i].x, list[i].y, cost);
}

// At most three passes of the small diamond around the running best. A pass
// never needs to revisit the centre of the pass before it: that position
// lost to the current centre already. The entry position is exempt when its
// cost is the INT32_MAX placeholder rather than a measured one.
template <class Cost>
inline void SmallDiamond(Working& w, int32_t range, Cost&& cost) {
  bool skipPrevious = false;
  int32_t prevX = 0, prevY = 0;
  bool measured = w.cost != kCostMax;
  for (int pass = 0; pass < 3; ++pass) {
    const int32_t x = w.mvX, y = w.mvY;
    auto visit = [&](int32_t nx, int32_t ny) {
      if (skipPrevious && nx == prevX && ny == prevY) return false;
      return TryVector(w, nx, ny, cost);
    };
    bool moved = false;
    if (x < range) moved |= visit(x + 1, y);
    if (x > -range) moved |= visit(x - 1, y);
    if (y < range) moved |= visit(x, y + 1);
    if (y > -range) moved |= visit(x, y - 1);
    if (!moved) return;
    skipPrevious = measured;
    measured = true;
    prevX = x;
    prevY = y;
  }
}

// Every vector of the window -range .. range - 1, rows outer, both ascending.
template <class Cost>
inline void SearchWindow(Working& w, int32_t range, Cost&& cost) {
  for (int32_t y = -range; y < range; ++y) {
    for (int32_t x = -range; x < range; ++x) TryVector(w, x, y, cost);
  }
}

// Half-sample refinement around the whole-sample best. halfCost is
// int32_t(int32_t plane, int32_t x, int32_t y, int32_t bound) with plane 1
// (right), 2 (down) or 3 (both) displaced by the whole-sample (x, y).
template <class HalfCost>
inline void RefineHalfSample(Working& w, int32_t range, HalfCost&& halfCost) {
  const int32_t x = w.mvX, y = w.mvY;
  w.mode = 0;
  auto tryPlane = [&](int32_t plane, int32_t vx, int32_t vy) {
    const int32_t c = halfCost(plane, vx, vy, w.cost);
    if (c < w.cost) w = Working{vx, vy, plane, c};
  };
  tryPlane(1, x, y);
  tryPlane(2, x, y);
  tryPlane(3, x, y);
  if (x > -range) {
    tryPlane(1, x - 1, y);
    tryPlane(3, x - 1, y);
  }
  if (y > -range) {
    tryPlane(2, x, y - 1);
    tryPlane(3, x, y - 1);
  }
  if (x > -range && y > -range) tryPlane(3, x - 1, y - 1);
}

}  // namespace zrv::motion
