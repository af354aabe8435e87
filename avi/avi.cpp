// zrv AVI files over libavformat: the reader checks a file's index as the
// command-line tool does (a file cut short, or whose index does not match
// its header, is refused with a hint to repair it), then reads any frame's
// chunk through the index; the writer is libavformat's AVI muxer, which
// writes the key flags into the legacy and the OpenDML index.
#include "zrv/avi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

thread_local std::string t_message;

// A failure with its code and text.
struct Fault : std::runtime_error {
  Fault(zrv_error e, const std::string& text) : std::runtime_error(text), code(e) {}
  zrv_error code;
};

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void QuietLibav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

template <typename F>
zrv_error Guard(F&& f) {
  t_message.clear();
  try {
    f();
    return ZRV_OK;
  } catch (const Fault& e) {
    t_message = e.what();
    return e.code;
  } catch (const std::bad_alloc&) {
    t_message = "out of memory";
    return ZRV_ERROR_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    t_message = e.what();
    return ZRV_ERROR_FAILED;
  }
}

struct Entry {
  int64_t timestamp;
  size_t size;
  bool key;
};

}  // namespace

struct zrv_avi_reader {
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVPacket* pkt = nullptr;
  int stream = -1;
  zrv_avi_info info{};
  // The index's entries in frame order (a dropped frame has none), and for
  // each the last key entry at or before it, or -1.
  std::vector<Entry> entries;
  std::vector<int64_t> lastKey;
  int64_t nextEntry = -1;  // the entry av_read_frame gives next, or -1 (unknown)

  ~zrv_avi_reader() {
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
  }

  // The last entry at or before `frame`, or -1.
  int64_t EntryAtOrBefore(int64_t frame) const {
    const auto after = std::upper_bound(entries.begin(), entries.end(), frame,
                                        [](int64_t f, const Entry& e) { return f < e.timestamp; });
    return int64_t(after - entries.begin()) - 1;
  }
  // Frame `frame`'s entry, or -1 for a dropped frame.
  int64_t EntryOf(int64_t frame) const {
    const int64_t i = EntryAtOrBefore(frame);
    return i >= 0 && entries[size_t(i)].timestamp == frame ? i : -1;
  }

  std::string RepairHint() const {
    return "zrv repair " + path + " FIXED.avi recovers its whole frames";
  }

  void Open() {
    int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (r == AVERROR_INVALIDDATA)
      throw Fault(ZRV_ERROR_DAMAGED, "cannot open " + path + ": " + AvError(r) +
                                         " (not an AVI file, or one cut short or damaged)");
    if (r < 0) throw Fault(ZRV_ERROR_IO, "cannot open " + path + ": " + AvError(r));
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVCodecParameters* p = fmt->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_tag == ZRV_FOURCC) {
        stream = int(i);
        break;
      }
    }
    if (stream < 0) throw Fault(ZRV_ERROR_NOT_ZRV_FILE, path + " holds no ZRVD video stream");
    AVStream* st = fmt->streams[stream];
    const AVCodecParameters* p = st->codecpar;
    if (p->extradata_size < 1 || !zrv_method_known(p->extradata[0]))
      throw Fault(ZRV_ERROR_DAMAGED, path + ": the ZRVD stream header names no known method");
    info.method = p->extradata[0];
    info.width = p->width;
    info.height = p->height;
    if (info.width <= 0 || info.height <= 0)
      throw Fault(ZRV_ERROR_DAMAGED, path + ": the stream header has no size");
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{st->time_base.den, st->time_base.num};
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    info.rate_num = rate.num;
    info.rate_den = rate.den;
    const int64_t size = avio_size(fmt->pb);
    info.file_bytes = size > 0 ? uint64_t(size) : 0;

    const int n = avformat_index_get_entries_count(st);
    int64_t reach = 0;
    for (int i = 0; i < n; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(st, i);
      if (!e || e->timestamp < reach || e->size < 0)
        throw Fault(ZRV_ERROR_DAMAGED, path + ": its index is damaged: " + RepairHint());
      entries.push_back(Entry{e->timestamp, size_t(e->size), (e->flags & AVINDEX_KEYFRAME) != 0});
      reach = e->timestamp + 1;
      info.key_frames += entries.back().key;
    }
    if (n == 0 && st->nb_frames > 0)
      throw Fault(ZRV_ERROR_DAMAGED,
                  path +
                      " has no index, so its key frames are unknown (the file is cut short "
                      "or was never finished): " +
                      RepairHint());
    if (st->nb_frames > 0 && reach != st->nb_frames)
      throw Fault(ZRV_ERROR_DAMAGED,
                  path + (reach < st->nb_frames ? " is cut short or its" : ": its") +
                      " index is damaged: the header announces " + std::to_string(st->nb_frames) +
                      " frames, the index reaches " + std::to_string(reach) + ": " + RepairHint());
    // Even an empty chunk takes 8 bytes of the file: more frames than that
    // is a damaged index, not dropped frames.
    if (info.file_bytes > 0 && uint64_t(reach) > info.file_bytes / 8 + 1)
      throw Fault(ZRV_ERROR_DAMAGED, path + ": its index is damaged: " + RepairHint());
    info.frames = reach;
    lastKey.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      lastKey[i] = entries[i].key ? int64_t(i) : i ? lastKey[i - 1] : -1;
    pkt = av_packet_alloc();
    if (!pkt) throw std::bad_alloc();
    nextEntry = 0;
  }

  void Read(int64_t frame, uint8_t* buffer, size_t capacity, size_t* size, unsigned* flags) {
    const int64_t index = EntryOf(frame);
    if (index < 0) {
      *size = 0;
      return;
    }
    const Entry& e = entries[size_t(index)];
    *size = e.size;
    if (flags) *flags = e.key ? ZRV_FRAME_KEY : 0;
    if (e.size > capacity)
      throw Fault(ZRV_ERROR_BUFFER_TOO_SMALL, "frame " + std::to_string(frame) + " of " + path +
                                                  " takes " + std::to_string(e.size) + " bytes");
    if (nextEntry != index) {
      nextEntry = -1;
      const int r = av_seek_frame(fmt, stream, e.timestamp, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
      if (r < 0)
        throw Fault(ZRV_ERROR_DAMAGED, "frame " + std::to_string(frame) + " of " + path +
                                           " cannot be reached: " + AvError(r));
    }
    for (;;) {
      const int r = av_read_frame(fmt, pkt);
      if (r < 0) {
        nextEntry = -1;
        throw Fault(r == AVERROR_EOF ? ZRV_ERROR_DAMAGED : ZRV_ERROR_IO,
                    "frame " + std::to_string(frame) + " of " + path + " cannot be read: " +
                        (r == AVERROR_EOF ? "the file is cut short: " + RepairHint() : AvError(r)));
      }
      if (pkt->stream_index != stream || pkt->pts < e.timestamp) {
        av_packet_unref(pkt);
        continue;
      }
      const bool ok = pkt->pts == e.timestamp && size_t(pkt->size) == e.size &&
                      !(pkt->flags & AV_PKT_FLAG_CORRUPT);
      if (ok && e.size) std::memcpy(buffer, pkt->data, e.size);
      av_packet_unref(pkt);
      if (!ok) {
        nextEntry = -1;
        throw Fault(ZRV_ERROR_DAMAGED, "frame " + std::to_string(frame) + " of " + path +
                                           " is damaged: " + RepairHint());
      }
      nextEntry = index + 1;
      return;
    }
  }
};

struct zrv_avi_writer {
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVStream* st = nullptr;
  int64_t frames = 0;
  bool finished = false;

  ~zrv_avi_writer() {
    if (fmt && fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
  }

  void Create(int method, int w, int h, int rateNum, int rateDen) {
    int r = avformat_alloc_output_context2(&fmt, nullptr, "avi", nullptr);
    if (r < 0 || !fmt) throw Fault(ZRV_ERROR_FAILED, "cannot create " + path + ": " + AvError(r));
    st = avformat_new_stream(fmt, nullptr);
    if (!st) throw std::bad_alloc();
    st->time_base = AVRational{rateDen, rateNum};
    st->avg_frame_rate = AVRational{rateNum, rateDen};
    AVCodecParameters* p = st->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    // Unknown to libavcodec: the muxer writes the tag and the extension bytes
    // as they are, giving the 44-byte header a driver host expects.
    p->codec_id = AV_CODEC_ID_NONE;
    p->codec_tag = ZRV_FOURCC;
    p->width = w;
    p->height = h;
    p->bits_per_coded_sample = 24;
    p->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p->extradata) throw std::bad_alloc();
    p->extradata[0] = uint8_t(method);
    p->extradata_size = 4;
    r = avio_open(&fmt->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE);
    if (r < 0) throw Fault(ZRV_ERROR_IO, "cannot create " + path + ": " + AvError(r));
    r = avformat_write_header(fmt, nullptr);
    if (r < 0) throw Fault(ZRV_ERROR_IO, "cannot write " + path + ": " + AvError(r));
  }

  void Write(const uint8_t* chunk, size_t size, bool key) {
    if (finished) throw Fault(ZRV_ERROR_INVALID_ARGUMENT, path + " is finished");
    if (size > size_t(INT32_MAX / 2))
      throw Fault(ZRV_ERROR_INVALID_ARGUMENT, "a chunk too large for AVI");
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) throw std::bad_alloc();
    static uint8_t nothing = 0;
    pkt->data = size ? const_cast<uint8_t*>(chunk) : &nothing;
    pkt->size = int(size);
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = frames;
    pkt->duration = 1;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    const int r = av_write_frame(fmt, pkt);
    av_packet_free(&pkt);
    if (r < 0) throw Fault(ZRV_ERROR_IO, "cannot write " + path + ": " + AvError(r));
    ++frames;
  }

  void Finish() {
    if (finished) throw Fault(ZRV_ERROR_INVALID_ARGUMENT, path + " is finished");
    finished = true;
    int r = av_write_trailer(fmt);
    if (r < 0) throw Fault(ZRV_ERROR_IO, "cannot write " + path + ": " + AvError(r));
    r = avio_closep(&fmt->pb);
    if (r < 0) throw Fault(ZRV_ERROR_IO, "cannot write " + path + ": " + AvError(r));
  }
};

extern "C" {

const char* zrv_avi_error_message(void) {
  return t_message.c_str();
}

zrv_error zrv_avi_open(zrv_avi_reader** reader, const char* path) {
  if (!reader) return ZRV_ERROR_INVALID_ARGUMENT;
  *reader = nullptr;
  if (!path) return ZRV_ERROR_INVALID_ARGUMENT;
  QuietLibav();
  zrv_avi_reader* r = nullptr;
  const zrv_error e = Guard([&] {
    r = new zrv_avi_reader;
    r->path = path;
    r->Open();
  });
  if (e) {
    delete r;
    return e;
  }
  *reader = r;
  return ZRV_OK;
}

void zrv_avi_close(zrv_avi_reader* reader) {
  delete reader;
}

zrv_error zrv_avi_get_info(const zrv_avi_reader* reader, zrv_avi_info* info) {
  if (!reader || !info) return ZRV_ERROR_INVALID_ARGUMENT;
  *info = reader->info;
  return ZRV_OK;
}

size_t zrv_avi_format_record(const zrv_avi_reader* reader, uint8_t* record, size_t capacity) {
  if (!reader) return 0;
  if (record && capacity >= ZRV_FORMAT_RECORD_SIZE) {
    std::memset(record, 0, ZRV_FORMAT_RECORD_SIZE);
    auto put32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) record[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, ZRV_FORMAT_RECORD_SIZE);
    put32(4, uint32_t(reader->info.width));
    put32(8, uint32_t(reader->info.height));
    record[12] = 1;   // planes
    record[14] = 24;  // bits per pixel
    put32(16, ZRV_FOURCC);
    record[40] = uint8_t(reader->info.method);
  }
  return ZRV_FORMAT_RECORD_SIZE;
}

zrv_error zrv_avi_frame(const zrv_avi_reader* reader, int64_t frame, size_t* size,
                        unsigned* flags) {
  if (size) *size = 0;
  if (flags) *flags = 0;
  if (!reader || frame < 0 || frame >= reader->info.frames) return ZRV_ERROR_INVALID_ARGUMENT;
  const int64_t index = reader->EntryOf(frame);
  if (index < 0) return ZRV_OK;
  if (size) *size = reader->entries[size_t(index)].size;
  if (flags && reader->entries[size_t(index)].key) *flags = ZRV_FRAME_KEY;
  return ZRV_OK;
}

int64_t zrv_avi_key_frame_at(const zrv_avi_reader* reader, int64_t frame) {
  if (!reader || frame < 0) return -1;
  if (frame >= reader->info.frames) frame = reader->info.frames - 1;
  const int64_t i = reader->EntryAtOrBefore(frame);
  const int64_t key = i >= 0 ? reader->lastKey[size_t(i)] : -1;
  return key >= 0 ? reader->entries[size_t(key)].timestamp : -1;
}

zrv_error zrv_avi_read(zrv_avi_reader* reader, int64_t frame, uint8_t* buffer, size_t capacity,
                       size_t* size, unsigned* flags) {
  if (size) *size = 0;
  if (flags) *flags = 0;
  if (!reader || !size || (!buffer && capacity) || frame < 0 || frame >= reader->info.frames)
    return ZRV_ERROR_INVALID_ARGUMENT;
  return Guard([&] { reader->Read(frame, buffer, capacity, size, flags); });
}

zrv_error zrv_avi_create(zrv_avi_writer** writer, const char* path, int method, int width,
                         int height, int rateNum, int rateDen) {
  if (!writer) return ZRV_ERROR_INVALID_ARGUMENT;
  *writer = nullptr;
  if (!path || !zrv_method_known(method) || width <= 0 || height <= 0 || rateNum <= 0 ||
      rateDen <= 0)
    return ZRV_ERROR_INVALID_ARGUMENT;
  QuietLibav();
  zrv_avi_writer* w = nullptr;
  const zrv_error e = Guard([&] {
    w = new zrv_avi_writer;
    w->path = path;
    w->Create(method, width, height, rateNum, rateDen);
  });
  if (e) {
    delete w;
    return e;
  }
  *writer = w;
  return ZRV_OK;
}

zrv_error zrv_avi_write(zrv_avi_writer* writer, const uint8_t* chunk, size_t size, unsigned flags) {
  if (!writer || (!chunk && size)) return ZRV_ERROR_INVALID_ARGUMENT;
  return Guard([&] { writer->Write(chunk, size, (flags & ZRV_FRAME_KEY) != 0); });
}

zrv_error zrv_avi_finish(zrv_avi_writer* writer) {
  if (!writer) return ZRV_ERROR_INVALID_ARGUMENT;
  return Guard([&] { writer->Finish(); });
}

void zrv_avi_writer_close(zrv_avi_writer* writer) {
  delete writer;
}

}  // extern "C"
