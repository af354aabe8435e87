// Frame records through the tool: on by default, named by info, checked by
// verify --quick without decoding (a flipped bit is named on its frame, a
// dropped or swapped chunk by frame number), and taken by repair for every
// frame's kind and order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.h"

namespace zrv::cli {
namespace {

constexpr int kFrames = 12;  // key frames 0, 4 and 8

uint32_t Get32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}

class Records : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "ffmpeg is not installed: these tests make their clips with it";
    MakeClip("src.y4m", "yuv420p", 96, 80, kFrames);
    MustZrv("encode --quiet --keyint 4 src.y4m good.avi");
    good_ = ReadFile(Path("good.avi"));
    for (size_t at = good_.find("movi") + 4;
         at + 8 <= good_.size() && good_.compare(at, 4, "00dc") == 0;) {
      chunks_.push_back(at);
      at += 8 + Get32(good_, at + 4) + (Get32(good_, at + 4) & 1);
    }
    ASSERT_EQ(chunks_.size(), size_t(kFrames));
  }
  uint32_t SizeOf(int frame) const { return Get32(good_, chunks_[size_t(frame)] + 4); }
  // The file with chunks `a` and a + 1 trading places, the index too.
  std::string Swapped(int a) const {
    std::string b = good_;
    const size_t at = chunks_[size_t(a)], mid = chunks_[size_t(a) + 1];
    const size_t end = mid + 8 + SizeOf(a + 1) + (SizeOf(a + 1) & 1);
    b.replace(at, end - at, good_.substr(mid, end - mid) + good_.substr(at, mid - at));
    const size_t idx = b.rfind("idx1") + 8 + 16 * size_t(a);
    const std::string first = good_.substr(idx, 16), second = good_.substr(idx + 16, 16);
    b.replace(idx, 16, second);
    b.replace(idx + 16, 16, first);
    Put32(b, idx + 8, Get32(first, 8));
    Put32(b, idx + 24, Get32(first, 8) + uint32_t(end - mid));
    return b;
  }

  std::string good_;
  std::vector<size_t> chunks_;  // the chunk headers
};

TEST_F(Records, OnByDefaultAndNamedByInfo) {
  EXPECT_NE(Zrv("info good.avi").out.find("records:  frame records on every frame"),
            std::string::npos);
  const Result quick = Zrv("verify --quick good.avi");
  EXPECT_EQ(quick.code, 0) << quick.err;
  EXPECT_EQ(quick.out, "good.avi: 12 frames, every frame record and checksum intact\n");
  MustZrv("encode --quiet --keyint 4 --no-frame-record src.y4m plain.avi");
  EXPECT_NE(Zrv("info plain.avi").out.find("records:  none"), std::string::npos);
  const Result none = Zrv("verify --quick plain.avi");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("carries no frame records"), std::string::npos) << none.err;
  // The same pictures either way.
  EXPECT_EQ(Zrv("decode --md5 good.avi").out, Zrv("decode --md5 plain.avi").out);
  EXPECT_EQ(Zrv("verify --quiet good.avi").code, 0);
}

// A bit flipped anywhere in a chunk (its streams or its record) is named on
// that frame alone.
TEST_F(Records, QuickVerifyNamesTheFrameOfAFlippedBit) {
  for (int frame : {0, 5, 11}) {
    const uint32_t size = SizeOf(frame);
    for (uint32_t at : {0u, 1u, size / 2, size - 44, size - 20, size - 8, size - 1}) {
      SCOPED_TRACE("frame " + std::to_string(frame) + ", byte " + std::to_string(at));
      std::string bad = good_;
      bad[chunks_[size_t(frame)] + 8 + at] ^= char(1 << (at % 8));
      WriteFile(Path("bad.avi"), bad);
      const Result r = Zrv("verify --quick bad.avi");
      EXPECT_EQ(r.code, 1);
      const std::vector<std::string> lines = Lines(r.out);
      ASSERT_EQ(lines.size(), 1u) << r.out;
      EXPECT_EQ(lines[0].rfind("frame " + std::to_string(frame) + " ", 0), 0u) << lines[0];
    }
  }
}

TEST_F(Records, DroppedAndSwappedChunksAreNamedByNumber) {
  MustRun("ffmpeg -nostdin -v error -y -i good.avi -c copy -bsf:v 'noise=drop=eq(n\\,5)' drop.avi");
  const Result dropped = Zrv("verify --quick drop.avi");
  EXPECT_EQ(dropped.code, 1);
  EXPECT_EQ(dropped.out, "frame number 5 is missing: no chunk carries it\n");

  WriteFile(Path("swap.avi"), Swapped(5));
  const Result swapped = Zrv("verify --quick swap.avi");
  EXPECT_EQ(swapped.code, 1);
  EXPECT_EQ(swapped.out, "frame 6 is out of order: its record numbers it 5, after number 6\n");
  // repair puts them back.
  const Result r = Zrv("repair swap.avi fixed.avi");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("reordered:  frames 5-6 put back in the order of their frame numbers"),
            std::string::npos)
      << r.out;
  // In order again: no number out of order.
  EXPECT_EQ(Zrv("verify --quick --quiet fixed.avi").code, 0);
  EXPECT_EQ(Zrv("decode --md5 fixed.avi").out, Zrv("decode --md5 good.avi").out);
}

// A stream copy of a file without its index flags every frame a key frame;
// the records give every flag back, without trial decoding.
TEST_F(Records, RepairTakesTheKindFromTheRecords) {
  WriteFile(Path("noindex.avi"), good_.substr(0, good_.rfind("idx1")));
  MustRun("ffmpeg -nostdin -v error -y -i noindex.avi -c copy copy.avi");
  const Result flags = Zrv("verify --quick copy.avi");
  EXPECT_EQ(flags.code, 1);
  EXPECT_NE(flags.out.find("frame 1 is a delta frame by its record, but the container flags it a "
                           "key frame"),
            std::string::npos)
      << flags.out;
  const Result r = Zrv("repair copy.avi fixed.avi");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("records:    12 frames took their kind from their frame record"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("re-flagged: frames 1-3, 5-7, 9-11 from key to delta frames"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Zrv("verify --quick --quiet fixed.avi").code, 0);
  EXPECT_EQ(Zrv("decode --md5 fixed.avi").out, Zrv("decode --md5 good.avi").out);
}

}  // namespace
}  // namespace zrv::cli
