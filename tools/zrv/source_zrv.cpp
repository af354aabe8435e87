/*
 * Turns the codec's stream in an AVI file back into pictures, and tells whether a file holds such
 * a stream. Read takes one chunk at a time from the reader and passes it to a single decoder, so
 * the frames have to be read in order: a delta frame builds on what the decoder kept from the
 * frame before. The source remembers the last picture that decoded and the frame where decoding
 * failed, and from these it repeats pictures or fills in for broken ones. With keepGoing, faults
 * in the stream become warnings and replacements; without it they end in a Failure.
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

// Pictures of an AVI file of the codec's stream, decoded by the codec into
// the family's layout, so that a stream can be coded again with other
// settings.
class ZrvdSource final : public PictureSource {
 public:
  // OpenReader gets the parameter, not the member: keepGoing_ is declared after reader_ and has no
  // value yet while the reader is opened.
  ZrvdSource(const std::string& path, bool keepGoing)
      : path_(path), reader_(OpenReader(path, keepGoing, &faults_)), keepGoing_(keepGoing) {
    const api::Method method = reader_->method();
    format_ = api::FamilyFormat(method);
    std::string error;
    decoder_ = api::Decoder::Create(method, reader_->width(), reader_->height(), format_, &error);
    if (!decoder_) throw Failure("cannot decode " + path + ": " + error);
    // A frame that does not decode is replaced, never shown.
    decoder_->dropDamagedPictures();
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
  // The number of warnings OpenReader gave; stays 0 without keepGoing.
  int64_t structureFaults() const override { return faults_; }

  bool Read(std::vector<uint8_t>& picture) override {
    // Once the reader has thrown it is not asked again, so further calls keep returning false.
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
    // A key frame needs no earlier picture, so it ends a run of replacements. If it is itself lost
    // or does not decode, failed_ is set again below.
    if (chunk_.key) failed_ = -1;
    // An empty delta chunk repeats the picture before it, and stays one.
    repeated_ = false;
    // The repeat comes from last_ without a call to the decoder. That is right only while failed_
    // is unset: after a failure last_ is older than the frame before, and the chunk counts as a
    // replacement instead.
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
    // True for the first bad frame since a key frame only, so a whole run of replaced frames gives
    // one warning.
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
    // Overwrites whatever a failed decode left in the buffer. If frames 0 to 4 decode, 5 is
    // damaged and 8 is the next key frame, then 5, 6 and 7 get the picture of frame 4 and
    // replaced_ grows by 3.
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
  // The last picture that decoded; empty until there is one, and then black stands in.
  std::vector<uint8_t> last_;
  bool keepGoing_ = false, endedEarly_ = false, repeated_ = false;
  // lastGood_ and failed_ are frame numbers, with -1 for none.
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
    // A refusal by the demuxer is only kept as text here, since the scan below may still find the
    // chunks.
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
    // The refusal is added only when the scan names nothing itself, so that a file the demuxer
    // refused never counts as having no faults.
    if (!refused.empty() && notes.empty()) notes.push_back(refused);
    for (const std::string& n : notes) std::fprintf(stderr, "zrv: warning: %s\n", n.c_str());
    *faults = int64_t(notes.size());
    return r;
  }
};

}  // namespace

bool HoldsZrvdStream(const std::string& path, bool recover) {
  AVFormatContext* raw = nullptr;
  // On failure libav frees the context itself and leaves raw null, so the returns in this branch
  // have nothing to close.
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    if (!recover) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::vector<uint8_t> head = FileHead(fd);
    close(fd);
    // Lowest byte first, the order a FourCC has in the file, whatever the byte order of the
    // machine.
    const uint8_t kFourcc[] = {uint8_t(kFourccZrvd), uint8_t(kFourccZrvd >> 8),
                               uint8_t(kFourccZrvd >> 16), uint8_t(kFourccZrvd >> 24)};
    // The size test has to come first: the comparisons read bytes 0 to 3 and 8 to 11 of the head.
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "AVI ", 4) == 0 &&
           std::search(head.begin(), head.end(), kFourcc, kFourcc + 4) != head.end();
  }
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    // The container's tag decides, not libav's codec id, so libav need not know the codec.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_tag == kFourccZrvd) return true;
  }
  return false;
}

std::unique_ptr<PictureSource> OpenZrvdSource(const std::string& path, bool keepGoing) {
  return std::make_unique<ZrvdSource>(path, keepGoing);
}

}  // namespace zrv::tool
