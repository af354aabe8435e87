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
    const size_t whole = WholeChunks(c.cut);
    for (const char* args : {"info cut.avi", "decode --quiet cut.avi out.y4m"}) {
      const Result r = Zrv(args);
      EXPECT_EQ(r.code, 1) << args;
      EXPECT_EQ(Lines(r.err).size(), 1u) << args << "\n" << r.err;
      EXPECT_NE(r.err.find("zrv repair cut.avi"), std::string::npos) << args << "\n" << r.err;
    }
    // verify and decode --keep-going say what is cut and go through every
    // whole frame.
    const Result v = Zrv("verify --quiet cut.avi");
    EXPECT_EQ(v.code, 1);
    EXPECT_NE(v.out.find("zrv repair cut.avi"), std::string::npos) << v.out;
    EXPECT_EQ(v.err, "zrv: cut.avi: " + std::to_string(whole) + " frames: 0 damaged, 0 cannot be " +
                         "checked, " + std::to_string(whole) +
                         " decode without damage (the file's structure is damaged: see above)\n");
    const Result k = Zrv("decode --keep-going --md5 --quiet cut.avi");
    EXPECT_EQ(k.code, 1);
    EXPECT_EQ(Lines(k.out), Hashes(0, whole, 0));
    EXPECT_NE(k.err.find("zrv repair cut.avi"), std::string::npos) << k.err;
    const Result r = Zrv("repair -y cut.avi fixed.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("kept:       " + std::to_string(whole) + " frames"), std::string::npos)
        << r.out;
    if (whole < chunks_.size() && c.cut >= chunks_[whole].at + 8) {
      EXPECT_NE(r.out.find("dropped:    frame " + std::to_string(whole) + ", cut short"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(Md5("fixed.avi"), Hashes(0, whole, 0));
    EXPECT_EQ(Zrv("verify --quiet fixed.avi").code, 0);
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
  // Each delta frame is named and decoded as one, at every thread count.
  const size_t whole = WholeChunks(cut);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const Result r = Zrv(std::string("verify --quiet --threads ") + threads + " copy.avi");
    EXPECT_EQ(r.code, 1);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0],
              "frames 1-3 are flagged as key frames but are delta frames: zrv repair restores the "
              "flags");
    EXPECT_EQ(lines[1],
              "frames 5-7 are flagged as key frames but are delta frames: zrv repair restores the "
              "flags");
    const Result k =
        Zrv(std::string("decode --md5 --keep-going --quiet --threads ") + threads + " copy.avi");
    std::vector<std::string> md5 = Lines(k.out);
    ASSERT_GE(md5.size(), whole);
    md5.resize(whole);
    EXPECT_EQ(md5, Hashes(0, whole, 0));
  }
  const Result r = Zrv("repair copy.avi fixed.avi");
  // The copy may carry the cut chunk too, which stays damaged.
  ASSERT_EQ(r.code, r.out.find("damaged:") != std::string::npos ? 1 : 0) << r.err;
  EXPECT_NE(r.out.find("re-flagged: frames 1-3, 5-7, 9"), std::string::npos) << r.out;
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

// What verify and decode --keep-going tell of damage, and the frames they
// give, are the same at every thread count. A wrong key-frame flag is no
// damage: the frame is named and decoded as what it is.
TEST_F(Repair, DamageIsToldTheSameAtEveryThreadCount) {
  const size_t idx1 = good_.rfind("idx1") + 8;
  auto put = [](std::string b, size_t at, const std::string& bytes) {
    return b.replace(at, bytes.size(), bytes);
  };
  const std::string flags =
      put(put(good_, idx1 + 16 * 4 + 4, Le32(0)), idx1 + 16 * 5 + 4, Le32(0x10));
  const ChunkAt last = chunks_.back();
  const std::string repair = ": zrv repair bad.avi FIXED.avi restores it";
  // The frame records the encoder writes tell of wrong flags and damage too.
  auto summary = [](const std::string& counts, bool structure, const std::string& records = "") {
    return "zrv: bad.avi: 12 frames: " + counts + " decode without damage" +
           (structure ? " (the file's structure is damaged: see above)" : "") + records + "\n";
  };
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // verify's report
    std::string summary;
    std::vector<int> frames;  // decode --keep-going: the good file's frame each shows
    int code;                 // of decode --keep-going
  } cases[] = {
      {"a chunk name damaged",
       put(good_, chunks_[2].at + 3, "X"),
       {"bad.avi: frame 2: its chunk's name is damaged"},
       summary("0 damaged, 0 cannot be checked, 12", true),
       all,
       1},
      {"a size field damaged",
       put(good_, chunks_[2].at + 4, Le32(0xf0f0f0f0)),
       {"bad.avi: frame 2: its size field (4042322160) is damaged; the index gives its size"},
       summary("0 damaged, 0 cannot be checked, 12", true),
       all,
       1},
      {"an index entry pointing nowhere",
       put(good_, idx1 + 16 * 6 + 8, Le32(0x7fffffff)),
       {"bad.avi: its index is damaged: it lists 11 of 12 frames, 1 entry pointing nowhere" +
        repair},
       summary("0 damaged, 0 cannot be checked, 12", true),
       all,
       1},
      {"cut inside the index",
       good_.substr(0, good_.size() - 20),
       {"bad.avi: its index is cut short (the file ends inside it); it lists 10 of 12 frames" +
        repair},
       summary("0 damaged, 0 cannot be checked, 12", true),
       all,
       1},
      {"a few bytes short",
       good_.substr(0, last.at + 8 + last.size - 5),
       {"bad.avi has no index (the file is cut short)" + repair,
        "bad.avi: frame 11 is cut short: the file ends inside it: " +
            std::to_string(last.size - 5) + " of " + std::to_string(last.size) + " bytes"},
       "zrv: bad.avi: 11 frames: 0 damaged, 0 cannot be checked, 11 decode without damage (the "
       "file's structure is damaged: see above)\n",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       1},
      {"wrong key-frame flags",
       flags,
       {"frame 4 is flagged as a delta frame but is a key frame: zrv repair restores the flags",
        "frame 5 is flagged as a key frame but is a delta frame: zrv repair restores the flags",
        "frame 4 is a key frame by its record, but the container flags it a delta frame",
        "frame 5 is a delta frame by its record, but the container flags it a key frame"},
       summary("0 damaged, 0 cannot be checked, 2 with a wrong key-frame flag, 12", false,
               "; frame records: 2 disagree with the container's key flag"),
       all,
       0},
      {"a key frame flagged delta after a damaged frame",
       put(Flipped({2}), idx1 + 16 * 4 + 4, Le32(0)),
       {"frame 2 is damaged", "frame 3 cannot be checked: it depends on frame 2",
        "frame 4 is flagged as a delta frame but is a key frame: zrv repair restores the flags",
        "frame 4 is a key frame by its record, but the container flags it a delta frame"},
       summary("1 damaged, 1 cannot be checked, 1 with a wrong key-frame flag, 10", false,
               "; frame records: 1 fail their checksum, 1 disagree with the container's key flag"),
       {0, 1, 1, 1, 4, 5, 6, 7, 8, 9, 10, 11},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad.avi"), c.bytes);
    std::string keepGoingErr;
    for (const char* threads : {"1", "2", "5"}) {
      SCOPED_TRACE(threads);
      const std::string t = std::string(" --threads ") + threads + " ";
      const Result v = Zrv("verify --quiet" + t + "bad.avi");
      EXPECT_EQ(v.code, 1);
      EXPECT_EQ(Lines(v.out), c.lines);
      EXPECT_EQ(v.err, c.summary);
      const Result k = Zrv("decode --quiet --keep-going --md5" + t + "bad.avi");
      EXPECT_EQ(k.code, c.code) << k.err;
      std::vector<std::string> want;
      for (size_t f = 0; f < c.frames.size(); ++f)
        want.push_back(Hashes(size_t(c.frames[f]), size_t(c.frames[f]) + 1, f)[0]);
      EXPECT_EQ(Lines(k.out), want);
      if (keepGoingErr.empty()) keepGoingErr = k.err;
      EXPECT_EQ(k.err, keepGoingErr);
    }
  }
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

// Every frame keeps its place: a chunk whose header is damaged is found
// from the index or from the chunk header after it, a chunk that cannot be
// found (cut out, or its header and bytes damaged) becomes an empty chunk
// (a dropped frame, which repeats the frame before it), and damaged bytes
// inside a chunk are kept and named. Repair exits 1 whenever the file it
// writes holds a damaged or a lost frame.
TEST_F(Repair, EveryFrameKeepsItsPlace) {
  const ChunkAt two = chunks_[2];
  const size_t idx1 = good_.rfind("idx1");
  auto put = [](std::string& b, size_t at, const std::string& bytes) {
    b.replace(at, bytes.size(), bytes);
  };
  auto noIndex = [&](std::string b) { return b.substr(0, idx1); };
  std::string hugeSize = good_, smallSize = good_, name = good_, header = good_;
  put(hugeSize, two.at + 4, Le32(0xf0f0f0f0));
  put(smallSize, two.at + 4, Le32(two.size - 100));
  put(name, two.at + 3, "X");
  put(header, two.at, "garbage!");
  std::string lostBytes = header;
  for (size_t i = 8; i < two.size; ++i) lostBytes[two.at + 8 + i] ^= 0x5a;
  const ChunkAt five = chunks_[5];
  const std::string cutOut = good_.substr(0, five.at) + good_.substr(five.end());
  // The frames of the repaired file, from the good file's: -1 shows the
  // last good picture (decode --keep-going), -2 a frame that decodes to
  // something else.
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const struct {
    const char* name;
    std::string bytes;
    int code;
    std::vector<std::string> lines;  // in the report
    std::vector<int> frames;
  } cases[] = {
      {"bytes inside two chunks flipped",
       Flipped({0, 5}),
       1,
       {"kept:       12 frames (3 key, 9 delta)", "re-flagged: nothing",
        "damaged:    frames 0, 5 do not decode and are kept (frames 1-3, 6-7 after them cannot "
        "be checked)"},
       {-1, -1, -1, -1, 4, -1, -1, -1, 8, 9, 10, 11}},
      {"a size field past the end",
       hugeSize,
       0,
       {"recovered:  frame 2: its size field (4042322160) is damaged; the index gives its size",
        "dropped:    nothing"},
       all},
      {"a size field too small",
       smallSize,
       0,
       {"recovered:  frame 2: its size field (" + std::to_string(two.size - 100) +
        ") is damaged; the index gives its size"},
       all},
      {"a damaged chunk name", name, 0, {"recovered:  frame 2: its chunk's name is damaged"}, all},
      {"a whole chunk header damaged",
       header,
       0,
       {"recovered:  frame 2: its chunk header is damaged; the index gives its place"},
       all},
      {"a size field damaged, no index",
       noIndex(hugeSize),
       0,
       {"recovered:  frame 2: its size field (4042322160) is damaged; the next chunk header "
        "gives its size"},
       all},
      {"a chunk name damaged, no index",
       noIndex(name),
       0,
       {"recovered:  frame 2: its chunk's name is damaged"},
       all},
      {"a whole chunk header damaged, no index",
       noIndex(header),
       0,
       {"recovered:  frame 2: its chunk header is damaged; the next chunk header gives its size"},
       all},
      {"a chunk header and its bytes damaged, no index",
       noIndex(lostBytes),
       1,
       {"kept:       11 frames (3 key, 8 delta)",
        "lost:       frame 2 (its chunk header is damaged, and no bytes where it lay decode as "
        "the frame): an empty chunk in its place repeats the frame before it",
        "unchecked:  frame 3 after a lost frame cannot be checked",
        "wrote:      bad.avi.fixed, 12 frames with a new index"},
       {0, 1, 1, 1, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"a chunk cut out of the file",
       cutOut,
       1,
       {"repair: bad.avi: 11 whole frame chunks found; the index lists every one",
        "lost:       frame 5 (its chunk, which the index lists, is missing): an empty chunk in "
        "its place repeats the frame before it",
        "unchecked:  frames 6-7 after a lost frame cannot be checked"},
       {0, 1, 2, 3, 4, 4, 4, 4, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad.avi"), c.bytes);
    const Result r = Zrv("repair -y bad.avi bad.avi.fixed");
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    MustRun("mv bad.avi.fixed fixed.avi");
    const std::vector<std::string> md5 = Md5("fixed.avi", c.code != 0);
    ASSERT_EQ(md5.size(), c.frames.size());
    for (size_t f = 0; f < md5.size(); ++f) {
      SCOPED_TRACE(f);
      if (c.frames[f] >= 0) {
        EXPECT_EQ(md5[f], Hashes(size_t(c.frames[f]), size_t(c.frames[f]) + 1, f)[0]);
      }
    }
    if (c.frames == all) {
      EXPECT_EQ(Zrv("verify --quiet fixed.avi").code, 0);
    }
  }
}

// A stream header whose method or size is damaged is mended from the main
// header, the frame rectangle and trial decodes; when nothing there decodes
// the frames, repair names the field and writes nothing. Neither does it
// write a file in which no frame decodes.
TEST_F(Repair, DamagedStreamHeaders) {
  const size_t strf = good_.find("strf") + 8, avih = good_.find("avih") + 8;
  const size_t strh = good_.find("strh") + 8;
  std::string method = good_, width = good_, lost = good_;
  method[strf + 40] = char(200);
  for (int i = 4; i < 8; ++i) width[strf + i] = 0;
  // Width gone from every header that gives it, and the method as well.
  lost = width;
  lost[strf + 40] = char(200);
  for (int i = 0; i < 8; ++i) lost[avih + 32 + i] = 0;
  for (int i = 0; i < 8; ++i) lost[strh + 48 + i] = 0;
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"method", method,
       "mended:     the stream header's method 200 is 12, from decoding the frames"},
      {"width", width, "mended:     the stream header's size 0x80 is 96x80, from the main header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad.avi"), c.bytes);
    const Result r = Zrv("repair -y bad.avi fixed.avi");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(c.says) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(Md5("fixed.avi"), hashes_);
  }
  std::remove(Path("fixed.avi").c_str());
  WriteFile(Path("bad.avi"), lost);
  Result r = Zrv("repair bad.avi fixed.avi");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "zrv: bad.avi: the stream header's method (200) is damaged, and no method and size "
            "the file holds decode its frames: nothing to recover\n");
  std::string flipped = good_;
  for (const ChunkAt& c : chunks_)
    for (size_t i = 0; i < c.size; ++i) flipped[c.at + 8 + i] ^= 0x5a;
  WriteFile(Path("bad.avi"), flipped);
  r = Zrv("repair bad.avi fixed.avi");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("nothing to recover"), std::string::npos) << r.err;
  EXPECT_NE(access(Path("fixed.avi").c_str(), F_OK), 0);
}

// The chunks of other streams (audio here) are copied byte for byte, in
// their places among the frames and with their index entries, also past a
// video chunk that is lost.
TEST_F(Repair, KeepsTheAudioByteForByte) {
  MustRun(
      "ffmpeg -nostdin -v error -y -i good.avi -f lavfi -i sine=frequency=440:sample_rate=8000 "
      "-map 0:v -map 1:a -c:v copy -c:a pcm_s16le -t 0.48 audio.avi");
  const std::string audio = ReadFile(Path("audio.avi"));
  // The chunks of a file in order, as "ID:MD5-less bytes".
  auto chunks = [](const std::string& b) {
    std::vector<std::string> out;
    const size_t movi = b.find("movi");
    for (size_t at = movi + 4; at + 8 <= b.size();) {
      const std::string id = b.substr(at, 4);
      if (id != "00dc" && id != "00db" && id != "01wb") break;
      const uint32_t size = Get32(b, at + 4);
      out.push_back(id + b.substr(at + 8, size));
      at += 8 + size + (size & 1);
    }
    return out;
  };
  auto indexed = [](const std::string& b, const char* id) {
    size_t n = 0;
    const size_t idx = b.rfind("idx1");
    for (size_t at = idx + 8; at + 16 <= b.size(); at += 16) n += b.compare(at, 4, id) == 0;
    return n;
  };
  const std::vector<std::string> before = chunks(audio);
  ASSERT_GT(indexed(audio, "01wb"), 0u);
  MustZrv("repair audio.avi fixed.avi");
  const std::string fixed = ReadFile(Path("fixed.avi"));
  EXPECT_TRUE(chunks(fixed) == before);
  EXPECT_EQ(indexed(fixed, "01wb"), indexed(audio, "01wb"));
  EXPECT_EQ(indexed(fixed, "00dc"), size_t(kFrames));
  // A video chunk with a damaged header and its bytes gone: the audio stays.
  std::string bad = audio;
  const size_t three =
      bad.find("00dc", bad.find("00dc", bad.find("00dc", bad.find("movi")) + 1) + 1);
  bad.replace(three, 8, "garbage!");
  for (size_t i = 0; i < 200; ++i) bad[three + 30 + i] ^= 0x5a;
  WriteFile(Path("bad.avi"), bad);
  const Result r = Zrv("repair -y bad.avi fixed.avi");
  EXPECT_EQ(r.code, 1) << r.out;
  std::vector<std::string> audioOnly, got;
  for (const std::string& c : before)
    if (c.compare(0, 4, "01wb") == 0) audioOnly.push_back(c);
  for (const std::string& c : chunks(ReadFile(Path("fixed.avi"))))
    if (c.compare(0, 4, "01wb") == 0) got.push_back(c);
  EXPECT_TRUE(got == audioOnly);
  EXPECT_EQ(Md5("fixed.avi", true).size(), size_t(kFrames));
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
