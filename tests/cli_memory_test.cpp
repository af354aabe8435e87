// What a run holds in memory: the decoders and encoders of segments run side
// by side stay within --memory, and a file of a few bytes that declares huge
// pictures costs one decoder, at any thread count.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "cli_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZRV_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZRV_TEST_SANITIZED 1
#endif

namespace zrv::cli {
namespace {

// A sanitizer keeps freed memory aside a while and maps its shadow: peaks
// are not compared, and an address-space limit cannot be set.
#ifdef ZRV_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

std::string Chunk(const std::string& tag, const std::string& data) {
  std::string c = tag;
  Put32(c, uint32_t(data.size()));
  c += data;
  if (data.size() % 2) c += '\0';
  return c;
}

// An AVI whose stream header declares w x h pictures of `method` and whose
// frames are one-byte key-frame chunks, with an index; frame `empty`, when
// there is one, an empty chunk flagged as a key frame.
std::string LyingAvi(int w, int h, int frames, int method = 12, int empty = -1) {
  std::string avih;
  for (uint32_t v : {40000u, 0u, 0u, 0x10u, uint32_t(frames), 0u, 1u, 0u, uint32_t(w), uint32_t(h),
                     0u, 0u, 0u, 0u})
    Put32(avih, v);
  std::string strh = "vidsZRVD";
  for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, uint32_t(frames), 0u, 0xffffffffu, 0u})
    Put32(strh, v);
  Put32(strh, 0);
  Put32(strh, uint32_t(w) | uint32_t(h) << 16);
  std::string bih;
  for (uint32_t v :
       {44u, uint32_t(w), uint32_t(h), 1u | 24u << 16, 0x4456525Au, 0u, 0u, 0u, 0u, 0u})
    Put32(bih, v);
  Put32(bih, uint32_t(method));
  const std::string hdrl =
      Chunk("LIST", "hdrl" + Chunk("avih", avih) +
                        Chunk("LIST", "strl" + Chunk("strh", strh) + Chunk("strf", bih)));
  std::string movi = "movi", idx;
  for (int i = 0; i < frames; ++i) {
    idx += "00dc";
    Put32(idx, 0x10);
    Put32(idx, uint32_t(movi.size()));
    Put32(idx, i == empty ? 0 : 1);
    movi += Chunk("00dc", i == empty ? std::string() : std::string(1, '\0'));
  }
  const std::string body = "AVI " + hdrl + Chunk("LIST", movi) + Chunk("idx1", idx);
  return Chunk("RIFF", body);
}

class Memory : public CliTest {
 protected:
  // Runs `args` and gives its peak resident memory in KiB (a child of a
  // fresh process, so that no earlier run's peak counts).
  long PeakKib(const std::string& args, Result* result = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const Result r = Zrv(args);
      rusage u{};
      getrusage(RUSAGE_CHILDREN, &u);
      const std::string report = std::to_string(r.code) + " " + std::to_string(u.ru_maxrss) + "\n" +
                                 r.out + "\x01" + r.err;
      if (write(fds[1], report.data(), report.size()) < 0) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      report.append(buffer, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    const size_t space = report.find(' '), line = report.find('\n'), split = report.find('\x01');
    if (space == std::string::npos || line == std::string::npos || split == std::string::npos)
      return -1;
    if (result) {
      result->code = std::stoi(report.substr(0, space));
      result->out = report.substr(line + 1, split - line - 1);
      result->err = report.substr(split + 1);
    }
    return std::stol(report.substr(space + 1, line - space - 1));
  }
};

// 4096x4096 pictures, four one-byte key frames: four segments that could
// decode side by side, none of which decodes. More threads may not buy more
// sessions before a frame has decoded.
TEST_F(Memory, AFileOfAFewBytesCostsOneDecoderAtAnyThreadCount) {
  WriteFile(Path("lying.avi"), LyingAvi(4096, 4096, 4));
  Result one, eight;
  const long at1 = PeakKib("verify --quiet --threads 1 lying.avi", &one);
  const long at8 = PeakKib("verify --quiet --threads 8 --memory 8G lying.avi", &eight);
  EXPECT_EQ(one.code, 1) << one.err;
  EXPECT_EQ(eight.out, one.out);
  EXPECT_EQ(eight.err, one.err);
  EXPECT_NE(one.out.find("frame 3 is damaged"), std::string::npos) << one.out;
  // One decoder of these pictures holds some 170 MB.
  if (!kSanitized) {
    EXPECT_LT(at8, at1 + 40 * 1024) << at1 << " KiB at one thread";
  }
}

// The same in RGB with one key frame empty: nothing shows the picture of a
// frame that does not decode, so none is built (it once was, from nothing,
// and converted: more than two such pictures' bytes and most of the run).
TEST_F(Memory, AFrameThatDoesNotDecodeBuildsNoPicture) {
  WriteFile(Path("empty.avi"), LyingAvi(8192, 8192, 60, 6, 30));
  const long pictureKib = 8192L * 8192 * 3 / 1024;
  for (const char* args :
       {"verify --quiet --threads 2 empty.avi", "repair -y empty.avi fixed.avi"}) {
    SCOPED_TRACE(args);
    Result r;
    const long peak = PeakKib(args, &r);
    EXPECT_EQ(r.code, 1) << r.err;
    if (!kSanitized) {
      EXPECT_LT(peak, pictureKib);
    }
  }
}

// Segments of two frames of 1024x1024: eight decoders or encoders side by
// side at eight threads, one within 16 MiB; the bytes are the same.
TEST_F(Memory, TheBudgetRunsFewerSegmentsSideBySide) {
  MakeClip("src.y4m", "yuv420p", 1024, 1024, 16);
  const long encodeWide = PeakKib("encode --quiet --segment 2 --threads 8 src.y4m wide.avi");
  const long encodeNarrow =
      PeakKib("encode --quiet --segment 2 --threads 8 --memory 16M src.y4m narrow.avi");
  EXPECT_TRUE(ReadFile(Path("wide.avi")) == ReadFile(Path("narrow.avi")));
  if (!kSanitized) {
    EXPECT_LT(encodeNarrow + 20 * 1024, encodeWide);
  }
  Result wide, narrow;
  const long decodeWide = PeakKib("decode --md5 --threads 8 wide.avi", &wide);
  const long decodeNarrow = PeakKib("decode --md5 --threads 8 --memory 16M wide.avi", &narrow);
  EXPECT_EQ(wide.code, 0) << wide.err;
  EXPECT_EQ(narrow.out, wide.out);
  if (!kSanitized) {
    EXPECT_LT(decodeNarrow + 20 * 1024, decodeWide);
  }
  EXPECT_EQ(Zrv("verify --memory 0 wide.avi").code, 2);
}

// A session that cannot begin for want of memory is reported once, in the
// tool's words.
TEST_F(Memory, NotEvenOneDecoderIsOutOfMemoryInOneLine) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
  WriteFile(Path("lying.avi"), LyingAvi(8192, 8192, 2));
  for (const char* args : {"verify lying.avi", "decode --md5 lying.avi"}) {
    SCOPED_TRACE(args);
    const Result r = Shell("prlimit --as=400000000 '" + tool_ + "' " + args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zrv::cli
