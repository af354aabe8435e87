// The tool never destroys a file it did not make: an output that is the
// input is refused, an existing output is replaced only with -y and only by
// a run that succeeds, and a pipe or a device at the output stays what it
// is. Each case runs in a folder of its own and names the bytes that must
// survive it.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_support.h"

namespace zrv::cli {
namespace {

// The effective user id is what the kernel checks for mknod of a device and for mount, so it
// decides which device cases run and how the read-only folder is made.
bool IsRoot() {
  return geteuid() == 0;
}

// SetUp makes the inputs once per test: two sources, one coded file, one truncated source and a
// file that is no video. The tests use them both as inputs and as the reference bytes that
// survivors are compared with.
class Safety : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    // 64x48 4:2:0 is 4608 bytes a picture.
    MakeClip("src.y4m", "yuv420p", 64, 48, 6);
    MakeClip("raw.avi", "yuv420p", 64, 48, 3);
    // Six frames at a key interval of 3 give key frames 0 and 3. The mode test encodes src.y4m
    // with the same options and expects these very bytes, so change both together.
    MustZrv("encode --quiet --keyint 3 src.y4m good.avi");
    const std::string y4m = ReadFile(Path("src.y4m"));
    // Losing 1000 bytes leaves 3608 of the last picture's 4608, so five pictures are whole and the
    // run fails only after it has had frames to code.
    WriteFile(Path("cut.y4m"), y4m.substr(0, y4m.size() - 1000));
    WriteFile(Path("earlier"), "an earlier output\n");
  }

  // Names in `dir` that look like the tool's temporary files.
  std::vector<std::string> Leftovers(const std::string& dir) const {
    // The search covers this folder only, not those below it. A folder that cannot be opened gives
    // an empty list.
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).find(".zrv-") != std::string::npos) found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  }
};

struct Survives {
  const char* path;  // in the case's folder
  // Fixture names are looked up in the test's main folder, not in the case's own copy.
  const char* as;    // a fixture whose bytes it still holds, or "chardev", "fifo"
};

struct Case {
  const char* name;
  bool needsRoot;
  // An empty string means no setup.
  const char* setup;  // shell, in the case's folder
  // Normally the tool's arguments; text that contains "$ZRV" in quotes is run as a whole command
  // line instead. The shell reads it either way, so redirections work.
  const char* args;
  int code;
  // Looked for only when code is not 0; an empty string matches any message.
  const char* message;  // in standard error
  std::vector<Survives> survive;
};

TEST_F(Safety, NothingTheToolDidNotMakeIsLost) {
  const Case cases[] = {
      {"decode onto its own input",
       false,
       "",
       "decode -y good.avi good.avi",
       1,
       "is the input",
       {{"good.avi", "good.avi"}}},
      {"encode onto its own input",
       false,
       "",
       "encode -y raw.avi raw.avi",
       1,
       "is the input",
       {{"raw.avi", "raw.avi"}}},
      {"encode onto its own y4m input",
       false,
       "",
       "encode -y src.y4m src.y4m",
       1,
       "is the input",
       {{"src.y4m", "src.y4m"}}},
      {"encode from standard input onto it",
       false,
       "",
       "encode -y - raw.avi <raw.avi",
       1,
       "is the input",
       {{"raw.avi", "raw.avi"}}},
      {"output a symlink to the input",
       false,
       "ln -s good.avi link.avi",
       "decode -y good.avi link.avi",
       1,
       "is the input",
       {{"good.avi", "good.avi"}}},
      {"output a symlink to the input, encode",
       false,
       "ln -s raw.avi link.avi",
       "encode -y raw.avi link.avi",
       1,
       "is the input",
       {{"raw.avi", "raw.avi"}}},
      {"output a hard link of the input",
       false,
       "ln good.avi hard.avi",
       "decode -y good.avi hard.avi",
       1,
       "is the input",
       {{"good.avi", "good.avi"}}},
      {"existing output without -y",
       false,
       "cp earlier out.y4m",
       "decode good.avi out.y4m",
       1,
       "-y",
       {{"out.y4m", "earlier"}}},
      {"existing encode output without -y",
       false,
       "cp earlier out.avi",
       "encode src.y4m out.avi",
       1,
       "--overwrite",
       {{"out.avi", "earlier"}}},
      {"existing output, -y, the run fails",
       false,
       "cp earlier out.avi",
       "encode -y cut.y4m out.avi",
       1,
       "cut short",
       {{"out.avi", "earlier"}}},
      {"existing output, -y, a damaged input",
       false,
       "cp earlier out.y4m && head -c 3000 good.avi >bad.avi",
       "decode -y bad.avi out.y4m",
       1,
       "",
       {{"out.y4m", "earlier"}}},
      {"existing output, -y, the disk fills",
       false,
       "cp earlier out.avi",
       "prlimit --fsize=6000 \"$ZRV\" encode -y --quiet src.y4m out.avi",
       1,
       "cannot write out.avi",
       {{"out.avi", "earlier"}}},
      {"a symlink to an earlier output, the run fails",
       false,
       "mkdir keep && cp earlier keep/out.avi && ln -s keep/out.avi out.avi",
       "encode -y cut.y4m out.avi",
       1,
       "cut short",
       {{"keep/out.avi", "earlier"}}},
      {"a fifo at the output",
       false,
       "mkfifo out.y4m && (cat out.y4m >got.y4m &)",
       "decode --quiet good.avi out.y4m",
       0,
       "",
       {{"out.y4m", "fifo"}}},
      {"a device at the output, the run fails",
       true,
       "mknod mynull c 1 3",
       "encode cut.y4m mynull",
       1,
       "cut short",
       {{"mynull", "chardev"}}},
      {"a device at the output, the run succeeds",
       true,
       "mknod null.y4m c 1 3",
       "decode --quiet good.avi null.y4m",
       0,
       "",
       {{"null.y4m", "chardev"}}},
      {"a device without a type at the decode output",
       true,
       "mknod mynull c 1 3",
       "decode --quiet good.avi mynull",
       0,
       "",
       {{"mynull", "chardev"}}},
      {"a device named .avi at the encode output",
       true,
       "mknod null.avi c 1 3",
       "encode --quiet src.y4m null.avi",
       0,
       "",
       {{"null.avi", "chardev"}}},
      // An AVI file gets its header and index last, in place: a pipe or a
      // device other than a null one would take a file without them. The
      // reader gives up by itself once the refusal leaves it waiting.
      {"a fifo at the encode output",
       false,
       "mkfifo out.avi && (timeout 5 cat out.avi >/dev/null &)",
       "encode --quiet src.y4m out.avi",
       1,
       "out.avi (a pipe or a device) cannot take",
       {{"out.avi", "fifo"}}},
      {"a fifo at the decode output named .avi",
       false,
       "mkfifo out.avi && (timeout 5 cat out.avi >/dev/null &)",
       "decode --quiet good.avi out.avi",
       1,
       "cannot take",
       {{"out.avi", "fifo"}}},
      {"a fifo at the repair output",
       false,
       "mkfifo out.avi && (timeout 5 cat out.avi >/dev/null &)",
       "repair --quiet good.avi out.avi",
       1,
       "cannot take",
       {{"out.avi", "fifo"}}},
      {"a device other than null at the encode output",
       true,
       "mknod zero.avi c 1 5",
       "encode --quiet src.y4m zero.avi",
       1,
       "zero.avi (a pipe or a device) cannot take",
       {{"zero.avi", "chardev"}}},
      {"a file appears at the output while the run goes",
       false,
       "",
       "{ head -c 5000 src.y4m; until ls -a | grep -q '^\\.out\\.avi\\.zrv-'; do sleep 0.02; done; "
       "cp earlier out.avi; tail -c +5001 src.y4m; } | \"$ZRV\" encode --quiet - out.avi",
       1,
       "out.avi appeared while this run was writing it",
       {{"out.avi", "earlier"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "case" + std::to_string(n++);
    if (c.needsRoot && !IsRoot()) {
      std::printf("skipped \"%s\": mknod needs root\n", c.name);
      continue;
    }
    MustRun("mkdir " + dir + " && cp src.y4m raw.avi good.avi cut.y4m earlier " + dir);
    if (*c.setup) MustRun("cd " + dir + " && " + c.setup);
    std::string args = c.args;
    if (args.find("\"$ZRV\"") == std::string::npos) args = "\"$ZRV\" " + args;
    const Result r = Shell("cd " + dir + " && ZRV='" + tool_ + "' && " + args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    for (const Survives& s : c.survive) {
      const std::string path = Path(dir + "/" + s.path);
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << s.path << " is gone";
      if (std::string(s.as) == "chardev")
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << s.path;
      else if (std::string(s.as) == "fifo")
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << s.path;
      else
        EXPECT_TRUE(ReadFile(path) == ReadFile(Path(s.as))) << s.path << " changed";
    }
    EXPECT_TRUE(Leftovers(Path(dir)).empty()) << Leftovers(Path(dir))[0];
  }
}

TEST_F(Safety, ReplacingWithYesKeepsTheModeAndANewFileFollowsTheUmask) {
  WriteFile(Path("out.avi"), "earlier");
  MustRun("chmod 640 out.avi");
  MustZrv("encode -y --quiet --keyint 3 src.y4m out.avi");
  EXPECT_TRUE(ReadFile(Path("out.avi")) == ReadFile(Path("good.avi")));
  struct stat st;
  ASSERT_EQ(stat(Path("out.avi").c_str(), &st), 0);
  // The mask drops the file type bits. 0640 differs from the 0644 that a new file gets under the
  // common umask 022, so the mode must come from the replaced file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The umask is set in the child shell, so the test process keeps its own. 0666 without 022 is
  // 0644; a temporary file left at mode 0600 would fail here.
  MustRun("umask 022 && '" + tool_ + "' decode --quiet good.avi new.y4m");
  ASSERT_EQ(stat(Path("new.y4m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Through a symlink the file it names is replaced and the link stays.
  MustRun("mkdir keep && cp earlier keep/out.y4m && ln -s keep/out.y4m link.y4m");
  MustZrv("decode -y --quiet good.avi link.y4m");
  ASSERT_EQ(lstat(Path("link.y4m").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(ReadFile(Path("keep/out.y4m")) == ReadFile(Path("new.y4m")));
}

// Two runs racing to one new name: the first to finish names its file, the
// other says so and leaves it.
TEST_F(Safety, RacingRunsToOneNewNameOneWins) {
  const std::string gate =
      "gate() { head -c 5000 src.y4m; until [ -e go ] || [ \"$(ls -a | grep -c "
      "'^\\.out\\.avi\\.zrv-')\" "
      "-ge 2 ]; do sleep 0.02; done; : >go; tail -c +5001 src.y4m; }; ";
  const std::string run = "gate | '" + tool_ + "' encode --quiet --keyint 3 - out.avi";
  MustRun(gate + "{ " + run + " 2>e1; echo $? >c1; } & { " + run + " 2>e2; echo $? >c2; } & wait");
  const std::string codes = ReadFile(Path("c1")) + ReadFile(Path("c2"));
  EXPECT_TRUE(codes == "0\n1\n" || codes == "1\n0\n") << codes;
  EXPECT_NE((ReadFile(Path("e1")) + ReadFile(Path("e2"))).find("out.avi appeared while"),
            std::string::npos);
  EXPECT_TRUE(ReadFile(Path("out.avi")) == ReadFile(Path("good.avi")));
  EXPECT_TRUE(Leftovers(dir_).empty());
}

// The temporary file of a killed run is removed by the next run that writes
// into its folder, and said; that of a live run (which holds a lock on it)
// is left alone.
TEST_F(Safety, TemporaryFilesOfKilledRunsAreCleared) {
  MustRun("mkfifo in && { '" + tool_ +
          "' encode --quiet - killed.avi <in & pid=$!; exec 3>in; head -c 5000 src.y4m >&3; "
          "until ls -a | grep -q '^\\.killed\\.avi\\.zrv-'; do sleep 0.02; done; kill -9 $pid; "
          "wait $pid; exec 3>&-; } || true");
  const std::vector<std::string> left = Leftovers(dir_);
  ASSERT_EQ(left.size(), 1u);
  MustRun("touch -d '1 minute ago' " + left[0]);
  struct stat st;
  ASSERT_EQ(stat(Path(left[0]).c_str(), &st), 0);
  // An empty one only seconds old may be a run that is just starting: it
  // is named and stays.
  MustRun(": >.new.avi.zrv-123456");
  MustRun("echo busy >.live.avi.zrv-abcdef && (flock .live.avi.zrv-abcdef sleep 3 &) && sleep 0.2");
  const Result r = Zrv("decode --quiet good.avi a.y4m");
  EXPECT_EQ(r.code, 0);
  const std::vector<std::string> notes = Lines(r.err);
  EXPECT_EQ(notes.size(), 2u) << r.err;
  EXPECT_NE(r.err.find("zrv: note: removed " + left[0] + " (" + std::to_string(st.st_size) +
                       " bytes), the temporary file of a run that was killed\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zrv: note: .new.avi.zrv-123456 is"), std::string::npos) << r.err;
  std::vector<std::string> kept = Leftovers(dir_);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{".live.avi.zrv-abcdef", ".new.avi.zrv-123456"}));
}

// A folder that takes no new file: the earlier output stays and no partial
// file appears. Permission bits do not stop root, a read-only mount does.
TEST_F(Safety, AReadOnlyFolderKeepsTheEarlierOutput) {
  const std::string ro = Path("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  WriteFile(ro + "/out.y4m", "earlier");
  bool mounted = false;
  if (IsRoot()) {
    // Two calls are needed: Linux ignores the read-only flag when a bind mount is first made, and
    // only the remount applies it.
    if (mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      GTEST_SKIP() << "cannot make a read-only folder as root here";
    mounted = true;
  } else {
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  }
  const Result r = Zrv("decode -y --quiet good.avi ro/out.y4m");
  EXPECT_EQ(r.code, 1);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(r.err.rfind("zrv: cannot create ro/out.y4m", 0), 0u) << r.err;
  EXPECT_EQ(ReadFile(ro + "/out.y4m"), "earlier");
  EXPECT_TRUE(Leftovers(ro).empty());
  // Unmounting comes first, as chmod fails on a read-only mount. The checks above are EXPECTs, so
  // a failed one still reaches this cleanup.
  if (mounted) umount(ro.c_str());
  chmod(ro.c_str(), 0755);
}

}  // namespace
}  // namespace zrv::cli
