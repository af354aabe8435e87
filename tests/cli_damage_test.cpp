// Damaged, truncated and foreign files: every one ends with a one-line
// message and a nonzero exit, never a crash; a damaged frame is named.
#include <cstdint>
#include <string>
#include <vector>

#include "cli_support.h"

namespace zrv::cli {
namespace {

constexpr int kFrames = 8;

class Damage : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    MakeClip("src.y4m", "yuv420p", 96, 80, kFrames);
    MustZrv("encode --quiet --keyint 4 src.y4m good.avi");
    good_ = ReadFile(Path("good.avi"));
    // Offsets of the frame chunks' payloads, in stream order.
    for (size_t at = good_.find("movi"); (at = good_.find("00dc", at + 1)) != std::string::npos;)
      if (at + 8 < good_.size() && good_.compare(at - 4, 4, "idx1") != 0 &&
          chunks_.size() < size_t(kFrames))
        chunks_.push_back(at + 8);
    ASSERT_EQ(chunks_.size(), size_t(kFrames));
  }

  // Runs `args` on `bytes` written as bad.avi: fails unless the tool exits
  // with 1 and one "zrv: " line.
  Result Refused(const std::string& bytes, const std::string& args) {
    WriteFile(Path("bad.avi"), bytes);
    const Result r = Zrv(args);
    EXPECT_EQ(r.code, 1) << args << "\n" << r.err;
    EXPECT_EQ(r.err.compare(0, 5, "zrv: "), 0) << r.err;
    return r;
  }
  void OneLine(const Result& r) { EXPECT_EQ(Lines(r.err).size(), 1u) << r.err; }

  std::string good_;
  std::vector<size_t> chunks_;
};

// Every cut that loses a frame or an index entry (the last byte of the
// index is the high byte of a size and carries nothing in a small file).
TEST_F(Damage, TruncatedFiles) {
  for (size_t cut : {size_t(0), size_t(12), size_t(300), chunks_[0] + 10, chunks_[3],
                     chunks_[kFrames - 1] + 5, good_.size() - 100, good_.size() - 9}) {
    SCOPED_TRACE(cut);
    const std::string bytes = good_.substr(0, cut);
    for (const char* args : {"decode --quiet bad.avi out.y4m", "verify --quiet bad.avi",
                             "info bad.avi", "decode --md5 --threads 3 bad.avi"})
      OneLine(Refused(bytes, args));
  }
}

TEST_F(Damage, CorruptedChunksAreNamed) {
  for (int frame : {0, 2, 5}) {
    SCOPED_TRACE(frame);
    std::string bytes = good_;
    for (size_t i = 20; i < 220; ++i) bytes[chunks_[frame] + i] ^= 0x5a;
    const Result r = Refused(bytes, "decode --quiet bad.avi out.y4m");
    OneLine(r);
    EXPECT_NE(r.err.find("frame "), std::string::npos) << r.err;
    EXPECT_NE(access(Path("out.y4m").c_str(), F_OK), 0) << "a partial output was left";
    // verify reports the frame the decoder refuses: the one hit or a later
    // one of the same run of delta frames.
    const Result v = Refused(bytes, "verify --quiet --threads 2 bad.avi");
    OneLine(v);
    const std::vector<std::string> lines = Lines(v.out);
    ASSERT_GE(lines.size(), 1u) << v.out;
    const int first = std::stoi(lines[0].substr(lines[0].find("frame ") + 6));
    EXPECT_GE(first, frame);
    EXPECT_LT(first, frame / 4 * 4 + 4) << v.err;
  }
}

TEST_F(Damage, DamagedHeadersAndForeignFiles) {
  const size_t strf = good_.find("strf") + 8;
  std::string method = good_;
  method[strf + 40] = char(200);
  EXPECT_NE(Refused(method, "decode bad.avi out.y4m").err.find("method 200"), std::string::npos);
  std::string width = good_;
  for (int i = 4; i < 8; ++i) width[strf + i] = 0;
  OneLine(Refused(width, "decode bad.avi out.y4m"));
  // The first frame flagged as a delta frame in the index: no damage, it
  // decodes as what it is.
  std::string flags = good_;
  const size_t idx = flags.rfind("idx1");
  flags[idx + 8 + 4] = 0;
  WriteFile(Path("bad.avi"), flags);
  const Result r = Zrv("decode --quiet bad.avi flags.y4m");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "zrv: bad.avi: frame 0 is flagged as a delta frame but is a key frame: zrv repair "
            "restores the flags\n");

  OneLine(Refused(std::string(5000, 'x'), "decode bad.avi out.y4m"));
  OneLine(Refused("", "info bad.avi"));
  MakeClip("raw.avi", "yuv420p", 96, 80, 2);
  const Result foreign = Zrv("decode raw.avi out.y4m");
  EXPECT_EQ(foreign.code, 1);
  EXPECT_NE(foreign.err.find("no ZRVD"), std::string::npos) << foreign.err;
  EXPECT_EQ(Zrv("decode missing.avi out.y4m").code, 1);
  EXPECT_EQ(Zrv("encode missing.y4m out.avi").code, 1);
  EXPECT_EQ(Zrv("decode good.avi /nonexistent/dir/out.y4m").code, 1);
}

// A frame rate of 0xffffff19 makes the demuxer keep a start of 2^32 - 1:
// every time stamp lies billions of frames on, which the reader once filled
// with as many dropped frames (found by fuzz_tool_avi).
TEST_F(Damage, TimeStampsFarPastTheFile) {
  auto put = [](std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (8 * i));
  };
  const size_t strh = good_.find("strh") + 8;
  std::string start = good_;
  put(start, strh + 24, 0xffffff19);
  put(start, strh + 28, 0xffffffff);
  // Without a frame count in either header, too.
  std::string uncounted = start;
  put(uncounted, strh + 32, 0);
  put(uncounted, good_.find("avih") + 8 + 16, 0);
  for (const std::string& bytes : {start, uncounted})
    for (const char* args : {"decode --quiet bad.avi out.y4m", "verify --quiet bad.avi",
                             "decode --md5 --threads 3 bad.avi"})
      OneLine(Refused(bytes, args));
}

TEST_F(Damage, CutSourceFramesAreNamed) {
  const std::string y4m = ReadFile(Path("src.y4m"));
  const size_t third = y4m.find("FRAME", y4m.find("FRAME", y4m.find("FRAME") + 1) + 1);
  WriteFile(Path("cut.y4m"), y4m.substr(0, third + 1000));
  const Result r = Zrv("encode --quiet cut.y4m out.avi");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("frame 2 of cut.y4m"), std::string::npos) << r.err;
}

TEST_F(Damage, UsageErrors) {
  for (const char* args :
       {"", "frobnicate", "encode src.y4m", "encode --threads -1 src.y4m x.avi",
        "encode --segment -3 src.y4m x.avi", "encode --quality src.y4m x.avi",
        "decode good.avi out.mp4", "decode good.avi", "info", "encode --bogus src.y4m x.avi"}) {
    SCOPED_TRACE(args);
    const Result r = Zrv(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(r.err.empty());
  }
}

// An AVI of the codec's stream, as small as its chunks allow: a stream header
// that claims w x h pictures of `method`, then one chunk per entry of
// `chunks`, flagged as key frames in the index but for the empty ones
// (dropped frames) unless `emptyKeys`.
std::string SmallAvi(int method, int w, int h, const std::vector<std::string>& chunks,
                     bool emptyKeys = false) {
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  auto chunk = [&](const std::string& id, const std::string& data) {
    return id + le32(uint32_t(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
  };
  auto list = [&](const std::string& type, const std::string& data) {
    return chunk("LIST", type + data);
  };
  const uint32_t n = uint32_t(chunks.size());
  std::string avih = le32(40000) + le32(0) + le32(0) + le32(0x10) + le32(n) + le32(0) + le32(1) +
                     le32(0) + le32(uint32_t(w)) + le32(uint32_t(h)) + std::string(16, '\0');
  std::string strh = "vidsZRVD" + le32(0) + le32(0) + le32(0) + le32(1) + le32(25) + le32(0) +
                     le32(n) + le32(0) + le32(0xFFFFFFFF) + le32(0) + le16(0) + le16(0) +
                     le16(uint32_t(w)) + le16(uint32_t(h));
  std::string strf = le32(44) + le32(uint32_t(w)) + le32(uint32_t(h)) + le16(1) + le16(24) +
                     "ZRVD" + std::string(20, '\0') + std::string{char(method), 0, 0, 0};
  std::string movi, entries;
  uint32_t at = 4;
  for (const std::string& c : chunks) {
    movi += chunk("00dc", c);
    entries +=
        "00dc" + le32(c.empty() && !emptyKeys ? 0 : 0x10) + le32(at) + le32(uint32_t(c.size()));
    at += 8 + uint32_t(c.size() + c.size() % 2);
  }
  const std::string body =
      "AVI " +
      list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf))) +
      list("movi", movi) + chunk("idx1", entries);
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

// Files of a few kilobytes whose headers claim the largest pictures: each
// command ends cleanly, its work bounded by the file's bytes rather than by
// the pictures claimed (a CPU-time limit stands guard: unbounded, the first
// row took 40 s).
TEST_F(Damage, HostileFilesCostTheirBytes) {
  const std::vector<std::string> modelByte(60, std::string(1, '\2'));
  const std::vector<std::string> frequency(60, std::string(1, '\1'));
  const std::vector<std::string> fewBytes(60, std::string{'\2', 0, 0, 0, 0, 0, '\x37'});
  std::vector<std::string> dropped = modelByte;  // found by fuzz_tool_avi
  dropped[30].clear();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"8192x8192 YV12, 60 one-byte key frames", SmallAvi(12, 8192, 8192, modelByte)},
      {"8192x8192 RGB, frequency models", SmallAvi(6, 8192, 8192, frequency)},
      {"16384x4096 interlaced YUY2, a few bytes a frame", SmallAvi(8, 16384, 4096, fewBytes)},
      {"8192x8192 YV12, one-byte key frames and a dropped frame",
       SmallAvi(12, 8192, 8192, dropped)},
      // Found by fuzz_tool_avi: the picture of the empty key frame, which
      // nothing shows, was rebuilt from nothing and converted.
      {"8192x8192 RGB, one-byte key frames and an empty one",
       SmallAvi(6, 8192, 8192, dropped, true)},
  };
  EXPECT_EQ(cases[0].bytes.size(), 1796u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad.avi"), c.bytes);
    for (const char* args : {"verify --quiet bad.avi", "verify --quiet --threads 8 bad.avi",
                             "decode --md5 bad.avi", "repair -y bad.avi fixed.avi"}) {
      const Result r = Shell("ulimit -t 20 && '" + tool_ + "' " + args);
      EXPECT_TRUE(r.code == 0 || r.code == 1) << args << ": exit " << r.code << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace zrv::cli
