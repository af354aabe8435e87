#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>

#include "media_support.h"
#include "sources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zrv::tool {
namespace {

// y4m of 8-bit 4:2:0 pictures of an even size, read straight into the
// codec's layout (the U and V planes swapped into YV12 order) with one
// gathering read per picture. In a regular file of whole frames with bare
// "FRAME" headers every frame stands at a place of its own, so that ReadAt
// can read frames in any order and on any thread. Other y4m streams go
// through libav.
class Y4mSource final : public PictureSource {
 public:
  // The header line of a y4m stream (with its newline) this class reads,
  // and its size and rate; false for those libav reads.
  static bool Takes(const std::string& line, int* w, int* h, Rate* rate) {
    if (line.empty() || line.back() != '\n') return false;
    bool chroma = false, planar420 = true;
    int num = 0, den = 0;
    *w = *h = 0;
    for (size_t at = 9; at + 1 < line.size();) {
      const size_t end = std::min(line.find_first_of(" \n", at + 1), line.size() - 1);
      const std::string token = line.substr(at + 1, end - at - 1);
      at = end;
      if (token.empty()) continue;
      switch (token[0]) {
        case 'W':
          *w = std::atoi(token.c_str() + 1);
          break;
        case 'H':
          *h = std::atoi(token.c_str() + 1);
          break;
        case 'F':
          if (std::sscanf(token.c_str() + 1, "%d:%d", &num, &den) != 2) return false;
          break;
        case 'C':
          chroma = true;
          planar420 = token == "C420jpeg" || token == "C420paldv" || token == "C420mpeg2" ||
                      token == "C420";
          break;
        case 'X':
          // An old way of naming the chroma layout, which counts when C is absent.
          if (token.compare(0, 7, "XYSCSS=") == 0 && token != "XYSCSS=420JPEG" &&
              token != "XYSCSS=420MPEG2" && token != "XYSCSS=420PALDV")
            planar420 = planar420 && chroma;
          break;
        default:
          break;
      }
    }
    if (!planar420 || *w <= 0 || *h <= 0 || *w % 2 || *h % 2) return false;
    if (num <= 0 || den <= 0) num = 25, den = 1;
    const int g = std::gcd(num, den);
    *rate = Rate{num / g, den / g};
    return true;
  }

  // `fd` stands just past the header line of `headerBytes` bytes.
  bool y4m() const override { return true; }
  Y4mSource(int fd, const std::string& path, int64_t headerBytes, int w, int h, Rate rate,
            bool keepGoing, const PictureInfo& info)
      : info_(info),
        fd_(fd),
        path_(path),
        w_(w),
        h_(h),
        rate_(rate),
        keepGoing_(keepGoing),
        headerBytes_(headerBytes),
        pictureBytes_(api::PictureBytes(api::PixelFormat::Yv12, w, h)) {
    struct stat st;
    if (fd != 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      fileBytes_ = st.st_size;
      frames_ = (fileBytes_ - headerBytes_) / int64_t(pictureBytes_ + kFrameHeader);
    }
  }
  ~Y4mSource() override {
    if (fd_ > 0) close(fd_);
  }

  int width() const override { return w_; }
  int height() const override { return h_; }
  api::PixelFormat format() const override { return api::PixelFormat::Yv12; }
  Rate rate() const override { return rate_; }
  const std::string& conversion() const override { return none_; }
  const std::string& sourceFormatName() const override { return name_; }
  bool hasAlpha() const override { return false; }
  PictureInfo info() const override { return info_; }
  bool endedEarly() const override { return endedEarly_; }
  int64_t frameCountHint() const override { return frames_; }
  bool frameCountEstimated() const override { return true; }

  bool Read(std::vector<uint8_t>& picture) override {
    if (ended_) return false;
    char header[kFrameHeader];
    const size_t got = ReadFull(header, kFrameHeader);
    if (got == 0) return false;
    if (got < kFrameHeader) return Broken("is cut short");
    if (std::memcmp(header, "FRAME", 5) != 0 || (header[5] != '\n' && header[5] != ' '))
      return Broken("cannot be read: it does not begin with a FRAME header");
    // Frame parameters, which say nothing the tool uses.
    for (size_t more = 0; header[5] != '\n'; ++more) {
      if (more > 4096) return Broken("cannot be read: its FRAME header does not end");
      if (ReadFull(&header[5], 1) == 0) return Broken("is cut short");
    }
    picture.resize(pictureBytes_);
    iovec planes[3];
    Planes(picture.data(), planes);
    size_t want = 0;
    for (const iovec& p : planes) want += p.iov_len;
    if (ReadPlanes(planes, -1, decoded_) < want) return Broken("is cut short");
    ++decoded_;
    return true;
  }

  int64_t RandomAccessFrames() override {
    if (!randomChecked_) {
      randomChecked_ = true;
      const int64_t frameBytes = int64_t(pictureBytes_ + kFrameHeader);
      // Frame parameters would lengthen the headers and move every frame
      // after them: the file's length, its first and its last frame show
      // them, and ReadAt checks each frame's header again (reading the
      // headers of a long file on a disk ahead would cost a seek each).
      if (regular_ && frames_ > 0 && headerBytes_ + frames_ * frameBytes == fileBytes_ &&
          BareHeaderAt(0) && BareHeaderAt(frames_ - 1))
        random_ = frames_;
    }
    return random_;
  }

  void ReadAt(int64_t frame, std::vector<uint8_t>& picture) override {
    if (!BareHeaderAt(frame))
      throw Failure("frame " + std::to_string(frame) + " of " + path_ +
                    " cannot be read: there is no bare FRAME header where it should begin (the "
                    "file changed, or its frames carry parameters: give it on standard input)");
    picture.resize(pictureBytes_);
    iovec planes[3];
    Planes(picture.data(), planes);
    if (ReadPlanes(planes, FrameAt(frame) + kFrameHeader, frame) < pictureBytes_)
      throw Failure("frame " + std::to_string(frame) + " of " + path_ + " is cut short");
  }

 private:
  static constexpr size_t kFrameHeader = 6;  // "FRAME\n"

  std::string Shown() const { return path_ == "-" ? "standard input" : path_; }
  int64_t FrameAt(int64_t frame) const {
    return headerBytes_ + frame * int64_t(pictureBytes_ + kFrameHeader);
  }

  // The y4m planes Y, U, V land at the codec's Y, U and V planes (YV12: V
  // before U).
  void Planes(uint8_t* out, iovec* planes) const {
    const size_t y = size_t(w_) * h_, c = y / 4;
    planes[0] = iovec{out, y};
    planes[1] = iovec{out + y + c, c};
    planes[2] = iovec{out + y, c};
  }

  bool BareHeaderAt(int64_t frame) {
    char header[kFrameHeader];
    iovec one{header, kFrameHeader};
    return ReadPlanes(&one, FrameAt(frame), frame, 1) == kFrameHeader &&
           std::memcmp(header, "FRAME\n", kFrameHeader) == 0;
  }

  size_t ReadFull(char* to, size_t n) {
    iovec one{to, n};
    return ReadPlanes(&one, -1, decoded_, 1);
  }

  // Fills the pieces in order from the stream (`at` < 0) or from offset
  // `at`; returns the bytes read, fewer only at the end of the input.
  // `frame` names the frame in a message.
  size_t ReadPlanes(iovec* pieces, int64_t at, int64_t frame, int count = 3) {
    size_t done = 0;
    int first = 0;
    while (first < count) {
      const ssize_t r = at < 0 ? readv(fd_, pieces + first, count - first)
                               : preadv(fd_, pieces + first, count - first, off_t(at + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        const std::string why = std::strerror(errno);
        throw Failure("frame " + std::to_string(frame) + " of " + Shown() +
                      " cannot be read: " + why);
      }
      if (r == 0) break;
      done += size_t(r);
      for (size_t left = size_t(r); left > 0;) {
        const size_t take = std::min(left, pieces[first].iov_len);
        pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + take;
        pieces[first].iov_len -= take;
        left -= take;
        if (pieces[first].iov_len == 0) ++first;
      }
      while (first < count && pieces[first].iov_len == 0) ++first;
    }
    return done;
  }

  // As AvSource::Broken of a frame that cannot be replaced.
  bool Broken(const std::string& what) {
    const std::string text = "frame " + std::to_string(decoded_) + " of " + Shown() + " " + what;
    if (!keepGoing_) throw Failure(text + " (encode --keep-going codes the frames before it)");
    std::fprintf(stderr, "zrv: warning: %s; --keep-going: coding the %s before it\n", text.c_str(),
                 Count(decoded_, "frame").c_str());
    ended_ = endedEarly_ = true;
    return false;
  }

  PictureInfo info_;
  int fd_;
  std::string path_;
  int w_, h_;
  Rate rate_;
  bool keepGoing_;
  int64_t headerBytes_;
  size_t pictureBytes_;
  bool regular_ = false, ended_ = false, endedEarly_ = false, randomChecked_ = false;
  int64_t fileBytes_ = 0, frames_ = -1, decoded_ = 0, random_ = 0;
  std::string none_, name_ = "yuv420p";
};

}  // namespace

bool Y4mSourceTakes(const std::string& line, int* w, int* h, Rate* rate) {
  return Y4mSource::Takes(line, w, h, rate);
}

std::unique_ptr<PictureSource> OpenY4mSource(int fd, const std::string& path, int64_t headerBytes,
                                             int w, int h, Rate rate, bool keepGoing,
                                             const PictureInfo& info) {
  return std::make_unique<Y4mSource>(fd, path, headerBytes, w, h, rate, keepGoing, info);
}

}  // namespace zrv::tool
