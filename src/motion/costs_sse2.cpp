#include <emmintrin.h>

#include "motion/kernels.h"

namespace zrv::motion {
namespace {

inline __m128i AbsDiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Two 8-byte rows in the low and high half.
inline __m128i Load8x2(const uint8_t* lo, const uint8_t* hi) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi)));
}

// Dwords 0, 1 of a with dwords 2, 3 of b.
inline __m128i LowHigh(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 2, 1, 0)));
}

// Dwords 0, 2 of a with dwords 1, 3 of b (the order is irrelevant to psadbw
// sums).
inline __m128i EvenOdd(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 2, 0)));
}

inline int32_t Total(__m128i sums) {
  return _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums)));
}

int32_t Sad16(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 16; y += 2) {
    acc = _mm_add_epi32(acc, _mm_sad_epu8(Load16(cur), Load16(ref)));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(Load16(cur + curStride), Load16(ref + refStride)));
    cur += 2 * curStride;
    ref += 2 * refStride;
  }
  return Total(acc);
}

int32_t Sad8(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2) {
    acc = _mm_add_epi32(acc,
                        _mm_sad_epu8(Load8x2(cur, cur + curStride), Load8x2(ref, ref + refStride)));
    cur += 2 * curStride;
    ref += 2 * refStride;
  }
  return Total(acc);
}

// Roughness of one row pair of a 16-wide block given the absolute
// differences of its even and odd row: byte j of the low half holds the even
// row's step j..j+1 (j = 0..7), byte j of the high half the odd row's step
// j-1..j (j = 8..15).
inline __m128i RowPairRoughness16(__m128i even, __m128i odd) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vertical = _mm_sad_epu8(AbsDiff(even, odd), zero);
  const __m128i a = LowHigh(even, odd);
  const __m128i b = LowHigh(_mm_srli_si128(even, 1), _mm_slli_si128(odd, 1));
  return _mm_add_epi32(vertical, _mm_sad_epu8(AbsDiff(a, b), zero));
}

// Two row pairs of an 8-wide block: rows 2k and 2k + 2 in `even`, 2k + 1 and
// 2k + 3 in `odd`; the even rows' steps 0..4 sit in bytes 0..3 of each half,
// the odd rows' steps 3..7 in bytes 4..7.
inline __m128i RowPairsRoughness8(__m128i even, __m128i odd) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vertical = _mm_sad_epu8(AbsDiff(even, odd), zero);
  const __m128i a = EvenOdd(even, odd);
  const __m128i b = EvenOdd(_mm_srli_si128(even, 1), _mm_slli_si128(odd, 1));
  return _mm_add_epi32(vertical, _mm_sad_epu8(AbsDiff(a, b), zero));
}

template <bool withSad>
int32_t Rough16(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  __m128i rough = _mm_setzero_si128();
  __m128i sad = _mm_setzero_si128();
  for (int y = 0; y < 16; y += 2) {
    const __m128i c0 = Load16(cur), r0 = Load16(ref);
    const __m128i c1 = Load16(cur + curStride), r1 = Load16(ref + refStride);
    const __m128i d0 = AbsDiff(c0, r0), d1 = AbsDiff(c1, r1);
    rough = _mm_add_epi32(rough, RowPairRoughness16(d0, d1));
    if (withSad)
      sad = _mm_add_epi32(sad, _mm_add_epi32(_mm_sad_epu8(c0, r0), _mm_sad_epu8(c1, r1)));
    cur += 2 * curStride;
    ref += 2 * refStride;
  }
  if (withSad) rough = _mm_add_epi32(sad, _mm_add_epi32(rough, rough));
  return Total(rough);
}

template <bool withSad>
int32_t Rough8(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  __m128i rough = _mm_setzero_si128();
  __m128i sad = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 4) {
    const __m128i ce = Load8x2(cur, cur + 2 * curStride);
    const __m128i co = Load8x2(cur + curStride, cur + 3 * curStride);
    const __m128i re = Load8x2(ref, ref + 2 * refStride);
    const __m128i ro = Load8x2(ref + refStride, ref + 3 * refStride);
    rough = _mm_add_epi32(rough, RowPairsRoughness8(AbsDiff(ce, re), AbsDiff(co, ro)));
    if (withSad)
      sad = _mm_add_epi32(sad, _mm_add_epi32(_mm_sad_epu8(ce, re), _mm_sad_epu8(co, ro)));
    cur += 4 * curStride;
    ref += 4 * refStride;
  }
  if (withSad) rough = _mm_add_epi32(sad, _mm_add_epi32(rough, rough));
  return Total(rough);
}

}  // namespace

void InstallSse2Kernels(CostKernels& k) {
  k.sad16 = Sad16;
  k.sad8 = Sad8;
  k.roughness16 = Rough16<false>;
  k.roughness8 = Rough8<false>;
  k.smsad16 = Rough16<true>;
  k.smsad8 = Rough8<true>;
}

}  // namespace zrv::motion
