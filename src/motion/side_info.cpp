/*
 * Packs the modes and vectors of curMotion into bytes and reads them back; costs are not carried.
 * The split flags decide how many entries each macroblock has in the motion field, so
 * ReadSplitFlags must run before ReadMotionField.
 */
#include <cstring>

#include "motion/motion.h"

namespace zrv::motion {
namespace {
// Without records (before Setup or after Release) there is nothing to write
// or read.
int32_t RecordCount(const MotionEstimator& e) {
  return e.curMotion ? e.macroblockCount : 0;
}
}  // namespace

int32_t WriteSplitFlags(const MotionEstimator& e, uint8_t* out) {
  const int32_t count = RecordCount(e);
  const int32_t bytes = (count + 7) / 8;
  std::memset(out, 0, static_cast<size_t>(bytes));
  for (int32_t i = 0; i < count; ++i) {
    // Macroblock 10 sets bit 2 of byte 1; the bits are only ORed in, which is why the bytes are
    // cleared first.
    if (e.curMotion[i].split) out[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  }
  return bytes;
}

int32_t ReadSplitFlags(MotionEstimator& e, const uint8_t* in) {
  const int32_t count = RecordCount(e);
  int32_t vectors = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t split = (in[i >> 3] >> (i & 7)) & 1;
    e.curMotion[i].split = split;
    vectors += split ? 4 : 1;
  }
  // Each vector takes one mode byte and two component bytes: ten macroblocks with two split give
  // 16 vectors and 48 bytes.
  return 3 * vectors;
}

int32_t WriteMotionField(const MotionEstimator& e, uint8_t* out) {
  const int32_t count = RecordCount(e);
  uint8_t* p = out;
  for (int32_t i = 0; i < count; ++i) {
    const MacroblockMotion& m = e.curMotion[i];
    if (m.split) {
      for (const BlockMotion& b : m.blocks) *p++ = static_cast<uint8_t>(b.mode);
    } else {
      *p++ = static_cast<uint8_t>(m.mode);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const MacroblockMotion& m = e.curMotion[i];
    if (m.split) {
      for (const BlockMotion& b : m.blocks) {
        *p++ = static_cast<uint8_t>(b.mvX);
        *p++ = static_cast<uint8_t>(b.mvY);
      }
    } else {
      *p++ = static_cast<uint8_t>(m.mvX);
      *p++ = static_cast<uint8_t>(m.mvY);
    }
  }
  return static_cast<int32_t>(p - out);
}

// No length is passed, so `in` must hold as many bytes as ReadSplitFlags returned.
void ReadMotionField(MotionEstimator& e, const uint8_t* in) {
  const int32_t count = RecordCount(e);
  // The detour through int8_t restores the sign: the writer stores -32 as 0xE0, which would
  // otherwise read as 224.
  auto next = [&in] { return static_cast<int32_t>(static_cast<int8_t>(*in++)); };
  for (int32_t i = 0; i < count; ++i) {
    MacroblockMotion& m = e.curMotion[i];
    if (m.split) {
      for (BlockMotion& b : m.blocks) b.mode = next();
    } else {
      m.mode = next();
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    MacroblockMotion& m = e.curMotion[i];
    if (m.split) {
      for (BlockMotion& b : m.blocks) {
        b.mvX = next();
        b.mvY = next();
      }
    } else {
      m.mvX = next();
      m.mvY = next();
    }
  }
}

}  // namespace zrv::motion
