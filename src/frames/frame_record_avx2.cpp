// The CRC-32C of the frame record with the processor's CRC32 instruction
// (every processor with AVX2 has it), eight bytes a step where it can.
#include <immintrin.h>

#include <cstring>

#include "frames/kernels.h"

namespace zrv::frames::detail {
namespace {

#if defined(__x86_64__) || defined(_M_X64)

// Polynomials over GF(2) modulo the Castagnoli polynomial, as the CRC
// register holds them: bit 31 is the coefficient of x^0.
constexpr uint32_t kCastagnoli = 0x82F63B78u;

constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = b & 1 ? (b >> 1) ^ kCastagnoli : b >> 1;
  }
  return product;
}

// x^(2^k) for k = 0..63.
struct PowersOfX {
  uint32_t p[64] = {};
  constexpr PowersOfX() {
    p[0] = 1u << 30;  // x^1
    for (int k = 1; k < 64; ++k) p[k] = MultiplyModP(p[k - 1], p[k - 1]);
  }
};
constexpr PowersOfX kPowers;

// x^(8n): what n bytes behind a register value multiply it by.
uint32_t ShiftFor(uint64_t n) {
  uint32_t r = 1u << 31;  // x^0
  for (int k = 3; n != 0; n >>= 1, ++k)
    if (n & 1) r = MultiplyModP(kPowers.p[k], r);
  return r;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

#endif

// Below this many bytes one chain of steps is as quick as three.
constexpr size_t kSplitBytes = 3072;

uint32_t Crc32cInstruction(uint32_t crc, const uint8_t* p, size_t n) {
#if defined(__x86_64__) || defined(_M_X64)
  uint64_t c = crc;
  if (n >= kSplitBytes) {
    // Three parts of the same length side by side, each step of a part
    // waiting only for the step before in it, then joined: the register
    // after parts A, B, C is that after A moved past B and C, plus that
    // after B (from 0) moved past C, plus that after C (from 0).
    const size_t part = n / 24 * 8;
    const uint8_t *a = p, *b = p + part, *e = p + 2 * part;
    uint64_t c1 = 0, c2 = 0;
    for (size_t i = 0; i < part; i += 8) {
      c = _mm_crc32_u64(c, Load64(a + i));
      c1 = _mm_crc32_u64(c1, Load64(b + i));
      c2 = _mm_crc32_u64(c2, Load64(e + i));
    }
    const uint32_t past1 = ShiftFor(part), past2 = MultiplyModP(past1, past1);
    c = MultiplyModP(past2, uint32_t(c)) ^ MultiplyModP(past1, uint32_t(c1)) ^ uint32_t(c2);
    p += 3 * part;
    n -= 3 * part;
  }
  for (; n >= 8; n -= 8, p += 8) c = _mm_crc32_u64(c, Load64(p));
  crc = uint32_t(c);
#else
  for (; n >= 4; n -= 4, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    crc = _mm_crc32_u32(crc, v);
  }
#endif
  for (; n > 0; --n, ++p) crc = _mm_crc32_u8(crc, *p);
  return crc;
}

}  // namespace

void InstallAvx2RecordKernels(Kernels& k) {
  k.crc32c = Crc32cInstruction;
}

}  // namespace zrv::frames::detail
