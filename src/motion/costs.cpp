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
    for (int x = 0; x <= h - 1; ++x) sum += std::abs(even[x] - even[x + 1]);
    for (int x = h - 1; x <= n - 2; ++x) sum += std::abs(odd[x] - odd[x + 1]);
  }
  return sum;
}

template <int n>
int32_t SmsadN(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  return SadN<n>(cur, curStride, ref, refStride) +
         2 * RoughnessN<n>(cur, curStride, ref, refStride);
}

}  // namespace

void FillReferenceKernels(CostKernels& k) {
  k.sad16 = SadN<16>;
  k.sad8 = SadN<8>;
  k.roughness16 = RoughnessN<16>;
  k.roughness8 = RoughnessN<8>;
  k.smsad16 = SmsadN<16>;
  k.smsad8 = SmsadN<8>;
}

const CostKernels* KernelsFor(KernelSet set) {
  static const CostKernels referenceTable = [] {
    CostKernels k;
    FillReferenceKernels(k);
    return k;
  }();
#if ZRV_X86
  static const CostKernels sse2Table = [] {
    CostKernels k;
    FillReferenceKernels(k);
    if (Cpu().sse2) FillSse2Kernels(k);
    return k;
  }();
  static const CostKernels avx2Table = [] {
    CostKernels k;
    FillReferenceKernels(k);
    if (Cpu().sse2) FillSse2Kernels(k);
    if (Cpu().avx2) FillAvx2Kernels(k);
    return k;
  }();
#endif
  switch (set) {
    case KernelSet::Reference:
      return &referenceTable;
#if ZRV_X86
    case KernelSet::Sse2:
      return Cpu().sse2 ? &sse2Table : nullptr;
    case KernelSet::Avx2:
      return Cpu().avx2 ? &avx2Table : nullptr;
#endif
    default:
      return nullptr;
  }
}

const CostKernels& Kernels() {
  static const CostKernels* const table = [] {
    for (KernelSet set : {KernelSet::Avx2, KernelSet::Sse2}) {
      if (const CostKernels* k = KernelsFor(set)) return k;
    }
    return KernelsFor(KernelSet::Reference);
  }();
  return *table;
}

int32_t Sad16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return Kernels().sad16(cur, stride, ref, stride);
}
int32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return Kernels().sad8(cur, stride, ref, stride);
}
int32_t ResidualRoughness16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return Kernels().roughness16(cur, stride, ref, stride);
}
int32_t ResidualRoughness8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  return Kernels().roughness8(cur, stride, ref, stride);
}

int32_t Cost16x16(CostKind kind, const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                  ptrdiff_t refStride) {
  const CostKernels& k = Kernels();
  return kind == CostKind::Sad ? k.sad16(cur, curStride, ref, refStride)
                               : k.smsad16(cur, curStride, ref, refStride);
}
int32_t Cost8x8(CostKind kind, const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                ptrdiff_t refStride) {
  const CostKernels& k = Kernels();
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
