/*
 * Provides the scalar block costs, chooses the kernel table that the cost wrappers call, and
 * learns what a motion-field entry costs in bits. The 16x16 and 8x8 wrappers go through
 * ActiveKernels, while those in the reference namespace call the scalar templates directly.
 * BitCostModel stands apart: it starts with flat prices, which LearnField replaces with prices
 * fitted to a coded field.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/common.h"
#include "motion/kernels.h"
#include "motion/motion.h"

namespace zrv::motion {
namespace {

template <int n>
int32_t SadN(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  int32_t sum = 0;
  for (int y = 0; y < n; ++y, cur += curStride, ref += refStride) {
    for (int x = 0; x < n; ++x) sum += std::abs(cur[x] - ref[x]);
  }
  return sum;
}

// Vertical steps only inside the row pairs (2k, 2k + 1); the even row of a
// pair contributes its horizontal steps left of the middle, the odd row those
// from the middle to the right end.
template <int n>
int32_t RoughnessN(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                   ptrdiff_t refStride) {
  constexpr int h = n / 2;
  int32_t d[n][n];
  for (int y = 0; y < n; ++y, cur += curStride, ref += refStride) {
    for (int x = 0; x < n; ++x) d[y][x] = std::abs(cur[x] - ref[x]);
  }
  int32_t sum = 0;
  for (int k = 0; k < h; ++k) {
    const int32_t* even = d[2 * k];
    const int32_t* odd = d[2 * k + 1];
    for (int x = 0; x < n; ++x) sum += std::abs(even[x] - odd[x]);
    // Each row of the pair adds h steps, and both count the step across the middle. For n = 8
    // these are steps 0..3 and 3..6, so a pair gives 8 vertical and 8 horizontal terms. The SIMD
    // forms select the same steps and must change with these loops.
    for (int x = 0; x <= h - 1; ++x) sum += std::abs(even[x] - even[x + 1]);
    for (int x = h - 1; x <= n - 2; ++x) sum += std::abs(odd[x] - odd[x + 1]);
  }
  return sum;
}

// A uniform difference costs its SAD alone: 3 on every sample of an 8x8 block gives 192 and no
// roughness.
template <int n>
int32_t SmsadN(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  return SadN<n>(cur, curStride, ref, refStride) +
         2 * RoughnessN<n>(cur, curStride, ref, refStride);
}

}  // namespace

BitCostModel::BitCostModel() {
  // Prices are in sixteenths of a bit, so each value costs 4 bits until a field is learned.
  for (int v = 0; v < 256; ++v) modeBits[v] = offsetBits[v] = 16 * 4;
}

void BitCostModel::LearnField(const uint8_t* field, int32_t entries, uint64_t sectionBytes,
                              MotionVector fieldOrigin) {
  // An empty field leaves the earlier prices in force.
  if (entries <= 0) return;
  uint32_t modes[256] = {}, vectors[256] = {};
  for (int32_t i = 0; i < entries; ++i) ++modes[field[i]];
  for (int32_t i = 0; i < 2 * entries; ++i) {
    // After the mode bytes, x and y alternate as signed bytes. Both share one histogram of offsets
    // from fieldOrigin, wrapped to a byte: -3 against an origin of 2 is -5, index 251.
    const int32_t component = int8_t(field[entries + i]);
    ++vectors[uint8_t(component - (i & 1 ? fieldOrigin.y : fieldOrigin.x))];
  }
  // Order-0 estimates, scaled so that the field's entries add up to what its
  // section took.
  double modeTotal = 256 * 0.5 + entries, vectorTotal = 256 * 0.5 + 2.0 * entries, sum = 0;
  double mb[256], vb[256];
  for (int v = 0; v < 256; ++v) {
    // The half count keeps unseen values at a finite price: with 128 entries an unseen mode has
    // probability 0.5 / 256, or 9 bits.
    mb[v] = -std::log2((modes[v] + 0.5) / modeTotal);
    vb[v] = -std::log2((vectors[v] + 0.5) / vectorTotal);
    sum += modes[v] * mb[v] + vectors[v] * vb[v];
  }
  // An estimate of 2000 bits for a 125-byte section gives a scale of 0.5.
  const double scale = sum > 0 ? std::clamp(8.0 * double(sectionBytes) / sum, 0.25, 4.0) : 1.0;
  for (int v = 0; v < 256; ++v) {
    // The cap keeps the conversion within uint16_t.
    modeBits[v] = uint16_t(std::min(16 * scale * mb[v], 60000.0));
    offsetBits[v] = uint16_t(std::min(16 * scale * vb[v], 60000.0));
  }
}

CostKernels KernelsFor(Isa upTo) {
  // The order must match the fields of CostKernels: the signatures are identical, so a swapped
  // pair would still compile.
  static constexpr CostKernels kReference = {SadN<16>,      SadN<8>,    RoughnessN<16>,
                                             RoughnessN<8>, SmsadN<16>, SmsadN<8>};
  return FillKernelTable(kReference, upTo);
}

const CostKernels& ActiveKernels() {
  // Initialised once, on the first call, even when threads race for it; later calls return the
  // same table.
  static const CostKernels active = KernelsFor(BestIsa());
  return active;
}

int32_t Sad16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return ActiveKernels().sad16(cur, stride, ref, stride);
}
int32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return ActiveKernels().sad8(cur, stride, ref, stride);
}
int32_t ResidualRoughness16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return ActiveKernels().roughness16(cur, stride, ref, stride);
}
int32_t ResidualRoughness8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return ActiveKernels().roughness8(cur, stride, ref, stride);
}

int32_t Cost16x16(CostKind kind, const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                  ptrdiff_t refStride) {
  const CostKernels& k = ActiveKernels();
  return kind == CostKind::Sad ? k.sad16(cur, curStride, ref, refStride)
                               : k.smsad16(cur, curStride, ref, refStride);
}
int32_t Cost8x8(CostKind kind, const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                ptrdiff_t refStride) {
  const CostKernels& k = ActiveKernels();
  return kind == CostKind::Sad ? k.sad8(cur, curStride, ref, refStride)
                               : k.smsad8(cur, curStride, ref, refStride);
}
int32_t Cost16x16(CostKind kind, const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return Cost16x16(kind, cur, stride, ref, stride);
}
int32_t Cost8x8(CostKind kind, const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return Cost8x8(kind, cur, stride, ref, stride);
}

namespace reference {
// These results do not depend on the table ActiveKernels holds.
int32_t Sad16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return SadN<16>(cur, stride, ref, stride);
}
int32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return SadN<8>(cur, stride, ref, stride);
}
int32_t ResidualRoughness16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return RoughnessN<16>(cur, stride, ref, stride);
}
int32_t ResidualRoughness8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return RoughnessN<8>(cur, stride, ref, stride);
}
}  // namespace reference

}  // namespace zrv::motion
