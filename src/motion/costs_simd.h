// The SIMD forms of the block costs, written once over the vector types of
// simd/simd.h: lane k of a step holds rows further down the block by k times
// the rows a lane takes.
//
// Include only from the instruction-set files (see simd/simd.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "motion/kernels.h"
#include "simd/simd.h"

namespace zrv::motion {
namespace {

using namespace zrv::simd;

// One 16-byte row a lane, two rows a step.
template <class T>
int32_t Sad16(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  constexpr int kRows = kLanes<T>;
  T acc = Zero<T>();
  for (int y = 0; y < 16; y += 2 * kRows) {
    acc = Add32(acc, SadU8(Load<T>(cur, curStride), Load<T>(ref, refStride)));
    acc = Add32(acc, SadU8(Load<T>(cur + kRows * curStride, curStride),
                           Load<T>(ref + kRows * refStride, refStride)));
    cur += 2 * kRows * curStride;
    ref += 2 * kRows * refStride;
  }
  return SumSads(acc);
}

// Two 8-byte rows a lane.
template <class T>
int32_t Sad8(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  constexpr int kRows = 2 * kLanes<T>;
  T acc = Zero<T>();
  for (int y = 0; y < 8; y += kRows) {
    acc = Add32(acc, SadU8(Load8x2<T>(cur, curStride, 2 * curStride),
                           Load8x2<T>(ref, refStride, 2 * refStride)));
    cur += kRows * curStride;
    ref += kRows * refStride;
  }
  return SumSads(acc);
}

// The roughness of the row pairs whose absolute differences are in `even`
// (the pairs' even rows) and `odd`. For 16-wide blocks a lane holds one row
// pair: the blend keeps the even row's steps 0..8 (low half, from the right
// shift) and the odd row's steps 7..15 (high half, from the left shift). For
// 8-wide blocks a lane holds two row pairs, one 8-byte row in each half, and
// the blend selects the same halves of each 8-byte row: the even rows' steps
// 0..4 in bytes 0..3, the odd rows' steps 3..7 in bytes 4..7.
template <int kBlend, class T>
inline T RowPairsRoughness(T even, T odd) {
  const T zero = Zero<T>();
  const T vertical = SadU8(AbsDiffU8(even, odd), zero);
  const T a = BlendForSums32<kBlend>(even, odd);
  const T b = BlendForSums32<kBlend>(ByteShiftR<1>(even), ByteShiftL<1>(odd));
  return Add32(vertical, SadU8(AbsDiffU8(a, b), zero));
}

// A row pair a lane.
template <class T, bool kWithSad>
int32_t Rough16(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  constexpr int kRows = 2 * kLanes<T>;
  T rough = Zero<T>();
  T sad = Zero<T>();
  for (int y = 0; y < 16; y += kRows) {
    const T ce = Load<T>(cur, 2 * curStride), re = Load<T>(ref, 2 * refStride);
    const T co = Load<T>(cur + curStride, 2 * curStride);
    const T ro = Load<T>(ref + refStride, 2 * refStride);
    rough = Add32(rough, RowPairsRoughness<0b1100>(AbsDiffU8(ce, re), AbsDiffU8(co, ro)));
    if (kWithSad) sad = Add32(sad, Add32(SadU8(ce, re), SadU8(co, ro)));
    cur += kRows * curStride;
    ref += kRows * refStride;
  }
  if (kWithSad) rough = Add32(sad, Add32(rough, rough));
  return SumSads(rough);
}

// Two row pairs a lane: rows 4k and 4k + 2 in `even`, 4k + 1 and 4k + 3 in
// `odd`.
template <class T, bool kWithSad>
int32_t Rough8(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
  constexpr int kRows = 4 * kLanes<T>;
  const ptrdiff_t cs = curStride, rs = refStride;
  T rough = Zero<T>();
  T sad = Zero<T>();
  for (int y = 0; y < 8; y += kRows) {
    const T ce = Load8x2<T>(cur, 2 * cs, 4 * cs), co = Load8x2<T>(cur + cs, 2 * cs, 4 * cs);
    const T re = Load8x2<T>(ref, 2 * rs, 4 * rs), ro = Load8x2<T>(ref + rs, 2 * rs, 4 * rs);
    rough = Add32(rough, RowPairsRoughness<0b1010>(AbsDiffU8(ce, re), AbsDiffU8(co, ro)));
    if (kWithSad) sad = Add32(sad, Add32(SadU8(ce, re), SadU8(co, ro)));
    cur += kRows * cs;
    ref += kRows * rs;
  }
  if (kWithSad) rough = Add32(sad, Add32(rough, rough));
  return SumSads(rough);
}

template <class T>
void InstallRoughnessKernels(CostKernels& k) {
  k.roughness16 = Rough16<T, false>;
  k.roughness8 = Rough8<T, false>;
  k.smsad16 = Rough16<T, true>;
  k.smsad8 = Rough8<T, true>;
}

}  // namespace
}  // namespace zrv::motion
