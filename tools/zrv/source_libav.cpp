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

}  // namespace

std::unique_ptr<PictureSource> OpenLibavSource(const std::string& path, int threads, bool y4m,
                                               bool keepGoing, const std::string& stdinHeader) {
  return std::make_unique<AvSource>(path, threads, y4m, keepGoing, stdinHeader);
}

}  // namespace zrv::tool
