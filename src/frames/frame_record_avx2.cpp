// The CRC-32C of the frame record with the processor's CRC32 instruction
// (every processor with AVX2 has it), eight bytes a step where it can.
#include <immintrin.h>

#include <cstring>

#include "frames/kernels.h"

namespace zrv::frames::detail {
namespace {

uint32_t Crc32cInstruction(uint32_t crc, const uint8_t* p, size_t n) {
#if defined(__x86_64__) || defined(_M_X64)
  uint64_t c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
  }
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
