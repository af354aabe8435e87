// Motion records and the side-information bytes: set-up geometry, split
// flags and the motion field.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "motion/motion.h"

namespace zrv::motion {
namespace {

// Checks the motion side information kept per macroblock: the records that set-up creates, the
// bitmap of split flags, and the motion field, which holds all mode bytes followed by all vector
// bytes. The fixture's estimator e supplies the records to write, and a second estimator d of the
// same size takes them back where a test needs a round trip. Flags must be read before the field,
// because the field carries no counts and its layout depends on which macroblocks are split.
void ExpectReset(const MacroblockMotion& m) {
  EXPECT_EQ(m.mvX, 0);
  EXPECT_EQ(m.mvY, 0);
  EXPECT_EQ(m.mode, 1);
  EXPECT_EQ(m.cost, INT32_MAX);
  EXPECT_EQ(m.split, 0);
  for (const BlockMotion& b : m.blocks) {
    EXPECT_EQ(b.mvX, 0);
    EXPECT_EQ(b.mvY, 0);
    EXPECT_EQ(b.mode, 1);
    EXPECT_EQ(b.cost, INT32_MAX);
  }
}

TEST(MotionRecords, SetupGeometryAndResetRecords) {
  struct Case {
    int32_t w, h, columns, rows;
  };
  // A partial macroblock counts as a whole one: 33 x 15 gives 3 columns and 1 row.
  for (const Case& c : {Case{16, 16, 1, 1}, Case{17, 17, 2, 2}, Case{720, 576, 45, 36},
                        Case{1, 1, 1, 1}, Case{33, 15, 3, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    MotionEstimator e;
    EXPECT_EQ(e.searchRange, 32);
    e.Setup(c.w, c.h);
    EXPECT_EQ(e.width, c.w);
    EXPECT_EQ(e.height, c.h);
    EXPECT_EQ(e.stride, c.w + 96);
    EXPECT_EQ(e.paddedHeight, c.h + 96);
    EXPECT_EQ(e.macroblockColumns, c.columns);
    EXPECT_EQ(e.macroblockRows, c.rows);
    EXPECT_EQ(e.macroblockCount, c.columns * c.rows);
    // The plane has 48 samples of padding on each side, so the picture starts 48 rows down and 48
    // samples in; for width 16 that is 48 * 112 + 48 = 5424.
    EXPECT_EQ(e.originOffset, 48 * (c.w + 96) + 48);
    ASSERT_TRUE(e.curMotion && e.prevMotion);
    for (int32_t i = 0; i < e.macroblockCount; ++i) {
      ExpectReset(e.curMotion[i]);
      ExpectReset(e.prevMotion[i]);
    }
    e.Release();
    EXPECT_FALSE(e.curMotion || e.prevMotion);
  }
}

TEST(MotionRecords, ResetRestoresTheInitialState) {
  MacroblockMotion m;
  // Each value differs from its reset value, so a field the reset missed would show up.
  m = {5, -3, 6, 77, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};
  ResetMacroblockMotion(m);
  ExpectReset(m);
}

// 9 macroblocks: a 48 x 48 motion plane.
class SideInfo : public ::testing::Test {
 protected:
  void SetUp() override { e.Setup(48, 48); }
  MotionEstimator e;
};

TEST_F(SideInfo, SplitBitmapOfNineMacroblocksHasTwoBytes) {
  e.curMotion[0].split = 1;
  e.curMotion[3].split = 1;
  e.curMotion[8].split = 1;
  // The non-zero fill shows that the writer replaces whole bytes; merging bit 0 into 0xAA would
  // leave 0xAB in byte 1.
  uint8_t out[3] = {0xAA, 0xAA, 0xAA};
  ASSERT_EQ(WriteSplitFlags(e, out), 2);
  // Lowest bit first: macroblocks 0 and 3 give 1 + 8 = 0x09.
  EXPECT_EQ(out[0], 0x09);
  EXPECT_EQ(out[1], 0x01);  // macroblock 8 is bit 0 of byte 1; no stray high bits
  EXPECT_EQ(out[2], 0xAA);  // untouched

  MotionEstimator d;
  d.Setup(48, 48);
  // 3 split (4 vectors each) and 6 whole: 18 vectors, 3 bytes each.
  EXPECT_EQ(ReadSplitFlags(d, out), 3 * 18);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d.curMotion[i].split, e.curMotion[i].split) << i;
}

TEST_F(SideInfo, ReadSplitFlagsIgnoresBitsPastTheLastMacroblock) {
  // 0xFE leaves bit 0, macroblock 8, clear and sets only the seven padding bits, which must not
  // add to the returned size.
  const uint8_t in[2] = {0x00, 0xFE};
  EXPECT_EQ(ReadSplitFlags(e, in), 3 * 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(e.curMotion[i].split, 0) << i;
}

TEST_F(SideInfo, AllWholeFieldIsModesThenVectorPairs) {
  for (int i = 0; i < 9; ++i) {
    e.curMotion[i].mode = i % 8;
    e.curMotion[i].mvX = i - 4;
    e.curMotion[i].mvY = 30 - i;
  }
  std::vector<uint8_t> out(64, 0xCC);
  ASSERT_EQ(WriteMotionField(e, out.data()), 27);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(out[i], i % 8);
    // Negative components are stored as two's complement bytes, so -4 becomes 0xFC.
    EXPECT_EQ(out[9 + 2 * i], static_cast<uint8_t>(i - 4));
    EXPECT_EQ(out[9 + 2 * i + 1], static_cast<uint8_t>(30 - i));
  }
  EXPECT_EQ(out[27], 0xCC);
}

TEST_F(SideInfo, VectorBytesReadBackSigned) {
  // Whole macroblocks: modes 0..8, then vectors; 0xE0 is -32 and 0x20 is +32.
  std::vector<uint8_t> in(27, 0);
  // Bytes 0 to 8 are modes, so macroblock 0 has its x at byte 9 and its y at byte 10.
  in[9] = 0xE0;
  in[10] = 0x20;
  in[11] = 0xFF;
  in[12] = 0x80;
  in[13] = 0x7F;
  ReadMotionField(e, in.data());
  EXPECT_EQ(e.curMotion[0].mvX, -32);
  EXPECT_EQ(e.curMotion[0].mvY, 32);
  EXPECT_EQ(e.curMotion[1].mvX, -1);
  EXPECT_EQ(e.curMotion[1].mvY, -128);
  EXPECT_EQ(e.curMotion[2].mvX, 127);
}

TEST_F(SideInfo, RoundTripWithSplitMacroblocks) {
  for (int i = 0; i < 9; ++i) {
    MacroblockMotion& m = e.curMotion[i];
    // Macroblocks 1, 4 and 7 are split.
    m.split = (i % 3 == 1) ? 1 : 0;
    m.mode = (i * 3) % 8;
    m.mvX = -33 + 7 * i;
    m.mvY = 33 - 5 * i;
    for (int b = 0; b < 4; ++b) {
      m.blocks[b] = {-32 + 8 * b + i, 32 - 8 * b - i, (i + b) % 8, 1000};
    }
  }
  // Sized for the worst case, all nine split: 36 vectors of 3 bytes, or 108 bytes, of which 54 are
  // used here.
  std::vector<uint8_t> flags(2), field(3 * 9 * 4);
  const int32_t flagBytes = WriteSplitFlags(e, flags.data());
  const int32_t fieldBytes = WriteMotionField(e, field.data());
  EXPECT_EQ(flagBytes, 2);
  EXPECT_EQ(fieldBytes, 3 * (3 * 4 + 6));
  // Macroblock 1 is split: modes 1..4 of the section are its blocks.
  EXPECT_EQ(field[1], e.curMotion[1].blocks[0].mode);
  EXPECT_EQ(field[4], e.curMotion[1].blocks[3].mode);
  EXPECT_EQ(field[5], e.curMotion[2].mode);

  MotionEstimator d;
  d.Setup(48, 48);
  // Fields the stream does not carry keep what they held.
  for (int i = 0; i < 9; ++i) d.curMotion[i].cost = 4321;
  // This call also sets the split flags in d that the field reader depends on.
  ASSERT_EQ(ReadSplitFlags(d, flags.data()), fieldBytes);
  ReadMotionField(d, field.data());
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const MacroblockMotion& a = e.curMotion[i];
    const MacroblockMotion& b = d.curMotion[i];
    ASSERT_EQ(b.split, a.split);
    EXPECT_EQ(b.cost, 4321);
    if (a.split) {
      // The source modes here are 3, 4 and 5, so a 1 can only be the value left by set-up.
      EXPECT_EQ(b.mode, 1);  // whole-macroblock fields untouched
      EXPECT_EQ(b.mvX, 0);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(b.blocks[k].mvX, a.blocks[k].mvX);
        EXPECT_EQ(b.blocks[k].mvY, a.blocks[k].mvY);
        EXPECT_EQ(b.blocks[k].mode, a.blocks[k].mode);
      }
    } else {
      EXPECT_EQ(b.mode, a.mode);
      EXPECT_EQ(b.mvX, a.mvX);
      EXPECT_EQ(b.mvY, a.mvY);
      EXPECT_EQ(b.blocks[0].mode, 1);  // blocks untouched
      EXPECT_EQ(b.blocks[3].mvX, 0);
    }
  }
}

TEST_F(SideInfo, WithoutRecordsNothingIsWrittenOrRead) {
  e.Release();
  uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(WriteSplitFlags(e, buf), 0);
  EXPECT_EQ(WriteMotionField(e, buf), 0);
  EXPECT_EQ(ReadSplitFlags(e, buf), 0);
  ReadMotionField(e, buf);
  EXPECT_EQ(buf[0], 0xAA);
  // An estimator that was never set up must behave like a released one.
  MotionEstimator fresh;
  EXPECT_EQ(WriteSplitFlags(fresh, buf), 0);
}

}  // namespace
}  // namespace zrv::motion
