/*
 * Gives the commands their small common services: texts for messages, black pictures, the check
 * for a closed output pipe, and the progress display. Progress adds up frames and coded bytes in
 * Frame, and Print redraws one terminal line in place from these sums. Finish or Summary ends the
 * display. The flag printed_ tells whether an unfinished line stands on the terminal; the
 * destructor looks at it too, so that later output starts on a fresh line.
 */
#include "tool.h"

#include <poll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zrv::tool {

std::string FrameText(int64_t frame) {
  return "frame " + std::to_string(frame);
}

std::string SizeText(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  // For "CLIP.AVI" and ".avi" the comparison starts at index 8 - 4 = 4. The cast matters because
  // tolower is undefined for negative char values.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

std::vector<uint8_t> BlackPicture(api::PixelFormat f, int w, int h) {
  // Zero bytes are already black in the RGB layouts; the YUV ones need luma 16 and chroma 128.
  std::vector<uint8_t> p(api::PictureBytes(f, w, h), 0);
  if (f == api::PixelFormat::Yv12) {
    // The first w * h bytes are luma, the rest both chroma planes: for 4x2, 8 bytes of 16 and then
    // 128 to the end.
    std::fill(p.begin(), p.begin() + ptrdiff_t(size_t(w) * h), uint8_t(16));
    std::fill(p.begin() + ptrdiff_t(size_t(w) * h), p.end(), uint8_t(128));
  } else if (f == api::PixelFormat::Yuy2 || f == api::PixelFormat::Uyvy) {
    const bool lumaFirst = f == api::PixelFormat::Yuy2;
    // YUY2 has luma at even offsets, UYVY at odd ones.
    for (size_t i = 0; i < p.size(); ++i) p[i] = (i % 2 == 0) == lumaFirst ? 16 : 128;
  }
  return p;
}

void CheckClosedPipe(int fd, int error) {
  if (error == EPIPE) throw ClosedPipe();
  // The error of a buffered write may have been overwritten since: a pipe
  // or socket whose reader is gone reports it itself.
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  // A timeout of 0 only asks for the present state, so a full pipe with a living reader does not
  // block here.
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR)) throw ClosedPipe();
}

void ReleaseFreedMemory() {
  // Under AddressSanitizer glibc's allocator holds nothing to trim (and
  // walking its unused arenas crashes).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  malloc_trim(0);
#endif
}

int ThreadsFor(int requested) {
  if (requested > 0) return requested;
  // hardware_concurrency may return 0 when the number is unknown; the result is at least 1.
  return std::max(1, int(std::thread::hardware_concurrency()));
}

void Note(const std::string& text) {
  std::fprintf(stderr, "zrv: note: %s\n", text.c_str());
}

const char* FormatName(api::PixelFormat f) {
  switch (f) {
    case api::PixelFormat::Yuy2:
      return "YUY2";
    case api::PixelFormat::Uyvy:
      return "UYVY";
    case api::PixelFormat::Rgb24:
      return "RGB24";
    case api::PixelFormat::Rgb32:
      return "RGB32";
    case api::PixelFormat::Yv12:
      return "YV12";
  }
  return "unknown";
}

// Only the pointer verb is kept, so its text has to outlive the object.
Progress::Progress(bool enabled, const char* verb, int64_t totalFrames, double rawBytesPerFrame,
                   bool estimated)
    : enabled_(enabled),
      live_(enabled && isatty(2)),
      estimated_(estimated),
      verb_(verb),
      total_(totalFrames),
      rawPerFrame_(rawBytesPerFrame),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  if (printed_) std::fputc('\n', stderr);
}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Frame(size_t codedBytes) {
  // Counted even when no line is shown, since Summary needs the sums without a terminal too.
  ++frames_;
  coded_ += double(codedBytes);
  if (!live_) return;
  const auto now = std::chrono::steady_clock::now();
  // last_ begins as the start time, so a run shorter than 250 ms draws no line from here.
  if (now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  Print(false);
}

void Progress::Finish() {
  if (!live_) return;
  Print(true);
  std::fputc('\n', stderr);
  // Keeps the destructor from adding a second newline.
  printed_ = false;
}

void Progress::Summary(const std::string& tail) {
  if (!enabled_) return;
  // What went to standard output comes before the last word, also when both
  // go to one file.
  std::fflush(stdout);
  // Returns to the first column and erases the progress line, so that the summary takes its place.
  if (printed_) std::fputs("\r\033[K", stderr);
  printed_ = false;
  const double secs = seconds();
  std::string line = std::string("zrv: ") + verb_ + ": " + Count(frames_, "frame");
  char text[160];
  std::snprintf(text, sizeof text, " in %.2f s (%.1f fps)", secs,
                secs > 0 ? double(frames_) / secs : 0.0);
  line += text;
  // Without coded bytes the ratio would be 0 and its inverse undefined. With 5 frames of 1,000,000
  // raw bytes coded in 2,000,000 the text reads 0.4000 and 2.50:1.
  if (frames_ > 0 && rawPerFrame_ > 0 && coded_ > 0) {
    const double ratio = coded_ / (rawPerFrame_ * double(frames_));
    std::snprintf(text, sizeof text, ", ratio %.4f of raw (%.2f:1)", ratio, 1 / ratio);
    line += text;
  }
  if (!tail.empty()) line += "; " + tail;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Progress::Print(bool final) {
  const double secs = seconds();
  const double fps = secs > 0 ? double(frames_) / secs : 0;
  std::string line = std::string(verb_) + " frame " + std::to_string(frames_);
  if (total_ > 0) line.append(estimated_ ? "/~" : "/").append(std::to_string(total_));
  char text[160];
  std::snprintf(text, sizeof text, "  %.1f fps", fps);
  line += text;
  if (frames_ > 0 && rawPerFrame_ > 0) {
    std::snprintf(text, sizeof text, "  ratio %.4f", coded_ / (rawPerFrame_ * double(frames_)));
    line += text;
  }
  // With 3,000 frames left at 40 fps, 75 seconds remain, shown as 1:15. Adding 0.5 rounds to the
  // nearest second.
  if (!final && total_ > frames_ && fps > 0) {
    const int left = int(double(total_ - frames_) / fps + 0.5);
    std::snprintf(text, sizeof text, "  %d:%02d left", left / 60, left % 60);
    line += text;
  }
  // The padding to 78 columns covers what a longer line before it left behind.
  std::fprintf(stderr, "\r%-78s", line.c_str());
  std::fflush(stderr);
  printed_ = true;
}

}  // namespace zrv::tool
