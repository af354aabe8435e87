// The SSE2 forms of the encoder's row kernels: residuals 16, 8 and 4 samples
// at a time (the whole block widths on loops of their own), and the splits
// of 4-byte pixels and of YUY2 pairs by masks, shifts and packs. The tails
// take the references' loops.
#include <emmintrin.h>

#include <cstring>

#include "frames/encode_kernels.h"

namespace zrv::frames::detail {
namespace {

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// Rows of one whole block width, `kWidth` samples each.
template <int kWidth>
void SubtractBlockRows(const uint8_t* cur, ptrdiff_t stride, const uint8_t* pred,
                       ptrdiff_t predStride, uint8_t* res, int rows) {
  for (int j = 0; j < rows; ++j, cur += stride, pred += predStride, res += stride) {
    if constexpr (kWidth == 16)
      Store(res, _mm_sub_epi8(Load(cur), Load(pred)));
    else if constexpr (kWidth == 8)
      Store8(res, _mm_sub_epi8(Load8(cur), Load8(pred)));
    else
      Store4(res, _mm_sub_epi8(Load4(cur), Load4(pred)));
  }
}

void SubtractRowsSse2(const uint8_t* cur, ptrdiff_t stride, const uint8_t* pred,
                      ptrdiff_t predStride, uint8_t* res, int width, int rows) {
  switch (width) {
    case 4:
      return SubtractBlockRows<4>(cur, stride, pred, predStride, res, rows);
    case 8:
      return SubtractBlockRows<8>(cur, stride, pred, predStride, res, rows);
    case 16:
      return SubtractBlockRows<16>(cur, stride, pred, predStride, res, rows);
    default:
      break;
  }
  for (int j = 0; j < rows; ++j, cur += stride, pred += predStride, res += stride) {
    int x = 0;
    for (; x + 16 <= width; x += 16) Store(res + x, _mm_sub_epi8(Load(cur + x), Load(pred + x)));
    if (x + 8 <= width) {
      Store8(res + x, _mm_sub_epi8(Load8(cur + x), Load8(pred + x)));
      x += 8;
    }
    if (x + 4 <= width) {
      Store4(res + x, _mm_sub_epi8(Load4(cur + x), Load4(pred + x)));
      x += 4;
    }
    for (; x < width; ++x) res[x] = uint8_t(cur[x] - pred[x]);
  }
}

// The mean of two byte vectors rounded down, without leaving 8 bits.
inline __m128i MeanDown(__m128i a, __m128i b) {
  const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F));
  return _mm_add_epi8(_mm_and_si128(a, b), half);
}

// The planes of 16 pixels whose B, G and R bytes are given.
inline void StorePlanes(__m128i b, __m128i g, __m128i r, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                        uint8_t* luma) {
  Store(p0, _mm_sub_epi8(r, g));
  Store(p1, g);
  Store(p2, _mm_sub_epi8(b, g));
  Store(luma, MeanDown(g, MeanDown(b, r)));
}

// Byte `shift / 8` of each 32-bit lane of four vectors, in order.
inline __m128i Channel(const __m128i (&v)[4], int shift) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i s = _mm_cvtsi32_si128(shift);
  const __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(v[0], s), low),
                                    _mm_and_si128(_mm_srl_epi32(v[1], s), low));
  const __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(v[2], s), low),
                                    _mm_and_si128(_mm_srl_epi32(v[3], s), low));
  return _mm_packus_epi16(a, b);
}

void SplitRgb32RowSse2(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                       uint8_t* luma) {
  int x = 0;
  for (; x + 16 <= pixels; x += 16, px += 64) {
    const __m128i v[4] = {Load(px), Load(px + 16), Load(px + 32), Load(px + 48)};
    StorePlanes(Channel(v, 0), Channel(v, 8), Channel(v, 16), p0 + x, p1 + x, p2 + x, luma + x);
  }
  SplitRgb32RowReference(px, pixels - x, p0 + x, p1 + x, p2 + x, luma + x);
}

void SplitYuy2Sse2(const uint8_t* in, size_t pairs, uint8_t* y, uint8_t* u, uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0xFF);
  size_t j = 0;
  for (; j + 16 <= pairs; j += 16, in += 64) {
    const __m128i a = Load(in), b = Load(in + 16), c = Load(in + 32), d = Load(in + 48);
    Store(y + 2 * j, _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    Store(y + 2 * j + 16, _mm_packus_epi16(_mm_and_si128(c, low), _mm_and_si128(d, low)));
    // U V U V ... of the 16 pairs, then each plane's bytes.
    const __m128i uv0 = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i uv1 = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(d, 8));
    Store(u + j, _mm_packus_epi16(_mm_and_si128(uv0, low), _mm_and_si128(uv1, low)));
    Store(v + j, _mm_packus_epi16(_mm_srli_epi16(uv0, 8), _mm_srli_epi16(uv1, 8)));
  }
  SplitYuy2Reference(in, pairs - j, y + 2 * j, u + j, v + j);
}

}  // namespace

void InstallSse2Kernels(EncodeKernels& k) {
  k.subtractRows = SubtractRowsSse2;
  k.splitRgb32Row = SplitRgb32RowSse2;
  k.splitYuy2 = SplitYuy2Sse2;
}

}  // namespace zrv::frames::detail
