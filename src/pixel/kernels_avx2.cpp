// The AVX2 forms of the pixel kernels: two 128-bit lanes per step, and the
// 128-bit forms (VEX-encoded) for what is left of a row.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pixel/kernels.h"

namespace zrv::pixel {
namespace {

#include "pixel/simd_ops128.h"

// Supplies 256-bit integer operations to the kernel templates of simd_kernels.h and installs the
// resulting kernels in a table. The wrapper type selects a specialisation of static operations, so
// kernel code can be written once against those names. Each register is treated as two separate
// 128-bit lanes, filled from and stored to two addresses `step` bytes apart. Packs, unpacks and
// byte shifts stay inside their lane, so kernels must not expect one continuous 32-byte order.
struct V256 {
  __m256i v;
};

template <>
struct Ops<V256> {
  using T = V256;
  static constexpr int kLanes = 2;
  // The cast leaves the upper half undefined; the insert then fills it with `hi`, so no undefined
  // bits remain.
  static __m256i Join(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  // With step 16 the lanes are adjacent in memory and one unaligned load suffices. With step 12,
  // lane 0 gets bytes 0..15 and lane 1 bytes 12..27.
  static T Load(const uint8_t* p, ptrdiff_t step) {
    if (step == 16) return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    return {Join(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)))};
  }
  // Reads just 8 bytes per lane and zeroes the upper half of each.
  static T Load8(const uint8_t* p, ptrdiff_t step) {
    return {Join(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)))};
  }
  static void Store(uint8_t* p, ptrdiff_t step, T x) {
    if (step == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v);
      return;
    }
    // The high lane goes last, so for steps below 16 it wins the overlap: at step 12 it replaces
    // bytes 12..15.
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
  // Inverts the first operand, not the second: (~a) & b.
  static T AndNot(T a, T b) { return {_mm256_andnot_si256(a.v, b.v)}; }
  static T Or(T a, T b) { return {_mm256_or_si256(a.v, b.v)}; }
  static T Add16(T a, T b) { return {_mm256_add_epi16(a.v, b.v)}; }
  static T Sub16(T a, T b) { return {_mm256_sub_epi16(a.v, b.v)}; }
  static T Add32(T a, T b) { return {_mm256_add_epi32(a.v, b.v)}; }
  static T Sub32(T a, T b) { return {_mm256_sub_epi32(a.v, b.v)}; }
  // Stops at 0 instead of wrapping: 10 - 200 gives 0.
  static T SubSatU8(T a, T b) { return {_mm256_subs_epu8(a.v, b.v)}; }
  static T Min16(T a, T b) { return {_mm256_min_epi16(a.v, b.v)}; }
  static T Max16(T a, T b) { return {_mm256_max_epi16(a.v, b.v)}; }
  static T Madd(T a, T b) { return {_mm256_madd_epi16(a.v, b.v)}; }
  // Saturates to signed 16 bits; each lane holds four values of `a`, then four of `b`.
  static T PackS32(T a, T b) { return {_mm256_packs_epi32(a.v, b.v)}; }
  // Reads its input as signed and clamps to a byte: -5 becomes 0, 300 becomes 255.
  static T PackU16(T a, T b) { return {_mm256_packus_epi16(a.v, b.v)}; }
  static T UnpackLo8(T a, T b) { return {_mm256_unpacklo_epi8(a.v, b.v)}; }
  static T UnpackHi8(T a, T b) { return {_mm256_unpackhi_epi8(a.v, b.v)}; }
  static T UnpackLo16(T a, T b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
  static T UnpackHi16(T a, T b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
  static T UnpackLo32(T a, T b) { return {_mm256_unpacklo_epi32(a.v, b.v)}; }
  static T UnpackHi32(T a, T b) { return {_mm256_unpackhi_epi32(a.v, b.v)}; }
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
  // Keeps the sign, rounding down: -5 shifted by 1 gives -3.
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
}  // namespace
}  // namespace zrv::pixel

#include "pixel/simd_kernels.h"

namespace zrv::pixel {

void InstallAvx2Kernels(Kernels& k) {
  InstallKernels<V256, V128>(k);
}

}  // namespace zrv::pixel
