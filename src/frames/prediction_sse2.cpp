// The SSE2 form of Upredict1 / Upredict2: a wavefront over strips of 16 rows.
//
// Within a row every sample needs its left neighbour, so a row is serial; the
// rows of a strip are not, once they are skewed. Byte lane k of the state
// works on row y0 + k and, at step t, on column t - k. Its left neighbour is
// then lane k of step t - 1, its upper neighbour lane k - 1 of step t - 1 and
// its upper-left one lane k - 1 of step t - 2; lane 0 takes those two from the
// row above the strip, which is finished. One step is a byte shift and a
// handful of byte operations for 16 samples.
//
// The skewed residual comes from loading row k of a 16 x 16 tile k bytes
// further left and transposing the tile; the skewed results go back the same
// way. Lanes outside the plane (t - k < 0, t - k >= width, rows past the
// strip) compute garbage that never reaches a lane inside it: data only moves
// from lane k - 1 to lane k and from one column to the next.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frames/kernels.h"

namespace zrv::frames::detail {
namespace {

constexpr int kLanes = 16;
constexpr int kSteps = 16;  // steps per block: one 16 x 16 tile
constexpr int kMaxLag = kLanes - 1;

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i LaneIndex() {
  return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Lanes lo .. hi - 1 set.
inline __m128i LaneRange(int lo, int hi) {
  const __m128i lane = LaneIndex();
  return _mm_andnot_si128(_mm_cmpgt_epi8(_mm_set1_epi8(char(lo)), lane),
                          _mm_cmpgt_epi8(_mm_set1_epi8(char(hi)), lane));
}

struct Strip : StripRows {
  // Block i covers steps 16i .. 16i + 15. In an interior block every load and
  // store lies inside its row and column 0 is behind every lane; rows past a
  // short strip are still skipped.
  bool Interior(int i) const {
    const int t0 = kSteps * i;
    return t0 > kMaxLag && t0 + kSteps <= w;
  }

  // 16 residual bytes of row k from column x. Left of the row they come from
  // the rows above, which exist (x >= -k); right of it from the rows below, so
  // only the plane's end needs clipping. Either way they land in lanes outside
  // the plane.
  __m128i LoadRow(int k, int x) const {
    if (k >= rows) return _mm_setzero_si128();
    const uint8_t* p = res + ptrdiff_t(k) * w + x;
    const ptrdiff_t n = resEnd - p;
    if (n >= kLanes) return Load(p);
    alignas(16) uint8_t buf[kLanes] = {};
    if (n > 0) std::memcpy(buf, p, size_t(n));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
  }

  // Writes the lanes of v that fall on columns 0 .. w - 1 of row k, v holding
  // columns x .. x + 15; the bytes around them keep their values.
  void StoreRow(int k, int x, __m128i v) const {
    if (k >= rows) return;
    const int lo = std::max(0, -x), hi = std::min(kLanes, w - x);
    if (lo >= hi) return;
    uint8_t* p = out + ptrdiff_t(k) * w + x;
    if (lo == 0 && hi == kLanes) {
      Store(p, v);
    } else if (p + kLanes <= outEnd) {
      const __m128i keep = LaneRange(lo, hi);
      Store(p, _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, Load(p))));
    } else {
      alignas(16) uint8_t buf[kLanes];
      _mm_store_si128(reinterpret_cast<__m128i*>(buf), v);
      std::memcpy(p + lo, buf + lo, size_t(hi - lo));
    }
  }
};

// Pass of the transpose of the 16 x 16 tile x[0..15]: four of them swap byte
// j of x[i] with byte i of x[j]. Each interleaves register m with m + 8,
// moving one bit of the row index into the byte index.
ZRV_FRAMES_INLINE void Pass(const __m128i* x, __m128i* y) {
  for (int m = 0; m < 8; ++m) {
    y[2 * m] = _mm_unpacklo_epi8(x[m], x[m + 8]);
    y[2 * m + 1] = _mm_unpackhi_epi8(x[m], x[m + 8]);
  }
}

// The residual tile of block t0 / 16 (row k from column t0 - k) and the first
// transpose pass.
template <bool kFast>
ZRV_FRAMES_INLINE void LoadAndPass(const Strip& s, int t0, __m128i* y) {
  // Row k from column t0 - k starts at base + k * (w - 1).
  const uint8_t* base = s.res + t0;
  const ptrdiff_t down = s.w - 1;
  for (int m = 0; m < 8; ++m) {
    __m128i a, b;
    if (kFast) {
      const uint8_t* r0 = base + m * down;
      a = m < s.rows ? Load(r0) : _mm_setzero_si128();
      b = m + 8 < s.rows ? Load(r0 + 8 * down) : _mm_setzero_si128();
    } else {
      a = s.LoadRow(m, t0 - m);
      b = s.LoadRow(m + 8, t0 - m - 8);
    }
    y[2 * m] = _mm_unpacklo_epi8(a, b);
    y[2 * m + 1] = _mm_unpackhi_epi8(a, b);
  }
}

// The last transpose pass of the results of block t0 / 16 and their stores.
template <bool kFast>
ZRV_FRAMES_INLINE void PassAndStore(const Strip& s, int t0, const __m128i* x) {
  uint8_t* base = s.out + t0;
  const ptrdiff_t down = s.w - 1;
  for (int m = 0; m < 8; ++m) {
    const __m128i r[2] = {_mm_unpacklo_epi8(x[m], x[m + 8]), _mm_unpackhi_epi8(x[m], x[m + 8])};
    for (int i = 0; i < 2; ++i) {
      const int k = 2 * m + i;
      if (kFast) {
        if (k < s.rows) Store(base + k * down, r[i]);
      } else {
        s.StoreRow(k, t0 - k, r[i]);
      }
    }
  }
}

// The running state of a strip: the samples of the last step and the upper
// neighbours used in it (the upper-left ones of the next step).
struct Wavefront {
  __m128i left = _mm_setzero_si128();
  __m128i upLeft = _mm_setzero_si128();
  __m128i up = _mm_setzero_si128();  // of the next step, kept by StepAhead only

  ZRV_FRAMES_INLINE __m128i Median() const {
    // The gradient estimate wraps modulo 256. L - TL does not wait for T; the
    // empty asm keeps the compiler from making it (L + T) - TL, which would.
    __m128i slope = _mm_sub_epi8(left, upLeft);
    asm("" : "+x"(slope));
    const __m128i gradient = _mm_add_epi8(slope, up);
    const __m128i lo = _mm_min_epu8(left, up), hi = _mm_max_epu8(left, up);
    return _mm_max_epu8(lo, _mm_min_epu8(hi, gradient));
  }

  // Lanes 1..15 of the next up are the new samples of lanes 0..14, lane 0 the
  // upper neighbour `top` of lane 0 from the row above.
  ZRV_FRAMES_INLINE void ShiftUp(int top) {
    up = _mm_or_si128(_mm_slli_si128(left, 1), _mm_cvtsi32_si128(top));
  }

  // One step; `top` is the upper neighbour of lane 0 from the row above.
  ZRV_FRAMES_INLINE __m128i Step(__m128i residual, int top) {
    ShiftUp(top);
    const __m128i median = Median();
    upLeft = up;
    left = _mm_add_epi8(median, residual);
    return left;
  }

  // The same step with `up` ready (ShiftUp or a previous StepAhead) and
  // `nextTop` the upper neighbour of lane 0 at the next step. The next up is
  // the median and the residual shifted and added, which puts one operation
  // on the serial chain after the median instead of an add, a shift and an or.
  ZRV_FRAMES_INLINE __m128i StepAhead(__m128i residual, int nextTop) {
    const __m128i median = Median();
    const __m128i shifted = _mm_or_si128(_mm_slli_si128(residual, 1), _mm_cvtsi32_si128(nextTop));
    upLeft = up;
    left = _mm_add_epi8(median, residual);
    up = _mm_add_epi8(_mm_slli_si128(median, 1), shifted);
    return left;
  }
};

// Block b of a strip; kFast when it is interior, which needs f.up ready.
// Inlined into the strip's loop so that the state stays in registers from one
// block to the next. Column 0 (lane t at step t), which the median does not
// predict, takes `column0`.
template <bool kFast>
ZRV_FRAMES_INLINE Wavefront Block(const Strip& s, Wavefront f, __m128i column0, int b) {
  const int t0 = kSteps * b;
  __m128i v[kSteps], u[kSteps];
  LoadAndPass<kFast>(s, t0, u);
  Pass(u, v);
  Pass(v, u);
  Pass(u, v);
  const uint8_t* above = s.out - s.w;
#pragma GCC unroll 16
  for (int j = 0; j < kSteps; ++j) {
    const int t = t0 + j;
    if (kFast) {
      // Past the row's end the top only reaches lanes outside the plane.
      v[j] = f.StepAhead(v[j], above[std::min(t + 1, s.w - 1)]);
      continue;
    }
    __m128i p = f.Step(v[j], t < s.w ? above[t] : 0);
    if (t <= kMaxLag) {
      const __m128i lane = _mm_cmpeq_epi8(LaneIndex(), _mm_set1_epi8(char(t)));
      p = _mm_or_si128(_mm_andnot_si128(lane, p), _mm_and_si128(lane, column0));
      f.left = p;
    }
    v[j] = p;
  }
  Pass(v, u);
  Pass(u, v);
  Pass(v, u);
  PassAndStore<kFast>(s, t0, u);
  return f;
}

template <bool kCopyEdges>
void RunStrip(const StripRows& rows) {
  const Strip s{rows};
  alignas(16) uint8_t column0[kLanes] = {};
  uint8_t up = s.out[-s.w];
  for (int k = 0; k < s.rows; ++k) {
    const uint8_t r = s.res[ptrdiff_t(k) * s.w];
    up = kCopyEdges ? r : uint8_t(r + up);
    column0[k] = up;
  }
  const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(column0));
  // Lane rows - 1 reaches column w - 1 at step w + rows - 2.
  const int blocks = (s.w + s.rows - 1 + kSteps - 1) / kSteps;
  Wavefront f;
  bool upReady = false;
  for (int b = 0; b < blocks; ++b) {
    if (s.Interior(b)) {
      if (!upReady) f.ShiftUp(s.out[kSteps * b - s.w]);
      f = Block<true>(s, f, c0, b);
      upReady = true;
    } else {
      f = Block<false>(s, f, c0, b);
      upReady = false;
    }
  }
}

void Upredict1Simd(const uint8_t* residual, uint8_t* plane, int width, int height) {
  UnpredictInStrips(residual, plane, width, height, true, kLanes, RunStrip<true>);
}

void Upredict2Simd(const uint8_t* residual, uint8_t* plane, int width, int height) {
  UnpredictInStrips(residual, plane, width, height, false, kLanes, RunStrip<false>);
}

}  // namespace

void InstallSse2UnpredictKernels(Kernels& k) {
  k.upredict1 = Upredict1Simd;
  k.upredict2 = Upredict2Simd;
}

}  // namespace zrv::frames::detail
