// The clamp table, the scalar reference kernels and the kernel tables.
#include <array>

#include "common/common.h"
#include "pixel/kernels.h"
#include "pixel/pixel.h"

namespace zrv::pixel {
namespace {

// Holds the portable per-row arithmetic for colour conversion and for the denoiser's window
// statistics, and builds the function tables through which it is called. The clamp table is
// computed at compile time and turns out-of-range colour results into bytes without branches. The
// scalar kernels fill a constant table, which KernelsFor passes on to be completed for an
// instruction set. ActiveKernels keeps one such table for the whole process. Because SIMD forms
// must match these results exactly, any change to rounding or shifts here has to be made there
// too.
constexpr std::array<uint8_t, kClampHigh - kClampLow + 1> MakeClampTable() {
  std::array<uint8_t, kClampHigh - kClampLow + 1> t{};
  for (int i = kClampLow; i <= kClampHigh; ++i) {
    t[i - kClampLow] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  }
  return t;
}
constexpr auto kClamp = MakeClampTable();

// YUV to RGB in 14-bit fixed point.
constexpr int kLumaGain = 19077;
// The chroma gains are applied to doubled offsets, so each is half the gain per chroma step: 2 *
// 13075 / 16384 is about 1.596.
constexpr int kRFromV = 13075;
constexpr int kGFromU = -3209;
constexpr int kGFromV = -6660;
constexpr int kBFromU = 16525;
// Half of 1 << 14, so the later shift rounds to nearest.
constexpr int kRound14 = 8192;

// `cu` and `cv` are twice the offset from 128, in -256..254. The extremes come from blue: luma 0
// with cu = -256 gives index -277, luma 255 with cu = 254 gives 534, both inside the clamp table.
// Wider inputs or larger gains need a wider table.
inline void StorePixel(const uint8_t* clamp, int luma, int cu, int cv, uint8_t* dst, bool rgb32) {
  const int l = kLumaGain * (luma - 16) + kRound14;
  dst[0] = clamp[(l + kBFromU * cu) >> 14];
  dst[1] = clamp[(l + kGFromU * cu + kGFromV * cv) >> 14];
  dst[2] = clamp[(l + kRFromV * cv) >> 14];
  if (rgb32) dst[3] = 0;
}

// Byte positions of Y0, U, Y1, V within a pair.
template <int kY0, int kU, int kY1, int kV, bool kRgb32>
void PackedRowToRgb(const uint8_t* src, uint8_t* dst, int pairs) {
  const uint8_t* clamp = ClampTable();
  constexpr int kBytes = kRgb32 ? 4 : 3;
  for (int n = 0; n < pairs; ++n) {
    const uint8_t* p = src + 4 * n;
    // The odd pixel interpolates towards the next pair; the last pair has none.
    const uint8_t* next = n + 1 < pairs ? p + 4 : p;
    const int u = p[kU], v = p[kV];
    StorePixel(clamp, p[kY0], 2 * (u - 128), 2 * (v - 128), dst, kRgb32);
    // Adding two neighbouring offsets gives the same doubled scale as the even pixel. With u = 100
    // and next 110, the even pixel gets -56 and the odd one -46; in the last pair both get -56.
    StorePixel(clamp, p[kY1], u + next[kU] - 256, v + next[kV] - 256, dst + kBytes, kRgb32);
    dst += 2 * kBytes;
  }
}

}  // namespace

const uint8_t* ClampTable() {
  // kClampLow is negative, so this moves 320 bytes forward, and indices -320..-1 stay inside the
  // array.
  return kClamp.data() - kClampLow;
}

namespace ref {

void Yuy2RowToRgb24(const uint8_t* src, uint8_t* dst, int pairs) {
  PackedRowToRgb<0, 1, 2, 3, false>(src, dst, pairs);
}
void Yuy2RowToRgb32(const uint8_t* src, uint8_t* dst, int pairs) {
  PackedRowToRgb<0, 1, 2, 3, true>(src, dst, pairs);
}
// The arguments are the offsets of Y0, U, Y1 and V, so only the byte positions differ from YUY2.
void UyvyRowToRgb24(const uint8_t* src, uint8_t* dst, int pairs) {
  PackedRowToRgb<1, 0, 3, 2, false>(src, dst, pairs);
}
void UyvyRowToRgb32(const uint8_t* src, uint8_t* dst, int pairs) {
  PackedRowToRgb<1, 0, 3, 2, true>(src, dst, pairs);
}

void Yv12RowToYuy2(const uint8_t* y, const uint8_t* uNear, const uint8_t* uFar,
                   const uint8_t* vNear, const uint8_t* vFar, uint8_t* dst, int pairs) {
  for (int n = 0; n < pairs; ++n) {
    dst[4 * n] = y[2 * n];
    // Near 100 and far 60 give 362 >> 2 = 90. Two samples of 255 give 255, so the cast loses
    // nothing.
    dst[4 * n + 1] = static_cast<uint8_t>((uFar[n] + 3 * uNear[n] + 2) >> 2);
    dst[4 * n + 2] = y[2 * n + 1];
    dst[4 * n + 3] = static_cast<uint8_t>((vFar[n] + 3 * vNear[n] + 2) >> 2);
  }
}

void Rgb24RowToYuy2(const uint8_t* src, uint8_t* dst, int pairs) {
  const uint8_t* clamp = ClampTable();
  for (int n = 0; n < pairs; ++n, src += 6, dst += 4) {
    const int b0 = src[0], g0 = src[1], r0 = src[2];
    const int b1 = src[3], g1 = src[4], r1 = src[5];
    // The constant is 16.5 * 65536: the luma offset of 16 plus one half for rounding. Black gives
    // 16 and white 235, so luma needs no clamp.
    const int y0 = (6416 * b0 + 33039 * g0 + 16829 * r0 + 0x108000) >> 16;
    const int y1 = (6416 * b1 + 33039 * g1 + 16829 * r1 + 0x108000) >> 16;
    // 1220960 is 38155 * 32, which takes the offset of 16 out of both lumas. Chroma is then
    // derived from the pair's summed blue or red minus this scaled luma.
    const int s = 38155 * (y0 + y1) - 1220960;
    const int tu = (((b0 + b1) << 15) - s) >> 10;
    const int tv = (((r0 + r1) << 15) - s) >> 10;
    dst[0] = static_cast<uint8_t>(y0);
    // The constant is 128.5 * 65536, the neutral level plus rounding. For a white pair tu is -1
    // and the result is 128; for a pure blue pair tu is 14456 and the result is 240.
    dst[1] = clamp[(507 * tu + 0x808000) >> 16];
    dst[2] = static_cast<uint8_t>(y1);
    dst[3] = clamp[(642 * tv + 0x808000) >> 16];
  }
}

void Yuy2RowsToYv12(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* v,
                    uint8_t* u, int pairs) {
  for (int n = 0; n < pairs; ++n) {
    const uint8_t* a = row0 + 4 * n;
    const uint8_t* b = row1 + 4 * n;
    y0[2 * n] = a[0];
    y0[2 * n + 1] = a[2];
    y1[2 * n] = b[0];
    y1[2 * n + 1] = b[2];
    // The average of the two rows rounds down: 100 and 101 give 100.
    u[n] = static_cast<uint8_t>((a[1] + b[1]) >> 1);
    v[n] = static_cast<uint8_t>((a[3] + b[3]) >> 1);
  }
}

void StripAlpha(const uint8_t* src, uint8_t* dst, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    // All three bytes are read before any is written, and writes at 3i never pass reads at 4i, so
    // going forward works in place.
    const uint8_t b = src[4 * i], g = src[4 * i + 1], r = src[4 * i + 2];
    dst[3 * i] = b;
    dst[3 * i + 1] = g;
    dst[3 * i + 2] = r;
  }
}

void SwapBytePairs(uint8_t* data, size_t pairs) {
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t t = data[2 * i];
    data[2 * i] = data[2 * i + 1];
    data[2 * i + 1] = t;
  }
}

// Neighbouring windows share two columns. The largest sum is 16 * 255 = 4080, which fits 16 bits.
void WindowSum(const uint8_t* s, ptrdiff_t stride, uint16_t* out, int windows) {
  for (int i = 0; i < windows; ++i) {
    int sum = 0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) sum += s[r * stride + 2 * i + c];
    }
    out[i] = static_cast<uint16_t>(sum);
  }
}

void WindowAbsDiff(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, uint16_t* out,
                   int windows) {
  for (int i = 0; i < windows; ++i) {
    int sum = 0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const ptrdiff_t o = r * stride + 2 * i + c;
        sum += a[o] > b[o] ? a[o] - b[o] : b[o] - a[o];
      }
    }
    out[i] = static_cast<uint16_t>(sum);
  }
}

// Sums reach 16 * 65025 = 1040400, hence the 32-bit output.
void WindowSumSquares(const uint8_t* s, ptrdiff_t stride, uint32_t* out, int windows) {
  for (int i = 0; i < windows; ++i) {
    uint32_t sum = 0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const uint32_t x = s[r * stride + 2 * i + c];
        sum += x * x;
      }
    }
    out[i] = sum;
  }
}

}  // namespace ref

namespace {

// Filled by position: the order must follow the members of Kernels. Several share a signature, so
// swapping them would still compile.
constexpr Kernels kReference = {
    ref::Yuy2RowToRgb24, ref::Yuy2RowToRgb32, ref::UyvyRowToRgb24, ref::UyvyRowToRgb32,
    ref::Yv12RowToYuy2,  ref::Rgb24RowToYuy2, ref::Yuy2RowsToYv12, ref::StripAlpha,
    ref::SwapBytePairs,  ref::WindowSum,      ref::WindowAbsDiff,  ref::WindowSumSquares,
};

}  // namespace

Kernels KernelsFor(Isa upTo) {
  return FillKernelTable(kReference, upTo);
}

const Kernels& ActiveKernels() {
  // A local static is initialised once even when several threads arrive together, which matters
  // because denoiser bands call this from pool threads.
  static const Kernels active = KernelsFor(BestIsa());
  return active;
}

}  // namespace zrv::pixel
