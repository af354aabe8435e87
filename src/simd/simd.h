// The vector type of the SIMD kernels, written once for every instruction
// set: a kernel is a template over a vector T of one or more 128-bit lanes,
// and each instruction-set file instantiates it with its own types. Every
// operation works within a lane, as the 128-bit instructions do; a load or a
// store takes lane k at the address plus k times the lane step.
//
// V128 is one lane (SSE2, or VEX-encoded under AVX2), V256 two (AVX2). The
// header gives the types whose instructions the file is compiled for.
//
// Include only from the instruction-set files (those named *_sse2.cpp,
// *_avx2.cpp, compiled with that set's flags). Everything here has internal
// linkage, and so has every kernel that a file builds from it in its own
// anonymous namespace: the forms of different instruction sets can never be
// merged by the linker.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

namespace zrv::simd {
namespace {

template <class T>
struct Ops;

struct V128 {
  __m128i v;
};

template <>
struct Ops<V128> {
  using T = V128;
  static constexpr int kLanes = 1;
  template <class F>
  static T Build(F lane) {
    return lane(0);
  }
  static V128 FoldAdd32(T a) { return a; }
  template <class F>
  static void ForEachLane(T a, F f) {
    f(0, a);
  }
  static T Set8(int8_t x) { return {_mm_set1_epi8(x)}; }
  static T Iota8() { return {_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)}; }
  static T Add8(T a, T b) { return {_mm_add_epi8(a.v, b.v)}; }
  static T Sub8(T a, T b) { return {_mm_sub_epi8(a.v, b.v)}; }
  static T MinU8(T a, T b) { return {_mm_min_epu8(a.v, b.v)}; }
  static T MaxU8(T a, T b) { return {_mm_max_epu8(a.v, b.v)}; }
  static T CmpEq8(T a, T b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
  static T CmpGt8(T a, T b) { return {_mm_cmpgt_epi8(a.v, b.v)}; }
  static T Select(T mask, T a, T b) {
    return {_mm_or_si128(_mm_andnot_si128(mask.v, a.v), _mm_and_si128(mask.v, b.v))};
  }
  static void Opaque(T& a) { asm("" : "+x"(a.v)); }
  static T Carry(const uint8_t* p, T) { return {_mm_cvtsi32_si128(*p)}; }
  static T ShiftInByte(T a, T carry) { return {_mm_or_si128(_mm_slli_si128(a.v, 1), carry.v)}; }

  static T Load(const uint8_t* p, ptrdiff_t) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  static T Load8(const uint8_t* p, ptrdiff_t) {
    return {_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))};
  }
  static void Store(uint8_t* p, ptrdiff_t, T x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v);
  }
  static void Store8(uint8_t* p, ptrdiff_t, T x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x.v);
  }
  static T Zero() { return {_mm_setzero_si128()}; }
  static T Set16(int16_t x) { return {_mm_set1_epi16(x)}; }
  static T Set32(int32_t x) { return {_mm_set1_epi32(x)}; }
  static T Set32x4(int32_t a, int32_t b, int32_t c, int32_t d) {
    return {_mm_setr_epi32(a, b, c, d)};
  }
  static int32_t Low32(T a) { return _mm_cvtsi128_si32(a.v); }
  static T And(T a, T b) { return {_mm_and_si128(a.v, b.v)}; }
  static T AndNot(T a, T b) { return {_mm_andnot_si128(a.v, b.v)}; }
  static T Or(T a, T b) { return {_mm_or_si128(a.v, b.v)}; }
  static T Add16(T a, T b) { return {_mm_add_epi16(a.v, b.v)}; }
  static T Sub16(T a, T b) { return {_mm_sub_epi16(a.v, b.v)}; }
  static T Add32(T a, T b) { return {_mm_add_epi32(a.v, b.v)}; }
  static T Sub32(T a, T b) { return {_mm_sub_epi32(a.v, b.v)}; }
  static T SubSatU8(T a, T b) { return {_mm_subs_epu8(a.v, b.v)}; }
  static T SadU8(T a, T b) { return {_mm_sad_epu8(a.v, b.v)}; }
  static T Min16(T a, T b) { return {_mm_min_epi16(a.v, b.v)}; }
  static T Max16(T a, T b) { return {_mm_max_epi16(a.v, b.v)}; }
  static T Madd(T a, T b) { return {_mm_madd_epi16(a.v, b.v)}; }
  static T PackS32(T a, T b) { return {_mm_packs_epi32(a.v, b.v)}; }
  static T PackU16(T a, T b) { return {_mm_packus_epi16(a.v, b.v)}; }
  static T UnpackLo8(T a, T b) { return {_mm_unpacklo_epi8(a.v, b.v)}; }
  static T UnpackHi8(T a, T b) { return {_mm_unpackhi_epi8(a.v, b.v)}; }
  static T UnpackLo16(T a, T b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
  static T UnpackHi16(T a, T b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
  static T UnpackLo32(T a, T b) { return {_mm_unpacklo_epi32(a.v, b.v)}; }
  static T UnpackHi32(T a, T b) { return {_mm_unpackhi_epi32(a.v, b.v)}; }
  static T UnpackLo64(T a, T b) { return {_mm_unpacklo_epi64(a.v, b.v)}; }
  static T UnpackHi64(T a, T b) { return {_mm_unpackhi_epi64(a.v, b.v)}; }
  // SSE2 has no dword blend; a float shuffle serves the two masks in use.
  template <int M>
  static T BlendForSums32(T a, T b) {
    static_assert(M == 0b1100 || M == 0b1010, "a mask without a shuffle form");
    constexpr int kOrder = M == 0b1100 ? _MM_SHUFFLE(3, 2, 1, 0) : _MM_SHUFFLE(3, 1, 2, 0);
    return {_mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a.v), _mm_castsi128_ps(b.v), kOrder))};
  }
  template <int N>
  static T ShiftL16(T a) {
    return {_mm_slli_epi16(a.v, N)};
  }
  template <int N>
  static T ShiftR16(T a) {
    return {_mm_srli_epi16(a.v, N)};
  }
  template <int N>
  static T ShiftL32(T a) {
    return {_mm_slli_epi32(a.v, N)};
  }
  template <int N>
  static T ShiftR32(T a) {
    return {_mm_srli_epi32(a.v, N)};
  }
  template <int N>
  static T ShiftRA32(T a) {
    return {_mm_srai_epi32(a.v, N)};
  }
  template <int N>
  static T ShiftL64(T a) {
    return {_mm_slli_epi64(a.v, N)};
  }
  template <int N>
  static T ShiftR64(T a) {
    return {_mm_srli_epi64(a.v, N)};
  }
  template <int N>
  static T ByteShiftL(T a) {
    return {_mm_slli_si128(a.v, N)};
  }
  template <int N>
  static T ByteShiftR(T a) {
    return {_mm_srli_si128(a.v, N)};
  }
};

#if defined(__AVX2__)
struct V256 {
  __m256i v;
};

template <>
struct Ops<V256> {
  using T = V256;
  static constexpr int kLanes = 2;
  static __m256i Join(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  template <class F>
  static T Build(F lane) {
    return {Join(lane(0).v, lane(1).v)};
  }
  static V128 FoldAdd32(T a) {
    return {_mm_add_epi32(_mm256_castsi256_si128(a.v), _mm256_extracti128_si256(a.v, 1))};
  }
  template <class F>
  static void ForEachLane(T a, F f) {
    f(0, V128{_mm256_castsi256_si128(a.v)});
    f(1, V128{_mm256_extracti128_si256(a.v, 1)});
  }
  static T Set8(int8_t x) { return {_mm256_set1_epi8(x)}; }
  static T Iota8() {
    return {_mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                             6, 7, 8, 9, 10, 11, 12, 13, 14, 15)};
  }
  static T Add8(T a, T b) { return {_mm256_add_epi8(a.v, b.v)}; }
  static T Sub8(T a, T b) { return {_mm256_sub_epi8(a.v, b.v)}; }
  static T MinU8(T a, T b) { return {_mm256_min_epu8(a.v, b.v)}; }
  static T MaxU8(T a, T b) { return {_mm256_max_epu8(a.v, b.v)}; }
  static T CmpEq8(T a, T b) { return {_mm256_cmpeq_epi8(a.v, b.v)}; }
  static T CmpGt8(T a, T b) { return {_mm256_cmpgt_epi8(a.v, b.v)}; }
  static T Select(T mask, T a, T b) { return {_mm256_blendv_epi8(a.v, b.v, mask.v)}; }
  static void Opaque(T& a) { asm("" : "+x"(a.v)); }
  // Lane 0's carry in byte 15 of a load that ends at p, lane 1's from prev:
  // the move across lanes works on a register the shift does not wait for.
  static T Carry(const uint8_t* p, T prev) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 15));
    return {_mm256_permute2x128_si256(_mm256_castsi128_si256(top), prev.v, 0x20)};
  }
  static T ShiftInByte(T a, T carry) { return {_mm256_alignr_epi8(a.v, carry.v, 15)}; }

  static T Load(const uint8_t* p, ptrdiff_t step) {
    if (step == 16) return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    return {Join(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)))};
  }
  static T Load8(const uint8_t* p, ptrdiff_t step) {
    return {Join(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)))};
  }
  static void Store(uint8_t* p, ptrdiff_t step, T x) {
    if (step == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v);
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(x.v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + step), _mm256_extracti128_si256(x.v, 1));
  }
  static void Store8(uint8_t* p, ptrdiff_t step, T x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(x.v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + step), _mm256_extracti128_si256(x.v, 1));
  }
  static T Zero() { return {_mm256_setzero_si256()}; }
  static T Set16(int16_t x) { return {_mm256_set1_epi16(x)}; }
  static T Set32(int32_t x) { return {_mm256_set1_epi32(x)}; }
  static T Set32x4(int32_t a, int32_t b, int32_t c, int32_t d) {
    return {_mm256_setr_epi32(a, b, c, d, a, b, c, d)};
  }
  static T And(T a, T b) { return {_mm256_and_si256(a.v, b.v)}; }
  static T AndNot(T a, T b) { return {_mm256_andnot_si256(a.v, b.v)}; }
  static T Or(T a, T b) { return {_mm256_or_si256(a.v, b.v)}; }
  static T Add16(T a, T b) { return {_mm256_add_epi16(a.v, b.v)}; }
  static T Sub16(T a, T b) { return {_mm256_sub_epi16(a.v, b.v)}; }
  static T Add32(T a, T b) { return {_mm256_add_epi32(a.v, b.v)}; }
  static T Sub32(T a, T b) { return {_mm256_sub_epi32(a.v, b.v)}; }
  static T SubSatU8(T a, T b) { return {_mm256_subs_epu8(a.v, b.v)}; }
  static T SadU8(T a, T b) { return {_mm256_sad_epu8(a.v, b.v)}; }
  static T Min16(T a, T b) { return {_mm256_min_epi16(a.v, b.v)}; }
  static T Max16(T a, T b) { return {_mm256_max_epi16(a.v, b.v)}; }
  static T Madd(T a, T b) { return {_mm256_madd_epi16(a.v, b.v)}; }
  static T PackS32(T a, T b) { return {_mm256_packs_epi32(a.v, b.v)}; }
  static T PackU16(T a, T b) { return {_mm256_packus_epi16(a.v, b.v)}; }
  static T UnpackLo8(T a, T b) { return {_mm256_unpacklo_epi8(a.v, b.v)}; }
  static T UnpackHi8(T a, T b) { return {_mm256_unpackhi_epi8(a.v, b.v)}; }
  static T UnpackLo16(T a, T b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
  static T UnpackHi16(T a, T b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
  static T UnpackLo32(T a, T b) { return {_mm256_unpacklo_epi32(a.v, b.v)}; }
  static T UnpackHi32(T a, T b) { return {_mm256_unpackhi_epi32(a.v, b.v)}; }
  static T UnpackLo64(T a, T b) { return {_mm256_unpacklo_epi64(a.v, b.v)}; }
  static T UnpackHi64(T a, T b) { return {_mm256_unpackhi_epi64(a.v, b.v)}; }
  template <int M>
  static T BlendForSums32(T a, T b) {
    return {_mm256_blend_epi32(a.v, b.v, M | (M << 4))};
  }
  template <int N>
  static T ShiftL16(T a) {
    return {_mm256_slli_epi16(a.v, N)};
  }
  template <int N>
  static T ShiftR16(T a) {
    return {_mm256_srli_epi16(a.v, N)};
  }
  template <int N>
  static T ShiftL32(T a) {
    return {_mm256_slli_epi32(a.v, N)};
  }
  template <int N>
  static T ShiftR32(T a) {
    return {_mm256_srli_epi32(a.v, N)};
  }
  template <int N>
  static T ShiftRA32(T a) {
    return {_mm256_srai_epi32(a.v, N)};
  }
  template <int N>
  static T ShiftL64(T a) {
    return {_mm256_slli_epi64(a.v, N)};
  }
  template <int N>
  static T ShiftR64(T a) {
    return {_mm256_srli_epi64(a.v, N)};
  }
  template <int N>
  static T ByteShiftL(T a) {
    return {_mm256_slli_si256(a.v, N)};
  }
  template <int N>
  static T ByteShiftR(T a) {
    return {_mm256_srli_si256(a.v, N)};
  }
};
#endif

template <class T>
constexpr int kLanes = Ops<T>::kLanes;

// Lane k from lane(k), a V128.
template <class T, class F>
inline T Build(F lane) {
  return Ops<T>::Build(lane);
}
// The lanes added as dwords.
template <class T>
inline V128 FoldAdd32(T a) {
  return Ops<T>::FoldAdd32(a);
}

template <class T>
inline T Load(const uint8_t* p, ptrdiff_t laneStep) {
  return Ops<T>::Load(p, laneStep);
}
// Eight bytes into the low half of each lane, the high half zero.
template <class T>
inline T Load8(const uint8_t* p, ptrdiff_t laneStep) {
  return Ops<T>::Load8(p, laneStep);
}
// Eight bytes from p into the low half of each lane, eight from p + halfStep
// into the high half.
template <class T>
inline T Load8x2(const uint8_t* p, ptrdiff_t halfStep, ptrdiff_t laneStep) {
  return Build<T>([&](int k) {
    const uint8_t* q = p + k * laneStep;
    return Ops<V128>::UnpackLo64(Ops<V128>::Load8(q, 0), Ops<V128>::Load8(q + halfStep, 0));
  });
}
template <class T>
inline void Store(uint8_t* p, ptrdiff_t laneStep, T v) {
  Ops<T>::Store(p, laneStep, v);
}
// The low eight bytes of each lane.
template <class T>
inline void Store8(uint8_t* p, ptrdiff_t laneStep, T v) {
  Ops<T>::Store8(p, laneStep, v);
}
template <class T>
inline T Zero() {
  return Ops<T>::Zero();
}
template <class T>
inline T Set16(int16_t x) {
  return Ops<T>::Set16(x);
}
template <class T>
inline T Set32(int32_t x) {
  return Ops<T>::Set32(x);
}
// Dwords a, b, c, d from the bottom of every lane.
template <class T>
inline T Set32x4(int32_t a, int32_t b, int32_t c, int32_t d) {
  return Ops<T>::Set32x4(a, b, c, d);
}
// A dword holding the 16-bit words lo (low) and hi.
constexpr int32_t Pair16(int lo, int hi) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
inline int32_t Low32(V128 a) {
  return Ops<V128>::Low32(a);
}

template <class T>
inline T And(T a, T b) {
  return Ops<T>::And(a, b);
}
// ~a & b
template <class T>
inline T AndNot(T a, T b) {
  return Ops<T>::AndNot(a, b);
}
template <class T>
inline T Or(T a, T b) {
  return Ops<T>::Or(a, b);
}
template <class T>
inline T Add16(T a, T b) {
  return Ops<T>::Add16(a, b);
}
template <class T>
inline T Sub16(T a, T b) {
  return Ops<T>::Sub16(a, b);
}
template <class T>
inline T Add32(T a, T b) {
  return Ops<T>::Add32(a, b);
}
template <class T>
inline T Sub32(T a, T b) {
  return Ops<T>::Sub32(a, b);
}
template <class T>
inline T SubSatU8(T a, T b) {
  return Ops<T>::SubSatU8(a, b);
}
template <class T>
inline T AbsDiffU8(T a, T b) {
  return Or(SubSatU8(a, b), SubSatU8(b, a));
}
// The sums of the absolute byte differences of each 8-byte half, in the low
// word of its quadword.
template <class T>
inline T SadU8(T a, T b) {
  return Ops<T>::SadU8(a, b);
}
template <class T>
inline T Min16(T a, T b) {
  return Ops<T>::Min16(a, b);
}
template <class T>
inline T Max16(T a, T b) {
  return Ops<T>::Max16(a, b);
}
// Signed 16 x 16 products, adjacent pairs summed into exact 32-bit results.
template <class T>
inline T Madd(T a, T b) {
  return Ops<T>::Madd(a, b);
}
template <class T>
inline T PackS32(T a, T b) {
  return Ops<T>::PackS32(a, b);
}
template <class T>
inline T PackU16(T a, T b) {
  return Ops<T>::PackU16(a, b);
}
template <class T>
inline T UnpackLo8(T a, T b) {
  return Ops<T>::UnpackLo8(a, b);
}
template <class T>
inline T UnpackHi8(T a, T b) {
  return Ops<T>::UnpackHi8(a, b);
}
template <class T>
inline T UnpackLo16(T a, T b) {
  return Ops<T>::UnpackLo16(a, b);
}
template <class T>
inline T UnpackHi16(T a, T b) {
  return Ops<T>::UnpackHi16(a, b);
}
template <class T>
inline T UnpackLo32(T a, T b) {
  return Ops<T>::UnpackLo32(a, b);
}
template <class T>
inline T UnpackHi32(T a, T b) {
  return Ops<T>::UnpackHi32(a, b);
}
template <class T>
inline T UnpackLo64(T a, T b) {
  return Ops<T>::UnpackLo64(a, b);
}
template <class T>
inline T UnpackHi64(T a, T b) {
  return Ops<T>::UnpackHi64(a, b);
}
// Per lane the dwords of b where bit i of M is set and those of a elsewhere,
// possibly in another order within the lane (the same for a given M): only
// for values that are summed.
template <int M, class T>
inline T BlendForSums32(T a, T b) {
  return Ops<T>::template BlendForSums32<M>(a, b);
}
template <int N, class T>
inline T ShiftL16(T a) {
  return Ops<T>::template ShiftL16<N>(a);
}
template <int N, class T>
inline T ShiftR16(T a) {
  return Ops<T>::template ShiftR16<N>(a);
}
template <int N, class T>
inline T ShiftL32(T a) {
  return Ops<T>::template ShiftL32<N>(a);
}
template <int N, class T>
inline T ShiftR32(T a) {
  return Ops<T>::template ShiftR32<N>(a);
}
template <int N, class T>
inline T ShiftRA32(T a) {
  return Ops<T>::template ShiftRA32<N>(a);
}
template <int N, class T>
inline T ShiftL64(T a) {
  return Ops<T>::template ShiftL64<N>(a);
}
template <int N, class T>
inline T ShiftR64(T a) {
  return Ops<T>::template ShiftR64<N>(a);
}
// Whole-lane shifts by N bytes.
template <int N, class T>
inline T ByteShiftL(T a) {
  return Ops<T>::template ByteShiftL<N>(a);
}
template <int N, class T>
inline T ByteShiftR(T a) {
  return Ops<T>::template ByteShiftR<N>(a);
}

// Calls f(k, lane k as a V128) for every lane.
template <class T, class F>
inline void ForEachLane(T a, F f) {
  Ops<T>::ForEachLane(a, f);
}
template <class T>
inline T Set8(int8_t x) {
  return Ops<T>::Set8(x);
}
// Byte k of each lane is k.
template <class T>
inline T Iota8() {
  return Ops<T>::Iota8();
}
template <class T>
inline T Add8(T a, T b) {
  return Ops<T>::Add8(a, b);
}
template <class T>
inline T Sub8(T a, T b) {
  return Ops<T>::Sub8(a, b);
}
template <class T>
inline T MinU8(T a, T b) {
  return Ops<T>::MinU8(a, b);
}
template <class T>
inline T MaxU8(T a, T b) {
  return Ops<T>::MaxU8(a, b);
}
template <class T>
inline T CmpEq8(T a, T b) {
  return Ops<T>::CmpEq8(a, b);
}
// Signed.
template <class T>
inline T CmpGt8(T a, T b) {
  return Ops<T>::CmpGt8(a, b);
}
// b where the bytes of mask are all ones, a where they are zero.
template <class T>
inline T Select(T mask, T a, T b) {
  return Ops<T>::Select(mask, a, b);
}
// Hides a's value from the compiler, which then cannot reassociate the
// arithmetic that made it with the arithmetic that uses it.
template <class T>
inline void Opaque(T& a) {
  Ops<T>::Opaque(a);
}
// A shift of every lane by one byte toward its top (ShiftInByte) takes in at
// byte 0 what its carry says: for lane 0 the byte at p, for lane k > 0 byte 15
// of lane k - 1 of prev. May read the 15 bytes before p too.
template <class T>
inline T Carry(const uint8_t* p, T prev) {
  return Ops<T>::Carry(p, prev);
}
template <class T>
inline T ShiftInByte(T a, T carry) {
  return Ops<T>::ShiftInByte(a, carry);
}

// The sum of the dwords 0 and 2 of every lane (where SadU8 leaves its sums).
template <class T>
inline int32_t SumSads(T sums) {
  const V128 s = FoldAdd32(sums);
  return Low32(Add32(s, UnpackHi64(s, s)));
}

}  // namespace
}  // namespace zrv::simd
