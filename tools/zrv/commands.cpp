#include "commands.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "media.h"
#include "output.h"
#include "pipeline.h"
#include "settings/settings.h"
#include "tool.h"

namespace zrv::tool {
namespace {

std::string FrameText(int64_t frame) {
  return "frame " + std::to_string(frame);
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

std::string SizeText(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Workers beyond the segments there are would only hold pictures: `segments`
// (-1 when unknown) bounds them.
int Workers(int threads, int64_t segments) {
  if (segments > 0 && segments < threads) return int(segments);
  return threads;
}

// The threads of the coders of segments that run side by side: `total`
// split as evenly as it goes, the first coders to start taking one more
// while the remainder lasts; a coder's extra thread comes back when it ends,
// for the next one.
class ThreadShares {
 public:
  ThreadShares(int total, int coders)
      : base_(std::max(1, total / std::max(coders, 1))),
        spare_(std::make_shared<std::atomic<int>>(std::max(0, total - base_ * coders))) {}
  // Holds one coder's share while it lives.
  class Share {
   public:
    Share(int threads, std::shared_ptr<std::atomic<int>> back, bool extra)
        : threads_(threads), back_(std::move(back)), extra_(extra) {}
    ~Share() {
      if (extra_) back_->fetch_add(1);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    int threads() const { return threads_; }

   private:
    int threads_;
    std::shared_ptr<std::atomic<int>> back_;
    bool extra_;
  };
  std::shared_ptr<Share> Take() {
    int spare = spare_->load();
    while (spare > 0 && !spare_->compare_exchange_weak(spare, spare - 1)) {
    }
    const bool extra = spare > 0;
    return std::make_shared<Share>(base_ + (extra ? 1 : 0), spare_, extra);
  }

 private:
  int base_;
  std::shared_ptr<std::atomic<int>> spare_;
};

// ---- Memory ------------------------------------------------------------------
//
// A session's buffers are made at its begin for the declared picture size,
// whatever the file holds, and each segment run side by side has a session
// of its own: --memory bounds them together with the pictures in flight.

// What one coder holds while it works, in pictures of its family (measured:
// resident bytes of a session after a few frames, every family, rounded
// up): a decoder its current and reference planes, residuals and a
// conversion buffer; an encoder also the references' padded phase planes
// and the search's and the chunk's buffers.
size_t CoderBytes(api::PixelFormat family, int w, int h, bool encoder, bool verify = false) {
  const size_t picture = api::PictureBytes(family, w, h);
  return picture * (encoder ? 24 + (verify ? 9 : 0) : 8);
}

// Coders side by side within `budget`: each with two pictures in flight, as
// many as there are segments for, and never fewer than one.
int SideBySide(int wanted, size_t budget, size_t coderBytes, size_t pictureBytes) {
  const size_t each = std::max<size_t>(coderBytes + 2 * pictureBytes, 1);
  return int(std::clamp<size_t>(budget / each, 1, size_t(std::max(wanted, 1))));
}

// Pictures in flight: enough for every worker to hold a segment where the
// budget left beside the coders allows, never fewer than two per worker.
size_t InFlight(int threads, size_t itemBytes, size_t wanted, size_t budget, size_t coderBytes) {
  const size_t coders = coderBytes * size_t(threads);
  const size_t left = budget > coders ? budget - coders : 0;
  const size_t byBudget = std::max<size_t>(1, left / std::max<size_t>(itemBytes, 1));
  return std::max<size_t>(size_t(2 * threads), std::min(wanted, byBudget));
}

// The results may run ahead of the consumer as far as the inputs.
PipelineLimits Limits(size_t inFlight) {
  PipelineLimits l;
  l.maxInputs = inFlight;
  l.maxOutputsPerSegment = inFlight;
  l.maxOutputs = inFlight;
  return l;
}

// ---- Decoded pictures out -------------------------------------------------------

// How the bytes of one decoded picture are laid out in the output.
enum class Layout {
  Codec,    // as the decoder delivers them
  I420,     // YV12 with U before V (y4m, .yuv)
  Yuv422p,  // YUY2 unpacked into planes (y4m)
  TopDown,  // RGB rows top-down without padding (.rgb)
  Mono,     // the Y plane of YV12 (y4m of a gray source)
  Yuv411p,  // YUY2 with every other chroma sample, in planes (y4m of a 4:1:1 source)
};

class OutputBytes {
 public:
  OutputBytes(Layout layout, api::PixelFormat f, int w, int h)
      : layout_(layout), format_(f), w_(w), h_(h) {}

  // The output bytes of one picture as pieces in order, pointing into
  // `picture` itself wherever the bytes only move (planes swapped, rows
  // reversed), appended to `pieces`. Valid until the next call.
  void Gather(const uint8_t* picture, std::vector<iovec>& pieces) {
    const int w = w_, h = h_;
    auto piece = [&](const uint8_t* p, size_t n) {
      pieces.push_back(iovec{const_cast<uint8_t*>(p), n});
    };
    switch (layout_) {
      case Layout::Codec:
        piece(picture, api::PictureBytes(format_, w, h));
        return;
      case Layout::I420: {
        const size_t y = size_t(w) * h, c = size_t(w / 2) * (h / 2);
        piece(picture, y);
        piece(picture + y + c, c);
        piece(picture + y, c);
        return;
      }
      case Layout::Yuv422p: {
        const size_t n = size_t(w) * h;
        buffer_.resize(2 * n);
        uint8_t* Y = buffer_.data();
        uint8_t* U = Y + n;
        uint8_t* V = U + n / 2;
        for (size_t i = 0; i < n / 2; ++i) {
          Y[2 * i] = picture[4 * i];
          U[i] = picture[4 * i + 1];
          Y[2 * i + 1] = picture[4 * i + 2];
          V[i] = picture[4 * i + 3];
        }
        piece(buffer_.data(), buffer_.size());
        return;
      }
      case Layout::Mono:
        piece(picture, size_t(w) * h);
        return;
      case Layout::Yuv411p: {
        // Chroma sample j of a row is that of pixel pair 2j.
        const size_t n = size_t(w) * h, cw = (size_t(w) + 3) / 4;
        buffer_.resize(n + 2 * cw * h);
        uint8_t* Y = buffer_.data();
        uint8_t* U = Y + n;
        uint8_t* V = U + cw * h;
        for (size_t i = 0; i < n / 2; ++i) {
          Y[2 * i] = picture[4 * i];
          Y[2 * i + 1] = picture[4 * i + 2];
        }
        for (size_t y = 0; y < size_t(h); ++y)
          for (size_t j = 0; j < cw; ++j) {
            const uint8_t* pair = picture + (y * size_t(w) + 4 * j) * 2;
            U[y * cw + j] = pair[1];
            V[y * cw + j] = pair[3];
          }
        piece(buffer_.data(), buffer_.size());
        return;
      }
      case Layout::TopDown: {
        const size_t bpp = format_ == api::PixelFormat::Rgb32 ? 4 : 3;
        const size_t pitch = api::PictureBytes(format_, w, h) / size_t(h);
        for (int y = h - 1; y >= 0; --y) piece(picture + size_t(y) * pitch, size_t(w) * bpp);
        return;
      }
    }
  }

 private:
  Layout layout_;
  api::PixelFormat format_;
  int w_, h_;
  std::vector<uint8_t> buffer_;
};

class PictureSink {
 public:
  virtual ~PictureSink() = default;
  virtual void Write(int64_t frame, const uint8_t* picture) = 0;
  virtual void Finish() {}
};

// y4m and raw pictures, written with one gathering write per picture (its
// frame header and planes taken where they lie), so that the writer, which
// takes the pictures in order, copies nothing itself.
// The header line of a y4m stream of `layout`, with what the source said of
// its pictures.
std::string Y4mHeader(Layout layout, int w, int h, Rate rate, const PictureInfo& info) {
  std::string chroma = "C420jpeg XYSCSS=420JPEG";
  if (layout == Layout::Yuv422p) chroma = "C422 XYSCSS=422";
  if (layout == Layout::Yuv411p) chroma = "C411 XYSCSS=411";
  if (layout == Layout::Mono) chroma = "Cmono";
  if (layout == Layout::I420 && info.chroma == "420mpeg2") chroma = "C420mpeg2 XYSCSS=420MPEG2";
  if (layout == Layout::I420 && info.chroma == "420paldv") chroma = "C420paldv XYSCSS=420PALDV";
  char header[200];
  std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d %s%s\n", w, h, rate.num,
                rate.den, info.fields ? info.fields : 'p', info.aspectNum,
                info.aspectNum > 0 ? info.aspectDen : 0, chroma.c_str(),
                info.range == "full"      ? " XCOLORRANGE=FULL"
                : info.range == "limited" ? " XCOLORRANGE=LIMITED"
                                          : "");
  return header;
}

class FileSink final : public PictureSink {
 public:
  // `y4mHeader`: empty for raw pictures.
  FileSink(const std::string& path, const std::string& shown, Layout layout, api::PixelFormat f,
           int w, int h, const std::string& y4mHeader)
      : path_(shown), bytes_(layout, f, w, h), y4m_(!y4mHeader.empty()), header_(y4mHeader) {
    if (path == "-") {
      fd_ = STDOUT_FILENO;
    } else {
      do fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) throw Failure("cannot create " + shown + ": " + std::strerror(errno));
      owned_ = true;
    }
    // A pipe takes a whole picture per wakeup of its reader where the system
    // allows it; a smaller pipe works too.
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) {
#ifdef F_SETPIPE_SZ
      if (fcntl(fd_, F_GETPIPE_SZ) < (1 << 20)) fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
#endif
    }
    if (y4m_) {
      pieces_.push_back(iovec{header_.data(), header_.size()});
      WritePieces();
    }
  }
  ~FileSink() override {
    if (owned_ && fd_ >= 0) close(fd_);
  }
  void Write(int64_t, const uint8_t* picture) override {
    static const char kFrame[] = "FRAME\n";
    pieces_.clear();
    if (y4m_) pieces_.push_back(iovec{const_cast<char*>(kFrame), sizeof kFrame - 1});
    bytes_.Gather(picture, pieces_);
    WritePieces();
  }
  void Finish() override {
    if (!owned_) return;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) Broken();
  }

 private:
  // Writes pieces_ whole, resuming after short writes.
  void WritePieces() {
    size_t at = 0;
    while (at < pieces_.size()) {
      const int n = int(std::min<size_t>(pieces_.size() - at, IOV_MAX));
      const ssize_t r = writev(fd_, pieces_.data() + at, n);
      if (r < 0) {
        if (errno == EINTR) continue;
        Broken();
      }
      for (size_t left = size_t(r); left > 0;) {
        iovec& p = pieces_[at];
        const size_t take = std::min(left, p.iov_len);
        p.iov_base = static_cast<uint8_t*>(p.iov_base) + take;
        p.iov_len -= take;
        left -= take;
        if (p.iov_len == 0) ++at;
      }
      while (at < pieces_.size() && pieces_[at].iov_len == 0) ++at;
    }
    pieces_.clear();
  }
  [[noreturn]] void Broken() {
    const int error = errno;
    CheckClosedPipe(fd_, error);
    throw Failure("cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " +
                  std::strerror(error));
  }
  std::string path_;
  OutputBytes bytes_;
  bool y4m_;
  std::string header_;
  int fd_ = -1;
  bool owned_ = false;
  std::vector<iovec> pieces_;
};

class AviSink final : public PictureSink {
 public:
  AviSink(const std::string& path, const std::string& shown, api::PixelFormat f, int w, int h,
          Rate rate)
      : writer_(RawAviWriter::Create(path, shown, f, w, h, rate)) {}
  void Write(int64_t, const uint8_t* picture) override { writer_->Write(picture); }
  void Finish() override { writer_->Finish(); }

 private:
  std::unique_ptr<RawAviWriter> writer_;
};

class Md5Sink final : public PictureSink {
 public:
  Md5Sink(Layout layout, api::PixelFormat f, int w, int h) : bytes_(layout, f, w, h) {}
  void Write(int64_t frame, const uint8_t* picture) override {
    pieces_.clear();
    bytes_.Gather(picture, pieces_);
    uint8_t digest[16];
    AVMD5* md5 = av_md5_alloc();
    if (!md5) throw Failure("out of memory");
    av_md5_init(md5);
    for (const iovec& p : pieces_) {
      const uint8_t* data = static_cast<const uint8_t*>(p.iov_base);
      for (size_t done = 0; done < p.iov_len;) {
        const size_t n = std::min<size_t>(p.iov_len - done, size_t(1) << 30);
        av_md5_update(md5, data + done, n);
        done += n;
      }
    }
    av_md5_final(md5, digest);
    av_free(md5);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // A reader that has gone away stops the run at once, not at its end.
    if (std::printf("%lld %s\n", static_cast<long long>(frame), hex) < 0 || std::ferror(stdout))
      Broken();
  }
  void Finish() override {
    if (std::fflush(stdout) != 0) Broken();
  }

 private:
  [[noreturn]] static void Broken() {
    const int error = errno;
    CheckClosedPipe(STDOUT_FILENO, error);
    throw Failure(std::string("cannot write standard output: ") + std::strerror(error));
  }
  OutputBytes bytes_;
  std::vector<iovec> pieces_;
};

// Picture buffers that go back to a free list once their last holder lets
// go, so that a run allocates (and first touches) only as many pictures as
// are in flight, not one per frame.
class PictureBuffers {
 public:
  using Picture = std::shared_ptr<std::vector<uint8_t>>;
  explicit PictureBuffers(size_t bytes) : bytes_(bytes) {}
  Picture Take() {
    std::unique_ptr<std::vector<uint8_t>> p;
    {
      std::lock_guard<std::mutex> lock(free_->m);
      if (!free_->list.empty()) {
        p = std::move(free_->list.back());
        free_->list.pop_back();
      }
    }
    if (!p) p = std::make_unique<std::vector<uint8_t>>(bytes_);
    return Picture(p.release(), [free = free_](std::vector<uint8_t>* v) {
      std::unique_ptr<std::vector<uint8_t>> back(v);
      std::lock_guard<std::mutex> lock(free->m);
      free->list.push_back(std::move(back));
    });
  }

 private:
  struct FreeList {
    std::mutex m;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> list;
  };
  size_t bytes_;
  std::shared_ptr<FreeList> free_ = std::make_shared<FreeList>();
};

// How a frame came out of the decoder.
enum class FrameState {
  Good,
  Damaged,       // its own bytes do not decode
  NewerVersion,  // a key frame of a later version of the codec
  Dependent,     // a delta frame after a frame that did not decode
  Lost,          // its chunk cannot be found in the file
  FlaggedDelta,  // a key frame the index flags as a delta frame (decoded well)
  FlaggedKey,    // a delta frame the index flags as a key frame (decoded well)
};

// The picture of the frame is right.
bool Decodes(FrameState s) {
  return s == FrameState::Good || s == FrameState::FlaggedDelta || s == FrameState::FlaggedKey;
}

// The decoder of each segment as it ended, by the segment's last frame: a
// segment whose first chunk is flagged as a key frame but is a delta frame
// continues it. Every segment leaves its state (its coder's end, also on a
// failure) unless the next one has said it needs none.
class Handoff {
 public:
  struct State {
    std::shared_ptr<api::Decoder> decoder;
    std::shared_ptr<std::vector<uint8_t>> last;  // the last picture, null after a failure
    int64_t failed = -1;
  };
  void Put(int64_t lastFrame, State s) {
    std::lock_guard<std::mutex> lock(m_);
    if (unwanted_.erase(lastFrame)) return;
    ended_[lastFrame] = std::move(s);
    cv_.notify_all();
  }
  State Take(int64_t lastFrame) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return ended_.count(lastFrame) > 0; });
    State s = std::move(ended_[lastFrame]);
    ended_.erase(lastFrame);
    return s;
  }
  void Unwanted(int64_t lastFrame) {
    std::lock_guard<std::mutex> lock(m_);
    if (!ended_.erase(lastFrame)) unwanted_.insert(lastFrame);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<int64_t, State> ended_;
  std::set<int64_t> unwanted_;
};

struct Decoded {
  PictureBuffers::Picture picture;
  int64_t frame = 0;
  size_t chunkBytes = 0;
  FrameState state = FrameState::Good;
  int64_t dependsOn = -1;  // Dependent: the frame that did not decode
};

// The picture a replaced frame shows before any frame decodes: black.
std::vector<uint8_t> BlackPicture(api::PixelFormat f, int w, int h) {
  std::vector<uint8_t> p(api::PictureBytes(f, w, h), 0);
  if (f == api::PixelFormat::Yv12) {
    std::fill(p.begin(), p.begin() + ptrdiff_t(size_t(w) * h), uint8_t(16));
    std::fill(p.begin() + ptrdiff_t(size_t(w) * h), p.end(), uint8_t(128));
  } else if (f == api::PixelFormat::Yuy2 || f == api::PixelFormat::Uyvy) {
    const bool lumaFirst = f == api::PixelFormat::Yuy2;
    for (size_t i = 0; i < p.size(); ++i) p[i] = (i % 2 == 0) == lumaFirst ? 16 : 128;
  }
  return p;
}

std::string RangeText(int64_t first, int64_t last) {
  return first == last ? "frame " + std::to_string(first)
                       : "frames " + std::to_string(first) + "-" + std::to_string(last);
}

// Decodes every chunk of `reader` into `format`, in parallel between key
// frames; `take` receives the pictures in order. The delta frames after a
// frame that does not decode continue its entropy models and its picture:
// they are not decoded but marked as depending on it, up to the next key
// frame.
// The file cannot be read on (not a frame that does not decode).
struct ReadFailure : Failure {
  using Failure::Failure;
};

// Frames [start, start + count) of a file; count -1: to the end.
struct FrameRange {
  int64_t start = 0;
  int64_t count = -1;
};

// Decodes every chunk of `reader` in `range`, and the chunks before it from
// the last key frame on, which it depends on.
template <class Take>
void DecodeAll(ChunkReader& reader, api::PixelFormat format, int threads, size_t memory, Take take,
               FrameRange range = {}) {
  const api::Method method = reader.method();
  const int w = reader.width(), h = reader.height();
  const size_t pictureBytes = api::PictureBytes(format, w, h);
  std::string error;
  if (!api::Decoder::Create(method, w, h, format, &error, 1))
    throw Failure(std::string("cannot decode method ") + std::to_string(int(method)) + " (" +
                  api::MethodName(method) + ") " + SizeText(w, h) + " into " + FormatName(format) +
                  ": " + error);
  PictureBuffers buffers(pictureBytes);
  // --threads is the total: the segments decoded side by side share it, each
  // decoder's frames taking what the segments leave.
  // The segments of the range: its key frames, and the run from the key
  // frame before its start.
  const int64_t end = range.count < 0 ? INT64_MAX : range.start + range.count;
  const int64_t keys = reader.KeyFramesIn(range.start, end);
  const size_t coderBytes = CoderBytes(format, w, h, false);
  const int segments =
      SideBySide(Workers(threads, keys < 0 ? -1 : keys + (range.start > 0 ? 1 : 0)), memory,
                 coderBytes, pictureBytes);
  ThreadShares shares(threads, segments);
  // A few bytes of file may declare pictures of hundreds of megabytes: one
  // decoder runs until a frame has decoded, then the others join it.
  std::atomic<bool> decodedOne{false};
  // The first frame of the run has no segment before it.
  auto runStart = std::make_shared<std::atomic<int64_t>>(-1);
  auto handoff = std::make_shared<Handoff>();
  // A segment's decoder waits for the next segment's first frame only where
  // --memory holds two (whatever the threads, so that the frames and the
  // lines stay the same): with less, a delta frame flagged as a key frame
  // at a segment's start is damaged.
  const bool handOver = memory / 2 >= coderBytes + 2 * pictureBytes;
  // Decoders that decoded no delta frame have rotated no reference: they
  // decode a key frame and all after it as a fresh decoder would, and wait
  // here (with their thread counts, as many as segments run side by side)
  // for the next segment or key-frame trial. Else a file of one-byte key
  // frames claiming the largest pictures would make and free a decoder of
  // that size for every byte.
  struct Idle {
    std::mutex m;
    size_t room = 1;
    std::vector<std::pair<int, std::shared_ptr<api::Decoder>>> decoders;
    std::shared_ptr<api::Decoder> Get(int t) {
      const std::lock_guard<std::mutex> lock(m);
      for (auto it = decoders.begin(); it != decoders.end(); ++it)
        if (it->first == t) {
          std::shared_ptr<api::Decoder> d = std::move(it->second);
          decoders.erase(it);
          return d;
        }
      return nullptr;
    }
    void Put(int t, std::shared_ptr<api::Decoder> d) {
      const std::lock_guard<std::mutex> lock(m);
      if (decoders.size() >= room) decoders.erase(decoders.begin());
      decoders.emplace_back(t, std::move(d));
    }
  };
  auto idle = std::make_shared<Idle>();
  idle->room = size_t(std::max(segments, 1));
  auto newDecoder = [&, runStart, handoff, idle] {
    struct Segment {
      std::shared_ptr<ThreadShares::Share> threads;
      std::shared_ptr<api::Decoder> d;
      PictureBuffers::Picture last;  // the last picture decoded
      int64_t failed = -1;           // the frame that did not decode, while its delta frames last
      int64_t first = -1, lastFrame = -1;
      std::shared_ptr<Handoff> handoff;
      bool handOver = false;
      std::shared_ptr<Idle> idle;
      bool unrotated = true;  // d decoded no delta frame
      // A segment that ended on a frame that did not decode leaves nothing
      // to continue, and frees its decoder at once (or keeps it idle).
      ~Segment() {
        const bool usable = lastFrame >= 0 && failed < 0 && last && handOver;
        if (lastFrame >= 0)
          handoff->Put(lastFrame,
                       Handoff::State{usable ? d : nullptr, usable ? last : nullptr, failed});
        if (!usable && unrotated && d) idle->Put(threads->threads(), std::move(d));
      }
    };
    auto seg = std::make_shared<Segment>();
    seg->threads = shares.Take();
    seg->handoff = handoff;
    seg->handOver = handOver;
    seg->idle = idle;
    seg->d = idle->Get(seg->threads->threads());
    if (!seg->d)
      seg->d = api::Decoder::Create(method, w, h, format, nullptr, seg->threads->threads());
    if (!seg->d) throw CoderRefused("out of memory");
    return [seg, &buffers, &decodedOne, method, w, h, format, runStart](Chunk& c, Decoded& out) {
      out.frame = c.frame;
      out.chunkBytes = c.bytes.size();
      out.dependsOn = -1;
      out.picture.reset();
      const bool first = seg->first < 0;
      if (first) seg->first = c.frame;
      seg->lastFrame = c.frame;
      auto fresh = [&] {
        std::shared_ptr<api::Decoder> d = seg->idle->Get(seg->threads->threads());
        if (!d) d = api::Decoder::Create(method, w, h, format, nullptr, seg->threads->threads());
        if (!d) throw Failure("out of memory");
        return d;
      };
      // A chunk the index flags as a delta frame that decodes as a key frame
      // with exactly its bytes is one; the segment goes on from it.
      auto asKey = [&](const std::shared_ptr<std::vector<uint8_t>>& picture) {
        if (c.bytes.empty()) return false;
        std::shared_ptr<api::Decoder> d = fresh();
        size_t used = 0;
        if (d->Decode(c.bytes.data(), c.bytes.size(), true, picture->data(), &used) !=
                api::DecodeResult::Ok ||
            used != c.bytes.size()) {
          seg->idle->Put(seg->threads->threads(), std::move(d));
          return false;
        }
        if (seg->unrotated && seg->d) seg->idle->Put(seg->threads->threads(), std::move(seg->d));
        seg->d = d;
        seg->unrotated = true;
        return true;
      };
      if (c.lost) {
        out.state = FrameState::Lost;
      } else if (c.key) {
        out.picture = buffers.Take();
        size_t used = 0;
        const api::DecodeResult r =
            seg->d->Decode(c.bytes.data(), c.bytes.size(), true, out.picture->data(), &used);
        out.state = r == api::DecodeResult::Ok             ? FrameState::Good
                    : r == api::DecodeResult::NewerVersion ? FrameState::NewerVersion
                                                           : FrameState::Damaged;
        seg->failed = -1;
        const bool before = first && c.frame > runStart->load();
        if (before && out.state == FrameState::Good && used == c.bytes.size())
          seg->handoff->Unwanted(c.frame - 1);
        if (before && (out.state == FrameState::Damaged ||
                       (out.state == FrameState::Good && used != c.bytes.size()))) {
          // Flagged as a key frame: a delta frame of the segment before?
          Handoff::State prev = seg->handoff->Take(c.frame - 1);
          // After a frame that did not decode it stays damaged, as flagged.
          if (prev.failed < 0 && prev.decoder && prev.last) {
            auto picture = buffers.Take();
            if (prev.decoder->Decode(c.bytes.data(), c.bytes.size(), false, picture->data(),
                                     &used) == api::DecodeResult::Ok &&
                used == c.bytes.size()) {
              out.state = FrameState::FlaggedKey;
              out.picture = picture;
              if (seg->unrotated) seg->idle->Put(seg->threads->threads(), std::move(seg->d));
              seg->d = prev.decoder;
              seg->unrotated = false;
            }
          }
        }
      } else if (seg->failed >= 0) {
        // A delta frame after one that did not decode, unless it is a key
        // frame flagged wrongly.
        auto picture = buffers.Take();
        if (asKey(picture)) {
          out.state = FrameState::FlaggedDelta;
          out.picture = picture;
        } else {
          out.state = FrameState::Dependent;
          out.dependsOn = seg->failed;
        }
      } else if (c.bytes.empty()) {
        // An empty delta chunk is a dropped frame, as hosts write them: it
        // repeats the picture before it, which it shares.
        out.state = seg->last ? FrameState::Good : FrameState::Damaged;
        out.picture = seg->last;
      } else {
        out.picture = buffers.Take();
        size_t used = 0;
        const api::DecodeResult r =
            seg->d->Decode(c.bytes.data(), c.bytes.size(), false, out.picture->data(), &used);
        if (r == api::DecodeResult::Ok) seg->unrotated = false;
        out.state = r == api::DecodeResult::Ok             ? FrameState::Good
                    : r == api::DecodeResult::NewerVersion ? FrameState::NewerVersion
                                                           : FrameState::Damaged;
        if (out.state != FrameState::NewerVersion &&
            (r != api::DecodeResult::Ok || used != c.bytes.size())) {
          auto picture = buffers.Take();
          if (asKey(picture)) {
            out.state = FrameState::FlaggedDelta;
            out.picture = picture;
          }
        }
      }
      if (Decodes(out.state)) {
        seg->last = out.picture;
        seg->failed = -1;
        decodedOne.store(true);
      } else {
        // Nothing shows a picture that did not decode: its buffer is free
        // again at once.
        if (out.state != FrameState::Dependent)
          seg->failed = c.frame;
        else if (seg->failed < 0)
          seg->failed = out.dependsOn;
        seg->last.reset();
        out.picture.reset();
      }
    };
  };
  std::exception_ptr readError;
  std::deque<Chunk> held;
  if (range.start > 0) {
    for (int64_t seen = 0;; ++seen) {
      Chunk c;
      if (!reader.Read(c))
        throw Failure("--start " + std::to_string(range.start) + ": the file holds only " +
                      Count(seen, "frame"));
      if (c.key) held.clear();
      const bool last = c.frame >= range.start;
      held.push_back(std::move(c));
      if (last) break;
    }
    if (range.count == 0) held.clear();
  }
  RunSegments<Chunk, Decoded>(
      segments,
      [&](int n) {
        // Every segment decoding at once may run to its end while the
        // pictures of the oldest are written, memory allowing.
        const int64_t frames = reader.frameCount(), fileKeys = reader.keyFrameCount();
        const size_t perSegment =
            frames > 0 && fileKeys > 0 ? size_t((frames + fileKeys - 1) / fileKeys) : 64;
        PipelineLimits l =
            Limits(InFlight(n, pictureBytes, (perSegment + 1) * size_t(n), memory, coderBytes));
        l.coders = [&decodedOne] { return decodedOne.load() ? INT32_MAX : 1; };
        return l;
      },
      [&](Chunk& c) {
        if (!held.empty()) {
          c = std::move(held.front());
          held.pop_front();
        } else {
          // A file that cannot be read on ends the run after the frames
          // before the fault, the same for every thread count.
          try {
            if (!reader.Read(c) || (range.count >= 0 && c.frame >= range.start + range.count))
              return false;
          } catch (const Failure&) {
            readError = std::current_exception();
            return false;
          }
        }
        if (runStart->load() < 0) runStart->store(c.frame);
        return true;
      },
      [](const Chunk& c, int64_t) { return c.key; }, newDecoder, take);
  if (readError) {
    try {
      std::rethrow_exception(readError);
    } catch (const Failure& f) {
      throw ReadFailure(f.what());
    }
  }
}

// Lines printed while the progress line shows start on a clean line.
void ClearProgressLine(bool quiet) {
  if (!quiet && isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
}

// The reader of a file to decode; with `recover` (decode --keep-going,
// verify) a file whose structure the demuxer refuses (no index, a partial
// or damaged one, a damaged chunk header) is read as zrv repair reads it,
// `notes` saying what is wrong.
std::unique_ptr<ChunkReader> OpenChunks(const std::string& input, bool recover,
                                        std::vector<std::string>& notes) {
  std::unique_ptr<ChunkReader> demuxed;
  std::string refused;
  try {
    demuxed = ChunkReader::Open(input);
  } catch (const Failure& f) {
    if (!recover) throw;
    refused = f.what();
  }
  if (!recover) return demuxed;
  std::unique_ptr<ChunkReader> r =
      OpenScanned(input, &notes, demuxed ? demuxed->info() : PictureInfo{});
  // What the demuxer found wrong, where walking the chunks finds nothing.
  if (!refused.empty() && notes.empty()) notes.push_back(refused);
  return r;
}

// What a decode found: the report lines of frames that do not decode, one
// line per run of frames depending on the same one, and the counts.
class DamageReport {
 public:
  // Appends the lines that `d` completes.
  void Add(const Decoded& d, std::vector<std::string>& lines) {
    if (d.state != flagged_ || d.frame != flagLast_ + 1) CloseFlags(lines);
    if (d.state != FrameState::Dependent || d.dependsOn != dependsOn_) CloseDependents(lines);
    switch (d.state) {
      case FrameState::Good:
        break;
      case FrameState::Damaged:
        ++damaged_;
        lines.push_back(FrameText(d.frame) + " is damaged");
        break;
      case FrameState::Lost:
        ++damaged_;
        lines.push_back(FrameText(d.frame) + " is missing: its chunk cannot be found in the file");
        break;
      case FrameState::NewerVersion:
        ++damaged_;
        lines.push_back(FrameText(d.frame) +
                        " is a key frame of a newer version of the codec, which this one cannot "
                        "decode");
        break;
      case FrameState::Dependent:
        ++dependent_;
        if (dependsOn_ < 0) first_ = d.frame;
        dependsOn_ = d.dependsOn;
        last_ = d.frame;
        break;
      case FrameState::FlaggedDelta:
      case FrameState::FlaggedKey:
        ++wrongFlags_;
        if (flagged_ != d.state) flagFirst_ = d.frame;
        flagged_ = d.state;
        flagLast_ = d.frame;
        break;
    }
  }
  void Close(std::vector<std::string>& lines) {
    CloseFlags(lines);
    CloseDependents(lines);
  }
  int64_t damaged() const { return damaged_; }
  int64_t dependent() const { return dependent_; }
  // Frames that decode well as the other kind of frame than their flag says.
  int64_t wrongFlags() const { return wrongFlags_; }

 private:
  void CloseDependents(std::vector<std::string>& lines) {
    if (dependsOn_ < 0) return;
    lines.push_back(first_ == last_
                        ? FrameText(first_) + " cannot be checked: it depends on " +
                              FrameText(dependsOn_)
                        : RangeText(first_, last_) + " cannot be checked: they depend on " +
                              FrameText(dependsOn_));
    dependsOn_ = -1;
  }
  void CloseFlags(std::vector<std::string>& lines) {
    if (flagged_ == FrameState::Good) return;
    const bool one = flagFirst_ == flagLast_;
    const bool delta = flagged_ == FrameState::FlaggedDelta;
    lines.push_back(RangeText(flagFirst_, flagLast_) +
                    (one ? " is flagged as a " : " are flagged as ") + (delta ? "delta" : "key") +
                    (one ? " frame but is a " : " frames but are ") + (delta ? "key" : "delta") +
                    (one ? " frame" : " frames") + ": zrv repair restores the flags");
    flagged_ = FrameState::Good;
  }
  int64_t damaged_ = 0, dependent_ = 0, wrongFlags_ = 0;
  int64_t first_ = -1, last_ = -1, dependsOn_ = -1;
  FrameState flagged_ = FrameState::Good;
  int64_t flagFirst_ = -1, flagLast_ = -2;
};

}  // namespace

// ---- encode -----------------------------------------------------------------

int Encode(const EncodeOptions& o) {
  OutputFile output(o.output, o.overwrite, {o.input});
  output.RequireSeekable("encode");
  if (!output.inPlace() && !o.formatGiven && !EndsWith(o.output, ".avi"))
    throw UsageError("encode writes an AVI file: name the output .avi (or give -f avi), not " +
                     o.output);
  InitMedia();
  std::unique_ptr<PictureSource> src = PictureSource::Open(o.input, o.threads, false, o.keepGoing);
  const int w = src->width(), h = src->height();
  const api::PixelFormat format = src->format();
  std::string error;
  std::unique_ptr<api::Encoder> probe = api::Encoder::Create(format, w, h, o.settings, &error);
  if (!probe) {
    if (w > api::kMaxPictureSide || h > api::kMaxPictureSide ||
        int64_t(w) * h > api::kMaxPictureArea)
      throw Failure("the picture size " + SizeText(w, h) + " of " + o.input +
                    " is beyond the codec's limits: at most " +
                    std::to_string(api::kMaxPictureSide) + " on a side and " +
                    std::to_string(api::kMaxPictureArea) + " pixels");
    const bool rgbIn = format == api::PixelFormat::Rgb24 || format == api::PixelFormat::Rgb32;
    const bool yuy2 = format == api::PixelFormat::Yuy2 || format == api::PixelFormat::Uyvy;
    // Cropped to even sides where that leaves a picture; a side of one
    // pixel is padded instead.
    const int evenH = yuy2 ? h : h & ~1;
    const std::string resize =
        (w & ~1) > 0 && evenH > 0
            ? "crop it to an even size (ffmpeg -vf crop=" + std::to_string(w & ~1) + ":" +
                  std::to_string(evenH) + ":0:0)"
            : "pad it to an even size (ffmpeg -vf pad=" + std::to_string(w + w % 2) + ":" +
                  std::to_string(yuy2 ? h : h + h % 2) + ")";
    // RGB keeps any size; an RGB input loses it only to a --quality that
    // converts.
    const std::string rgb = rgbIn ? "keep the RGB pictures with --quality lossless, or "
                                  : "give the pictures as RGB (any size codes), or ";
    if (yuy2 && w % 2)
      throw Failure(std::string(FormatName(format)) + " pictures must have an even width, not " +
                    SizeText(w, h) + ": " + rgb + resize);
    if (!yuy2 && (w % 2 || h % 2))
      throw Failure("YV12 pictures must have an even width and height, not " + SizeText(w, h) +
                    ": " + rgb + resize);
    throw Failure("cannot code " + SizeText(w, h) + " " + FormatName(format) +
                  " pictures: " + error);
  }
  if (!src->conversion().empty()) Note(src->conversion());
  const api::Method method = probe->method();
  const api::PixelFormat family = api::FamilyFormat(method);
  probe.reset();

  const bool sameFamily = family == format ||
                          (family == api::PixelFormat::Yuy2 && format == api::PixelFormat::Uyvy) ||
                          (family == api::PixelFormat::Rgb24 && format == api::PixelFormat::Rgb32);
  std::string loss;
  if (!sameFamily)
    loss = std::string("the ") + FormatName(format) + " pictures are converted to " +
           FormatName(family) + " (quality " + QualityName(o.settings.quality) + ")";
  if (o.settings.quality > 12)
    loss += std::string(loss.empty() ? "the pictures" : ", then") +
            " are denoised before coding (quality " + QualityName(o.settings.quality) + ")";
  if (!loss.empty())
    Note(loss + ": decoding gives those pictures, not a bit-exact copy of the source");
  if (src->hasAlpha())
    Note("the alpha channel of the " + src->sourceFormatName() + " pictures is not coded");
  // What the source says of its pictures, where the coded ones still fit it.
  PictureInfo info = src->info();
  if (!sameFamily || o.settings.quality > 12) info.layout.clear();
  if (!sameFamily) info.range.clear();
  if (family != api::PixelFormat::Yv12 || !sameFamily) info.chroma.clear();
  // The summary's last word on what the stream keeps of the source.
  std::string kept;
  if (!sameFamily || !src->exact())
    kept = std::string("not bit-exact: ") + (src->exact()
                                                 ? std::string("converted to ") + FormatName(family)
                                                 : "converted from " + src->sourceFormatName());
  if (o.settings.quality > 12) kept += kept.empty() ? "not bit-exact: denoised" : ", denoised";
  if (src->hasAlpha()) kept += kept.empty() ? "alpha not coded" : ", alpha not coded";

  const size_t inBytes = api::PictureBytes(format, w, h);
  const size_t codedBytes = api::PictureBytes(family, w, h);
  int64_t frames = src->frameCountHint();
  if (frames > 0) frames = std::max<int64_t>(frames - o.start, 0);
  if (o.frames >= 0 && (frames < 0 || o.frames < frames)) frames = o.frames;
  const int segment = o.segment;
  // Segments coded at once: no more than there are, nor than --memory holds.
  const size_t coderBytes = CoderBytes(family, w, h, true, o.verify);
  const int threads =
      segment > 0
          ? SideBySide(Workers(o.threads, frames > 0 ? (frames + segment - 1) / segment : -1),
                       o.memory, coderBytes, inBytes)
          : 1;
  // A source of whole frames at places of their own (a y4m file) is read by
  // the coder of each segment, so that every segment starts at once and no
  // picture waits in memory; any other is read in order.
  const int64_t random = threads > 1 ? src->RandomAccessFrames() : 0;

  // --start: the pictures before it are read and left.
  if (random > 0) {
    if (o.start > random)
      throw Failure("--start " + std::to_string(o.start) + ": " + o.input + " holds only " +
                    Count(random, "frame"));
  } else {
    std::vector<uint8_t> skipped;
    for (int64_t i = 0; i < o.start; ++i)
      if (!src->Read(skipped))
        throw Failure(
            "--start " + std::to_string(o.start) + ": " + o.input +
            (i == 0 ? std::string(" holds no frames") : " holds only " + Count(i, "frame")));
  }
  std::unique_ptr<ChunkWriter> writer =
      ChunkWriter::Create(output.Create(), o.output, method, w, h, src->rate(), info);
  Progress progress(!o.quiet, "encode", frames, double(codedBytes),
                    src->frameCountEstimated() && frames != o.frames);

  PictureBuffers buffers(inBytes);
  struct Picture {
    PictureBuffers::Picture bytes;  // null: the coder reads the frame itself
    int64_t frame = 0;
    bool dropped = false;  // the picture before again: an empty chunk
    uint32_t number = 0;   // its frame record's number: the pictures coded before it
  };
  struct Coded {
    std::vector<uint8_t> chunk;
    bool key = false;
  };
  int64_t read = 0, numbered = 0;
  // --threads is the total: the segments coded at once share it, each
  // encoder's frames taking what the segments leave.
  ThreadShares shares(o.threads, threads);
  const bool verify = o.verify;
  PictureSource* source = src.get();
  auto newEncoder = [&] {
    struct Coder {
      std::shared_ptr<ThreadShares::Share> threads;
      std::unique_ptr<api::Encoder> enc;
      std::unique_ptr<api::Decoder> dec;
      std::vector<uint8_t> scratch, check, picture;
    };
    auto c = std::make_shared<Coder>();
    c->threads = shares.Take();
    api::Settings settings = o.settings;
    settings.threads = c->threads->threads();
    std::string why;
    c->enc = api::Encoder::Create(format, w, h, settings, &why, &method);
    if (!c->enc) throw CoderRefused("cannot start the encoder: " + why);
    c->scratch.resize(c->enc->maxChunkBytes());
    if (verify) {
      c->dec = api::Decoder::Create(method, w, h, family, &why, settings.threads);
      if (!c->dec) throw CoderRefused("--verify: cannot start the decoder: " + why);
      c->check.resize(codedBytes);
    }
    return [c, codedBytes, source](Picture& p, Coded& out) {
      if (p.dropped) {
        // A dropped frame, as hosts write them: an empty delta chunk, which
        // decoders show as the picture before; the coder's state moves not.
        p.bytes.reset();
        out.chunk.clear();
        out.key = false;
        return;
      }
      uint8_t* picture = nullptr;
      if (p.bytes) {
        picture = p.bytes->data();
      } else {
        source->ReadAt(p.frame, c->picture);
        picture = c->picture.data();
      }
      bool key = false;
      c->enc->setFrameNumber(p.number);
      const size_t size = c->enc->Encode(picture, c->scratch.data(), &key);
      if (size == 0) throw Failure(FrameText(p.frame) + " could not be coded");
      p.bytes.reset();  // back to the free pictures
      out.chunk.assign(c->scratch.begin(), c->scratch.begin() + ptrdiff_t(size));
      out.key = key;
      if (c->dec) {
        const bool ok =
            c->dec->Decode(out.chunk.data(), size, key, c->check.data()) == api::DecodeResult::Ok;
        const uint8_t* coded = c->enc->codedPicture();
        if (!ok || !coded || std::memcmp(coded, c->check.data(), codedBytes) != 0)
          throw Failure("--verify: " + FrameText(p.frame) +
                        " does not decode to the picture that was coded");
      }
    };
  };
  RunSegments<Picture, Coded>(
      threads,
      [&](int n) {
        const size_t wanted = size_t(std::max(segment, 1)) * size_t(n) + size_t(n);
        PipelineLimits l = Limits(InFlight(n, inBytes, wanted, o.memory, coderBytes));
        // Frame numbers alone wait for the coders: every segment may start.
        if (random > 0) l.maxInputs = std::max(l.maxInputs, wanted);
        return l;
      },
      [&](Picture& p) {
        if (o.frames >= 0 && read >= o.frames) return false;
        if (random > 0) {
          if (o.start + read >= random) return false;
        } else {
          p.bytes = buffers.Take();
          if (!src->Read(*p.bytes)) return false;
          // The first frame coded is a whole picture even where it repeats.
          p.dropped = src->repeated() && read > 0;
        }
        p.frame = o.start + read++;
        if (!p.dropped) p.number = uint32_t(numbered++);
        return true;
      },
      [segment](const Picture&, int64_t i) { return segment > 0 && i % segment == 0; }, newEncoder,
      [&](Coded& c) {
        writer->Write(c.chunk.data(), c.chunk.size(), c.key);
        progress.Frame(c.chunk.size());
      });
  writer->Finish();
  if (progress.frames() == 0)
    throw Failure((o.input == "-" ? std::string("standard input") : o.input) +
                  (o.start > 0
                       ? " holds no pictures from --start " + std::to_string(o.start) + " on"
                   : src->y4m() ? " holds a y4m header and no frames"
                                : " holds no pictures"));
  output.Commit();
  if (src->droppedFrames() > 0)
    Note(Count(src->droppedFrames(), "dropped frame") + " (empty chunks that repeat the picture " +
         "before) fill the gaps between the time stamps of " + o.input + ", so that every frame " +
         "keeps its time at " + std::to_string(src->rate().num) + "/" +
         std::to_string(src->rate().den) + " fps");
  if (src->crowdedFrames() > 0)
    std::fprintf(stderr,
                 "zrv: warning: %s of %s came sooner than one frame at %d/%d fps after the one "
                 "before, and each was moved to the next frame's place\n",
                 Count(src->crowdedFrames(), "frame").c_str(), o.input.c_str(), src->rate().num,
                 src->rate().den);
  progress.Summary(kept);
  // --keep-going: the frames the source could not give were named as they
  // came; the run still fails.
  const int64_t replaced = src->replacedFrames();
  if (replaced > 0 || src->endedEarly() || src->structureFaults() > 0) {
    std::string what;
    if (replaced > 0)
      what = Count(replaced, "frame") + " could not be read and " +
             (replaced == 1 ? "was" : "were") + " replaced by the picture before";
    if (src->endedEarly()) what += std::string(what.empty() ? "" : "; ") + "it ends early";
    if (src->structureFaults() > 0)
      what += std::string(what.empty() ? "" : "; ") + "its file is damaged (" +
              Count(src->structureFaults(), "fault") + " named above)";
    std::fprintf(stderr, "zrv: %s: %s; %s holds %s\n", o.input.c_str(), what.c_str(),
                 o.output.c_str(), Count(progress.frames(), "frame").c_str());
    return 1;
  }
  return 0;
}

// ---- decode, verify ---------------------------------------------------------------

int Decode(const DecodeOptions& o) {
  std::optional<OutputFile> output;
  if (!o.output.empty() && !o.md5)
    output.emplace(o.output, o.overwrite, std::vector<std::string>{o.input});
  InitMedia();
  std::vector<std::string> notes;
  std::unique_ptr<ChunkReader> reader = OpenChunks(o.input, o.keepGoing, notes);
  for (const std::string& n : notes) std::fprintf(stderr, "zrv: %s\n", n.c_str());
  const api::Method method = reader->method();
  const api::PixelFormat family = api::FamilyFormat(method);
  const bool rgbFamily = family == api::PixelFormat::Rgb24 || family == api::PixelFormat::Rgb32;
  const int w = reader->width(), h = reader->height();
  const std::string& out = o.output;
  const std::string methodText =
      "method " + std::to_string(int(method)) + " (" + api::MethodName(method) + ")";
  const PictureInfo info = reader->info();

  api::PixelFormat format = family;
  Layout layout = Layout::Codec;
  std::unique_ptr<PictureSink> sink;
  enum class Kind { Y4m, Avi, Yuv, Rgb, None } kind = Kind::None;
  if (!o.format.empty()) {
    // Named by the option, whatever the output is called.
    kind = o.format == "y4m"   ? Kind::Y4m
           : o.format == "yuv" ? Kind::Yuv
           : o.format == "rgb" ? Kind::Rgb
                               : Kind::Avi;
    if (out.empty() && !o.md5) throw UsageError("decode needs an output (or --md5)");
    if (out == "-" && !o.md5 && isatty(1))
      throw Failure("standard output is a terminal: redirect it, or name an output file");
    if (kind == Kind::Avi && output) output->RequireSeekable("decode");
  } else if (out.empty()) {
    if (!o.md5) throw UsageError("decode needs an output (or --md5)");
  } else if (out == "-" || EndsWith(out, ".y4m")) {
    if (out == "-" && !o.md5 && isatty(1))
      throw Failure("standard output is a terminal: redirect it, or name an output file");
    kind = Kind::Y4m;
  } else if (EndsWith(out, ".avi")) {
    kind = Kind::Avi;
    if (output) output->RequireSeekable("decode");
  } else if (EndsWith(out, ".yuv")) {
    kind = Kind::Yuv;
  } else if (EndsWith(out, ".rgb")) {
    kind = Kind::Rgb;
  } else if (output && output->inPlace()) {
    kind = Kind::Y4m;  // a pipe or a device without a type of its own: /dev/null
  } else {
    throw UsageError("cannot tell the output type of " + out +
                     ": name it .y4m (or - for standard output), .avi, .yuv or .rgb");
  }
  if (o.rgb && kind != Kind::Avi && kind != Kind::Rgb)
    throw UsageError(std::string("--rgb asks for RGB pictures, which ") +
                     (kind == Kind::Y4m   ? "y4m"
                      : kind == Kind::Yuv ? ".yuv"
                                          : "--md5 of YUV pictures") +
                     " cannot hold: decode to .avi (or .rgb, -f avi, -f rgb)");
  if ((kind == Kind::Y4m || kind == Kind::Yuv) && rgbFamily)
    throw Failure(o.input + " holds an RGB stream (" + methodText + "); " +
                  (kind == Kind::Y4m ? "y4m" : ".yuv") +
                  " holds only YUV pictures: decode to .avi or .rgb instead (or -f rgb)");
  if (kind == Kind::Rgb || (kind == Kind::Avi && o.rgb))
    format = family == api::PixelFormat::Rgb32 ? api::PixelFormat::Rgb32 : api::PixelFormat::Rgb24;
  switch (kind) {
    case Kind::Y4m:
      // A gray or 4:1:1 source comes back as it was.
      layout = family == api::PixelFormat::Yv12 ? Layout::I420 : Layout::Yuv422p;
      if (layout == Layout::I420 && info.layout == "gray") layout = Layout::Mono;
      if (layout == Layout::Yuv422p && info.layout == "yuv411p") layout = Layout::Yuv411p;
      break;
    case Kind::Yuv:
      layout = family == api::PixelFormat::Yv12 ? Layout::I420 : Layout::Codec;
      break;
    case Kind::Rgb:
      layout = Layout::TopDown;
      break;
    case Kind::None:
      layout = family == api::PixelFormat::Yv12 ? Layout::I420
               : rgbFamily                      ? Layout::TopDown
                                                : Layout::Codec;
      break;
    case Kind::Avi:
      break;
  }
  if (o.md5)
    sink = std::make_unique<Md5Sink>(layout, format, w, h);
  else if (kind == Kind::Avi)
    sink = std::make_unique<AviSink>(output->Create(), out, format, w, h, reader->rate());
  else
    sink = std::make_unique<FileSink>(
        output->Create(), out, layout, format, w, h,
        kind == Kind::Y4m ? Y4mHeader(layout, w, h, reader->rate(), info) : std::string());

  int64_t total = reader->frameCount();
  if (total > 0) total = std::max<int64_t>(total - o.start, 0);
  if (o.frames >= 0 && (total < 0 || o.frames < total)) total = o.frames;
  Progress progress(!o.quiet, "decode", total, double(api::PictureBytes(family, w, h)));
  // With --keep-going a frame that does not decode shows the last good
  // picture, black before the first.
  PictureBuffers::Picture lastGood;
  int64_t replaced = 0, runFirst = -1, runLast = -1, runShows = -1;
  auto closeRun = [&] {
    if (runFirst < 0) return;
    ClearProgressLine(o.quiet);
    std::fprintf(
        stderr, "zrv: %s of %s %s not decode: replaced by %s\n",
        RangeText(runFirst, runLast).c_str(), o.input.c_str(), runFirst == runLast ? "does" : "do",
        runShows < 0 ? "black pictures" : ("the picture of " + FrameText(runShows)).c_str());
    runFirst = -1;
  };
  int64_t lastGoodFrame = -1;
  // Frames flagged as the wrong kind decode well and are named.
  DamageReport flags;
  std::vector<std::string> flagLines;
  auto sayFlags = [&] {
    for (const std::string& line : flagLines) {
      ClearProgressLine(o.quiet);
      std::fprintf(stderr, "zrv: %s: %s\n", o.input.c_str(), line.c_str());
    }
    flagLines.clear();
  };
  std::string readError;
  try {
    DecodeAll(
        *reader, format, o.threads, o.memory,
        [&](Decoded& d) {
          if (d.frame < o.start) {
            // Decoded only for the frames after it.
            if (o.keepGoing && Decodes(d.state)) {
              lastGood = d.picture;
              lastGoodFrame = d.frame;
            }
            return;
          }
          // Any other frame ends a run of wrong flags.
          flags.Add(Decodes(d.state) ? d : Decoded{}, flagLines);
          sayFlags();
          if (Decodes(d.state)) {
            closeRun();
            sink->Write(d.frame, d.picture->data());
            if (o.keepGoing) {
              lastGood = d.picture;
              lastGoodFrame = d.frame;
            }
          } else {
            if (!o.keepGoing) {
              std::vector<std::string> lines;
              DamageReport report;
              report.Add(d, lines);
              throw Failure(o.input + ": " + lines.front() +
                            " (decode --keep-going writes every frame, replacing those that do not "
                            "decode)");
            }
            if (runFirst < 0) {
              runFirst = d.frame;
              runShows = lastGoodFrame;
            }
            runLast = d.frame;
            ++replaced;
            if (!lastGood)
              lastGood = std::make_shared<std::vector<uint8_t>>(BlackPicture(format, w, h));
            sink->Write(d.frame, lastGood->data());
          }
          progress.Frame(d.chunkBytes);
        },
        FrameRange{o.start, o.frames});
  } catch (const ReadFailure& f) {
    // A file that cannot be read on: --keep-going keeps the frames before.
    if (!o.keepGoing) throw;
    readError = f.what();
  }
  flags.Close(flagLines);
  sayFlags();
  closeRun();
  if (!readError.empty()) {
    ClearProgressLine(o.quiet);
    std::fprintf(stderr, "zrv: %s; --keep-going: the frames before it are kept\n",
                 readError.c_str());
  }
  if (progress.frames() == 0 && !readError.empty()) throw Failure(o.input + ": no frame decodes");
  sink->Finish();
  if (output) output->Commit();
  progress.Summary();
  if (replaced > 0) {
    std::fprintf(stderr, "zrv: %s: %lld of %s %s not decode and %s replaced%s\n", o.input.c_str(),
                 static_cast<long long>(replaced), Count(progress.frames(), "frame").c_str(),
                 replaced == 1 ? "does" : "do", replaced == 1 ? "was" : "were",
                 o.md5 || out == "-" ? "" : ("; " + out + " holds every frame").c_str());
    return 1;
  }
  return readError.empty() && notes.empty() ? 0 : 1;
}

namespace {

// What the frame records of a file say, read without decoding: frames whose
// bytes fail their record's checksum, whose record's kind disagrees with the
// container's key flag, that have no intact record in a file that carries
// records, and frame numbers that are missing, repeated or out of order.
class RecordReport {
 public:
  void Add(const Chunk& c) {
    ++frames_;
    if (c.bytes.empty()) return;  // a dropped frame: an empty chunk has no record
    api::FrameRecordInfo r;
    const api::RecordCheck check = api::CheckFrameRecord(c.bytes.data(), c.bytes.size(), &r);
    if (check == api::RecordCheck::None) {
      without_.push_back(c.frame);
      return;
    }
    ++recorded_;
    const std::string name = FrameText(c.frame);
    if (check == api::RecordCheck::FrameDamaged) {
      ++damaged_;
      Line(c.frame, name + " is damaged: its bytes fail the checksum of its frame record", true);
    }
    if (r.keyFrame != c.key) {
      ++kinds_;
      Line(c.frame, name + " is a " + (r.keyFrame ? "key" : "delta") +
                        " frame by its record, but the container flags it a " +
                        (c.key ? "key" : "delta") + " frame");
    }
    if (r.number < seen_.size() && seen_[r.number]) {
      ++numbers_;
      Line(c.frame, name + " repeats frame number " + std::to_string(r.number));
    } else if (recorded_ > 1 && r.number < last_) {
      ++numbers_;
      Line(c.frame, name + " is out of order: its record numbers it " + std::to_string(r.number) +
                        ", after number " + std::to_string(last_));
    }
    if (r.number >= seen_.size()) {
      seen_.resize(size_t(r.number) + 1, false);
      chunkOf_.resize(size_t(r.number) + 1, -1);
    }
    seen_[r.number] = true;
    chunkOf_[r.number] = c.frame;
    last_ = r.number;
  }
  // Frames without a record (only in a file that has records) and the
  // missing numbers; then every line in frame order. `decoded`: the frames
  // were decoded too, and those the decoder found damaged are named by its
  // report already (as is every frame that fails its checksum).
  std::vector<std::string> Finish(const std::vector<int64_t>* decoded = nullptr) {
    if (recorded_ > 0) {
      for (int64_t f : without_) Line(f, FrameText(f) + " has no intact frame record", true);
      int64_t from = -1;
      for (size_t n = 0; n <= seen_.size(); ++n) {
        const bool gap = n < seen_.size() && !seen_[n] && !Explained(n);
        if (gap && from < 0) from = int64_t(n);
        if (!gap && from >= 0) {
          const int64_t to = int64_t(n) - 1;
          missing_ += to - from + 1;
          Line(FrameOfNumber(from),
               (from == to
                    ? "frame number " + std::to_string(from) + " is"
                    : "frame numbers " + std::to_string(from) + "-" + std::to_string(to) + " are") +
                   " missing: no chunk carries " + (from == to ? "it" : "them"));
          from = -1;
        }
      }
    }
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const Entry& a, const Entry& b) { return a.frame < b.frame; });
    std::vector<std::string> out;
    for (Entry& l : lines_)
      if (!decoded || !l.damage || !std::binary_search(decoded->begin(), decoded->end(), l.frame))
        if (!(decoded && l.damage && l.text.find("checksum") != std::string::npos))
          out.push_back(std::move(l.text));
    return out;
  }
  bool any() const { return recorded_ > 0; }
  int64_t frames() const { return frames_; }
  int64_t recorded() const { return recorded_; }
  int64_t faults() const {
    return damaged_ + kinds_ + numbers_ + missing_ + (recorded_ > 0 ? int64_t(without_.size()) : 0);
  }
  std::string Summary() const {
    std::string s;
    auto add = [&](int64_t n, const std::string& what) {
      if (n) s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(damaged_, "fail their checksum");
    add(kinds_, "disagree with the container's key flag");
    add(int64_t(without_.size()), "have no intact record");
    add(numbers_, "repeated or out of order");
    add(missing_, "missing");
    return s;
  }

 private:
  struct Entry {
    int64_t frame;
    std::string text;
    bool damage;  // the frame's bytes are damaged, or its record is
  };
  void Line(int64_t frame, std::string text, bool damage = false) {
    lines_.push_back({frame, std::move(text), damage});
  }
  // Where a missing number would have stood (for the order of the lines).
  int64_t FrameOfNumber(int64_t) const { return frames_; }
  // A number no record carries may be that of a frame whose record is not
  // intact (named already): one between the chunks of the numbers around it.
  bool Explained(size_t n) const {
    int64_t before = -1, after = frames_;
    for (size_t k = n; k-- > 0;)
      if (seen_[k]) {
        before = chunkOf_[k];
        break;
      }
    for (size_t k = n + 1; k < seen_.size(); ++k)
      if (seen_[k]) {
        after = chunkOf_[k];
        break;
      }
    for (int64_t f : without_)
      if (f > std::min(before, after) && f < std::max(before, after)) return true;
    return false;
  }
  int64_t frames_ = 0, recorded_ = 0, damaged_ = 0, kinds_ = 0, numbers_ = 0, missing_ = 0;
  uint32_t last_ = 0;
  std::vector<bool> seen_;
  std::vector<int64_t> chunkOf_;  // by number: the chunk that carries it
  std::vector<int64_t> without_;
  std::vector<Entry> lines_;
};

}  // namespace

// Hands every chunk read to a RecordReport on its way.
class RecordingReader : public ChunkReader {
 public:
  RecordingReader(std::unique_ptr<ChunkReader> reader, RecordReport& report)
      : r_(std::move(reader)), report_(report) {}
  api::Method method() const override { return r_->method(); }
  int width() const override { return r_->width(); }
  int height() const override { return r_->height(); }
  Rate rate() const override { return r_->rate(); }
  PictureInfo info() const override { return r_->info(); }
  int64_t frameCount() const override { return r_->frameCount(); }
  uint64_t fileBytes() const override { return r_->fileBytes(); }
  int64_t keyFrameCount() const override { return r_->keyFrameCount(); }
  int64_t KeyFramesIn(int64_t first, int64_t end) const override {
    return r_->KeyFramesIn(first, end);
  }
  bool everyChunkKey() const override { return r_->everyChunkKey(); }
  bool Read(Chunk& chunk) override {
    if (!r_->Read(chunk)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    report_.Add(chunk);
    return true;
  }

 private:
  std::unique_ptr<ChunkReader> r_;
  RecordReport& report_;
  std::mutex mutex_;
};

// The records alone: at disk speed, no decoding.
int VerifyQuick(const DecodeOptions& o) {
  std::unique_ptr<ChunkReader> reader = ChunkReader::Open(o.input);
  RecordReport report;
  Chunk c;
  while (reader->Read(c)) report.Add(c);
  for (const std::string& line : report.Finish()) std::printf("%s\n", line.c_str());
  if (!report.any())
    throw Failure(o.input +
                  " carries no frame records: nothing to check without decoding "
                  "(zrv verify without --quick decodes every frame)");
  if (report.faults())
    throw Failure(o.input + ": " + Count(report.frames(), "frame") + ": " + report.Summary());
  if (!o.quiet)
    std::printf("%s: %s, every frame record and checksum intact\n", o.input.c_str(),
                Count(report.frames(), "frame").c_str());
  return 0;
}

int Verify(const DecodeOptions& o) {
  InitMedia();
  if (o.quick) return VerifyQuick(o);
  std::vector<std::string> lines;
  // The records are checked as the decoder reads the chunks (what they say
  // beyond the decoder's report comes after it).
  RecordReport records;
  std::unique_ptr<ChunkReader> reader =
      std::make_unique<RecordingReader>(OpenChunks(o.input, true, lines), records);
  std::vector<int64_t> damagedFrames;
  const api::PixelFormat family = api::FamilyFormat(reader->method());
  Progress progress(!o.quiet, "verify", reader->frameCount(),
                    double(api::PictureBytes(family, reader->width(), reader->height())));
  DamageReport report;
  auto print = [&] {
    ClearProgressLine(o.quiet);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    lines.clear();
  };
  const bool structure = !lines.empty();
  print();
  std::string readError;
  try {
    DecodeAll(*reader, family, o.threads, o.memory, [&](Decoded& d) {
      if (!Decodes(d.state)) damagedFrames.push_back(d.frame);
      report.Add(d, lines);
      if (!lines.empty()) print();
      progress.Frame(d.chunkBytes);
    });
  } catch (const ReadFailure& f) {
    readError = f.what();
  }
  report.Close(lines);
  if (!readError.empty()) lines.push_back(readError);
  std::sort(damagedFrames.begin(), damagedFrames.end());
  const std::vector<std::string> recordLines = records.Finish(&damagedFrames);
  lines.insert(lines.end(), recordLines.begin(), recordLines.end());
  print();
  progress.Finish();
  const int64_t frames = progress.frames();
  const std::string recordFaults =
      recordLines.empty() ? "" : "; frame records: " + records.Summary();
  const int64_t bad = report.damaged() + report.dependent();
  if (bad || report.wrongFlags() || structure || !readError.empty()) {
    throw Failure(o.input + ": " + Count(frames, "frame") + ": " +
                  std::to_string(report.damaged()) + " damaged, " +
                  std::to_string(report.dependent()) + " cannot be checked, " +
                  (report.wrongFlags()
                       ? std::to_string(report.wrongFlags()) + " with a wrong key-frame flag, "
                       : std::string()) +
                  std::to_string(frames - bad) + " decode without damage" +
                  (!readError.empty() ? " before the file cannot be read on"
                   : structure        ? " (the file's structure is damaged: see above)"
                                      : "") +
                  recordFaults);
  }
  if (!recordLines.empty())
    throw Failure(o.input + ": " + Count(frames, "frame") +
                  " decode, but frame records: " + records.Summary());
  if (!o.quiet)
    std::printf("%s: %s without damage\n", o.input.c_str(),
                (Count(frames, "frame") + (frames == 1 ? " decodes" : " decode")).c_str());
  return 0;
}

// ---- info ---------------------------------------------------------------------------

int Info(const std::string& input) {
  InitMedia();
  std::unique_ptr<ChunkReader> reader = ChunkReader::Open(input);
  const api::Method method = reader->method();
  const api::PixelFormat family = api::FamilyFormat(method);
  const int w = reader->width(), h = reader->height();
  int64_t frames = 0, keys = 0, empty = 0, recorded = 0;
  uint64_t total = 0, keyBytes = 0, largest = 0;
  Chunk c;
  while (reader->Read(c)) {
    ++frames;
    empty += c.bytes.empty();
    recorded += api::CheckFrameRecord(c.bytes.data(), c.bytes.size()) != api::RecordCheck::None;
    total += c.bytes.size();
    largest = std::max<uint64_t>(largest, c.bytes.size());
    if (c.key) {
      ++keys;
      keyBytes += c.bytes.size();
    }
  }
  const double raw = double(api::PictureBytes(family, w, h)) * double(frames);
  const Rate r = reader->rate();
  const bool interlaced =
      method == api::Method::Yuy2Interlaced || method == api::Method::RgbInterlaced ||
      method == api::Method::RgbaInterlaced || method == api::Method::Yv12Interlaced;
  std::printf("file:     %s, %llu bytes\n", input.c_str(),
              static_cast<unsigned long long>(reader->fileBytes()));
  std::printf("method:   %d (%s)\n", int(method), api::MethodName(method));
  std::printf("family:   %s%s\n", FormatName(family), interlaced ? ", interlaced" : "");
  std::printf("size:     %dx%d, %d/%d fps\n", w, h, r.num, r.den);
  const PictureInfo pi = reader->info();
  std::string props;
  auto add = [&](const std::string& p) { props += (props.empty() ? "" : ", ") + p; };
  if (pi.aspectNum > 0)
    add("sample aspect " + std::to_string(pi.aspectNum) + ":" + std::to_string(pi.aspectDen));
  if (pi.fields)
    add(pi.fields == 't'   ? "top field first"
        : pi.fields == 'b' ? "bottom field first"
                           : "progressive");
  if (!pi.chroma.empty()) add("chroma " + pi.chroma);
  if (!pi.range.empty()) add(pi.range + " range");
  if (!pi.layout.empty()) add("source " + pi.layout);
  if (!props.empty()) std::printf("picture:  %s\n", props.c_str());
  const std::string dropped = empty ? ", " + std::to_string(empty) + " empty" : "";
  std::printf("frames:   %lld (%lld key, %lld delta%s)\n", static_cast<long long>(frames),
              static_cast<long long>(keys), static_cast<long long>(frames - keys), dropped.c_str());
  std::printf(
      "chunks:   %llu bytes; key frames %.0f bytes on average, delta frames %.0f, "
      "largest %llu\n",
      static_cast<unsigned long long>(total), keys ? double(keyBytes) / double(keys) : 0.0,
      frames > keys ? double(total - keyBytes) / double(frames - keys) : 0.0,
      static_cast<unsigned long long>(largest));
  const int64_t coded = frames - empty;
  std::printf("records:  %s\n",
              recorded == 0       ? "none"
              : recorded == coded ? "frame records on every frame (zrv verify --quick checks them)"
                                  : ("frame records on " + std::to_string(recorded) + " of " +
                                     Count(coded, "frame"))
                                        .c_str());
  std::printf("raw:      %.0f bytes (%s pictures)\n", raw, FormatName(family));
  if (total > 0)
    std::printf("ratio:    %.4f of raw (%.2f:1)\n", double(total) / raw, raw / double(total));
  return 0;
}

// ---- option values ------------------------------------------------------------------

int ParseThreshold(const std::string& text) {
  int32_t v = 0;
  if (const char* why = settings::ParseDenThld(text, &v)) throw UsageError(why);
  return v;
}

double ParseIntensity(const std::string& text) {
  double v = 0;
  if (const char* why = settings::ParseDenParam(text, &v))
    throw UsageError(why == settings::kIntensityRangeRefusal ? std::string(why) + ", not " + text
                                                             : std::string(why));
  return v;
}

int ParseQuality(const std::string& t) {
  if (t == "lossless" || t == "11") return 11;
  if (t == "colorspace" || t == "12") return 12;
  if (t == "denoise" || t == "13") return 13;
  if (t == "strong" || t == "14") return 14;
  throw UsageError("unknown quality \"" + t + "\": lossless, colorspace, denoise or strong");
}

int ParseMode(const std::string& t, bool allowManual) {
  if (t == "max-slow" || t == "0") return 0;
  if (t == "max" || t == "1") return 1;
  if (t == "balanced" || t == "2") return 2;
  if (t == "speed" || t == "3") return 3;
  if (allowManual && (t == "manual" || t == "4")) return 4;
  if (t == "smallest" || t == "5") return 5;
  throw UsageError("unknown mode \"" + t + "\": max-slow, max, balanced, speed, " +
                   (allowManual ? "manual or smallest" : "or smallest"));
}

int ParseModel(const std::string& t) {
  if (t == "1" || t == "0.5.8") return 1;
  if (t == "2" || t == "0.6.0") return 2;
  throw UsageError("unknown model \"" + t +
                   "\": 1 (0.5.8, better compression) or 2 (0.6.0, better speed)");
}

size_t ParseSize(const std::string& t, const char* what) {
  std::string digits = t;
  int shift = 20;
  if (!digits.empty()) {
    const char unit = char(std::toupper(static_cast<unsigned char>(digits.back())));
    const int s = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
    if (s >= 0) {
      shift = s;
      digits.pop_back();
    }
  }
  const bool ok =
      !digits.empty() && digits.size() <= 9 &&
      std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  const size_t v = ok ? size_t(std::stoul(digits)) << shift : 0;
  if (v < (size_t(1) << 20))
    throw UsageError(std::string(what) +
                     " takes a size of at least 1M (a number of MiB, or with K, M or G), not \"" +
                     t + "\"");
  return v;
}

int ParseCount(const std::string& t, const char* what, int min) {
  const bool digits = !t.empty() && t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char ch) {
    return ch >= '0' && ch <= '9';
  });
  const int v = digits ? std::stoi(t) : -1;
  if (v < min)
    throw UsageError(std::string(what) + " must be a whole number of at least " +
                     std::to_string(min) + ", not \"" + t + "\"");
  return v;
}

}  // namespace zrv::tool
