/*
 * Writes AVI files through libavformat: one muxer class holds the output context, and two writers
 * use it, one for compressed chunks and one for raw pictures. Each writer fills in the stream
 * parameters in its constructor and then opens the file, because the header is produced from those
 * parameters. Chunks then go straight to the file in call order, and Finish completes it. Most
 * failures are thrown as Failure; source streams that cannot be copied are instead listed for the
 * caller.
 */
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

#include "avi_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zrv::avi {
namespace {

// Owns the output context and its video stream, which is always stream 0. Parameters and extra
// streams must be set before Open, Write comes after it, and Finish comes last. Destroying it
// without Finish closes the file but writes no trailer.
class AviMuxer {
 public:
  // The "file:" prefix makes libavformat take the path as a local file even if the name holds a
  // colon that looks like a protocol. Messages use the shown name instead.
  AviMuxer(const std::string& path, const std::string& shown, Rate rate)
      : file_("file:" + path), path_(shown), rate_(rate) {
    AVFormatContext* raw = nullptr;
    int r = avformat_alloc_output_context2(&raw, nullptr, "avi", file_.c_str());
    if (r < 0 || !raw) throw Failure("cannot create " + path_ + ": " + AvError(r));
    fmt_ = raw;
    st_ = avformat_new_stream(fmt_, nullptr);
    if (!st_) throw Failure("out of memory", ZRV_ERROR_OUT_OF_MEMORY);
    // One tick lasts one frame, so a frame's number is its time stamp: at 30000/1001 frames a
    // second a tick is 1001/30000 s.
    st_->time_base = AVRational{rate.den, rate.num};
    st_->avg_frame_rate = AVRational{rate.num, rate.den};
    st_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  }
  ~AviMuxer() {
    // pb is still set only if Finish did not get as far as closing the file, since avio_closep
    // nulls it.
    if (fmt_->pb) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
  }
  AVCodecParameters* par() { return st_->codecpar; }
  AVStream* stream() { return st_; }
  const AVOutputFormat* format() const { return fmt_->oformat; }

  // avformat_write_header removes the options it uses and leaves the others in the dictionary, so
  // the caller still has to free it. No stream can be added after this.
  void Open(AVDictionary** options) {
    int r = avio_open(&fmt_->pb, file_.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) throw Failure("cannot create " + path_ + ": " + AvError(r), ZRV_ERROR_IO);
    r = avformat_write_header(fmt_, options);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r), ZRV_ERROR_IO);
  }

  // A stream beside the video (stream 0) with the parameters of another
  // file's stream; its number.
  int AddCopy(const AVCodecParameters* from) {
    AVStream* st = avformat_new_stream(fmt_, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, from) < 0)
      throw Failure("out of memory", ZRV_ERROR_OUT_OF_MEMORY);
    st->codecpar->codec_tag = from->codec_tag;
    // Audio ticks once per sample, such as 1/48000 s. Other streams, and audio without a sample
    // rate, take the video's frame tick.
    if (from->codec_type == AVMEDIA_TYPE_AUDIO && from->sample_rate > 0)
      st->time_base = AVRational{1, from->sample_rate};
    else
      st->time_base = fmt_->streams[0]->time_base;
    counts_.resize(fmt_->nb_streams, 0);
    return st->index;
  }

  void Write(const uint8_t* data, size_t size, bool key, int stream = 0) {
    // Without AddCopy nothing has sized the counters yet, so the first write does it here.
    counts_.resize(fmt_->nb_streams, 0);
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) throw Failure("out of memory", ZRV_ERROR_OUT_OF_MEMORY);
    // The packet only borrows the caller's bytes: it has no buffer reference, so freeing it leaves
    // them alone.
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = int(size);
    pkt->stream_index = stream;
    // The muxer times only video chunks (it fills a gap in their time stamps
    // with empty chunks); those of other streams need only to rise.
    pkt->pts = pkt->dts = counts_[size_t(stream)];
    pkt->duration = stream == 0 ? 1 : 0;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    // av_write_frame does not take the packet over, so it is freed before the result is checked,
    // on success and failure alike.
    const int r = av_write_frame(fmt_, pkt);
    av_packet_free(&pkt);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r), ZRV_ERROR_IO);
    // Counted only after a successful write, so a stream's stamps run 0, 1, 2 without gaps.
    ++counts_[size_t(stream)];
    // The total covers video payload only, without copied streams or container overhead.
    if (stream == 0) bytes_ += size;
  }

  // The close is checked too, because buffered data may reach the disk only then. If the trailer
  // fails, the destructor closes the file.
  void Finish() {
    int r = av_write_trailer(fmt_);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r), ZRV_ERROR_IO);
    r = avio_closep(&fmt_->pb);
    if (r < 0) throw Failure("cannot write " + path_ + ": " + AvError(r), ZRV_ERROR_IO);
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
    // libavformat frees this block along with the parameters, so it must come from av_mallocz. The
    // padding is required by libav and not counted in the size; bytes 1 to 3 stay zero.
    p->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p->extradata) throw Failure("out of memory", ZRV_ERROR_OUT_OF_MEMORY);
    p->extradata[0] = uint8_t(method);
    p->extradata_size = 4;
    // The muxer writes the OpenDML video properties from these.
    if (info.aspectNum > 0 && info.aspectDen > 0)
      p->sample_aspect_ratio = mux_.stream()->sample_aspect_ratio =
          AVRational{info.aspectNum, info.aspectDen};
    // Zero leaves the field order unset; 't' means top field first and any other value bottom
    // first.
    if (info.fields) p->field_order = info.fields == 't' ? AV_FIELD_TT : AV_FIELD_BB;
    if (copy) AddCopies(*copy);
    mux_.Open(nullptr);
  }
  void Write(const uint8_t* chunk, size_t size, bool key) override { mux_.Write(chunk, size, key); }
  // Takes the source file's stream number and maps it to the output's; a refused stream has no
  // entry and throws.
  void WriteCopy(int stream, const uint8_t* chunk, size_t size, bool key) override {
    const auto it = copies_.find(stream);
    if (it == copies_.end()) throw Failure("stream " + std::to_string(stream) + " is not copied");
    mux_.Write(chunk, size, key, it->second);
  }
  // The picture properties go in by path once the muxer has closed the file. They are skipped when
  // there are none, or when the output is not a regular file, such as a pipe.
  void Finish() override {
    mux_.Finish();
    struct stat st;
    if (!own_.empty() && stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !WriteOwnChunk(path_, own_))
      throw Failure("cannot write " + shown_ + ": no room for the picture properties in its header",
                    ZRV_ERROR_IO);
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
    // Streams are matched by number, so a differing count means the numbers cannot be relied on
    // and nothing is copied.
    if (int(in->nb_streams) != copy.streams) {
      copy.refused.push_back("the streams beside the video (their headers cannot be read)");
      return;
    }
    for (int i = 0; i < copy.streams; ++i) {
      if (i == copy.video) continue;
      const AVCodecParameters* par = in->streams[i]->codecpar;
      const bool av = par->codec_type == AVMEDIA_TYPE_AUDIO ||
                      (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_tag != 0);
      // The query returns a negative value when the muxer has no answer, and that counts as
      // accepted; only 0 refuses.
      if (!av || !avformat_query_codec(mux_.format(), par->codec_id, FF_COMPLIANCE_NORMAL)) {
        copy.refused.push_back("stream " + std::to_string(i) + " (" +
                               (av_get_media_type_string(par->codec_type)
                                    ? av_get_media_type_string(par->codec_type)
                                    : "unknown") +
                               ", which repair cannot write)");
        continue;
      }
      // Numbers can shift because the video is always written as stream 0: with source audio 0 and
      // video 1, the audio becomes stream 1.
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
        // YV12 stores V before U while YUV420P lists U first. The bytes are passed on unchanged,
        // so the tag tells a reader the order.
        p->codec_tag = MKTAG('Y', 'V', '1', '2');
        p->format = AV_PIX_FMT_YUV420P;
        // Bits per pixel averaged over the planes: 8 for luma plus 2 for each quarter-size chroma
        // plane.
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
        // RGB has no tag here, and without this option the muxer would mark such pictures top-down
        // with a negative height, so they would appear upside down.
        av_dict_set(&options, "flipped_raw_rgb", "1", 0);
        break;
    }
    mux_.Open(&options);
    av_dict_free(&options);
  }
  // Reads exactly bytes_ bytes from the picture. Every raw picture stands alone, so each is marked
  // as a key frame.
  void Write(const uint8_t* picture) override { mux_.Write(picture, bytes_, true); }
  void Finish() override { mux_.Finish(); }

 private:
  AviMuxer mux_;
  size_t bytes_;
};

}  // namespace

// The constructor already creates the file and writes its header, so those failures are thrown
// from here. A null copy means video only.
std::unique_ptr<ChunkWriter> ChunkWriter::Create(const std::string& path, const std::string& shown,
                                                 api::Method method, int w, int h, Rate rate,
                                                 const PictureInfo& info, StreamCopy* copy) {
  return std::make_unique<AviChunkWriter>(path, shown, method, w, h, rate, info, copy);
}

std::unique_ptr<RawAviWriter> RawAviWriter::Create(const std::string& path,
                                                   const std::string& shown, api::PixelFormat f,
                                                   int w, int h, Rate rate) {
  return std::make_unique<AviRawWriter>(path, shown, f, w, h, rate);
}

}  // namespace zrv::avi
