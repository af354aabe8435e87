// The input layout of fuzz_decompress, shared with the seed generator:
//   byte 0     method index (kMethods[b % 8])
//   byte 1     bits 0-1 output choice, bit 2 explicit ICM_DECOMPRESS_BEGIN,
//              bit 3 a third session that runs out of memory after the
//              first 4 * (bits 4-7) allocations of its frames
//   bytes 2-5  width and height, each 1 + (little-endian 16 bits % kMaxSide)
//   then frames, each: flags byte (bit 0 not a key frame), 16-bit
//   little-endian length, that many chunk bytes (fewer when the input ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zrv::fuzz {

inline constexpr int kMethods[8] = {5, 6, 7, 8, 9, 10, 12, 13};
inline constexpr int kMaxSide = 256;
inline constexpr int kMaxFrames = 12;
inline constexpr size_t kHeaderBytes = 6;

inline void AppendHeader(std::vector<uint8_t>& out, int methodIndex, int outputChoice,
                         bool explicitBegin, int width, int height) {
  out.push_back(uint8_t(methodIndex));
  out.push_back(uint8_t(outputChoice | (explicitBegin ? 4 : 0)));
  const unsigned w = unsigned(width - 1), h = unsigned(height - 1);
  out.push_back(uint8_t(w));
  out.push_back(uint8_t(w >> 8));
  out.push_back(uint8_t(h));
  out.push_back(uint8_t(h >> 8));
}

inline void AppendFrame(std::vector<uint8_t>& out, bool key, const uint8_t* chunk, size_t size) {
  out.push_back(key ? 0 : 1);
  out.push_back(uint8_t(size));
  out.push_back(uint8_t(size >> 8));
  out.insert(out.end(), chunk, chunk + size);
}

}  // namespace zrv::fuzz
