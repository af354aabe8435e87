// The SIMD kernels of the pixel subsystem, written once over the vector types
// of simd/simd.h; a kernel step handles one block per lane, lane k at the
// block's address plus k times the lane step.
//
// Include only from the instruction-set files: everything here has internal
// linkage, so the forms of different instruction sets can never be merged by
// the linker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels.h"
#include "simd/simd.h"

namespace zrv::pixel {
namespace {

using namespace zrv::simd;

// ---- Byte shuffles without a byte shuffle instruction ---------------------------

// Four B G R X dwords to twelve B G R bytes, the top four bytes zero.
template <class T>
inline T CompactBgrx(T p) {
  const T even = And(p, Set32x4<T>(0x00FFFFFF, 0, 0x00FFFFFF, 0));
  const T odd =
      And(ShiftR64<8>(p), Set32x4<T>(Pair16(0, 0xFF00), 0xFFFF, Pair16(0, 0xFF00), 0xFFFF));
  const T y = Or(even, odd);  // six bytes at the bottom of each quadword
  const T low6 = Set32x4<T>(-1, 0xFFFF, 0, 0);
  return Or(And(y, low6), AndNot(low6, ByteShiftR<2>(y)));
}

// Twelve B G R bytes at the bottom to four B G R 0 dwords.
template <class T>
inline T ExpandBgr(T x) {
  const T u =
      Or(And(x, Set32x4<T>(-1, 0xFFFF, 0, 0)), And(ByteShiftL<2>(x), Set32x4<T>(0, 0, -1, 0xFFFF)));
  return Or(And(u, Set32x4<T>(0x00FFFFFF, 0, 0x00FFFFFF, 0)),
            And(ShiftL64<8>(u), Set32x4<T>(0, 0x00FFFFFF, 0, 0x00FFFFFF)));
}

// ---- YUY2 / UYVY to RGB ------------------------------------------------------------

// Four pairs per lane (16 source bytes, 24 or 32 output bytes). Reads the next
// pair's chroma from the source, or, for the last block of a row, repeats the
// last pair's own.
template <class T, bool kUyvy, bool kRgb32, bool kLastBlock>
inline void PackedToRgbStep(const uint8_t* src, uint8_t* dst) {
  const T x = Load<T>(src, 16);
  const T lowBytes = Set16<T>(0x00FF);
  const T luma = kUyvy ? ShiftR16<8>(x) : And(x, lowBytes);
  const T chroma = kUyvy ? And(x, lowBytes) : ShiftR16<8>(x);  // U, V words per pair
  T next;
  if constexpr (kLastBlock) {
    next = Or(ByteShiftR<4>(chroma), And(chroma, Set32x4<T>(0, 0, 0, -1)));
  } else {
    const T xn = Load<T>(src + 4, 16);
    next = kUyvy ? And(xn, lowBytes) : ShiftR16<8>(xn);
  }
  const T c256 = Set16<T>(256);
  const T evenChroma = Sub16(Add16(chroma, chroma), c256);
  const T oddChroma = Sub16(Add16(chroma, next), c256);
  const T yp = Sub16(luma, Set16<T>(16));
  const T round = Set32<T>(8192);
  const T lumaEven = Add32(Madd(yp, Set32<T>(Pair16(19077, 0))), round);
  const T lumaOdd = Add32(Madd(yp, Set32<T>(Pair16(0, 19077))), round);
  const T kR = Set32<T>(Pair16(0, 13075));
  const T kG = Set32<T>(Pair16(-3209, -6660));
  const T kB = Set32<T>(Pair16(16525, 0));
  // Each channel: even and odd pixels in dwords, interleaved into words.
  auto channel = [&](T k) {
    const T e = ShiftRA32<14>(Add32(lumaEven, Madd(evenChroma, k)));
    const T o = ShiftRA32<14>(Add32(lumaOdd, Madd(oddChroma, k)));
    return PackS32(UnpackLo32(e, o), UnpackHi32(e, o));
  };
  const T zero = Zero<T>();
  const T br = PackU16(channel(kB), channel(kR));  // unsigned saturation is the clamp
  const T g = PackU16(channel(kG), zero);
  const T bg = UnpackLo8(br, g);
  const T r0 = UnpackHi8(br, zero);
  const T px03 = UnpackLo16(bg, r0);
  const T px47 = UnpackHi16(bg, r0);
  if constexpr (kRgb32) {
    Store(dst, 32, px03);
    Store(dst + 16, 32, px47);
  } else {
    const T z0 = CompactBgrx(px03);
    const T z1 = CompactBgrx(px47);
    Store(dst, 24, Or(z0, ByteShiftL<12>(z1)));
    Store8(dst + 16, 24, ByteShiftR<4>(z1));
  }
}

// W is the widest vector, N the 128-bit one.
template <class W, class N, bool kUyvy, bool kRgb32>
void PackedRowToRgb(const uint8_t* src, uint8_t* dst, int pairs) {
  constexpr int kPairBytes = kRgb32 ? 8 : 6;
  int n = 0;
  for (; n + 4 * kLanes<W> + 1 <= pairs; n += 4 * kLanes<W>) {
    PackedToRgbStep<W, kUyvy, kRgb32, false>(src + 4 * n, dst + kPairBytes * n);
  }
  for (; n + 5 <= pairs; n += 4) {
    PackedToRgbStep<N, kUyvy, kRgb32, false>(src + 4 * n, dst + kPairBytes * n);
  }
  if (pairs >= 4) {
    // May repeat pairs already converted; they get the same bytes again.
    const int last = pairs - 4;
    PackedToRgbStep<N, kUyvy, kRgb32, true>(src + 4 * last, dst + kPairBytes * last);
  } else if (pairs > 0) {
    if constexpr (kUyvy) {
      (kRgb32 ? ref::UyvyRowToRgb32 : ref::UyvyRowToRgb24)(src, dst, pairs);
    } else {
      (kRgb32 ? ref::Yuy2RowToRgb32 : ref::Yuy2RowToRgb24)(src, dst, pairs);
    }
  }
}

// ---- YV12 rows to YUY2 ----------------------------------------------------------------

template <class T>
inline T BlendChroma(T nearRow, T farRow) {
  return ShiftR16<2>(Add16(Add16(farRow, Add16(nearRow, Add16(nearRow, nearRow))), Set16<T>(2)));
}

// Eight pairs per lane.
template <class T>
inline void Yv12ToYuy2Step(const uint8_t* y, const uint8_t* uNear, const uint8_t* uFar,
                           const uint8_t* vNear, const uint8_t* vFar, uint8_t* dst) {
  const T zero = Zero<T>();
  const T nearUv = UnpackLo8(Load8<T>(uNear, 8), Load8<T>(vNear, 8));
  const T farUv = UnpackLo8(Load8<T>(uFar, 8), Load8<T>(vFar, 8));
  const T lo = BlendChroma(UnpackLo8(nearUv, zero), UnpackLo8(farUv, zero));
  const T hi = BlendChroma(UnpackHi8(nearUv, zero), UnpackHi8(farUv, zero));
  const T uv = PackU16(lo, hi);
  const T luma = Load<T>(y, 16);
  Store(dst, 32, UnpackLo8(luma, uv));
  Store(dst + 16, 32, UnpackHi8(luma, uv));
}

template <class W, class N>
void Yv12RowToYuy2(const uint8_t* y, const uint8_t* uNear, const uint8_t* uFar,
                   const uint8_t* vNear, const uint8_t* vFar, uint8_t* dst, int pairs) {
  int n = 0;
  for (; n + 8 * kLanes<W> <= pairs; n += 8 * kLanes<W>) {
    Yv12ToYuy2Step<W>(y + 2 * n, uNear + n, uFar + n, vNear + n, vFar + n, dst + 4 * n);
  }
  for (; n + 8 <= pairs; n += 8) {
    Yv12ToYuy2Step<N>(y + 2 * n, uNear + n, uFar + n, vNear + n, vFar + n, dst + 4 * n);
  }
  if (n == pairs) return;
  if (pairs >= 8) {
    n = pairs - 8;
    Yv12ToYuy2Step<N>(y + 2 * n, uNear + n, uFar + n, vNear + n, vFar + n, dst + 4 * n);
  } else {
    ref::Yv12RowToYuy2(y, uNear, uFar, vNear, vFar, dst, pairs);
  }
}

// ---- RGB24 to YUY2 ----------------------------------------------------------------------

// Four pairs per lane (24 source bytes, 16 output bytes).
template <class T>
inline void Rgb24ToYuy2Step(const uint8_t* src, uint8_t* dst) {
  const T p03 = ExpandBgr(Load<T>(src, 24));
  const T p47 = ExpandBgr(ByteShiftR<4>(Load<T>(src + 8, 24)));  // never reads past the block
  const T byteMask = Set32<T>(0xFF);
  auto luma = [&](T p) {
    const T br = And(p, Set32<T>(0x00FF00FF));
    const T g = And(ShiftR32<8>(p), byteMask);
    const T gg = Or(g, ShiftL32<16>(g));
    // 33039 does not fit a signed word: G takes 16520 + 16519.
    const T sum = Add32(
        Add32(Madd(br, Set32<T>(Pair16(6416, 16829))), Madd(gg, Set32<T>(Pair16(16520, 16519)))),
        Set32<T>(0x108000));
    return ShiftR32<16>(sum);
  };
  const T yw = PackS32(luma(p03), luma(p47));  // Y0..Y7
  const T ones = Set16<T>(1);
  const T ySum = Madd(yw, ones);
  const T bSum = Madd(PackS32(And(p03, byteMask), And(p47, byteMask)), ones);
  const T rSum = Madd(PackS32(ShiftR32<16>(p03), ShiftR32<16>(p47)), ones);
  // 38155 (y0 + y1) as 32768 (y0 + y1) + 5387 (y0 + y1).
  const T s = Sub32(Add32(ShiftL32<15>(ySum), Madd(yw, Set16<T>(5387))), Set32<T>(1220960));
  const T offset = Set32<T>(0x808000);
  // tU and tV fit a signed word, so the multiply-add sees them whole.
  const T tu = ShiftRA32<10>(Sub32(ShiftL32<15>(bSum), s));
  const T tv = ShiftRA32<10>(Sub32(ShiftL32<15>(rSum), s));
  const T u = ShiftRA32<16>(Add32(Madd(tu, Set32<T>(507)), offset));
  const T v = ShiftRA32<16>(Add32(Madd(tv, Set32<T>(642)), offset));
  T uv = PackS32(UnpackLo32(u, v), UnpackHi32(u, v));  // U0 V0 U1 V1 ...
  uv = Max16(Min16(uv, Set16<T>(255)), Zero<T>());
  Store(dst, 16, Or(yw, ShiftL16<8>(uv)));
}

template <class W, class N>
void Rgb24RowToYuy2(const uint8_t* src, uint8_t* dst, int pairs) {
  int n = 0;
  for (; n + 4 * kLanes<W> <= pairs; n += 4 * kLanes<W>) {
    Rgb24ToYuy2Step<W>(src + 6 * n, dst + 4 * n);
  }
  for (; n + 4 <= pairs; n += 4) Rgb24ToYuy2Step<N>(src + 6 * n, dst + 4 * n);
  if (n == pairs) return;
  if (pairs >= 4) {
    n = pairs - 4;
    Rgb24ToYuy2Step<N>(src + 6 * n, dst + 4 * n);
  } else {
    ref::Rgb24RowToYuy2(src, dst, pairs);
  }
}

// ---- YUY2 to YV12 -------------------------------------------------------------------------

// Eight pairs per lane.
template <class T>
inline void Yuy2RowsToYv12Step(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                               uint8_t* v, uint8_t* u) {
  const T a0 = Load<T>(row0, 32), a1 = Load<T>(row0 + 16, 32);
  const T b0 = Load<T>(row1, 32), b1 = Load<T>(row1 + 16, 32);
  const T lowBytes = Set16<T>(0x00FF);
  Store(y0, 16, PackU16(And(a0, lowBytes), And(a1, lowBytes)));
  Store(y1, 16, PackU16(And(b0, lowBytes), And(b1, lowBytes)));
  const T c0 = ShiftR16<1>(Add16(ShiftR16<8>(a0), ShiftR16<8>(b0)));
  const T c1 = ShiftR16<1>(Add16(ShiftR16<8>(a1), ShiftR16<8>(b1)));
  const T lowWords = Set32<T>(0xFFFF);
  const T us = PackS32(And(c0, lowWords), And(c1, lowWords));
  const T vs = PackS32(ShiftR32<16>(c0), ShiftR32<16>(c1));
  const T uvBytes = PackU16(us, vs);
  Store8(u, 8, uvBytes);
  Store8(v, 8, ByteShiftR<8>(uvBytes));
}

template <class W, class N>
void Yuy2RowsToYv12(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* v,
                    uint8_t* u, int pairs) {
  int n = 0;
  for (; n + 8 * kLanes<W> <= pairs; n += 8 * kLanes<W>) {
    Yuy2RowsToYv12Step<W>(row0 + 4 * n, row1 + 4 * n, y0 + 2 * n, y1 + 2 * n, v + n, u + n);
  }
  for (; n + 8 <= pairs; n += 8) {
    Yuy2RowsToYv12Step<N>(row0 + 4 * n, row1 + 4 * n, y0 + 2 * n, y1 + 2 * n, v + n, u + n);
  }
  if (n == pairs) return;
  if (pairs >= 8) {
    n = pairs - 8;
    Yuy2RowsToYv12Step<N>(row0 + 4 * n, row1 + 4 * n, y0 + 2 * n, y1 + 2 * n, v + n, u + n);
  } else {
    ref::Yuy2RowsToYv12(row0, row1, y0, y1, v, u, pairs);
  }
}

// ---- Strip alpha, swap byte pairs ---------------------------------------------------------

// Sixteen pixels per lane. Reads a block wholly before writing it, so it
// works in place; the tail goes to the reference for the same reason.
template <class T>
inline void StripAlphaStep(const uint8_t* src, uint8_t* dst) {
  const T z0 = CompactBgrx(Load<T>(src, 64));
  const T z1 = CompactBgrx(Load<T>(src + 16, 64));
  const T z2 = CompactBgrx(Load<T>(src + 32, 64));
  const T z3 = CompactBgrx(Load<T>(src + 48, 64));
  Store(dst, 48, Or(z0, ByteShiftL<12>(z1)));
  Store(dst + 16, 48, Or(ByteShiftR<4>(z1), ByteShiftL<8>(z2)));
  Store(dst + 32, 48, Or(ByteShiftR<8>(z2), ByteShiftL<4>(z3)));
}

template <class W, class N>
void StripAlpha(const uint8_t* src, uint8_t* dst, size_t pixels) {
  size_t i = 0;
  for (; i + 16 * kLanes<W> <= pixels; i += 16 * kLanes<W>) {
    StripAlphaStep<W>(src + 4 * i, dst + 3 * i);
  }
  for (; i + 16 <= pixels; i += 16) StripAlphaStep<N>(src + 4 * i, dst + 3 * i);
  ref::StripAlpha(src + 4 * i, dst + 3 * i, pixels - i);
}

template <class W, class N>
void SwapBytePairs(uint8_t* data, size_t pairs) {
  size_t i = 0;
  auto step = [](auto zero, uint8_t* p) {
    using T = decltype(zero);
    const T x = Load<T>(p, 16);
    Store(p, 16, Or(ShiftL16<8>(x), ShiftR16<8>(x)));
  };
  for (; i + 8 * kLanes<W> <= pairs; i += 8 * kLanes<W>) step(Zero<W>(), data + 2 * i);
  for (; i + 8 <= pairs; i += 8) step(Zero<N>(), data + 2 * i);
  ref::SwapBytePairs(data + 2 * i, pairs - i);
}

// ---- Denoiser windows ---------------------------------------------------------------------

// Eight windows per lane: columns 0..17 of four rows. The pair sums of columns
// (0,1) .. (14,15) plus those of (2,3) .. (16,17) are the window sums.
template <class T, class RowValue>
inline void WindowPairSums(const uint8_t* const* rows, int offset, RowValue value, T& lo, T& hi) {
  const T zero = Zero<T>();
  T sumLo = zero, sumHi = zero;
  for (int r = 0; r < 4; ++r) {
    const T x = value(rows[r] + offset);
    sumLo = Add16(sumLo, UnpackLo8(x, zero));
    sumHi = Add16(sumHi, UnpackHi8(x, zero));
  }
  const T ones = Set16<T>(1);
  lo = Madd(sumLo, ones);
  hi = Madd(sumHi, ones);
}

template <class T, class RowValue>
inline void WindowSumStep(const uint8_t* const* rows, RowValue value, uint16_t* out) {
  T a0, a1, b0, b1;
  WindowPairSums<T>(rows, 0, value, a0, a1);
  WindowPairSums<T>(rows, 2, value, b0, b1);
  Store(reinterpret_cast<uint8_t*>(out), 16, PackS32(Add32(a0, b0), Add32(a1, b1)));
}

template <class W, class N>
void WindowSum(const uint8_t* s, ptrdiff_t stride, uint16_t* out, int windows) {
  const uint8_t* rows[4] = {s, s + stride, s + 2 * stride, s + 3 * stride};
  int i = 0;
  for (; i + 8 * kLanes<W> <= windows; i += 8 * kLanes<W>) {
    WindowSumStep<W>(
        rows, [&](const uint8_t* p) { return Load<W>(p + 2 * i, 16); }, out + i);
  }
  for (; i + 8 <= windows; i += 8) {
    WindowSumStep<N>(
        rows, [&](const uint8_t* p) { return Load<N>(p + 2 * i, 16); }, out + i);
  }
  ref::WindowSum(s + 2 * i, stride, out + i, windows - i);
}

template <class W, class N>
void WindowAbsDiff(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, uint16_t* out,
                   int windows) {
  const uint8_t* rows[4] = {a, a + stride, a + 2 * stride, a + 3 * stride};
  const ptrdiff_t toB = b - a;
  int i = 0;
  for (; i + 8 * kLanes<W> <= windows; i += 8 * kLanes<W>) {
    WindowSumStep<W>(
        rows,
        [&](const uint8_t* p) {
          return AbsDiffU8(Load<W>(p + 2 * i, 16), Load<W>(p + toB + 2 * i, 16));
        },
        out + i);
  }
  for (; i + 8 <= windows; i += 8) {
    WindowSumStep<N>(
        rows,
        [&](const uint8_t* p) {
          return AbsDiffU8(Load<N>(p + 2 * i, 16), Load<N>(p + toB + 2 * i, 16));
        },
        out + i);
  }
  ref::WindowAbsDiff(a + 2 * i, b + 2 * i, stride, out + i, windows - i);
}

// Eight windows per lane; squares of columns paired by the multiply-add.
template <class T>
inline void WindowSquaresPairs(const uint8_t* const* rows, ptrdiff_t offset, T& lo, T& hi) {
  const T zero = Zero<T>();
  lo = zero;
  hi = zero;
  for (int r = 0; r < 4; ++r) {
    const T x = Load<T>(rows[r] + offset, 16);
    const T xl = UnpackLo8(x, zero);
    const T xh = UnpackHi8(x, zero);
    lo = Add32(lo, Madd(xl, xl));
    hi = Add32(hi, Madd(xh, xh));
  }
}

template <class T>
inline void WindowSumSquaresStep(const uint8_t* const* rows, ptrdiff_t offset, uint32_t* out) {
  T a0, a1, b0, b1;
  WindowSquaresPairs<T>(rows, offset, a0, a1);
  WindowSquaresPairs<T>(rows, offset + 2, b0, b1);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  Store(o, 32, Add32(a0, b0));
  Store(o + 16, 32, Add32(a1, b1));
}

template <class W, class N>
void WindowSumSquares(const uint8_t* s, ptrdiff_t stride, uint32_t* out, int windows) {
  const uint8_t* rows[4] = {s, s + stride, s + 2 * stride, s + 3 * stride};
  int i = 0;
  for (; i + 8 * kLanes<W> <= windows; i += 8 * kLanes<W>) {
    WindowSumSquaresStep<W>(rows, 2 * i, out + i);
  }
  for (; i + 8 <= windows; i += 8) WindowSumSquaresStep<N>(rows, 2 * i, out + i);
  ref::WindowSumSquares(s + 2 * i, stride, out + i, windows - i);
}

// ---- The table --------------------------------------------------------------------------

template <class W, class N>
void InstallKernels(Kernels& k) {
  static_assert(kLanes<N> == 1, "the tail steps take one 128-bit block");
  k.yuy2RowToRgb24 = PackedRowToRgb<W, N, false, false>;
  k.yuy2RowToRgb32 = PackedRowToRgb<W, N, false, true>;
  k.uyvyRowToRgb24 = PackedRowToRgb<W, N, true, false>;
  k.uyvyRowToRgb32 = PackedRowToRgb<W, N, true, true>;
  k.yv12RowToYuy2 = Yv12RowToYuy2<W, N>;
  k.rgb24RowToYuy2 = Rgb24RowToYuy2<W, N>;
  k.yuy2RowsToYv12 = Yuy2RowsToYv12<W, N>;
  k.stripAlpha = StripAlpha<W, N>;
  k.swapBytePairs = SwapBytePairs<W, N>;
  k.windowSum = WindowSum<W, N>;
  k.windowAbsDiff = WindowAbsDiff<W, N>;
  k.windowSumSquares = WindowSumSquares<W, N>;
}

}  // namespace
}  // namespace zrv::pixel
