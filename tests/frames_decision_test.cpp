// The choice between key and delta frames, with stand-in coders whose sizes
// the test sets.
#include <gtest/gtest.h>

#include <string>

#include "frames/frames.h"

namespace zrv::frames {
namespace {

// The real delta coder counts its frames itself; so does its stand-in.
struct Fake {
  int32_t size = 100;
  int calls = 0;
  int32_t* deltaCount = nullptr;
  static int32_t Code(void* ctx, uint8_t* out, size_t) {
    Fake& f = *static_cast<Fake*>(ctx);
    ++f.calls;
    if (f.deltaCount) ++*f.deltaCount;
    out[0] = uint8_t(f.size);
    return f.size;
  }
  CoderCall call() { return {this, &Fake::Code}; }
};

class Decision : public ::testing::Test {
 protected:
  void Start(CoderSettings s) {
    coder.AllocateWorkingBuffers(32, 32, Family::Yv12, s);
    coder.encoder.lastFrameSize = 0;
    for (int32_t& h : coder.encoder.frameSizeHistory) h = 0;
    delta.deltaCount = &coder.encoder.deltaCount;
    key.calls = delta.calls = 0;
  }
  // Codes one frame; returns 'K' or 'D'.
  char Frame() {
    int isDelta = -1;
    const int32_t size =
        CompressWithDecision(coder, out, sizeof out, &isDelta, key.call(), delta.call());
    EXPECT_EQ(size, isDelta ? delta.size : key.size);
    EXPECT_EQ(out[0], uint8_t(size));
    return isDelta ? 'D' : 'K';
  }
  std::string Frames(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Frame();
    return s;
  }
  FrameCoder coder;
  Fake key, delta;
  uint8_t out[256] = {};
};

TEST_F(Decision, FirstFrameOfASessionIsKey) {
  Start({});
  EXPECT_EQ(Frames(3), "KDD");
  Start({});  // a new session
  EXPECT_EQ(Frame(), 'K');
}

TEST_F(Decision, NoDeltaFramesMeansNoTrials) {
  CoderSettings s;
  s.deltaFrames = false;
  Start(s);
  EXPECT_EQ(Frames(4), "KKKK");
  EXPECT_EQ(delta.calls, 0);
  EXPECT_EQ(key.calls, 4);
}

TEST_F(Decision, KeyFrameInterval) {
  CoderSettings s;
  s.keyFrameInterval = 3;
  Start(s);
  EXPECT_EQ(Frames(7), "KDDKDDK");
  s.keyFrameInterval = 1;
  Start(s);
  EXPECT_EQ(Frames(3), "KKK");
}

TEST_F(Decision, TrialThresholdIsStrictlyAboveElevenTenths) {
  Start({});
  key.size = 10;
  EXPECT_EQ(Frame(), 'K');  // history max is now 10
  key.size = 200;           // trials lose from here on
  delta.size = 11;          // exactly 1.1 x 10: no trial
  EXPECT_EQ(Frame(), 'D');
  EXPECT_EQ(key.calls, 1);
  delta.size = 13;  // above 1.1 x 11
  EXPECT_EQ(Frame(), 'D');
  EXPECT_EQ(key.calls, 2);
}

TEST_F(Decision, TrialOfEqualSizeLosesAndAWinningTrialRestartsTheInterval) {
  CoderSettings s;
  s.keyFrameInterval = 3;
  Start(s);
  key.size = 50;
  EXPECT_EQ(Frame(), 'K');
  delta.size = 60;  // a trial, of the same size
  key.size = 60;
  EXPECT_EQ(Frame(), 'D');
  EXPECT_EQ(key.calls, 2);
  delta.size = 100;  // a trial that wins
  key.size = 70;
  EXPECT_EQ(Frame(), 'K');
  delta.size = 10;
  EXPECT_EQ(Frames(3), "DDK");  // counted from the trial key frame
}

TEST_F(Decision, FullSearchTriesAKeyFrameAfterEveryDeltaFrame) {
  CoderSettings s;
  s.fullSearch = true;
  Start(s);
  key.size = 90;
  delta.size = 40;
  EXPECT_EQ(Frames(4), "KDDD");
  EXPECT_EQ(key.calls, 4);
  key.size = 30;
  EXPECT_EQ(Frame(), 'K');
}

TEST_F(Decision, HistoryHoldsTheLastTwentyFiveSizes) {
  for (int small : {24, 25}) {
    Start({});
    key.size = 100;
    EXPECT_EQ(Frame(), 'K');
    key.size = 1000;
    delta.size = 10;
    EXPECT_EQ(Frames(small), std::string(small, 'D'));
    // After 24 frames the key frame's size is the oldest entry; one more
    // frame drops it.
    delta.size = 110;
    EXPECT_EQ(Frame(), 'D');
    EXPECT_EQ(key.calls, small == 24 ? 1 : 2) << small;
  }
}

// A frame larger than the host's buffer is never written past it: a delta
// frame that does not fit gives way to a trial key frame that does, and when
// neither fits the frame is lost and the next one is a key frame.
TEST_F(Decision, FramesThatDoNotFitTheBuffer) {
  Start({});
  key.size = 100;
  EXPECT_EQ(Frame(), 'K');
  coder.encoder.lastFrameSize = 1000;  // no trial by the size rule
  delta.size = 300;                    // but over the 256-byte buffer
  key.size = 200;
  EXPECT_EQ(Frame(), 'K');
  key.size = 290;
  int isDelta = -1;
  EXPECT_GT(CompressWithDecision(coder, out, 256, &isDelta, key.call(), delta.call()), 256);
  EXPECT_EQ(coder.encoder.forceKeyFrame, 1);
  key.size = 50;
  EXPECT_EQ(Frame(), 'K');
  EXPECT_EQ(coder.encoder.forceKeyFrame, 0);
}

TEST(DecisionState, SizesCarryOverToTheNextSession) {
  FrameCoder coder;
  coder.AllocateWorkingBuffers(16, 16, Family::Rgb, {});
  coder.encoder.lastFrameSize = 7;
  coder.AllocateWorkingBuffers(16, 16, Family::Rgb, {});
  EXPECT_EQ(coder.encoder.lastFrameSize, 7);
  EXPECT_EQ(coder.encoder.forceKeyFrame, 1);
  EXPECT_EQ(coder.encoder.deltaCount, 0);
}

}  // namespace
}  // namespace zrv::frames
