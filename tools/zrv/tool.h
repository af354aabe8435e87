// Shared pieces of the command-line tool: failures, the options every
// command takes, and progress output.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "avi_files.h"
#include "settings/settings.h"
#include "zrv/zrv.h"

namespace zrv::tool {

// Ends the command with this one-line message on standard error and exit
// status 1 (the AVI reader and writer throw it too).
using avi::Failure;

// A command line the tool cannot take (an unknown command or option, a
// missing or invalid value): exit status 2.
struct UsageError : Failure {
  using Failure::Failure;
};

// The reader of standard output or of an output pipe has gone away: the run
// ends quietly, as other tools in a pipeline do.
struct ClosedPipe : Failure {
  ClosedPipe() : Failure("the reader of the output has gone away") {}
};

// Throws ClosedPipe when a write to `fd` failed because its reader has
// gone away; returns otherwise.
void CheckClosedPipe(int fd, int error);

// Gives the pages of freed memory back to the system. The buffers of a
// session that ended on one thread would otherwise stay with that thread's
// heap while the next session, on another thread, takes new ones.
void ReleaseFreedMemory();

// Worker threads for --threads N: N, or for 0 one per processor core.
int ThreadsFor(int requested);

using avi::Count;

using avi::Rate;

// "note: ..." on standard error.
void Note(const std::string& text);

// "frame 12".
std::string FrameText(int64_t frame);
// "768x576".
std::string SizeText(int w, int h);
// `s` ends in `suffix` (lower case), whatever the case of its letters.
bool EndsWith(const std::string& s, const char* suffix);

// The picture that stands in for a frame before any could be read or
// decoded: black.
std::vector<uint8_t> BlackPicture(api::PixelFormat f, int w, int h);

const char* FormatName(api::PixelFormat f);
using settings::ModeName;
using settings::QualityName;

// Frames, speed, running ratio and time left on standard error when it is a
// terminal, at most a few times a second. `estimated`: the total comes from
// the container's duration, not a count of frames.
class Progress {
 public:
  Progress(bool enabled, const char* verb, int64_t totalFrames, double rawBytesPerFrame,
           bool estimated = false);
  ~Progress();
  void Frame(size_t codedBytes);
  void Finish();
  // The last word of a run, also when standard error is no terminal: frames,
  // time, speed and ratio on one line, in place of the progress line;
  // `tail`, when given, ends it after a semicolon.
  void Summary(const std::string& tail = "");
  int64_t frames() const { return frames_; }
  double seconds() const;

 private:
  void Print(bool final);
  bool enabled_, live_;
  bool estimated_;
  const char* verb_;
  int64_t total_;
  double rawPerFrame_;
  int64_t frames_ = 0;
  double coded_ = 0;
  bool printed_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace zrv::tool
