// Damaged and cut files: what verify reports, what decode --keep-going
// writes, and what repair recovers. Every case asserts the frames that must
// survive, bit-exact against the decode of the undamaged file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.h"

namespace zrv::cli {
namespace {

constexpr int kFrames = 12;  // key frames 0, 4 and 8
constexpr int kW = 96, kH = 80;
constexpr size_t kPicture = size_t(kW) * kH * 3 / 2;

uint32_t Get32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
  return s;
}

struct ChunkAt {
  size_t at = 0;  // the chunk header
  uint32_t size = 0;
  size_t end() const { return at + 8 + size + (size & 1); }
};

// The pictures of a y4m file without its header and FRAME lines.
std::vector<std::string> Y4mFrames(const std::string& y4m) {
  std::vector<std::string> frames;
  for (size_t at = y4m.find("FRAME\n"); at != std::string::npos;
       at = y4m.find("FRAME\n", at + 6 + kPicture))
    frames.push_back(y4m.substr(at + 6, kPicture));
  return frames;
}

class Repair : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "ffmpeg is not installed: these tests make their clips with it";
    MakeClip("src.y4m", "yuv420p", kW, kH, kFrames);
    MustZrv("encode --quiet --keyint 4 src.y4m good.avi");
    good_ = ReadFile(Path("good.avi"));
    const size_t movi = good_.find("movi");
    ASSERT_NE(movi, std::string::npos);
    moviList_ = movi - 8;
    for (size_t at = movi + 4; at + 8 <= good_.size() && good_.compare(at, 4, "00dc") == 0;) {
      chunks_.push_back(ChunkAt{at, Get32(good_, at + 4)});
      at = chunks_.back().end();
    }
    ASSERT_EQ(chunks_.size(), size_t(kFrames));
    hashes_ = Md5("good.avi");
    ASSERT_EQ(hashes_.size(), size_t(kFrames));
  }

  std::vector<std::string> Md5(const std::string& avi, bool damaged = false) const {
    const Result r = Zrv("decode --md5 --keep-going " + avi);
    EXPECT_EQ(r.code, damaged ? 1 : 0) << r.err;
    return Lines(r.out);
  }
  // The hashes of frames [first, last) of the good file, numbered from `as`.
  std::vector<std::string> Hashes(size_t first, size_t last, size_t as) const {
    std::vector<std::string> out;
    for (size_t i = first; i < last; ++i)
      out.push_back(std::to_string(as + i - first) + hashes_[i].substr(hashes_[i].find(' ')));
    return out;
  }
  // The frames of the good file whose chunks lie wholly in its first `cut` bytes.
  size_t WholeChunks(size_t cut) const {
    size_t n = 0;
    while (n < chunks_.size() && chunks_[n].at + 8 + chunks_[n].size <= cut) ++n;
    return n;
  }
  std::string Flipped(std::initializer_list<int> frames) const {
    std::string bytes = good_;
    for (int f : frames)
      for (size_t i = 20; i < 220; ++i) bytes[chunks_[size_t(f)].at + 8 + i] ^= 0x5a;
    return bytes;
  }

  std::string good_;
  size_t moviList_ = 0;
  std::vector<ChunkAt> chunks_;
  std::vector<std::string> hashes_;
};

// Cut anywhere past its header, a file gives back every frame whose chunk
// is whole; info, verify and decode name the problem and the way out.
TEST_F(Repair, CutFilesKeepEveryWholeFrame) {
  const size_t size = good_.size();
  const struct {
    const char* where;
    size_t cut;
  } cases[] = {
      {"at half", size / 2},
      {"at 90 %", size * 9 / 10},
      {"3,500 bytes short", size - 3500},
      {"after a whole chunk", chunks_[7].end()},
      {"inside the index", size - 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    WriteFile(Path("cut.avi"), good_.substr(0, c.cut));
    for (const char* args :
         {"info cut.avi", "verify --quiet cut.avi", "decode --quiet cut.avi out.y4m",
          "decode --keep-going --md5 cut.avi"}) {
      const Result r = Zrv(args);
      EXPECT_EQ(r.code, 1) << args;
      EXPECT_EQ(Lines(r.err).size(), 1u) << args << "\n" << r.err;
      EXPECT_NE(r.err.find("zrv repair cut.avi"), std::string::npos) << args << "\n" << r.err;
    }
    const Result r = Zrv("repair -y cut.avi fixed.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t whole = WholeChunks(c.cut);
    EXPECT_NE(r.out.find("kept:       " + std::to_string(whole) + " frames"), std::string::npos)
        << r.out;
    if (whole < chunks_.size() && c.cut >= chunks_[whole].at + 8) {
      EXPECT_NE(r.out.find("dropped:    frame " + std::to_string(whole) + ", cut short"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(Md5("fixed.avi"), Hashes(0, whole, 0));
    const Result v = Zrv("verify fixed.avi");
    EXPECT_EQ(v.code, 0) << v.out << v.err;
  }

  // Inside the header nothing can be known of the stream.
  std::remove(Path("fixed.avi").c_str());
  WriteFile(Path("cut.avi"), good_.substr(0, 300));
  const Result r = Zrv("repair -y cut.avi fixed.avi");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("header is cut short"), std::string::npos) << r.err;
  EXPECT_NE(access(Path("fixed.avi").c_str(), F_OK), 0);
  EXPECT_EQ(Zrv("repair good.avi good.avi").code, 1);
  EXPECT_EQ(ReadFile(Path("good.avi")), good_);
}

// A stream copy of a cut file marks every chunk a key frame: decode and
// verify say so instead of reporting every delta frame as damaged, and
// repair sets the flags from the frames.
TEST_F(Repair, StreamCopyMarkingEveryFrameKey) {
  const size_t cut = good_.size() * 9 / 10;
  WriteFile(Path("cut.avi"), good_.substr(0, cut));
  MustRun("ffmpeg -nostdin -v error -y -i cut.avi -c copy copy.avi");
  for (const char* args : {"verify --quiet copy.avi", "decode --quiet copy.avi out.y4m"}) {
    const Result r = Zrv(args);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("marks every frame a key frame"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zrv repair copy.avi"), std::string::npos) << r.err;
  }
  const Result r = Zrv("repair copy.avi fixed.avi");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("re-flagged: frames 1-3, 5-7, 9"), std::string::npos) << r.out;
  const size_t whole = WholeChunks(cut);
  // The copy may carry the cut chunk too, which stays damaged.
  const Result v = Zrv("verify --quiet fixed.avi");
  std::vector<std::string> md5 = Md5("fixed.avi", v.code != 0);
  if (md5.size() > whole) {
    EXPECT_EQ(v.out, "frame " + std::to_string(whole) + " is damaged\n");
    md5.resize(whole);
  }
  EXPECT_EQ(md5, Hashes(0, whole, 0));
}

TEST_F(Repair, VerifyReportsDamagedAndDependentFrames) {
  const struct {
    std::initializer_list<int> flipped;
    std::vector<std::string> report;
    std::string summary;
  } cases[] = {
      {{0, 5},
       {"frame 0 is damaged", "frames 1-3 cannot be checked: they depend on frame 0",
        "frame 5 is damaged", "frames 6-7 cannot be checked: they depend on frame 5"},
       "2 damaged, 5 cannot be checked, 5 decode without damage"},
      {{10},
       {"frame 10 is damaged", "frame 11 cannot be checked: it depends on frame 10"},
       "1 damaged, 1 cannot be checked, 10 decode without damage"},
      {{11}, {"frame 11 is damaged"}, "1 damaged, 0 cannot be checked, 11 decode without damage"},
  };
  for (const auto& c : cases) {
    WriteFile(Path("bad.avi"), Flipped(c.flipped));
    for (const char* args : {"verify --quiet bad.avi", "verify --threads 3 bad.avi"}) {
      SCOPED_TRACE(args);
      const Result r = Zrv(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(Lines(r.out), c.report);
      EXPECT_EQ(r.err, "zrv: bad.avi: 12 frames: " + c.summary + "\n");
    }
  }
  // A key frame naming a model kind above 2 comes from a newer version of
  // the codec: said in the report, with no question asked.
  std::string newer = good_;
  newer[chunks_[0].at + 8] = 3;
  WriteFile(Path("bad.avi"), newer);
  const Result r = Zrv("verify --quiet bad.avi");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              "frame 0 is a key frame of a newer version of the codec, which "
                              "this one cannot decode",
                              "frames 1-3 cannot be checked: they depend on frame 0"}));
  EXPECT_EQ(r.err,
            "zrv: bad.avi: 12 frames: 1 damaged, 3 cannot be checked, 8 decode without "
            "damage\n");
}

// Every frame is written; those that do not decode show the last good
// picture, black before the first.
TEST_F(Repair, DecodeKeepGoingReplacesWhatDoesNotDecode) {
  WriteFile(Path("bad.avi"), Flipped({0, 5}));
  MustZrv("decode --quiet good.avi good.y4m");
  const std::vector<std::string> good = Y4mFrames(ReadFile(Path("good.y4m")));
  ASSERT_EQ(good.size(), size_t(kFrames));
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const Result r = Zrv(std::string("decode --quiet --keep-going --threads ") + threads +
                         " -y bad.avi out.y4m");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                                "zrv: frames 0-3 of bad.avi do not decode: replaced by black "
                                "pictures",
                                "zrv: frames 5-7 of bad.avi do not decode: replaced by the "
                                "picture of frame 4",
                                "zrv: bad.avi: 7 of 12 frames do not decode and were replaced; "
                                "out.y4m holds every frame"}));
    const std::vector<std::string> out = Y4mFrames(ReadFile(Path("out.y4m")));
    ASSERT_EQ(out.size(), size_t(kFrames));
    const std::string black =
        std::string(size_t(kW) * kH, char(16)) + std::string(size_t(kW) * kH / 2, char(128));
    for (int f = 0; f < kFrames; ++f) {
      SCOPED_TRACE(f);
      const std::string& want = f < 4 ? black : f >= 5 && f <= 7 ? good[4] : good[size_t(f)];
      EXPECT_TRUE(out[size_t(f)] == want);
    }
  }
  // Without --keep-going the first frame that does not decode ends the run.
  const Result r = Zrv("decode --quiet bad.avi out2.y4m");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("frame 0 is damaged"), std::string::npos) << r.err;
  EXPECT_NE(access(Path("out2.y4m").c_str(), F_OK), 0);
}

// Damaged bytes inside chunks are kept (and named); a damaged chunk header
// loses that chunk only.
TEST_F(Repair, DamagedChunksAndHeaders) {
  WriteFile(Path("bad.avi"), Flipped({0, 5}));
  Result r = Zrv("repair -y bad.avi fixed.avi");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("kept:       12 frames (3 key, 9 delta)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("re-flagged: nothing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("damaged:    frames 0, 5 do not decode"), std::string::npos) << r.out;
  EXPECT_EQ(
      ReadFile(Path("fixed.avi")).substr(moviList_ + 12, chunks_.back().end() - moviList_ - 12),
      Flipped({0, 5}).substr(moviList_ + 12, chunks_.back().end() - moviList_ - 12));
  const std::vector<std::string> md5 = Md5("fixed.avi", true);
  ASSERT_EQ(md5.size(), size_t(kFrames));
  EXPECT_EQ(std::vector<std::string>(md5.begin() + 8, md5.end()), Hashes(8, 12, 8));

  // Chunk 2's size or name damaged: frames 0-1 and the key-frame run from 4
  // on survive (one place earlier).
  std::string size = good_, name = good_;
  for (int i = 0; i < 4; ++i) size[chunks_[2].at + 4 + i] = char(0xf0);
  name[chunks_[2].at + 3] = 'X';
  for (const std::string& bytes : {size, name}) {
    WriteFile(Path("bad.avi"), bytes);
    r = Zrv("repair -y bad.avi fixed.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("kept:       11 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dropped:    "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(after frame 1)"), std::string::npos) << r.out;
    const std::vector<std::string> got = Md5("fixed.avi", true);
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2), Hashes(0, 2, 0));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), Hashes(4, 12, 3));
  }
}

// Past 1 GiB the writer starts a second RIFF part (AVIX) with a movi list
// of its own; repair reads every part, here without any index.
TEST_F(Repair, MultiPartFileWithoutIndex) {
  auto list = [](const std::string& fourcc, const std::string& type, const std::string& body) {
    return fourcc + Le32(uint32_t(4 + body.size())) + type + body;
  };
  auto chunks = [&](size_t first, size_t last) {
    return good_.substr(chunks_[first].at, chunks_[last - 1].end() - chunks_[first].at);
  };
  const std::string head = good_.substr(12, moviList_ - 12);
  const std::string part1 = list("RIFF", "AVI ", head + list("LIST", "movi", chunks(0, 6)));
  const std::string part2 = list("RIFF", "AVIX", list("LIST", "movi", chunks(6, 12)));
  WriteFile(Path("parts.avi"), part1 + part2);
  const Result r = Zrv("repair parts.avi fixed.avi");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("the index is missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kept:       12 frames (3 key, 9 delta)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dropped:    nothing"), std::string::npos) << r.out;
  EXPECT_EQ(Md5("fixed.avi"), hashes_);
  // Repairing an intact file changes nothing.
  MustZrv("repair good.avi same.avi");
  EXPECT_TRUE(ReadFile(Path("same.avi")) == good_);
}

// The codec's own files are a source: a stream can be coded again with
// other settings and gives the same pictures.
TEST_F(Repair, ReencodingTheCodecsOwnFiles) {
  MakeClip("rgb.avi", "bgr24", 64, 48, 6);
  MustZrv("encode --quiet --quality lossless rgb.avi rgb-z.avi");
  const struct {
    const char* input;
    const char* settings;
    const char* frames;
  } cases[] = {
      {"good.avi", "--no-delta --mode speed", "12 (12 key, 0 delta)"},
      {"rgb-z.avi", "--quality lossless --keyint 2 --model 1", "6 (3 key, 3 delta)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Result r =
        Zrv(std::string("encode --quiet ") + c.settings + " " + c.input + " -y re.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(Zrv("info re.avi").out.find(std::string("frames:   ") + c.frames), std::string::npos);
    EXPECT_EQ(Md5("re.avi"), Md5(c.input));
  }
}

}  // namespace
}  // namespace zrv::cli
