// The SIMD form of Upredict1 / Upredict2, written once over the vector types
// of simd/simd.h: a wavefront over strips of 16 rows per 128-bit lane.
//
// Within a row every sample needs its left neighbour, so a row is serial; the
// rows of a strip are not, once they are skewed. Byte k of lane 0 works on row
// y0 + k and, at step t, on column t - k. Its left neighbour is then byte k of
// step t - 1, its upper neighbour byte k - 1 of step t - 1 and its upper-left
// one byte k - 1 of step t - 2; byte 0 takes those two from the row above the
// strip, which is finished. One step is a byte shift and a handful of byte
// operations for 16 samples a lane.
//
// Each further lane h lags one step more: byte k of lane h works on row
// y0 + 16h + k at column t - 17h - k. The upper neighbour of its byte 0 then
// is byte 15 of lane h - 1 of step t - 2 rather than t - 1, so the move across
// lanes (slow next to an in-lane shift) works on a register two steps old and
// stays off the serial chain.
//
// The skewed residual comes from loading row k of a 16 x 16 tile k bytes
// further left and transposing the tile (each lane its own tile); the skewed
// results go back the same way. Bytes outside the plane (a column left of 0
// or past the row's end, rows past the strip) compute garbage that never
// reaches one inside it: data only moves from byte k - 1 to byte k, from lane
// h - 1 to lane h and from one column to the next.
//
// Include only from the instruction-set files (see simd/simd.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frames/kernels.h"
#include "simd/simd.h"

namespace zrv::frames::detail {
namespace {

using namespace zrv::simd;

constexpr int kTile = 16;  // rows per lane, steps per block: one 16 x 16 tile
constexpr int kSteps = kTile;

template <class T>
struct Geometry {
  static constexpr int kRows = kTile * simd::kLanes<T>;
  // Byte k of lane h lags 17h + k steps behind column 0.
  static constexpr int Lag(int row) { return row + row / kTile; }
  static constexpr int kMaxLag = Lag(kRows - 1);
};

// Lanes lo .. hi - 1 set.
inline V128 LaneRange(int lo, int hi) {
  const V128 lane = Iota8<V128>();
  return AndNot(CmpGt8(Set8<V128>(int8_t(lo)), lane), CmpGt8(Set8<V128>(int8_t(hi)), lane));
}

template <class T>
struct Strip : StripRows {
  // Block i covers steps 16i .. 16i + 15. In an interior block every load and
  // store lies inside its row and column 0 is behind every lane; rows past a
  // short strip are still skipped.
  bool Interior(int i) const {
    const int t0 = kSteps * i;
    return t0 > Geometry<T>::kMaxLag && t0 + kSteps <= w;
  }

  // 16 residual bytes of row k from column x. Left of the row they come from
  // the rows above, which exist (x >= -Lag(k) and w >= 2); right of it from
  // the rows below, so only the plane's end needs clipping. Either way they
  // land in bytes outside the plane.
  V128 LoadRow(int k, int x) const {
    if (k >= rows) return Zero<V128>();
    const uint8_t* p = res + ptrdiff_t(k) * w + x;
    const ptrdiff_t n = resEnd - p;
    if (n >= kTile) return Load<V128>(p, 0);
    alignas(16) uint8_t buf[kTile] = {};
    if (n > 0) std::memcpy(buf, p, size_t(n));
    return Load<V128>(buf, 0);
  }

  // Writes the bytes of v that fall on columns 0 .. w - 1 of row k, v holding
  // columns x .. x + 15; the bytes around them keep their values.
  void StoreRow(int k, int x, V128 v) const {
    if (k >= rows) return;
    const int lo = std::max(0, -x), hi = std::min(kTile, w - x);
    if (lo >= hi) return;
    uint8_t* p = out + ptrdiff_t(k) * w + x;
    if (lo == 0 && hi == kTile) {
      Store(p, 0, v);
    } else if (p + kTile <= outEnd) {
      const V128 keep = LaneRange(lo, hi);
      Store(p, 0, Or(And(keep, v), AndNot(keep, Load<V128>(p, 0))));
    } else {
      alignas(16) uint8_t buf[kTile];
      Store(buf, 0, v);
      std::memcpy(p + lo, buf + lo, size_t(hi - lo));
    }
  }
};

// Pass of the transpose of the 16 x 16 tiles of x[0..15], one per lane: four
// of them swap byte j of x[i] with byte i of x[j]. Each interleaves register
// m with m + 8, moving one bit of the row index into the byte index.
template <class T>
ZRV_FRAMES_INLINE void Pass(const T* x, T* y) {
  for (int m = 0; m < 8; ++m) {
    y[2 * m] = UnpackLo8(x[m], x[m + 8]);
    y[2 * m + 1] = UnpackHi8(x[m], x[m + 8]);
  }
}

// The residual tiles of block t0 / 16 (row 16h + k of lane h from column
// t0 - 17h - k) and the first transpose pass.
template <class T, bool kFast>
ZRV_FRAMES_INLINE void LoadAndPass(const Strip<T>& s, int t0, T* y) {
  // Row k from column t0 - k starts at base + k * (w - 1); each lane lags one
  // column more.
  const uint8_t* base = s.res + t0;
  const ptrdiff_t down = s.w - 1, lane = kTile * down - 1;
  for (int m = 0; m < 8; ++m) {
    auto tileRow = [&](int k) {
      const uint8_t* r = base + k * down;
      return Build<T>([&](int h) {
        const int row = kTile * h + k;
        if (!kFast) return s.LoadRow(row, t0 - Geometry<T>::Lag(row));
        return row < s.rows ? Load<V128>(r + h * lane, 0) : Zero<V128>();
      });
    };
    const T a = tileRow(m), b = tileRow(m + 8);
    y[2 * m] = UnpackLo8(a, b);
    y[2 * m + 1] = UnpackHi8(a, b);
  }
}

// The last transpose pass of the results of block t0 / 16 and their stores.
template <class T, bool kFast>
ZRV_FRAMES_INLINE void PassAndStore(const Strip<T>& s, int t0, const T* x) {
  uint8_t* base = s.out + t0;
  const ptrdiff_t down = s.w - 1, lane = kTile * down - 1;
  for (int m = 0; m < 8; ++m) {
    const T r[2] = {UnpackLo8(x[m], x[m + 8]), UnpackHi8(x[m], x[m + 8])};
    for (int i = 0; i < 2; ++i) {
      const int k = 2 * m + i;
      ForEachLane(r[i], [&](int h, V128 v) {
        const int row = kTile * h + k;
        if (kFast) {
          if (row < s.rows) Store(base + k * down + h * lane, 0, v);
        } else {
          s.StoreRow(row, t0 - Geometry<T>::Lag(row), v);
        }
      });
    }
  }
}

// The running state of a strip: the samples of the last two steps and the
// upper neighbours used in the last (the upper-left ones of the next step).
template <class T>
struct Wavefront {
  T left = Zero<T>();   // step t - 1
  T older = Zero<T>();  // step t - 2
  T upLeft = Zero<T>();
  T up = Zero<T>();  // of the next step, kept by StepAhead only

  ZRV_FRAMES_INLINE T Median() const {
    // The gradient estimate wraps modulo 256. L - TL does not wait for T; the
    // opaque value keeps the compiler from making it (L + T) - TL, which would.
    T slope = Sub8(left, upLeft);
    Opaque(slope);
    const T gradient = Add8(slope, up);
    const T lo = MinU8(left, up), hi = MaxU8(left, up);
    return MaxU8(lo, MinU8(hi, gradient));
  }

  // The upper neighbours of the next step: those of byte 0 of lane 0 from the
  // row above at `top`.
  ZRV_FRAMES_INLINE void ShiftUp(const uint8_t* top) { up = ShiftInByte(left, Carry(top, older)); }

  // One step.
  ZRV_FRAMES_INLINE T Step(T residual, const uint8_t* top) {
    ShiftUp(top);
    const T median = Median();
    upLeft = up;
    older = left;
    left = Add8(median, residual);
    return left;
  }

  // The same step with `up` ready (ShiftUp or a previous StepAhead) and
  // `nextTop` the upper neighbour of lane 0 at the next step. The next up is
  // the median and the residual shifted and added, which puts one operation
  // on the serial chain after the median instead of the add that makes the
  // samples and the shift that takes them in.
  ZRV_FRAMES_INLINE T StepAhead(T residual, const uint8_t* nextTop) {
    const T median = Median();
    const T shifted = ShiftInByte(residual, Carry(nextTop, left));
    upLeft = up;
    older = left;
    left = Add8(median, residual);
    up = Add8(ByteShiftL<1>(median), shifted);
    return left;
  }
};

// Column 0 of the strip's rows, which the median does not predict, and the
// step at which each byte reaches it.
template <class T>
struct Column0 {
  T values, lags;
};

// Block b of a strip; kFast when it is interior, which needs f.up ready.
// Inlined into the strip's loop so that the state stays in registers from one
// block to the next.
template <class T, bool kFast>
ZRV_FRAMES_INLINE Wavefront<T> Block(const Strip<T>& s, Wavefront<T> f, const Column0<T>& c0,
                                     int b) {
  const int t0 = kSteps * b;
  T v[kSteps], u[kSteps];
  LoadAndPass<T, kFast>(s, t0, u);
  Pass(u, v);
  Pass(v, u);
  Pass(u, v);
  const uint8_t* above = s.out - s.w;
  if (kFast) {
#pragma GCC unroll 16
    for (int j = 0; j < kSteps; ++j) {
      // Past the row's end the top only reaches bytes outside the plane.
      v[j] = f.StepAhead(v[j], above + std::min(t0 + j + 1, s.w - 1));
    }
  } else {
    // The tops, with the 15 bytes before each readable.
    alignas(16) uint8_t padded[2 * kSteps] = {};
    const uint8_t* tops = above + t0;
    if (!(t0 >= kSteps && t0 + kSteps <= s.w)) {
      for (int j = 0; j < kSteps; ++j) padded[kTile + j] = t0 + j < s.w ? above[t0 + j] : 0;
      tops = padded + kTile;
    }
#pragma GCC unroll 16
    for (int j = 0; j < kSteps; ++j) {
      T p = f.Step(v[j], tops + j);
      if (t0 + j <= Geometry<T>::kMaxLag) {
        p = Select(CmpEq8(c0.lags, Set8<T>(int8_t(t0 + j))), p, c0.values);
        f.left = p;
      }
      v[j] = p;
    }
  }
  Pass(v, u);
  Pass(u, v);
  Pass(v, u);
  PassAndStore<T, kFast>(s, t0, u);
  return f;
}

template <class T, bool kCopyEdges>
void RunStrip(const StripRows& rows) {
  using G = Geometry<T>;
  const Strip<T> s{rows};
  alignas(32) uint8_t column0[G::kRows] = {};
  uint8_t up = s.out[-s.w];
  for (int k = 0; k < s.rows; ++k) {
    const uint8_t r = s.res[ptrdiff_t(k) * s.w];
    up = kCopyEdges ? r : uint8_t(r + up);
    column0[k] = up;
  }
  const Column0<T> c0 = {Load<T>(column0, kTile), Build<T>([](int h) {
                           return Add8(Iota8<V128>(), Set8<V128>(int8_t(G::Lag(kTile * h))));
                         })};
  // The last byte reaches column w - 1 at step w - 1 + Lag(rows - 1).
  const int blocks = (s.w + G::Lag(s.rows - 1) + kSteps - 1) / kSteps;
  Wavefront<T> f;
  bool upReady = false;
  for (int b = 0; b < blocks; ++b) {
    if (s.Interior(b)) {
      if (!upReady) f.ShiftUp(s.out + kSteps * b - s.w);
      f = Block<T, true>(s, f, c0, b);
      upReady = true;
    } else {
      f = Block<T, false>(s, f, c0, b);
      upReady = false;
    }
  }
}

template <class T>
void Upredict1Simd(const uint8_t* residual, uint8_t* plane, int width, int height) {
  UnpredictInStrips(residual, plane, width, height, true, Geometry<T>::kRows, RunStrip<T, true>);
}

template <class T>
void Upredict2Simd(const uint8_t* residual, uint8_t* plane, int width, int height) {
  UnpredictInStrips(residual, plane, width, height, false, Geometry<T>::kRows, RunStrip<T, false>);
}

template <class T>
void InstallUnpredictKernels(Kernels& k) {
  k.upredict1 = Upredict1Simd<T>;
  k.upredict2 = Upredict2Simd<T>;
}

}  // namespace
}  // namespace zrv::frames::detail
