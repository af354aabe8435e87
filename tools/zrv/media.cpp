#include "media.h"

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

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zrv::tool {
namespace {

constexpr uint32_t kFourccZrvd = ZRV_FOURCC;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

Rate RateOf(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return Rate{};
  return Rate{r.num, r.den};
}

// Copies `rows` rows of `bytes` bytes; a negative source pitch walks upwards.
void CopyRows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
              size_t bytes, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, bytes);
}

// libav says that a file ended too soon or holds damage only in its log:
// the tool prints none of it, but keeps the last error.
std::mutex g_logMutex;
std::string g_lastError;
uint64_t g_errors = 0;

void KeepErrors(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_lastError = line;
  ++g_errors;
}

// Errors logged so far, and the last one.
uint64_t LoggedErrors(std::string* last) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (last) *last = g_lastError;
  return g_errors;
}

// The picture that stands in for a frame before any could be read: black.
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

// ---- Picture properties ---------------------------------------------------

// The usual properties are left empty.
void LeaveUsual(PictureInfo& info) {
  if (info.aspectNum == info.aspectDen) info.aspectNum = info.aspectDen = 0;
  if (info.fields == 'p') info.fields = 0;
  if (info.chroma == "420jpeg") info.chroma.clear();
}

// What a y4m header line says beyond the size and rate.
PictureInfo Y4mInfo(const std::string& line) {
  PictureInfo info;
  std::string chroma;
  for (size_t at = 9; at < line.size();) {
    const size_t end = std::min(line.find_first_of(" \n", at + 1), line.size());
    const std::string token = line.substr(at + 1, end - at - 1);
    at = end;
    if (token.size() < 2) continue;
    int num = 0, den = 0;
    if (token[0] == 'A' && std::sscanf(token.c_str() + 1, "%d:%d", &num, &den) == 2 && num > 0 &&
        den > 0) {
      info.aspectNum = num;
      info.aspectDen = den;
    } else if (token[0] == 'I' && token.size() == 2 && std::strchr("ptb", token[1])) {
      info.fields = token[1];
    } else if (token[0] == 'C') {
      chroma = token.substr(1);
    } else if (token == "XCOLORRANGE=FULL" || token == "XCOLORRANGE=LIMITED") {
      info.range = token == "XCOLORRANGE=FULL" ? "full" : "limited";
    }
  }
  if (chroma == "420mpeg2" || chroma == "420paldv" || chroma == "420jpeg") info.chroma = chroma;
  if (chroma == "mono") info.layout = "gray";
  if (chroma == "411") info.layout = "yuv411p";
  LeaveUsual(info);
  return info;
}

// What libav knows of a stream's pictures.
PictureInfo StreamInfo(const AVStream* st, AVPixelFormat pix) {
  PictureInfo info;
  AVRational sar = st->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = st->codecpar->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) {
    av_reduce(&info.aspectNum, &info.aspectDen, sar.num, sar.den, INT32_MAX);
  }
  switch (st->codecpar->field_order) {
    case AV_FIELD_PROGRESSIVE:
      info.fields = 'p';
      break;
    case AV_FIELD_TT:
    case AV_FIELD_TB:
      info.fields = 't';
      break;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
      info.fields = 'b';
      break;
    default:
      break;
  }
  const bool fullByFormat = pix == AV_PIX_FMT_YUVJ420P || pix == AV_PIX_FMT_YUVJ422P;
  if (st->codecpar->color_range == AVCOL_RANGE_JPEG || fullByFormat) info.range = "full";
  if (st->codecpar->color_range == AVCOL_RANGE_MPEG) info.range = "limited";
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix);
  if (d && d->log2_chroma_w == 1 && d->log2_chroma_h == 1) {
    switch (st->codecpar->chroma_location) {
      case AVCHROMA_LOC_LEFT:
        info.chroma = "420mpeg2";
        break;
      case AVCHROMA_LOC_CENTER:
        info.chroma = "420jpeg";
        break;
      case AVCHROMA_LOC_TOPLEFT:
        info.chroma = "420paldv";
        break;
      default:
        break;
    }
  }
  if (pix == AV_PIX_FMT_GRAY8) info.layout = "gray";
  if (pix == AV_PIX_FMT_YUV411P) info.layout = "yuv411p";
  LeaveUsual(info);
  return info;
}

// The chunk of the tool's own: NAME=VALUE lines of what vprp has no field
// for.
std::string OwnChunkText(const PictureInfo& info) {
  std::string text;
  if (info.fields) text += std::string("fields=") + info.fields + "\n";
  if (!info.chroma.empty()) text += "chroma=" + info.chroma + "\n";
  if (!info.range.empty()) text += "range=" + info.range + "\n";
  if (!info.layout.empty()) text += "layout=" + info.layout + "\n";
  return text;
}

void ReadOwnChunkText(const std::string& text, PictureInfo& info) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "fields" && (value == "t" || value == "b")) info.fields = value[0];
    if (name == "chroma" && (value == "420mpeg2" || value == "420paldv")) info.chroma = value;
    if (name == "range" && (value == "full" || value == "limited")) info.range = value;
    if (name == "layout" && (value == "gray" || value == "yuv411p")) info.layout = value;
  }
}

constexpr uint32_t kOwnChunk = MKTAG('z', 'r', 'v', 'm');

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The top-level chunks of an AVI file's first RIFF part before its frames:
// calls `visit(offset, id, size)` for each until it returns true.
template <class Visit>
bool WalkHeaderChunks(const std::vector<uint8_t>& head, Visit visit) {
  if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
      std::memcmp(head.data() + 8, "AVI ", 4) != 0)
    return false;
  for (size_t at = 12; at + 8 <= head.size();) {
    const uint32_t id = Le32(&head[at]), size = Le32(&head[at + 4]);
    if (id == MKTAG('L', 'I', 'S', 'T') && at + 12 <= head.size() &&
        Le32(&head[at + 8]) == MKTAG('m', 'o', 'v', 'i'))
      return false;
    if (visit(at, id, size)) return true;
    at += 8 + size_t(size) + (size & 1);
  }
  return false;
}

std::vector<uint8_t> FileHead(int fd) {
  std::vector<uint8_t> head(size_t(1) << 16);
  ssize_t r;
  do r = pread(fd, head.data(), head.size(), 0);
  while (r < 0 && errno == EINTR);
  head.resize(r > 0 ? size_t(r) : 0);
  return head;
}

// Writes `text` as the tool's own chunk into the padding (a JUNK chunk)
// that the muxer leaves after the headers; false when there is no room.
bool WriteOwnChunk(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const std::vector<uint8_t> head = FileHead(fd);
  const size_t body = text.size() + (text.size() & 1);
  bool written = false;
  WalkHeaderChunks(head, [&](size_t at, uint32_t id, uint32_t size) {
    // Room for the chunk and a JUNK header for what is left, or exactly it.
    if (id != MKTAG('J', 'U', 'N', 'K') || (size != body + 8 && size < body + 16)) return false;
    std::vector<uint8_t> bytes(8 + body, 0);
    PutLe32(bytes.data(), kOwnChunk);
    PutLe32(bytes.data() + 4, uint32_t(text.size()));
    std::memcpy(bytes.data() + 8, text.data(), text.size());
    if (size >= body + 16) {
      bytes.resize(bytes.size() + 8);
      std::memcpy(&bytes[8 + body], "JUNK", 4);
      PutLe32(&bytes[12 + body], uint32_t(size - body - 16));
    }
    written = pwrite(fd, bytes.data(), bytes.size(), off_t(at)) == ssize_t(bytes.size());
    return true;
  });
  if (close(fd) != 0) written = false;
  return written;
}

std::string ReadOwnChunk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const std::vector<uint8_t> head = FileHead(fd);
  close(fd);
  std::string text;
  WalkHeaderChunks(head, [&](size_t at, uint32_t id, uint32_t size) {
    if (id != kOwnChunk) return false;
    if (size <= 4096 && at + 8 + size <= head.size())
      text.assign(reinterpret_cast<const char*>(&head[at + 8]), size);
    return true;
  });
  return text;
}

// ---- Sources ------------------------------------------------------------

std::string LimitsText() {
  return "at most " + std::to_string(api::kMaxPictureSide) + " on a side and " +
         std::to_string(api::kMaxPictureArea) + " pixels";
}

// The picture size of a y4m header line, checked before libav reads it:
// its own refusal of a size names no reason.
void CheckY4mHeader(const std::string& line, const std::string& shown) {
  if (line.compare(0, 10, "YUV4MPEG2 ") != 0)
    throw Failure(shown + " is not a y4m stream: it does not begin with \"YUV4MPEG2 \"");
  long long size[2] = {-1, -1};
  std::string given[2];
  for (size_t at = 9; at < line.size();) {
    const size_t end = std::min(line.find(' ', at + 1), line.size());
    const std::string token = line.substr(at + 1, end - at - 1);
    at = end;
    if (token.empty() || (token[0] != 'W' && token[0] != 'H')) continue;
    const int i = token[0] == 'H';
    given[i] = token;
    const std::string digits = token.substr(1);
    if (!digits.empty() && digits.size() <= 12 &&
        digits.find_first_not_of("0123456789") == std::string::npos)
      size[i] = std::stoll(digits);
  }
  if (size[0] <= 0 || size[1] <= 0)
    throw Failure(shown + ": the y4m header gives no valid picture size (" +
                  (given[0].empty() ? "no W" : given[0]) + " " +
                  (given[1].empty() ? "no H" : given[1]) + ")");
  if (size[0] > api::kMaxPictureSide || size[1] > api::kMaxPictureSide ||
      size[0] * size[1] > api::kMaxPictureArea)
    throw Failure(shown + ": the picture size " + std::to_string(size[0]) + "x" +
                  std::to_string(size[1]) + " is beyond the codec's limits: " + LimitsText());
}

// Standard input for libav, after the header line the tool read itself.
struct StdinReader {
  std::string prefix;
  size_t pos = 0;
  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* s = static_cast<StdinReader*>(opaque);
    if (s->pos < s->prefix.size()) {
      const size_t n = std::min(size_t(size), s->prefix.size() - s->pos);
      std::memcpy(buf, s->prefix.data() + s->pos, n);
      s->pos += n;
      return int(n);
    }
    ssize_t r;
    do r = read(0, buf, size_t(size));
    while (r < 0 && errno == EINTR);
    if (r == 0) return AVERROR_EOF;
    return r < 0 ? AVERROR(errno) : int(r);
  }
};

struct IoFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// The first line of a file or of standard input (at most 4 KiB, without
// the newline); `empty` says whether there was no byte at all.
std::string FirstLine(int fd, bool* empty) {
  std::string line;
  char c;
  ssize_t r;
  for (;;) {
    do r = read(fd, &c, 1);
    while (r < 0 && errno == EINTR);
    if (r != 1 || c == '\n' || line.size() >= 4096) break;
    line.push_back(c);
  }
  *empty = line.empty() && r == 0;
  if (r == 1 && c == '\n') line.push_back(c);
  return line;
}

class AvSource final : public PictureSource {
 public:
  // `stdinHeader`: the first line of standard input, which Open has read.
  AvSource(const std::string& path, int threads, bool y4m, bool keepGoing,
           const std::string& stdinHeader)
      : path_(path), keepGoing_(keepGoing) {
    AVFormatContext* raw = nullptr;
    const AVInputFormat* forced = nullptr;
    std::string url = path;
    if (path == "-" || y4m) forced = av_find_input_format("yuv4mpegpipe");
    bool empty = false;
    if (path == "-") {
      // libav reads standard input through the tool, which has read the
      // header line already to check it.
      auto reader = std::make_unique<StdinReader>();
      reader->prefix = stdinHeader;
      const int kBuffer = 1 << 16;
      auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
      if (!buffer) throw Failure("out of memory");
      io_.reset(avio_alloc_context(buffer, kBuffer, 0, reader.get(), StdinReader::Read, nullptr,
                                   nullptr));
      if (!io_) {
        av_free(buffer);
        throw Failure("out of memory");
      }
      stdin_ = std::move(reader);
      raw = avformat_alloc_context();
      if (!raw) throw Failure("out of memory");
      raw->pb = io_.get();
      raw->flags |= AVFMT_FLAG_CUSTOM_IO;
      url = "";
    } else {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        const std::string line = FirstLine(fd, &empty);
        close(fd);
        if (empty) throw Failure(Shown() + " is empty");
        if (y4m || line.compare(0, 10, "YUV4MPEG2 ") == 0) CheckY4mHeader(line, Shown());
      }
    }
    int r = avformat_open_input(&raw, url.c_str(), forced, nullptr);
    if (r < 0) throw Failure("cannot open " + Shown() + ": " + AvError(r));
    fmt_.reset(raw);
    r = avformat_find_stream_info(fmt_.get(), nullptr);
    if (r < 0) throw Failure("cannot read " + Shown() + ": " + AvError(r));
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(fmt_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0) throw Failure(Shown() + " has no video stream");
    if (!codec) throw Failure("no decoder for the video of " + Shown());
    AVStream* st = fmt_->streams[stream_];
    // libavcodec's own threads: a few are plenty, and a decoder whose
    // threads cannot all be started opens again with none.
    const int avThreads = std::clamp(threads, 1, 16);
    for (int attempt : {avThreads, 1}) {
      dec_.reset(avcodec_alloc_context3(codec));
      if (!dec_) throw Failure("out of memory");
      avcodec_parameters_to_context(dec_.get(), st->codecpar);
      dec_->thread_count = attempt;
      r = avcodec_open2(dec_.get(), codec, nullptr);
      if (r >= 0 || attempt == 1) break;
    }
    if (r < 0) throw Failure("cannot decode the video of " + Shown() + ": " + AvError(r));
    width_ = st->codecpar->width;
    height_ = st->codecpar->height;
    if (width_ <= 0 || height_ <= 0) throw Failure(Shown() + " has no picture size");
    // The frames take places on a grid of the stream's base rate (which every
    // time stamp fits where libav could tell it); where a time stamp skips
    // places, dropped frames fill them, so that every frame keeps its time.
    // A stream of even spacing has its average rate as base rate.
    const AVRational base = st->r_frame_rate, avg = st->avg_frame_rate;
    const bool baseOk = base.num > 0 && base.den > 0 && av_q2d(base) <= 1000 &&
                        (avg.num <= 0 || avg.den <= 0 || av_cmp_q(base, avg) >= 0);
    rate_ = RateOf(baseOk ? base : avg);
    if (!baseOk && avg.num <= 0) rate_ = RateOf(base);
    // Where the pictures end, as the container announces it: they stop
    // earlier only when the file is cut short.
    const bool byBitrate = fmt_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (st->duration > 0 && st->time_base.num > 0 && !byBitrate) {
      endSeconds_ = double(st->duration) * av_q2d(st->time_base);
      if (st->start_time != AV_NOPTS_VALUE) startPts_ = st->start_time;
    } else if (fmt_->duration > 0 && !byBitrate && fmt_->nb_streams == 1) {
      // With other streams the file's duration may be theirs.
      endSeconds_ = double(fmt_->duration) / AV_TIME_BASE;
      if (fmt_->start_time != AV_NOPTS_VALUE)
        startPts_ = av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, st->time_base);
    }
    timeBase_ = st->time_base;
    if (st->nb_frames > 0 && av_cmp_q(avg, AVRational{rate_.num, rate_.den}) == 0) {
      frames_ = st->nb_frames;
    } else if (rate_.den > 0) {
      const double secs = st->duration > 0 && st->time_base.num > 0
                              ? double(st->duration) * av_q2d(st->time_base)
                              : double(fmt_->duration) / AV_TIME_BASE;
      if (secs > 0) {
        frames_ = int64_t(secs * rate_.num / rate_.den + 0.5);
        estimated_ = true;
      }
    }
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!pkt_ || !frame_) throw Failure("out of memory");
    loggedAtOpen_ = LoggedErrors(nullptr);
    // The pixel format of the first picture fixes the layout of the run;
    // with --keep-going the frames before it that cannot be decoded come out
    // black.
    for (;;) {
      if (!Next())
        throw Failure(Shown() +
                      (this->y4m() ? " holds a y4m header and no frames" : " holds no pictures"));
      if (!replace_) break;
      replace_ = false;
      ++leadingBlack_;
    }
    ChooseLayout(AVPixelFormat(frame_->format));
    info_ = StreamInfo(st, sourcePix_);
    pending_ = true;
  }
  ~AvSource() override = default;

  int width() const override { return width_; }
  int height() const override { return height_; }
  api::PixelFormat format() const override { return format_; }
  Rate rate() const override { return rate_; }
  const std::string& conversion() const override { return conversion_; }
  const std::string& sourceFormatName() const override { return sourceName_; }
  int64_t frameCountHint() const override { return frames_; }
  bool frameCountEstimated() const override { return estimated_; }
  bool hasAlpha() const override { return alpha_; }
  bool y4m() const override {
    return fmt_ && fmt_->iformat && !std::strcmp(fmt_->iformat->name, "yuv4mpegpipe");
  }
  bool exact() const override { return exact_; }
  PictureInfo info() const override { return info_; }
  int64_t replacedFrames() const override { return replaced_; }
  bool endedEarly() const override { return endedEarly_; }
  bool repeated() const override { return repeated_; }
  int64_t droppedFrames() const override { return dropped_; }
  int64_t crowdedFrames() const override { return crowded_; }

  bool Read(std::vector<uint8_t>& picture) override {
    picture.resize(api::PictureBytes(format_, width_, height_));
    repeated_ = false;
    if (fillers_ > 0) {
      // A dropped frame in a gap of the time stamps: the picture before.
      --fillers_;
      ++dropped_;
      ++slot_;
      picture = last_;
      repeated_ = true;
      return true;
    }
    if (leadingBlack_ > 0) {
      --leadingBlack_;
      ++slot_;
      picture = BlackPicture(format_, width_, height_);
      return true;
    }
    if (ended_) return false;
    if (!pending_ && !Next()) {
      // The last picture lasts to its end: to the end of its own duration.
      if (endedEarly_ || lastPts_ == AV_NOPTS_VALUE || firstPts_ == AV_NOPTS_VALUE || last_.empty())
        return false;
      const int64_t end = Slot(lastPts_ + std::max<int64_t>(lastDuration_, 0));
      if (end <= slot_ || end - slot_ > kMaxGap) return false;
      fillers_ = end - slot_;
      ended_ = true;
      return Read(picture);
    }
    pending_ = false;
    if (replace_) {
      // --keep-going: the last good picture stands in for this frame.
      replace_ = false;
      ++slot_;
      picture = last_;
      return true;
    }
    if (frame_->width != width_ || frame_->height != height_ ||
        AVPixelFormat(frame_->format) != sourcePix_)
      throw Failure("frame " + std::to_string(decoded_ - 1) + " of " + Shown() +
                    " changes the picture size or pixel format");
    const int64_t pts = frame_->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE && !held_) {
      if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
      const int64_t slot = Slot(pts);
      if (slot > slot_ && slot - slot_ <= kMaxGap && !last_.empty()) {
        // Its place lies further on: dropped frames first, then this one.
        fillers_ = slot - slot_;
        held_ = pending_ = true;
        return Read(picture);
      }
      if (slot < slot_) ++crowded_;  // closer to the one before than the grid
    }
    held_ = false;
    ++slot_;
    Store(picture.data());
    last_ = picture;
    lastGood_ = decoded_ - 1;
    return true;
  }

 private:
  std::string Shown() const { return path_ == "-" ? "standard input" : path_; }

  // The place on the frame grid of time stamp `pts`.
  int64_t Slot(int64_t pts) const {
    return av_rescale_q(pts - firstPts_, timeBase_, AVRational{rate_.den, rate_.num});
  }

  // Frame `decoded_` cannot be had: an error, or with --keep-going a
  // warning, and either a stand-in for it (the last good picture, black
  // before the first; `replaceable`) or the end of the pictures.
  bool Broken(const std::string& what, bool replaceable = true) {
    const std::string text = "frame " + std::to_string(decoded_) + " of " + Shown() + " " + what;
    if (!keepGoing_)
      throw Failure(text + (replaceable ? " (encode --keep-going replaces such frames with the "
                                          "picture before and goes on)"
                                        : " (encode --keep-going codes the frames before it)"));
    if (replaceable) {
      std::fprintf(stderr, "zrv: warning: %s; --keep-going: replaced by %s\n", text.c_str(),
                   lastGood_ < 0 ? "a black picture"
                                 : ("the picture of frame " + std::to_string(lastGood_)).c_str());
      ++decoded_;
      ++replaced_;
      replace_ = true;
      loggedAtOpen_ = LoggedErrors(nullptr);
      return true;
    }
    std::fprintf(stderr, "zrv: warning: %s; --keep-going: coding the %s before it\n", text.c_str(),
                 Count(decoded_, "frame").c_str());
    ended_ = endedEarly_ = true;
    return false;
  }

  // Decodes the next picture into frame_.
  bool Next() {
    for (;;) {
      int r = avcodec_receive_frame(dec_.get(), frame_.get());
      if (r == 0) {
        if (frame_->flags & AV_FRAME_FLAG_CORRUPT || frame_->decode_error_flags)
          return Broken("is damaged");
        ++decoded_;
        if (frame_->best_effort_timestamp != AV_NOPTS_VALUE) {
          lastPts_ = frame_->best_effort_timestamp;
          lastDuration_ = frame_->pkt_duration;
        }
        return true;
      }
      if (r == AVERROR_EOF) return AtEnd();
      if (r != AVERROR(EAGAIN)) return Broken("cannot be decoded: " + AvError(r));
      if (flushed_) return AtEnd();
      r = av_read_frame(fmt_.get(), pkt_.get());
      if (r == AVERROR_EOF) {
        // The y4m reader drops a last frame that is cut short without a
        // word; what it read of it still moved the position, also on a pipe.
        int64_t size = avio_size(fmt_->pb);
        if (size <= 0) size = avio_tell(fmt_->pb);
        if (!std::strcmp(fmt_->iformat->name, "yuv4mpegpipe") && lastEnd_ > 0 && size > lastEnd_)
          return Broken("is cut short", false);
        avcodec_send_packet(dec_.get(), nullptr);
        flushed_ = true;
        continue;
      }
      // A read error that repeats without end is no single damaged frame.
      if (r < 0) return Broken("cannot be read: " + AvError(r), ++readFaults_ < kMaxReadFaults);
      readFaults_ = 0;
      if (pkt_->stream_index == stream_) {
        if (pkt_->flags & AV_PKT_FLAG_CORRUPT) {
          av_packet_unref(pkt_.get());
          return Broken("is damaged or cut short");
        }
        ++packets_;
        if (pkt_->pos >= 0) lastEnd_ = pkt_->pos + pkt_->size;
        r = avcodec_send_packet(dec_.get(), pkt_.get());
        if (r < 0 && r != AVERROR(EAGAIN)) {
          av_packet_unref(pkt_.get());
          return Broken("cannot be decoded: " + AvError(r));
        }
      }
      av_packet_unref(pkt_.get());
    }
  }

  // The decoder has given its last picture: it must reach the end the
  // container announces, to within half a frame.
  bool AtEnd() {
    std::string error;
    // After frames that did not decode the decoder's complaints about the
    // frames that follow them are no sign of a cut.
    if (replaced_ == 0 && LoggedErrors(&error) > loggedAtOpen_)
      return Broken("is missing: " + error, false);
    if (endSeconds_ > 0 && rate_.num > 0 && lastPts_ != AV_NOPTS_VALUE) {
      const double frame = double(rate_.den) / rate_.num;
      const double reached =
          double(lastPts_ - startPts_) * av_q2d(timeBase_) +
          (lastDuration_ > 0 ? double(lastDuration_) * av_q2d(timeBase_) : frame);
      if (reached < endSeconds_ - frame / 2) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "is missing: the pictures stop at %.3f s, the file announces %.3f s (cut "
                      "short or damaged)",
                      reached, endSeconds_);
        return Broken(text, false);
      }
    }
    return false;
  }

  void ChooseLayout(AVPixelFormat pix) {
    sourcePix_ = pix;
    const char* name = av_get_pix_fmt_name(pix);
    sourceName_ = name ? name : "unknown";
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix);
    alpha_ = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
    switch (pix) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P:
      case AV_PIX_FMT_YUVA420P:  // Y, U and V as they are; the alpha plane is left
        format_ = api::PixelFormat::Yv12;
        return;
      case AV_PIX_FMT_NV12:
      case AV_PIX_FMT_NV21:
        // 4:2:0 with the chroma samples interleaved: only their order moves.
        format_ = api::PixelFormat::Yv12;
        pack_ = pix == AV_PIX_FMT_NV12 ? Pack::Nv12 : Pack::Nv21;
        return;
      case AV_PIX_FMT_GRAY8:
        format_ = api::PixelFormat::Yv12;
        pack_ = Pack::Gray;
        conversion_ = "the " + sourceName_ +
                      " pictures are coded as YV12 with every chroma sample 128; decoding to y4m "
                      "gives them back as they were";
        return;
      case AV_PIX_FMT_YUV422P:
      case AV_PIX_FMT_YUVJ422P:
        format_ = api::PixelFormat::Yuy2;
        pack_ = Pack::Planar422;
        return;
      case AV_PIX_FMT_YUV411P:
        // Each chroma sample twice: every other one gives the source back.
        format_ = api::PixelFormat::Yuy2;
        pack_ = Pack::Planar411;
        conversion_ = "the " + sourceName_ +
                      " pictures are coded as YUY2 with each chroma sample twice; decoding to y4m "
                      "gives them back as they were";
        return;
      case AV_PIX_FMT_YUYV422:
        format_ = api::PixelFormat::Yuy2;
        return;
      case AV_PIX_FMT_UYVY422:
        format_ = api::PixelFormat::Uyvy;
        return;
      case AV_PIX_FMT_BGR24:
        format_ = api::PixelFormat::Rgb24;
        return;
      case AV_PIX_FMT_BGRA:
      case AV_PIX_FMT_BGR0:
        format_ = api::PixelFormat::Rgb32;
        return;
      default:
        break;
    }
    // Other layouts go through libswscale. Its reordering of 8-bit RGB
    // components, and its widening of RGB of fewer bits (the source's bits
    // stay the top bits of each value), keep every value; anything else it
    // resamples or rounds.
    const bool rgb = d && (d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL) &&
                     !(d->flags & AV_PIX_FMT_FLAG_FLOAT) && !(d->flags & AV_PIX_FMT_FLAG_BITSTREAM);
    int depth = 0;
    for (int i = 0; d && i < d->nb_components; ++i) depth = std::max(depth, d->comp[i].depth);
    const bool kept = rgb && depth >= 4 && depth <= 8;
    // Chroma of full resolution goes to YUY2, which halves only its width.
    const bool yuv444 = d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 &&
                        d->log2_chroma_w == 0 && d->log2_chroma_h == 0;
    if (rgb) {
      convertTo_ = alpha_ ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    } else if (yuv444) {
      convertTo_ = AV_PIX_FMT_YUYV422;
    } else {
      const AVPixelFormat targets[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGR24,
                                       AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE};
      int loss = 0;
      convertTo_ = avcodec_find_best_pix_fmt_of_list(targets, pix, alpha_, &loss);
    }
    if (convertTo_ == AV_PIX_FMT_NONE) throw Failure("cannot convert " + sourceName_);
    switch (convertTo_) {
      case AV_PIX_FMT_YUV420P:
        format_ = api::PixelFormat::Yv12;
        break;
      case AV_PIX_FMT_YUYV422:
        format_ = api::PixelFormat::Yuy2;
        break;
      case AV_PIX_FMT_BGR24:
        format_ = api::PixelFormat::Rgb24;
        break;
      default:
        format_ = api::PixelFormat::Rgb32;
        break;
    }
    sws_.reset(sws_getContext(width_, height_, pix, width_, height_, convertTo_,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                              nullptr));
    if (!sws_) throw Failure("cannot convert " + sourceName_ + " to " + FormatName(format_));
    converted_.reset(av_frame_alloc());
    if (!converted_) throw Failure("out of memory");
    converted_->format = convertTo_;
    converted_->width = width_;
    converted_->height = height_;
    if (av_frame_get_buffer(converted_.get(), 0) < 0) throw Failure("out of memory");
    exact_ = kept;
    if (kept && depth == 8)
      conversion_.clear();  // the same values in another order
    else if (kept)
      conversion_ = "the " + sourceName_ + " pictures are widened to " + FormatName(format_) +
                    " (the source's bits are the top bits of each value): no value is lost";
    else
      conversion_ = std::string("the source's pixel format ") + sourceName_ +
                    " has no counterpart in the codec; converting it with libswscale to " +
                    FormatName(format_) + ": the result is not bit-exact to the source";
  }

  void Store(uint8_t* out) {
    const AVFrame* f = frame_.get();
    if (sws_) {
      sws_scale(sws_.get(), f->data, f->linesize, 0, height_, converted_->data,
                converted_->linesize);
      f = converted_.get();
    }
    const int w = width_, h = height_;
    switch (format_) {
      case api::PixelFormat::Yv12: {
        const int cw = w / 2, ch = h / 2;
        CopyRows(out, w, f->data[0], f->linesize[0], size_t(w), h);
        uint8_t* v = out + size_t(w) * h;
        uint8_t* u = v + size_t(cw) * ch;
        if (pack_ == Pack::Gray) {
          std::memset(v, 128, 2 * size_t(cw) * ch);
          break;
        }
        if (pack_ == Pack::Nv12 || pack_ == Pack::Nv21) {
          const int uAt = pack_ == Pack::Nv12 ? 0 : 1;
          for (int y = 0; y < ch; ++y) {
            const uint8_t* uv = f->data[1] + ptrdiff_t(y) * f->linesize[1];
            for (int x = 0; x < cw; ++x) {
              u[size_t(y) * cw + x] = uv[2 * x + uAt];
              v[size_t(y) * cw + x] = uv[2 * x + 1 - uAt];
            }
          }
          break;
        }
        CopyRows(v, cw, f->data[2], f->linesize[2], size_t(cw), ch);
        CopyRows(u, cw, f->data[1], f->linesize[1], size_t(cw), ch);
        break;
      }
      case api::PixelFormat::Yuy2:
      case api::PixelFormat::Uyvy:
        if (pack_ == Pack::Planar422 || pack_ == Pack::Planar411) {
          // Y0 U Y1 V; 4:1:1 chroma sample k/2 serves the pair k.
          const int shift = pack_ == Pack::Planar411 ? 1 : 0;
          for (int y = 0; y < h; ++y) {
            const uint8_t* Y = f->data[0] + ptrdiff_t(y) * f->linesize[0];
            const uint8_t* U = f->data[1] + ptrdiff_t(y) * f->linesize[1];
            const uint8_t* V = f->data[2] + ptrdiff_t(y) * f->linesize[2];
            uint8_t* o = out + size_t(y) * w * 2;
            for (int x = 0; x < w / 2; ++x) {
              o[4 * x] = Y[2 * x];
              o[4 * x + 1] = U[x >> shift];
              o[4 * x + 2] = Y[2 * x + 1];
              o[4 * x + 3] = V[x >> shift];
            }
          }
          break;
        }
        CopyRows(out, ptrdiff_t(w) * 2, f->data[0], f->linesize[0], size_t(w) * 2, h);
        break;
      case api::PixelFormat::Rgb24:
      case api::PixelFormat::Rgb32: {
        const int bpp = format_ == api::PixelFormat::Rgb24 ? 3 : 4;
        const ptrdiff_t pitch = ptrdiff_t(api::PictureBytes(format_, w, h) / size_t(h));
        // Bottom-up: the last source row comes first.
        CopyRows(out, pitch, f->data[0] + ptrdiff_t(h - 1) * f->linesize[0], -f->linesize[0],
                 size_t(w) * bpp, h);
        if (bpp == 3 && pitch > ptrdiff_t(w) * 3)
          for (int y = 0; y < h; ++y) std::memset(out + y * pitch + w * 3, 0, pitch - w * 3);
        break;
      }
    }
  }

  // How the source's planes become the codec's layout where the tool does
  // it itself.
  enum class Pack { Copy, Gray, Nv12, Nv21, Planar422, Planar411 };

  std::string path_;
  // Standard input's reader outlives the format context that reads it.
  std::unique_ptr<StdinReader> stdin_;
  std::unique_ptr<AVIOContext, IoFree> io_;
  std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
  std::unique_ptr<AVCodecContext, CodecCloser> dec_;
  std::unique_ptr<AVPacket, PacketFree> pkt_;
  std::unique_ptr<AVFrame, FrameFree> frame_, converted_;
  std::unique_ptr<SwsContext, SwsFree> sws_;
  int stream_ = -1;
  int width_ = 0, height_ = 0;
  Rate rate_;
  int64_t frames_ = -1;
  int64_t decoded_ = 0;
  int64_t packets_ = 0, lastEnd_ = 0;
  int64_t lastPts_ = AV_NOPTS_VALUE, startPts_ = 0;
  double endSeconds_ = 0;
  uint64_t loggedAtOpen_ = 0;
  AVRational timeBase_{1, 1};
  bool keepGoing_ = false, estimated_ = false, ended_ = false;
  bool pending_ = false, flushed_ = false, alpha_ = false;
  AVPixelFormat sourcePix_ = AV_PIX_FMT_NONE, convertTo_ = AV_PIX_FMT_NONE;
  api::PixelFormat format_ = api::PixelFormat::Yv12;
  Pack pack_ = Pack::Copy;
  bool exact_ = true;
  PictureInfo info_;
  // --keep-going: the last good picture and its frame, the frames replaced.
  static constexpr int kMaxReadFaults = 64;
  std::vector<uint8_t> last_;
  int64_t lastGood_ = -1, replaced_ = 0, leadingBlack_ = 0;
  int readFaults_ = 0;
  bool replace_ = false, endedEarly_ = false;
  // Places on the frame grid: the next one, the dropped frames still to
  // fill before the held frame, those filled, and frames that came too
  // soon. A gap of more than kMaxGap places is damage, not timing.
  static constexpr int64_t kMaxGap = 1 << 20;
  int64_t slot_ = 0, fillers_ = 0, dropped_ = 0, crowded_ = 0;
  int64_t firstPts_ = AV_NOPTS_VALUE, lastDuration_ = 0;
  bool held_ = false, repeated_ = false;
  std::string conversion_, sourceName_;
};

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

// ---- AVI output -------------------------------------------------------------

class AviMuxer {
 public:
  AviMuxer(const std::string& path, const std::string& shown, Rate rate)
      : file_("file:" + path), path_(shown), rate_(rate) {
    AVFormatContext* raw = nullptr;
    int r = avformat_alloc_output_context2(&raw, nullptr, "avi", file_.c_str());
    if (r < 0 || !raw) throw Failure("cannot create " + path_ + ": " + AvError(r));
    fmt_ = raw;
    st_ = avformat_new_stream(fmt_, nullptr);
    if (!st_) throw Failure("out of memory");
    st_->time_base = AVRational{rate.den, rate.num};
    st_->avg_frame_rate = AVRational{rate.num, rate.den};
    st_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  }
  ~AviMuxer() {
    if (fmt_->pb) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
  }
  AVCodecParameters* par() { return st_->codecpar; }
  AVStream* stream() { return st_; }
  const AVOutputFormat* format() const { return fmt_->oformat; }

  void Open(AVDictionary** options) {
    int r = avio_open(&fmt_->pb, file_.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) throw Failure("cannot create " + path_ + ": " + AvError(r));
    r = avformat_write_header(fmt_, options);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r));
  }

  // A stream beside the video (stream 0) with the parameters of another
  // file's stream; its number.
  int AddCopy(const AVCodecParameters* from) {
    AVStream* st = avformat_new_stream(fmt_, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, from) < 0) throw Failure("out of memory");
    st->codecpar->codec_tag = from->codec_tag;
    if (from->codec_type == AVMEDIA_TYPE_AUDIO && from->sample_rate > 0)
      st->time_base = AVRational{1, from->sample_rate};
    else
      st->time_base = fmt_->streams[0]->time_base;
    counts_.resize(fmt_->nb_streams, 0);
    return st->index;
  }

  void Write(const uint8_t* data, size_t size, bool key, int stream = 0) {
    counts_.resize(fmt_->nb_streams, 0);
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) throw Failure("out of memory");
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = int(size);
    pkt->stream_index = stream;
    // The muxer times only video chunks (it fills a gap in their time stamps
    // with empty chunks); those of other streams need only to rise.
    pkt->pts = pkt->dts = counts_[size_t(stream)];
    pkt->duration = stream == 0 ? 1 : 0;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    const int r = av_write_frame(fmt_, pkt);
    av_packet_free(&pkt);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r));
    ++counts_[size_t(stream)];
    if (stream == 0) bytes_ += size;
  }

  void Finish() {
    int r = av_write_trailer(fmt_);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r));
    r = avio_closep(&fmt_->pb);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r));
  }
  uint64_t bytes() const { return bytes_; }

 private:
  std::string file_;  // the file written, as a libav URL
  std::string path_;  // the output as shown
  Rate rate_;
  AVFormatContext* fmt_ = nullptr;
  AVStream* st_ = nullptr;
  std::vector<int64_t> counts_;  // chunks written, by stream
  uint64_t bytes_ = 0;
};

class AviChunkWriter final : public ChunkWriter {
 public:
  AviChunkWriter(const std::string& path, const std::string& shown, api::Method method, int w,
                 int h, Rate rate, const PictureInfo& info, StreamCopy* copy = nullptr)
      : mux_(path, shown, rate), path_(path), shown_(shown), own_(OwnChunkText(info)) {
    AVCodecParameters* p = mux_.par();
    // Unknown to libavcodec: the muxer writes the tag and the extension bytes
    // as they are, giving the 44-byte header a driver host expects.
    p->codec_id = AV_CODEC_ID_NONE;
    p->codec_tag = kFourccZrvd;
    p->width = w;
    p->height = h;
    p->bits_per_coded_sample = 24;
    p->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p->extradata) throw Failure("out of memory");
    p->extradata[0] = uint8_t(method);
    p->extradata_size = 4;
    // The muxer writes the OpenDML video properties from these.
    if (info.aspectNum > 0 && info.aspectDen > 0)
      p->sample_aspect_ratio = mux_.stream()->sample_aspect_ratio =
          AVRational{info.aspectNum, info.aspectDen};
    if (info.fields) p->field_order = info.fields == 't' ? AV_FIELD_TT : AV_FIELD_BB;
    if (copy) AddCopies(*copy);
    mux_.Open(nullptr);
  }
  void Write(const uint8_t* chunk, size_t size, bool key) override { mux_.Write(chunk, size, key); }
  void WriteCopy(int stream, const uint8_t* chunk, size_t size, bool key) override {
    const auto it = copies_.find(stream);
    if (it == copies_.end()) throw Failure("stream " + std::to_string(stream) + " is not copied");
    mux_.Write(chunk, size, key, it->second);
  }
  void Finish() override {
    mux_.Finish();
    struct stat st;
    if (!own_.empty() && stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !WriteOwnChunk(path_, own_))
      throw Failure("cannot write " + shown_ +
                    ": no room for the picture properties in its header");
  }
  uint64_t bytesWritten() const override { return mux_.bytes(); }

 private:
  // The streams of copy.from other than its video stream, as libavformat
  // reads their headers; those it cannot read or this muxer cannot write
  // are named in copy.refused.
  void AddCopies(StreamCopy& copy) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, copy.from.c_str(), nullptr, nullptr) < 0) {
      copy.refused.push_back("the streams beside the video (their headers cannot be read)");
      return;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> in(raw);
    if (int(in->nb_streams) != copy.streams) {
      copy.refused.push_back("the streams beside the video (their headers cannot be read)");
      return;
    }
    for (int i = 0; i < copy.streams; ++i) {
      if (i == copy.video) continue;
      const AVCodecParameters* par = in->streams[i]->codecpar;
      const bool av = par->codec_type == AVMEDIA_TYPE_AUDIO ||
                      (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_tag != 0);
      if (!av || !avformat_query_codec(mux_.format(), par->codec_id, FF_COMPLIANCE_NORMAL)) {
        copy.refused.push_back("stream " + std::to_string(i) + " (" +
                               (av_get_media_type_string(par->codec_type)
                                    ? av_get_media_type_string(par->codec_type)
                                    : "unknown") +
                               ", which repair cannot write)");
        continue;
      }
      copies_[i] = mux_.AddCopy(par);
      copy.copied.push_back(i);
    }
  }

  AviMuxer mux_;
  std::string path_, shown_, own_;
  std::map<int, int> copies_;  // stream of copy.from -> stream written
};

class AviRawWriter final : public RawAviWriter {
 public:
  AviRawWriter(const std::string& path, const std::string& shown, api::PixelFormat f, int w, int h,
               Rate rate)
      : mux_(path, shown, rate), bytes_(api::PictureBytes(f, w, h)) {
    AVCodecParameters* p = mux_.par();
    p->codec_id = AV_CODEC_ID_RAWVIDEO;
    p->width = w;
    p->height = h;
    AVDictionary* options = nullptr;
    switch (f) {
      case api::PixelFormat::Yv12:
        p->codec_tag = MKTAG('Y', 'V', '1', '2');
        p->format = AV_PIX_FMT_YUV420P;
        p->bits_per_coded_sample = 12;
        break;
      case api::PixelFormat::Yuy2:
        p->codec_tag = MKTAG('Y', 'U', 'Y', '2');
        p->format = AV_PIX_FMT_YUYV422;
        p->bits_per_coded_sample = 16;
        break;
      case api::PixelFormat::Uyvy:
        p->codec_tag = MKTAG('U', 'Y', 'V', 'Y');
        p->format = AV_PIX_FMT_UYVY422;
        p->bits_per_coded_sample = 16;
        break;
      case api::PixelFormat::Rgb24:
      case api::PixelFormat::Rgb32:
        // The codec's pictures are bottom-up already: store them as they are.
        p->format = f == api::PixelFormat::Rgb24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
        p->bits_per_coded_sample = f == api::PixelFormat::Rgb24 ? 24 : 32;
        av_dict_set(&options, "flipped_raw_rgb", "1", 0);
        break;
    }
    mux_.Open(&options);
    av_dict_free(&options);
  }
  void Write(const uint8_t* picture) override { mux_.Write(picture, bytes_, true); }
  void Finish() override { mux_.Finish(); }

 private:
  AviMuxer mux_;
  size_t bytes_;
};

// ---- AVI input ----------------------------------------------------------------

class AviChunkReader final : public ChunkReader {
 public:
  explicit AviChunkReader(const std::string& path) : path_(path) {
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    struct stat file;
    if (r < 0 && stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0)
      throw Failure(path + " is empty");
    if (r < 0) throw Failure("cannot open " + path + ": " + AvError(r));
    fmt_.reset(raw);
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
      const AVCodecParameters* p = fmt_->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_tag == kFourccZrvd) {
        stream_ = int(i);
        break;
      }
    }
    if (stream_ < 0) throw Failure(path + " holds no ZRVD video stream");
    AVStream* st = fmt_->streams[stream_];
    const AVCodecParameters* p = st->codecpar;
    if (p->extradata_size < 1) throw Failure(path + ": the ZRVD stream header has no method byte");
    method_ = api::Method(p->extradata[0]);
    const int m = p->extradata[0];
    if (!(m >= 5 && m <= 10) && m != 12 && m != 13)
      throw Failure(path + ": unknown method " + std::to_string(m) + " in the stream header");
    width_ = p->width;
    height_ = p->height;
    if (width_ <= 0 || height_ <= 0) throw Failure(path + ": the stream header has no size");
    rate_ = RateOf(st->avg_frame_rate);
    if (st->avg_frame_rate.num <= 0)
      rate_ = RateOf(AVRational{st->time_base.den, st->time_base.num});
    indexed_ = avformat_index_get_entries_count(st);
    // Without its index entries a chunk has no key-frame flag to go by. The
    // index leaves out empty chunks (dropped frames), so its last entry's
    // frame number counts, not its length.
    const AVIndexEntry* last = indexed_ > 0 ? avformat_index_get_entry(st, indexed_ - 1) : nullptr;
    const int64_t reach = last ? last->timestamp + 1 : 0;
    // Cut short: the file ends before the size its RIFF header gives.
    {
      struct stat file;
      uint8_t riff[8] = {};
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f && std::fread(riff, 1, 8, f) == 8 && stat(path.c_str(), &file) == 0)
        cut_ = uint64_t(file.st_size) < 8 + (uint64_t(riff[4]) | uint64_t(riff[5]) << 8 |
                                             uint64_t(riff[6]) << 16 | uint64_t(riff[7]) << 24);
      if (f) std::fclose(f);
    }
    if (indexed_ == 0 && st->nb_frames > 0) throw Failure(NoIndex());
    if (st->nb_frames > 0 && reach < st->nb_frames)
      throw Failure(path + (cut_ ? " is cut short" : ": its index is partial or damaged") +
                    ": the header announces " + Count(st->nb_frames, "frame") +
                    ", the index reaches " + std::to_string(reach) + ": " + RepairHint());
    // Past the announced count the index is damaged (a huge start field, for
    // one): its time stamps would ask for billions of dropped frames.
    if (st->nb_frames > 0 && reach > st->nb_frames)
      throw Failure(path + ": its index is damaged: the header announces " +
                    Count(st->nb_frames, "frame") + ", the index reaches " + std::to_string(reach) +
                    ": " + RepairHint());
    for (int64_t i = 0; i < indexed_; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(st, int(i));
      if (e && (e->flags & AVINDEX_KEYFRAME)) ++keys_;
    }
    everyKey_ = indexed_ >= 2 && keys_ == indexed_;
    if (st->nb_frames > 0) announced_ = st->nb_frames;
    if (reach > announced_) announced_ = reach;
    const int64_t size = avio_size(fmt_->pb);
    fileBytes_ = size > 0 ? uint64_t(size) : 0;
    pkt_.reset(av_packet_alloc());
    if (!pkt_) throw Failure("out of memory");
    const AVRational sar = st->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0)
      av_reduce(&info_.aspectNum, &info_.aspectDen, sar.num, sar.den, INT32_MAX);
    ReadOwnChunkText(ReadOwnChunk(path), info_);
    LeaveUsual(info_);
  }
  PictureInfo info() const override { return info_; }

  api::Method method() const override { return method_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  Rate rate() const override { return rate_; }
  int64_t frameCount() const override { return announced_ > 0 ? announced_ : -1; }
  uint64_t fileBytes() const override { return fileBytes_; }
  int64_t keyFrameCount() const override { return indexed_ > 0 ? keys_ : -1; }
  int64_t KeyFramesIn(int64_t first, int64_t end) const override {
    if (indexed_ == 0) return -1;
    AVStream* st = fmt_->streams[stream_];
    int64_t keys = 0;
    for (int64_t i = 0; i < indexed_; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(st, int(i));
      keys += e && (e->flags & AVINDEX_KEYFRAME) && e->timestamp >= first && e->timestamp < end;
    }
    return keys;
  }
  bool everyChunkKey() const override { return everyKey_; }

  bool Read(Chunk& chunk) override {
    if (held_) return Deliver(chunk);
    for (;;) {
      const int r = av_read_frame(fmt_.get(), pkt_.get());
      if (r == AVERROR_EOF) {
        if (announced_ > 0 && read_ < announced_)
          throw Failure(path_ + (cut_ ? " is cut short: frame " : ": frame ") +
                        std::to_string(read_) + " of " + std::to_string(announced_) +
                        " is missing: " + RepairHint());
        return false;
      }
      if (r < 0)
        throw Failure("frame " + std::to_string(read_) + " of " + path_ +
                      " cannot be read: " + AvError(r));
      if (pkt_->stream_index != stream_) {
        av_packet_unref(pkt_.get());
        continue;
      }
      // Chunks without index entries have no key-frame flags to go by.
      if (indexed_ == 0) throw Failure(NoIndex());
      AVStream* st = fmt_->streams[stream_];
      bool complete = !(pkt_->flags & AV_PKT_FLAG_CORRUPT);
      int64_t listedSize = pkt_->size;
      if (entry_ < indexed_) {
        const AVIndexEntry* e = avformat_index_get_entry(st, int(entry_));
        if (e && e->size != pkt_->size) {
          complete = false;
          listedSize = e->size;
        }
      }
      ++entry_;
      // "Cut short" only where the file ends inside the chunk.
      if (!complete && (pkt_->pos < 0 || uint64_t(pkt_->pos + 8 + listedSize) > fileBytes_))
        throw Failure("frame " + std::to_string(read_) + " of " + path_ +
                      " is cut short: " + RepairHint());
      if (!complete)
        throw Failure("frame " + std::to_string(read_) + " of " + path_ +
                      " is damaged: its chunk holds " + std::to_string(pkt_->size) +
                      " bytes where the index gives " + std::to_string(listedSize) + ": " +
                      RepairHint());
      held_ = true;
      return Deliver(chunk);
    }
  }

 private:
  std::string NoIndex() const {
    return path_ + " has no index, so its key frames are unknown (" +
           (cut_ ? "the file is cut short" : "the file was never finished, or lost its index") +
           "): " + RepairHint();
  }
  std::string RepairHint() const {
    return "zrv repair " + path_ + " FIXED.avi recovers its whole frames";
  }

  // The held packet, after an empty delta chunk for each frame its time
  // stamp skips (the chunks the demuxer leaves out).
  bool Deliver(Chunk& chunk) {
    const int64_t pts = pkt_->pts;
    if (pts != AV_NOPTS_VALUE && announced_ > 0 && pts >= announced_)
      throw Failure("frame " + std::to_string(pts) + " of " + path_ + " lies past the " +
                    Count(announced_, "frame") + " the file announces");
    // Even an empty chunk takes 8 bytes of the file: a time stamp beyond that
    // many frames is damage, not dropped frames.
    if (pts != AV_NOPTS_VALUE && fileBytes_ > 0 && uint64_t(pts) > fileBytes_ / 8)
      throw Failure("frame " + std::to_string(read_) + " of " + path_ +
                    " is damaged: its time stamp is " + std::to_string(pts));
    if (pts != AV_NOPTS_VALUE && pts > read_) {
      chunk.bytes.clear();
      chunk.key = false;
      chunk.frame = read_++;
      return true;
    }
    chunk.bytes.assign(pkt_->data, pkt_->data + pkt_->size);
    chunk.key = (pkt_->flags & AV_PKT_FLAG_KEY) != 0;
    chunk.frame = read_++;
    av_packet_unref(pkt_.get());
    held_ = false;
    return true;
  }

 private:
  std::string path_;
  std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
  std::unique_ptr<AVPacket, PacketFree> pkt_;
  int stream_ = -1;
  api::Method method_ = api::Method::Yv12;
  int width_ = 0, height_ = 0;
  Rate rate_;
  int64_t announced_ = 0, indexed_ = 0, read_ = 0, entry_ = 0, keys_ = 0;
  bool held_ = false, everyKey_ = false, cut_ = false;
  uint64_t fileBytes_ = 0;
  PictureInfo info_;
};

// ---- The codec's own files as a source ------------------------------------------

// `recover`: an AVI file the demuxer refuses counts too where its headers
// name the codec's FourCC.
bool HoldsZrvdStream(const std::string& path, bool recover) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    if (!recover) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::vector<uint8_t> head = FileHead(fd);
    close(fd);
    const uint8_t kFourcc[] = {uint8_t(kFourccZrvd), uint8_t(kFourccZrvd >> 8),
                               uint8_t(kFourccZrvd >> 16), uint8_t(kFourccZrvd >> 24)};
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "AVI ", 4) == 0 &&
           std::search(head.begin(), head.end(), kFourcc, kFourcc + 4) != head.end();
  }
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_tag == kFourccZrvd) return true;
  }
  return false;
}

// Pictures of an AVI file of the codec's stream, decoded by the codec into
// the family's layout, so that a stream can be coded again with other
// settings.
class ZrvdSource final : public PictureSource {
 public:
  ZrvdSource(const std::string& path, bool keepGoing)
      : path_(path), reader_(OpenReader(path, keepGoing, &faults_)), keepGoing_(keepGoing) {
    const api::Method method = reader_->method();
    format_ = api::FamilyFormat(method);
    std::string error;
    decoder_ = api::Decoder::Create(method, reader_->width(), reader_->height(), format_, &error);
    if (!decoder_) throw Failure("cannot decode " + path + ": " + error);
    name_ = std::string("ZRVD method ") + std::to_string(int(method)) + " (" +
            api::MethodName(method) + ")";
  }
  int width() const override { return reader_->width(); }
  int height() const override { return reader_->height(); }
  api::PixelFormat format() const override { return format_; }
  Rate rate() const override { return reader_->rate(); }
  const std::string& conversion() const override { return none_; }
  const std::string& sourceFormatName() const override { return name_; }
  bool hasAlpha() const override { return false; }
  PictureInfo info() const override { return reader_->info(); }
  int64_t frameCountHint() const override { return reader_->frameCount(); }
  int64_t replacedFrames() const override { return replaced_; }
  bool endedEarly() const override { return endedEarly_; }
  bool repeated() const override { return repeated_; }
  int64_t structureFaults() const override { return faults_; }

  bool Read(std::vector<uint8_t>& picture) override {
    if (endedEarly_) return false;
    try {
      if (!reader_->Read(chunk_)) return false;
    } catch (const Failure& f) {
      if (!keepGoing_)
        throw Failure(std::string(f.what()) + " (encode --keep-going codes every frame it holds)");
      std::fprintf(stderr, "zrv: warning: %s; --keep-going: coding the frames before it\n",
                   f.what());
      endedEarly_ = true;
      return false;
    }
    picture.resize(api::PictureBytes(format_, width(), height()));
    if (chunk_.key) failed_ = -1;
    // An empty delta chunk repeats the picture before it, and stays one.
    repeated_ = false;
    if (chunk_.bytes.empty() && !chunk_.key && !chunk_.lost && !last_.empty() && failed_ < 0) {
      picture = last_;
      repeated_ = true;
      return true;
    }
    // After a frame that did not decode its delta frames have no picture to
    // build on, up to the next key frame.
    const api::DecodeResult r = failed_ >= 0 || chunk_.lost
                                    ? api::DecodeResult::Damaged
                                    : decoder_->Decode(chunk_.bytes.data(), chunk_.bytes.size(),
                                                       chunk_.key, picture.data());
    if (r == api::DecodeResult::Ok) {
      last_ = picture;
      lastGood_ = chunk_.frame;
      return true;
    }
    if (failed_ < 0) {
      const std::string text =
          "frame " + std::to_string(chunk_.frame) + " of " + path_ +
          (chunk_.lost ? " is missing: its chunk cannot be found in the file"
           : r == api::DecodeResult::NewerVersion
               ? " is a key frame of a newer version of the codec"
               : " is damaged (zrv verify " + path_ + " names every damaged frame)");
      if (!keepGoing_)
        throw Failure(text +
                      ": encode --keep-going replaces such frames with the picture before and "
                      "goes on");
      std::fprintf(stderr,
                   "zrv: warning: %s; --keep-going: it and the delta frames after it up to the "
                   "next key frame are replaced by %s\n",
                   text.c_str(),
                   lastGood_ < 0 ? "a black picture"
                                 : ("the picture of frame " + std::to_string(lastGood_)).c_str());
      failed_ = chunk_.frame;
    }
    ++replaced_;
    picture = last_.empty() ? BlackPicture(format_, width(), height()) : last_;
    return true;
  }

 private:
  std::string path_;
  int64_t faults_ = 0;  // set while reader_ is opened: declared before it
  std::unique_ptr<ChunkReader> reader_;
  std::unique_ptr<api::Decoder> decoder_;
  api::PixelFormat format_;
  std::string name_, none_;
  Chunk chunk_;
  std::vector<uint8_t> last_;
  bool keepGoing_ = false, endedEarly_ = false, repeated_ = false;
  int64_t lastGood_ = -1, failed_ = -1, replaced_ = 0;

  // With `keepGoing` the chunks are found as zrv repair finds them, so that
  // a file whose index or chunk headers are damaged still gives every
  // frame it holds; what is wrong with it is named as a warning.
  static std::unique_ptr<ChunkReader> OpenReader(const std::string& path, bool keepGoing,
                                                 int64_t* faults) {
    if (!keepGoing) {
      try {
        return ChunkReader::Open(path);
      } catch (const Failure& f) {
        throw Failure(std::string(f.what()) + " (encode --keep-going codes every frame it holds)");
      }
    }
    std::unique_ptr<ChunkReader> demuxed;
    std::string refused;
    try {
      demuxed = ChunkReader::Open(path);
    } catch (const Failure& f) {
      refused = f.what();
    }
    std::vector<std::string> notes;
    std::unique_ptr<ChunkReader> r =
        OpenScanned(path, &notes, demuxed ? demuxed->info() : PictureInfoOf(path));
    if (!refused.empty() && notes.empty()) notes.push_back(refused);
    for (const std::string& n : notes) std::fprintf(stderr, "zrv: warning: %s\n", n.c_str());
    *faults = int64_t(notes.size());
    return r;
  }
};

}  // namespace

PictureInfo PictureInfoOf(const std::string& path) {
  PictureInfo info;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) >= 0) {
    std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVStream* st = fmt->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->codecpar->codec_tag != kFourccZrvd)
        continue;
      const AVRational sar = st->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0)
        av_reduce(&info.aspectNum, &info.aspectDen, sar.num, sar.den, INT32_MAX);
      break;
    }
  }
  ReadOwnChunkText(ReadOwnChunk(path), info);
  LeaveUsual(info);
  return info;
}

void InitMedia() {
  av_log_set_level(AV_LOG_QUIET);
  av_log_set_callback(KeepErrors);
}

void PictureSource::ReadAt(int64_t, std::vector<uint8_t>&) {
  throw Failure("this source reads its pictures only in order");
}

std::unique_ptr<PictureSource> PictureSource::Open(const std::string& path, int threads, bool y4m,
                                                   bool keepGoing) {
  std::string line;
  bool empty = false;
  int w = 0, h = 0;
  Rate rate;
  if (path == "-") {
    line = FirstLine(0, &empty);
    if (empty) throw Failure("standard input is empty: no y4m stream came");
    CheckY4mHeader(line, "standard input");
    if (Y4mSource::Takes(line, &w, &h, &rate))
      return std::make_unique<Y4mSource>(0, path, int64_t(line.size()), w, h, rate, keepGoing,
                                         Y4mInfo(line));
    return std::make_unique<AvSource>(path, threads, true, keepGoing, line);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    line = FirstLine(fd, &empty);
    if (empty) {
      close(fd);
      throw Failure(path + " is empty");
    }
    if (y4m || line.compare(0, 10, "YUV4MPEG2 ") == 0) {
      try {
        CheckY4mHeader(line, path);
      } catch (...) {
        close(fd);
        throw;
      }
      if (Y4mSource::Takes(line, &w, &h, &rate))
        return std::make_unique<Y4mSource>(fd, path, int64_t(line.size()), w, h, rate, keepGoing,
                                           Y4mInfo(line));
      close(fd);
      return std::make_unique<AvSource>(path, threads, true, keepGoing, std::string());
    }
    close(fd);
  }
  if (!y4m && HoldsZrvdStream(path, keepGoing))
    return std::make_unique<ZrvdSource>(path, keepGoing);
  return std::make_unique<AvSource>(path, threads, y4m, keepGoing, std::string());
}

std::unique_ptr<ChunkWriter> ChunkWriter::Create(const std::string& path, const std::string& shown,
                                                 api::Method method, int w, int h, Rate rate,
                                                 const PictureInfo& info, StreamCopy* copy) {
  return std::make_unique<AviChunkWriter>(path, shown, method, w, h, rate, info, copy);
}

std::unique_ptr<ChunkReader> ChunkReader::Open(const std::string& path) {
  return std::make_unique<AviChunkReader>(path);
}

std::unique_ptr<RawAviWriter> RawAviWriter::Create(const std::string& path,
                                                   const std::string& shown, api::PixelFormat f,
                                                   int w, int h, Rate rate) {
  return std::make_unique<AviRawWriter>(path, shown, f, w, h, rate);
}

}  // namespace zrv::tool
