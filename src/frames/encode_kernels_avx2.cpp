// The AVX2 form of the encoder's split of 3-byte pixels: byte shuffles, 32
// pixels a step. The other kernels keep their SSE2 forms (a wider YUY2 split
// was no faster: its packs need a lane permute).
#include <immintrin.h>

#include <array>

#include "frames/encode_kernels.h"

namespace zrv::frames::detail {
namespace {

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// 16 bytes at lo into the low lane, 16 at hi into the high one.
inline __m256i Lanes(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}

// Where byte i of channel c of 16 pixels (3 bytes each) sits in the k-th of
// their three 16-byte pieces; 0x80 (a zero byte) where it is in another.
constexpr std::array<uint8_t, 32> ShuffleOf(int c, int k) {
  std::array<uint8_t, 32> m{};
  for (int lane = 0; lane < 2; ++lane)
    for (int i = 0; i < 16; ++i) {
      const int at = 3 * i + c - 16 * k;
      m[16 * lane + i] = at >= 0 && at < 16 ? uint8_t(at) : uint8_t(0x80);
    }
  return m;
}

struct Shuffles {
  __m256i m[3][3];  // channel, piece
  Shuffles() {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        const std::array<uint8_t, 32> a = ShuffleOf(c, k);
        m[c][k] = Load256(a.data());
      }
  }
};

inline __m256i Gather(const Shuffles& s, int c, __m256i v0, __m256i v1, __m256i v2) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(v0, s.m[c][0]), _mm256_shuffle_epi8(v1, s.m[c][1])),
      _mm256_shuffle_epi8(v2, s.m[c][2]));
}

inline __m256i MeanDown(__m256i a, __m256i b) {
  const __m256i half =
      _mm256_and_si256(_mm256_srli_epi16(_mm256_xor_si256(a, b), 1), _mm256_set1_epi8(0x7F));
  return _mm256_add_epi8(_mm256_and_si256(a, b), half);
}

void SplitRgb24RowAvx2(const uint8_t* px, int pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                       uint8_t* luma) {
  static const Shuffles s;
  int x = 0;
  // Pixels x .. x + 15 in the low lanes, x + 16 .. x + 31 in the high ones.
  for (; x + 32 <= pixels; x += 32, px += 96) {
    const __m256i v0 = Lanes(px, px + 48), v1 = Lanes(px + 16, px + 64),
                  v2 = Lanes(px + 32, px + 80);
    const __m256i b = Gather(s, 0, v0, v1, v2), g = Gather(s, 1, v0, v1, v2),
                  r = Gather(s, 2, v0, v1, v2);
    Store(p0 + x, _mm256_sub_epi8(r, g));
    Store(p1 + x, g);
    Store(p2 + x, _mm256_sub_epi8(b, g));
    Store(luma + x, MeanDown(g, MeanDown(b, r)));
  }
  SplitRgb24RowReference(px, pixels - x, p0 + x, p1 + x, p2 + x, luma + x);
}

}  // namespace

void InstallAvx2Kernels(EncodeKernels& k) {
  k.splitRgb24Row = SplitRgb24RowAvx2;
}

}  // namespace zrv::frames::detail
