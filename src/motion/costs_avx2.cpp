#include <immintrin.h>

#include "motion/kernels.h"

namespace zrv::motion {
namespace {

inline __m256i AbsDiff(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// Row `lo` in the low lane, row `hi` in the high lane.
inline __m256i Load16x2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Four 8-byte rows, in lane order.
inline __m256i Load8x4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
  const __m128i lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

inline int32_t Total(__m256i sums) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s)));
}

// Each lane holds one row pair: even rows in `even`, odd rows in `odd`. The
// blend keeps the even row's steps 0..8 (low half, from the right shift) and
// the odd row's steps 7..15 (high half, from the left shift); for 8-wide
// blocks, where a lane holds two row pairs, the dword blend selects the same
// halves of each 8-byte row.
template <int blend>
inline __m256i RowPairsRoughness(__m256i even, __m256i odd) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vertical = _mm256_sad_epu8(AbsDiff(even, odd), zero);
  const __m256i a = _mm256_blend_epi32(even, odd, blend);
  const __m256i b =
      _mm256_blend_epi32(_mm256_srli_si256(even, 1), _mm256_slli_si256(odd, 1), blend);
  return _mm256_add_epi32(vertical, _mm256_sad_epu8(AbsDiff(a, b), zero));
}

template <bool withSad>
int32_t Rough16(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  __m256i rough = _mm256_setzero_si256();
  __m256i sad = _mm256_setzero_si256();
  for (int y = 0; y < 16; y += 4) {
    const __m256i ce = Load16x2(cur, cur + 2 * curStride);
    const __m256i co = Load16x2(cur + curStride, cur + 3 * curStride);
    const __m256i re = Load16x2(ref, ref + 2 * refStride);
    const __m256i ro = Load16x2(ref + refStride, ref + 3 * refStride);
    rough = _mm256_add_epi32(rough, RowPairsRoughness<0xCC>(AbsDiff(ce, re), AbsDiff(co, ro)));
    if (withSad) {
      sad =
          _mm256_add_epi32(sad, _mm256_add_epi32(_mm256_sad_epu8(ce, re), _mm256_sad_epu8(co, ro)));
    }
    cur += 4 * curStride;
    ref += 4 * refStride;
  }
  if (withSad) rough = _mm256_add_epi32(sad, _mm256_add_epi32(rough, rough));
  return Total(rough);
}

template <bool withSad>
int32_t Rough8(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  const ptrdiff_t cs = curStride, rs = refStride;
  const __m256i ce = Load8x4(cur, cur + 2 * cs, cur + 4 * cs, cur + 6 * cs);
  const __m256i co = Load8x4(cur + cs, cur + 3 * cs, cur + 5 * cs, cur + 7 * cs);
  const __m256i re = Load8x4(ref, ref + 2 * rs, ref + 4 * rs, ref + 6 * rs);
  const __m256i ro = Load8x4(ref + rs, ref + 3 * rs, ref + 5 * rs, ref + 7 * rs);
  __m256i rough = RowPairsRoughness<0xAA>(AbsDiff(ce, re), AbsDiff(co, ro));
  if (withSad) {
    const __m256i sad = _mm256_add_epi32(_mm256_sad_epu8(ce, re), _mm256_sad_epu8(co, ro));
    rough = _mm256_add_epi32(sad, _mm256_add_epi32(rough, rough));
  }
  return Total(rough);
}

}  // namespace

// The SADs stay with SSE2: they are bound by loads, which wider registers do
// not reduce.
void InstallAvx2Kernels(CostKernels& k) {
  k.roughness16 = Rough16<false>;
  k.roughness8 = Rough8<false>;
  k.smsad16 = Rough16<true>;
  k.smsad8 = Rough8<true>;
}

}  // namespace zrv::motion
