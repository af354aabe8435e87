/*
 * Reads the codec's video stream out of an AVI file through libavformat. The constructor finds the
 * ZRVD stream, holds its index against the frame count in the header and copies the index into
 * entries_. Chunks then come in order through Read, which puts an empty chunk in place of each
 * dropped frame, or by index entry through ReadEntry, which seeks unless the wanted entry is next.
 * Both move the same demuxer and fill the same packet but keep separate positions, so a reader
 * should be used in one way only and by one thread at a time. PictureInfoOf opens the file by
 * itself and leaves out these checks, so it can answer for damaged files too.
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

class AviChunkReader final : public IndexedReader {
 public:
  explicit AviChunkReader(const std::string& path) : path_(path) {
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    struct stat file;
    // An empty regular file gets a message of its own. The S_ISREG test is needed because devices
    // and pipes can report a size of 0 as well.
    if (r < 0 && stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0)
      throw Failure(path + " is empty", ZRV_ERROR_DAMAGED);
    if (r < 0)
      throw Failure(
          "cannot open " + path + ": " + AvError(r) +
              (r == AVERROR_INVALIDDATA ? " (not an AVI file, or one cut short or damaged)" : ""),
          r == AVERROR_INVALIDDATA ? ZRV_ERROR_DAMAGED : ZRV_ERROR_IO);
    // Owned from here on, so each later throw in the constructor closes the file.
    fmt_.reset(raw);
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
      const AVCodecParameters* p = fmt_->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_tag == kFourccZrvd) {
        stream_ = int(i);
        break;
      }
    }
    if (stream_ < 0) throw Failure(path + " holds no ZRVD video stream", ZRV_ERROR_NOT_ZRV_FILE);
    AVStream* st = fmt_->streams[stream_];
    const AVCodecParameters* p = st->codecpar;
    // The extradata is what follows the 40-byte bitmap header, so its first byte is byte 40 of the
    // stream header, the method.
    if (p->extradata_size < 1)
      throw Failure(path + ": the ZRVD stream header has no method byte", ZRV_ERROR_DAMAGED);
    method_ = api::Method(p->extradata[0]);
    const int m = p->extradata[0];
    if (!(m >= 5 && m <= 10) && m != 12 && m != 13)
      throw Failure(path + ": unknown method " + std::to_string(m) + " in the stream header",
                    ZRV_ERROR_DAMAGED);
    width_ = p->width;
    height_ = p->height;
    if (width_ <= 0 || height_ <= 0)
      throw Failure(path + ": the stream header has no size", ZRV_ERROR_DAMAGED);
    rate_ = RateOf(st->avg_frame_rate);
    // RateOf gives 25/1 for a rate that is not positive. Before settling for that, the inverse of
    // the time base is tried: 1001/30000 seconds a frame gives 30000/1001.
    if (st->avg_frame_rate.num <= 0)
      rate_ = RateOf(AVRational{st->time_base.den, st->time_base.num});
    indexed_ = avformat_index_get_entries_count(st);
    // Without its index entries a chunk has no key-frame flag to go by. The
    // index leaves out empty chunks (dropped frames), so its last entry's
    // frame number counts, not its length.
    const AVIndexEntry* last = indexed_ > 0 ? avformat_index_get_entry(st, indexed_ - 1) : nullptr;
    // One past the last indexed frame: time stamps 0, 1 and 3 give a reach of 4 from 3 entries.
    const int64_t reach = last ? last->timestamp + 1 : 0;
    // Cut short: the file ends before the size its RIFF header gives.
    {
      struct stat file;
      uint8_t riff[8] = {};
      FILE* f = std::fopen(path.c_str(), "rb");
      // The RIFF size leaves out its own 8 bytes of header: a field of 1000 needs a file of 1008
      // bytes. The flag refuses nothing by itself; it only chooses the words of later messages.
      if (f && std::fread(riff, 1, 8, f) == 8 && stat(path.c_str(), &file) == 0)
        cut_ = uint64_t(file.st_size) < 8 + (uint64_t(riff[4]) | uint64_t(riff[5]) << 8 |
                                             uint64_t(riff[6]) << 16 | uint64_t(riff[7]) << 24);
      if (f) std::fclose(f);
    }
    // A header that announces no frames passes here without an index; Read then refuses at the
    // first chunk it meets.
    if (indexed_ == 0 && st->nb_frames > 0) throw Failure(NoIndex(), ZRV_ERROR_DAMAGED);
    // With 100 frames announced and a last time stamp of 59 the index reaches 60, and the file is
    // refused at once rather than in the middle of reading.
    if (st->nb_frames > 0 && reach < st->nb_frames)
      throw Failure(path + (cut_ ? " is cut short" : ": its index is partial or damaged") +
                        ": the header announces " + Count(st->nb_frames, "frame") +
                        ", the index reaches " + std::to_string(reach) + ": " + RepairHint(),
                    ZRV_ERROR_DAMAGED);
    // Past the announced count the index is damaged (a huge start field, for
    // one): its time stamps would ask for billions of dropped frames.
    if (st->nb_frames > 0 && reach > st->nb_frames)
      throw Failure(path + ": its index is damaged: the header announces " +
                        Count(st->nb_frames, "frame") + ", the index reaches " +
                        std::to_string(reach) + ": " + RepairHint(),
                    ZRV_ERROR_DAMAGED);
    // Counts the keys and copies the index into the form that callers see. A negative size becomes
    // 0, since size_t would turn it into a huge one.
    for (int64_t i = 0; i < indexed_; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(st, int(i));
      if (e && (e->flags & AVINDEX_KEYFRAME)) ++keys_;
      if (e)
        entries_.push_back(IndexEntry{e->timestamp, size_t(std::max(e->size, 0)),
                                      (e->flags & AVINDEX_KEYFRAME) != 0});
    }
    // A single chunk says nothing about how the file was coded, so at least two are asked for.
    everyKey_ = indexed_ >= 2 && keys_ == indexed_;
    if (st->nb_frames > 0) announced_ = st->nb_frames;
    // After the checks above this changes the count only where the header gives none, and the
    // index then decides.
    if (reach > announced_) announced_ = reach;
    const int64_t size = avio_size(fmt_->pb);
    fileBytes_ = size > 0 ? uint64_t(size) : 0;
    pkt_.reset(av_packet_alloc());
    if (!pkt_) throw Failure("out of memory", ZRV_ERROR_OUT_OF_MEMORY);
    const AVRational sar = st->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0)
      av_reduce(&info_.aspectNum, &info_.aspectDen, sar.num, sar.den, INT32_MAX);
    // The own chunk adds what the video properties cannot hold. LeaveUsual has to come last: it
    // turns an aspect of 1:1 into the empty 0:0.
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
  // The range is half open: with keys at 0, 3 and 6, frames [0, 6) hold 2. It scans the whole
  // index at each call.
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

  const std::vector<IndexEntry>& entries() const override { return entries_; }

  // `entry` must be a valid index into entries(), and `buffer` must hold that entry's size;
  // neither is checked here. After any failure next_ is -1, so the next call seeks afresh instead
  // of trusting an unknown position.
  void ReadEntry(int64_t entry, uint8_t* buffer) override {
    const IndexEntry& e = entries_[size_t(entry)];
    const std::string frame = "frame " + std::to_string(e.frame) + " of " + path_;
    if (next_ != entry) {
      next_ = -1;
      // AVSEEK_FLAG_ANY allows landing on a delta chunk, as the chunk is copied and not decoded.
      // AVSEEK_FLAG_BACKWARD lands at or before the frame, and the loop below skips what comes too
      // early.
      const int r =
          av_seek_frame(fmt_.get(), stream_, e.frame, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
      if (r < 0) throw Failure(frame + " cannot be reached: " + AvError(r), ZRV_ERROR_DAMAGED);
    }
    for (;;) {
      const int r = av_read_frame(fmt_.get(), pkt_.get());
      if (r < 0) {
        next_ = -1;
        if (r == AVERROR_EOF)
          throw Failure(frame + " cannot be read: the file is cut short: " + RepairHint(),
                        ZRV_ERROR_DAMAGED);
        throw Failure(frame + " cannot be read: " + AvError(r), ZRV_ERROR_IO);
      }
      // Passes over other streams and earlier frames. A later frame is not skipped: it means the
      // wanted chunk was not found, and the test below refuses it.
      if (pkt_->stream_index != stream_ || pkt_->pts < e.frame) {
        av_packet_unref(pkt_.get());
        continue;
      }
      // The size must equal the indexed one before the copy, because the caller's buffer was
      // measured by the index and a larger packet would run past its end.
      const bool ok = pkt_->pts == e.frame && size_t(pkt_->size) == e.size &&
                      !(pkt_->flags & AV_PKT_FLAG_CORRUPT);
      // An empty entry copies nothing, so `buffer` may be null for it.
      if (ok && e.size) std::memcpy(buffer, pkt_->data, e.size);
      av_packet_unref(pkt_.get());
      if (!ok) {
        next_ = -1;
        throw Failure(frame + " is damaged: " + RepairHint(), ZRV_ERROR_DAMAGED);
      }
      // The following packet of this stream belongs to the next entry even when dropped frames lie
      // between them, so reading in order needs no seek.
      next_ = entry + 1;
      return;
    }
  }

  // Hands out one frame a call. While a packet is held, the file is not read: Deliver first works
  // through the frames before it.
  bool Read(Chunk& chunk) override {
    if (held_) return Deliver(chunk);
    for (;;) {
      const int r = av_read_frame(fmt_.get(), pkt_.get());
      if (r == AVERROR_EOF) {
        // The end of the file is a normal end only when the announced frames have all been
        // delivered.
        if (announced_ > 0 && read_ < announced_)
          throw Failure(path_ + (cut_ ? " is cut short: frame " : ": frame ") +
                            std::to_string(read_) + " of " + std::to_string(announced_) +
                            " is missing: " + RepairHint(),
                        ZRV_ERROR_DAMAGED);
        return false;
      }
      if (r < 0)
        throw Failure(
            "frame " + std::to_string(read_) + " of " + path_ + " cannot be read: " + AvError(r),
            ZRV_ERROR_IO);
      if (pkt_->stream_index != stream_) {
        av_packet_unref(pkt_.get());
        continue;
      }
      // Chunks without index entries have no key-frame flags to go by.
      if (indexed_ == 0) throw Failure(NoIndex(), ZRV_ERROR_DAMAGED);
      AVStream* st = fmt_->streams[stream_];
      bool complete = !(pkt_->flags & AV_PKT_FLAG_CORRUPT);
      int64_t listedSize = pkt_->size;
      // entry_ counts chunks and read_ counts frames, and they part after a dropped frame: with
      // frames 0, 1 and 3 in the file, frame 3 is entry 2.
      if (entry_ < indexed_) {
        const AVIndexEntry* e = avformat_index_get_entry(st, int(entry_));
        if (e && e->size != pkt_->size) {
          complete = false;
          // The indexed size tells where the chunk should end, which decides between "cut short"
          // and "damaged" below. A chunk at byte 1000 listed with 500 bytes needs a file of 1508,
          // counting its 8-byte header.
          listedSize = e->size;
        }
      }
      ++entry_;
      // "Cut short" only where the file ends inside the chunk.
      if (!complete && (pkt_->pos < 0 || uint64_t(pkt_->pos + 8 + listedSize) > fileBytes_))
        throw Failure(
            "frame " + std::to_string(read_) + " of " + path_ + " is cut short: " + RepairHint(),
            ZRV_ERROR_DAMAGED);
      if (!complete)
        throw Failure("frame " + std::to_string(read_) + " of " + path_ +
                          " is damaged: its chunk holds " + std::to_string(pkt_->size) +
                          " bytes where the index gives " + std::to_string(listedSize) + ": " +
                          RepairHint(),
                      ZRV_ERROR_DAMAGED);
      // Set only after the checks, so Deliver gets no incomplete packet.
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
    // Checked before any filling, so that a wild time stamp cannot make the reader hand out a long
    // run of empty frames.
    if (pts != AV_NOPTS_VALUE && announced_ > 0 && pts >= announced_)
      throw Failure("frame " + std::to_string(pts) + " of " + path_ + " lies past the " +
                        Count(announced_, "frame") + " the file announces",
                    ZRV_ERROR_DAMAGED);
    // Even an empty chunk takes 8 bytes of the file: a time stamp beyond that
    // many frames is damage, not dropped frames.
    if (pts != AV_NOPTS_VALUE && fileBytes_ > 0 && uint64_t(pts) > fileBytes_ / 8)
      throw Failure("frame " + std::to_string(read_) + " of " + path_ +
                        " is damaged: its time stamp is " + std::to_string(pts),
                    ZRV_ERROR_DAMAGED);
    // The packet stays held while the gap is filled: with read_ at 3 and a time stamp of 5, two
    // calls give empty frames 3 and 4, and the third gives the packet as frame 5. A packet without
    // a time stamp takes the next number.
    if (pts != AV_NOPTS_VALUE && pts > read_) {
      chunk.bytes.clear();
      chunk.key = false;
      chunk.frame = read_++;
      return true;
    }
    // The bytes are copied because the packet is released just below and used again for the next
    // read.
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
  // read_ is the next frame Read hands out and entry_ the next index entry it compares; ReadEntry
  // uses neither.
  int64_t announced_ = 0, indexed_ = 0, read_ = 0, entry_ = 0, keys_ = 0;
  bool held_ = false, everyKey_ = false, cut_ = false;
  uint64_t fileBytes_ = 0;
  PictureInfo info_;
  std::vector<IndexEntry> entries_;
  int64_t next_ = 0;  // the entry ReadEntry finds next without a seek, or -1
};

}  // namespace

PictureInfo PictureInfoOf(const std::string& path) {
  PictureInfo info;
  AVFormatContext* raw = nullptr;
  // A file that cannot be opened is no error here: the own chunk is still looked for below, since
  // ReadOwnChunk reads the head of the file without libavformat.
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) >= 0) {
    std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVStream* st = fmt->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->codecpar->codec_tag != kFourccZrvd)
        continue;
      const AVRational sar = st->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0)
        av_reduce(&info.aspectNum, &info.aspectDen, sar.num, sar.den, INT32_MAX);
      // Stops at the first ZRVD stream, the same one AviChunkReader takes.
      break;
    }
  }
  ReadOwnChunkText(ReadOwnChunk(path), info);
  LeaveUsual(info);
  return info;
}

std::unique_ptr<IndexedReader> IndexedReader::Open(const std::string& path) {
  // The constructor throws on a refused file, so the result is not null.
  return std::make_unique<AviChunkReader>(path);
}

std::unique_ptr<ChunkReader> ChunkReader::Open(const std::string& path) {
  // The same reader under its base type; the virtual destructor lets it be deleted through that
  // pointer.
  return IndexedReader::Open(path);
}

}  // namespace zrv::avi
