// The 128-bit lane operations of the pixel kernels, shared by the SSE2 and
// the AVX2 translation unit (which also uses them, VEX-encoded, for row
// tails). Included inside an anonymous namespace: each unit gets its own copy
// compiled with its own instruction set.
#pragma once

// Maps the kernels' vector operations onto SSE2 intrinsics for one 128-bit register. Kernels call
// free wrappers that forward to the static members of Ops<T>, so passing V128 as T picks this code
// at compile time. No state is kept, and only the loads and stores touch memory. The primary
// template has no definition, so a vector type without a specialisation fails to compile.
template <class T>
struct Ops;

struct V128 {
  __m128i v;
};

template <>
struct Ops<V128> {
  using T = V128;
  static constexpr int kLanes = 1;
  // The lane step goes unused because the only lane sits at p itself. p needs no alignment, but
  // all 16 bytes must be readable.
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
  static T And(T a, T b) { return {_mm_and_si128(a.v, b.v)}; }
  static T AndNot(T a, T b) { return {_mm_andnot_si128(a.v, b.v)}; }
  static T Or(T a, T b) { return {_mm_or_si128(a.v, b.v)}; }
  static T Add16(T a, T b) { return {_mm_add_epi16(a.v, b.v)}; }
  static T Sub16(T a, T b) { return {_mm_sub_epi16(a.v, b.v)}; }
  static T Add32(T a, T b) { return {_mm_add_epi32(a.v, b.v)}; }
  static T Sub32(T a, T b) { return {_mm_sub_epi32(a.v, b.v)}; }
  // Stops at 0 instead of wrapping: 5 - 9 gives 0 and 9 - 5 gives 4, so OR-ing both orders yields
  // the absolute difference.
  static T SubSatU8(T a, T b) { return {_mm_subs_epu8(a.v, b.v)}; }
  static T Min16(T a, T b) { return {_mm_min_epi16(a.v, b.v)}; }
  static T Max16(T a, T b) { return {_mm_max_epi16(a.v, b.v)}; }
  static T Madd(T a, T b) { return {_mm_madd_epi16(a.v, b.v)}; }
  static T PackS32(T a, T b) { return {_mm_packs_epi32(a.v, b.v)}; }
  // Reads the words as signed and clamps to 0..255: -3 becomes 0, 300 becomes 255.
  static T PackU16(T a, T b) { return {_mm_packus_epi16(a.v, b.v)}; }
  static T UnpackLo8(T a, T b) { return {_mm_unpacklo_epi8(a.v, b.v)}; }
  static T UnpackHi8(T a, T b) { return {_mm_unpackhi_epi8(a.v, b.v)}; }
  static T UnpackLo16(T a, T b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
  static T UnpackHi16(T a, T b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
  static T UnpackLo32(T a, T b) { return {_mm_unpacklo_epi32(a.v, b.v)}; }
  static T UnpackHi32(T a, T b) { return {_mm_unpackhi_epi32(a.v, b.v)}; }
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
  // Copies the sign bit, so negatives round down: -5 shifted by 1 gives -3.
  template <int N>
  static T ShiftRA32(T a) {
    return {_mm_srai_epi32(a.v, N)};
  }
  // Bits cross from the low dword into the high one, which ExpandBgr needs to move a pixel's first
  // byte up.
  template <int N>
  static T ShiftL64(T a) {
    return {_mm_slli_epi64(a.v, N)};
  }
  template <int N>
  static T ShiftR64(T a) {
    return {_mm_srli_epi64(a.v, N)};
  }
  // N must be a compile-time constant, as the instruction encodes it as an immediate.
  template <int N>
  static T ByteShiftL(T a) {
    return {_mm_slli_si128(a.v, N)};
  }
  template <int N>
  static T ByteShiftR(T a) {
    return {_mm_srli_si128(a.v, N)};
  }
};
