// The AVX2 form of Upredict1 / Upredict2: the wavefront of the SSE2 form
// (see there) over strips of 32 rows, one per byte lane of a 256-bit register.
//
// Lane k (0 <= k < 16, the low half) works on row y0 + k at column t - k, as
// in the SSE2 form. The high half lags one step more: lane 16 + k works on
// row y0 + 16 + k at column t - 17 - k. The upper neighbour of lane 16 then is
// lane 15 of step t - 2 rather than t - 1, so the move across the halves
// (a lane permute, slow next to an in-lane shift) works on a register two
// steps old and stays off the serial chain; the in-lane part is one alignr.
//
// The two halves are transposed as the two 16 x 16 tiles they are: the
// unpacks work within 128-bit halves, so one set of 64 transposes both.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frames/kernels.h"

namespace zrv::frames::detail {
namespace {

constexpr int kHalf = 16;
constexpr int kLanes = 32;
constexpr int kSteps = 16;  // steps per block: one 16 x 16 tile per half
// Lane 16 + k lags 17 + k steps behind column 0.
constexpr int kHighLag = kHalf + 1;
constexpr int kMaxLag = kLanes;

inline int Lag(int k) {
  return k < kHalf ? k : k + 1;
}

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Lanes lo .. hi - 1 set.
inline __m128i LaneRange(int lo, int hi) {
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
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
  // the rows above, which exist (x >= -Lag(k) and w >= 2); right of it from
  // the rows below, so only the plane's end needs clipping. Either way they
  // land in lanes outside the plane.
  __m128i LoadRow(int k, int x) const {
    if (k >= rows) return _mm_setzero_si128();
    const uint8_t* p = res + ptrdiff_t(k) * w + x;
    const ptrdiff_t n = resEnd - p;
    if (n >= kHalf) return Load(p);
    alignas(16) uint8_t buf[kHalf] = {};
    if (n > 0) std::memcpy(buf, p, size_t(n));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
  }

  // Writes the lanes of v that fall on columns 0 .. w - 1 of row k, v holding
  // columns x .. x + 15; the bytes around them keep their values.
  void StoreRow(int k, int x, __m128i v) const {
    if (k >= rows) return;
    const int lo = std::max(0, -x), hi = std::min(kHalf, w - x);
    if (lo >= hi) return;
    uint8_t* p = out + ptrdiff_t(k) * w + x;
    if (lo == 0 && hi == kHalf) {
      Store(p, v);
    } else if (p + kHalf <= outEnd) {
      const __m128i keep = LaneRange(lo, hi);
      Store(p, _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, Load(p))));
    } else {
      alignas(16) uint8_t buf[kHalf];
      _mm_store_si128(reinterpret_cast<__m128i*>(buf), v);
      std::memcpy(p + lo, buf + lo, size_t(hi - lo));
    }
  }
};

// Pass of the transpose of the low and the high 16 x 16 tiles of x[0..15]:
// four of them swap byte j of x[i] with byte i of x[j] in both halves. Each
// interleaves register m with m + 8, moving one bit of the row index into
// the byte index.
ZRV_FRAMES_INLINE void Pass(const __m256i* x, __m256i* y) {
  for (int m = 0; m < 8; ++m) {
    y[2 * m] = _mm256_unpacklo_epi8(x[m], x[m + 8]);
    y[2 * m + 1] = _mm256_unpackhi_epi8(x[m], x[m + 8]);
  }
}

inline __m256i Pair(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The residual tile of block t0 / 16 (rows k and 16 + k skewed by their lags)
// and the first transpose pass.
template <bool kFast>
ZRV_FRAMES_INLINE void LoadAndPass(const Strip& s, int t0, __m256i* y) {
  // Row k from column t0 - k starts at base + k * (w - 1); row 16 + k lags one
  // column more.
  const uint8_t* base = s.res + t0;
  const ptrdiff_t down = s.w - 1, high = kHalf * down - 1;
  for (int m = 0; m < 8; ++m) {
    __m256i a, b;
    if (kFast) {
      const uint8_t* r0 = base + m * down;
      const uint8_t* r1 = r0 + 8 * down;
      const __m128i zero = _mm_setzero_si128();
      a = Pair(m < s.rows ? Load(r0) : zero, m + kHalf < s.rows ? Load(r0 + high) : zero);
      b = Pair(m + 8 < s.rows ? Load(r1) : zero, m + 8 + kHalf < s.rows ? Load(r1 + high) : zero);
    } else {
      a = Pair(s.LoadRow(m, t0 - m), s.LoadRow(m + kHalf, t0 - m - kHighLag));
      b = Pair(s.LoadRow(m + 8, t0 - m - 8), s.LoadRow(m + 8 + kHalf, t0 - m - 8 - kHighLag));
    }
    y[2 * m] = _mm256_unpacklo_epi8(a, b);
    y[2 * m + 1] = _mm256_unpackhi_epi8(a, b);
  }
}

// The last transpose pass of the results of block t0 / 16 and their stores.
template <bool kFast>
ZRV_FRAMES_INLINE void PassAndStore(const Strip& s, int t0, const __m256i* x) {
  uint8_t* base = s.out + t0;
  const ptrdiff_t down = s.w - 1, high = kHalf * down - 1;
  for (int m = 0; m < 8; ++m) {
    const __m256i r[2] = {_mm256_unpacklo_epi8(x[m], x[m + 8]),
                          _mm256_unpackhi_epi8(x[m], x[m + 8])};
    for (int i = 0; i < 2; ++i) {
      const int k = 2 * m + i;
      const __m128i lo = _mm256_castsi256_si128(r[i]), hi = _mm256_extracti128_si256(r[i], 1);
      if (kFast) {
        uint8_t* p = base + k * down;
        if (k < s.rows) Store(p, lo);
        if (k + kHalf < s.rows) Store(p + high, hi);
      } else {
        s.StoreRow(k, t0 - k, lo);
        s.StoreRow(k + kHalf, t0 - k - kHighLag, hi);
      }
    }
  }
}

struct Wavefront {
  __m256i left = _mm256_setzero_si256();   // step t - 1
  __m256i older = _mm256_setzero_si256();  // step t - 2
  __m256i upLeft = _mm256_setzero_si256();

  // One step. Byte 15 of `top` is the upper neighbour of lane 0 from the row
  // above the strip; its other bytes are ignored.
  ZRV_FRAMES_INLINE __m256i Step(__m256i residual, __m128i top) {
    // Low half: `top` in byte 15; high half: lane 15 of step t - 2 there.
    const __m256i carry = _mm256_permute2x128_si256(_mm256_castsi128_si256(top), older, 0x20);
    const __m256i up = _mm256_alignr_epi8(left, carry, 15);
    // The gradient estimate wraps modulo 256. L - TL does not wait for T; the
    // empty asm keeps the compiler from making it (L + T) - TL, which would.
    __m256i slope = _mm256_sub_epi8(left, upLeft);
    asm("" : "+x"(slope));
    const __m256i gradient = _mm256_add_epi8(slope, up);
    const __m256i lo = _mm256_min_epu8(left, up), hi = _mm256_max_epu8(left, up);
    const __m256i median = _mm256_max_epu8(lo, _mm256_min_epu8(hi, gradient));
    upLeft = up;
    older = left;
    left = _mm256_add_epi8(median, residual);
    return left;
  }
};

// Column 0 of the strip's rows, which the median does not predict.
struct Column0 {
  __m256i values, lags;
};

// Block b of a strip; kFast when it is interior. Inlined into the strip's
// loop so that the state stays in registers from one block to the next.
template <bool kFast>
ZRV_FRAMES_INLINE Wavefront Block(const Strip& s, Wavefront f, const Column0& c0, int b) {
  const int t0 = kSteps * b;
  __m256i v[kSteps], u[kSteps];
  LoadAndPass<kFast>(s, t0, u);
  Pass(u, v);
  Pass(v, u);
  Pass(u, v);
  const uint8_t* above = s.out - s.w;
  alignas(16) uint8_t padded[2 * kSteps] = {};
  const uint8_t* tops = above + t0 - (kHalf - 1);
  if (!kFast && !(t0 >= kSteps && t0 + kSteps <= s.w)) {
    for (int j = 0; j < kSteps; ++j) padded[kHalf + j] = t0 + j < s.w ? above[t0 + j] : 0;
    tops = padded + 1;
  }
#pragma GCC unroll 16
  for (int j = 0; j < kSteps; ++j) {
    __m256i p = f.Step(v[j], Load(tops + j));
    if (!kFast && t0 + j <= kMaxLag) {
      p = _mm256_blendv_epi8(p, c0.values,
                             _mm256_cmpeq_epi8(c0.lags, _mm256_set1_epi8(char(t0 + j))));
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
  alignas(32) uint8_t column0[kLanes] = {};
  uint8_t up = s.out[-s.w];
  for (int k = 0; k < s.rows; ++k) {
    const uint8_t r = s.res[ptrdiff_t(k) * s.w];
    up = kCopyEdges ? r : uint8_t(r + up);
    column0[k] = up;
  }
  const Column0 c0 = {_mm256_load_si256(reinterpret_cast<const __m256i*>(column0)),
                      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18,
                                       19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32)};
  // The last lane reaches column w - 1 at step w - 1 + Lag(rows - 1).
  const int blocks = (s.w + Lag(s.rows - 1) + kSteps - 1) / kSteps;
  Wavefront f;
  for (int b = 0; b < blocks; ++b) {
    if (s.Interior(b))
      f = Block<true>(s, f, c0, b);
    else
      f = Block<false>(s, f, c0, b);
  }
}

void Upredict1Simd(const uint8_t* residual, uint8_t* plane, int width, int height) {
  UnpredictInStrips(residual, plane, width, height, true, kLanes, RunStrip<true>);
}

void Upredict2Simd(const uint8_t* residual, uint8_t* plane, int width, int height) {
  UnpredictInStrips(residual, plane, width, height, false, kLanes, RunStrip<false>);
}

}  // namespace

void InstallAvx2UnpredictKernels(Kernels& k) {
  k.upredict1 = Upredict1Simd;
  k.upredict2 = Upredict2Simd;
}

}  // namespace zrv::frames::detail
