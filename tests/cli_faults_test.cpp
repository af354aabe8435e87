// A broken environment under the tool: an output that cannot grow (a full
// disk, a file size limit) or a reader that goes away. Each run ends with one
// "zrv: " line and exit status 1, and leaves no partial output behind.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "cli_support.h"

namespace zrv::cli {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Faults : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    // 160x120 4:2:0 is 28800 bytes a picture: every output is far past the
    // limits below and past a pipe's buffer.
    MakeClip("src.y4m", "yuv420p", 160, 120, 24);
    MustZrv("encode --quiet --keyint 6 src.y4m good.avi");
  }

  // `args` under a file size limit of `bytes` (the signal it raises left at
  // its default, as a shell leaves it): one line, status 1, no `output`.
  void FailsWithin(long bytes, const std::string& args, const std::string& output) {
    const Result r = Shell("prlimit --fsize=" + std::to_string(bytes) + " '" + tool_ + "' " + args);
    EXPECT_EQ(r.code, 1) << args << "\n" << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("zrv: cannot write " + output, 0), 0u) << args << "\n" << r.err;
    EXPECT_FALSE(Exists(Path(output))) << args << " left " << output << " behind";
  }
};

TEST_F(Faults, EncodeOnAFullDiskFailsAndRemovesTheOutput) {
  FailsWithin(4096, "encode --keyint 6 src.y4m out.avi", "out.avi");
  // The index and the final header come last: the limit strikes there.
  const long whole = long(ReadFile(Path("good.avi")).size());
  FailsWithin(whole - 64, "encode --keyint 6 src.y4m out.avi", "out.avi");
  FailsWithin(4096, "encode --keyint 6 - out.avi <src.y4m", "out.avi");
}

TEST_F(Faults, DecodeOnAFullDiskFailsAndRemovesTheOutput) {
  for (const char* out : {"out.y4m", "out.yuv", "out.avi", "out.rgb"})
    FailsWithin(100000, std::string("decode good.avi ") + out, out);
  // Within the last picture of the raw output.
  FailsWithin(24 * 28800 - 100, "decode good.avi out.yuv", "out.yuv");
}

TEST_F(Faults, AFileSizeLimitThatHoldsTheOutputIsNoFault) {
  const Result r = Shell("prlimit --fsize=4000000 '" + tool_ + "' decode --quiet good.avi out.yuv");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.yuv")).size(), size_t(24) * 28800);
}

// A reader that stops early ends the run as it ends cat or seq: by SIGPIPE
// (status 141 in the shell), without a word.
TEST_F(Faults, AClosedPipeEndsTheRunQuietly) {
  // Enough lines to outgrow the pipe several times over (one line a frame,
  // about 38 bytes; a pipe and the reader's first read hold about 64 KiB),
  // so that no run can finish before the reader has gone.
  MakeClip("tiny.y4m", "yuv420p", 16, 16, 10000);
  MustZrv("encode --quiet tiny.y4m tiny.avi");
  for (const char* args : {"decode --quiet good.avi -", "decode good.avi -",
                           "decode --quiet --md5 tiny.avi", "decode --md5 tiny.avi"}) {
    const Result r = Shell("( '" + tool_ + "' " + args + "; echo $? >rc ) | head -c 10");
    EXPECT_EQ(r.out.size(), 10u) << args;
    EXPECT_EQ(ReadFile(Path("rc")), "141\n") << args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << args;
  }
}

TEST_F(Faults, AFullStandardOutputSaysSo) {
  for (const char* args : {"info good.avi", "verify good.avi", "decode --quiet good.avi -",
                           "decode --md5 good.avi", "config show"}) {
    const Result r = Zrv(std::string(args) + " >/dev/full");
    EXPECT_EQ(r.code, 1) << args << "\n" << r.err;
    EXPECT_EQ(r.err, "zrv: cannot write standard output: No space left on device\n") << args;
  }
}

// A real full file system, where one can be mounted (root, and a kernel that
// lets this process mount a tmpfs).
TEST_F(Faults, EncodeAndDecodeOnAFullFileSystem) {
  const std::string disk = Path("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  for (const std::string args :
       {"encode --quiet src.y4m disk/out.avi", "decode --quiet good.avi disk/out.y4m",
        "decode --quiet good.avi disk/out.avi"}) {
    const Result r = Zrv(args);
    const std::string output = args.substr(args.rfind(' ') + 1);
    EXPECT_EQ(r.code, 1) << args << "\n" << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("zrv: cannot write " + output, 0), 0u) << args << "\n" << r.err;
    EXPECT_FALSE(Exists(Path(output))) << args;
  }
  umount(disk.c_str());
}

// Threads the system will not start (a process limit) are not fatal: the run
// goes on with the ones it got, says so once, and writes the same bytes.
TEST_F(Faults, ThreadsTheSystemRefusesAreNotFatal) {
  MakeClip("tiny.y4m", "yuv420p", 16, 16, 60);
  MustZrv("encode --quiet --segment 1 tiny.y4m one.avi");
  const std::string md5 = Zrv("decode --md5 one.avi").out;
  MustZrv("encode --quiet --segment none tiny.y4m whole.avi");
  // The process limit does not bind root: the runs go as another user then,
  // one of this test process alone (no passwd entry needed), since the limit
  // counts every process of the user: not nobody, whom the player tests run
  // as, nor a fixed id, which a concurrent run of this test would share.
  MustRun("chmod 755 . && mkdir -m 777 w && mkdir -p config && chmod -R a+rwX config");
  const std::string id = std::to_string(2000000 + getpid());
  const std::string as =
      geteuid() == 0 ? "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups " : "";
  const std::string others =
      geteuid() == 0 ? "0" : Shell("ps -L -u \"$(id -u)\" --no-headers | wc -l").out;
  struct Case {
    int nproc;  // beyond the processes already running
    const char* note;
  } cases[] = {{30, "threads could be started: running with"},
               {0, "no thread could be started: running in one thread"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nproc);
    // A sanitizer's leak check needs a thread of its own at the exit.
    const std::string limit =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + as +
        "prlimit --nproc=" + std::to_string(std::stol(others) + 1 + c.nproc) + " '" + tool_ + "' ";
    Result r = Shell(limit + "encode -y --quiet --segment 1 --threads 64 tiny.y4m w/t.avi");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(Path("w/t.avi")) == ReadFile(Path("one.avi")));
    r = Shell(limit + "decode --md5 --threads 64 one.avi");
    EXPECT_EQ(r.code, 0) << r.err;
    // Fewer threads may be left for the second run.
    EXPECT_NE(r.err.find("could be started"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, md5);
    // One key frame is one segment: no thread is asked for, whatever
    // --threads says, and the memory is that of one thread.
    r = Shell(limit + "decode --quiet --md5 --threads 64 whole.avi");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out).size(), 60u);
  }
}

// A source that ends before it should is an error naming the frame; with
// --keep-going a warning, and the frames before it are coded.
TEST_F(Faults, SourcesCutShort) {
  MustRun(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 "
      "-pix_fmt yuv420p -c:v ffv1 whole.mkv");
  const std::string mkv = ReadFile(Path("whole.mkv"));
  WriteFile(Path("cut.mkv"), mkv.substr(0, mkv.size() * 6 / 10));
  // src.y4m: 160x120, a header line and 24 frames of 6 + 28800 bytes.
  const size_t header = ReadFile(Path("src.y4m")).find('\n') + 1;
  const std::string five = std::to_string(header + 5 * 28806 + 1000);
  MustRun("head -c " + five + " src.y4m >src.y4m.cut");
  struct Case {
    const char* run;     // ZRV and KEEP filled in
    const char* named;   // the frame and the source, in the message
    const char* frames;  // coded with --keep-going
  } cases[] = {
      {"head -c FIVE src.y4m | ZRV encode KEEP --quiet - out.avi",
       "frame 5 of standard input is cut short", "5"},
      {"ZRV encode KEEP --quiet - out.avi <src.y4m.cut", "frame 5 of standard input is cut short",
       "5"},
      {"ZRV encode KEEP --quiet src.y4m.cut out.avi", "frame 5 of src.y4m.cut is cut short", "5"},
      {"ZRV encode KEEP --quiet --threads 3 --segment 2 src.y4m.cut out.avi",
       "frame 5 of src.y4m.cut is cut short", "5"},
      {"ZRV encode KEEP --quiet cut.mkv out.avi", "of cut.mkv is missing", "6"},
  };
  auto fill = [&](std::string run, const std::string& keep) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"ZRV", "'" + tool_ + "'"},
                            {"KEEP", keep},
                            {"FIVE", five}})
      if (const size_t at = run.find(from); at != std::string::npos)
        run.replace(at, from.size(), to);
    return run;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    Result r = Shell(fill(c.run, ""));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(Path("out.avi")));
    // --keep-going codes what there is, and the run still fails.
    r = Shell(fill(c.run, "--keep-going"));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("zrv: warning: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    const std::string info = Zrv("info out.avi").out;
    EXPECT_NE(info.find(std::string("frames:   ") + c.frames + " ("), std::string::npos) << info;
    std::remove(Path("out.avi").c_str());
  }
}

}  // namespace
}  // namespace zrv::cli
