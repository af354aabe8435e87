// A broken environment under the tool: an output that cannot grow (a full
// disk, a file size limit) or a reader that goes away. Each run ends with one
// "zrv: " line and exit status 1, and leaves no partial output behind.
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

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

TEST_F(Faults, DecodeIntoAClosedPipeSaysSo) {
  const Result r =
      Shell("( '" + tool_ + "' decode --quiet good.avi -; echo $? >rc ) | head -c 100");
  EXPECT_EQ(r.out.size(), 100u);
  EXPECT_EQ(ReadFile(Path("rc")), "1\n") << r.err;
  EXPECT_EQ(r.err, "zrv: cannot write standard output: Broken pipe\n");
}

TEST_F(Faults, Md5IntoAClosedPipeSaysSo) {
  // Enough lines to outgrow the pipe: a long clip of tiny pictures.
  MakeClip("tiny.y4m", "yuv420p", 16, 16, 2500);
  MustZrv("encode --quiet tiny.y4m tiny.avi");
  const Result r =
      Shell("( '" + tool_ + "' decode --quiet --md5 tiny.avi; echo $? >rc ) | head -c 10");
  EXPECT_EQ(ReadFile(Path("rc")), "1\n") << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("zrv: cannot write standard output", 0), 0u) << r.err;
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

}  // namespace
}  // namespace zrv::cli
