// Helpers of the end-to-end tests of the zrv tool: a scratch folder with a
// settings store of its own, running commands, making clips with ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zrv::cli {

struct Result {
  int code = -1;  // exit status; -1 when the process died of a signal
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh folder per test; the tool's settings store lives inside it.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZRV_TOOL_PATH
    GTEST_SKIP() << "the zrv tool was not built (libav* missing)";
#else
    tool_ = ZRV_TOOL_PATH;
    char pattern[] = "/tmp/zrv-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
#endif
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Path(const std::string& name) const {
    return dir_ + "/" + name;
  }

  // Runs a shell command line in the scratch folder.
  Result Shell(const std::string& command) const {
    const std::string out = Path(".out"), err = Path(".err");
    const int status = std::system(
        ("cd '" + dir_ + "' && (" + command + ") >'" + out + "' 2>'" + err + "'").c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  Result Zrv(const std::string& args) const {
    return Shell("'" + tool_ + "' " + args);
  }

  // Fails the test unless the command succeeds.
  void MustRun(const std::string& command) const {
    const Result r = Shell(command);
    ASSERT_EQ(r.code, 0) << command << "\n" << r.err;
  }
  void MustZrv(const std::string& args) const {
    MustRun("'" + tool_ + "' " + args);
  }

  // A moving test pattern of `frames` pictures in pixel format `pixFmt`,
  // stored uncompressed in `name` (its container from the extension).
  void MakeClip(const std::string& name, const std::string& pixFmt, int w = 96, int h = 80,
                int frames = 6) const {
    const std::string c =
        name.size() > 4 && name.substr(name.size() - 4) == ".y4m" ? "" : " -c:v rawvideo";
    MustRun("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
            std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " +
            pixFmt + c + " " + name);
  }
  // The pictures of any clip as raw bytes of pixel format `pixFmt`.
  std::string RawOf(const std::string& clip, const std::string& pixFmt) const {
    const std::string raw = clip + "." + pixFmt + ".raw";
    MustRun("ffmpeg -nostdin -v error -y -i " + clip + " -f rawvideo -pix_fmt " + pixFmt + " " +
            raw);
    return ReadFile(Path(raw));
  }

  std::string tool_;
  std::string dir_;
};

}  // namespace zrv::cli
