// A stand-in for VLC's decoder owner, for driving the zrv module's entry
// points in-process as VLC calls them: the module descriptor through its
// vlc_entry function, Open with a decoder_t and its es_format_t, pf_decode
// with blocks, pf_flush, Close. Pictures come from libvlccore's own
// allocator (VLC's pitches and margins), blocks wrap heap buffers of exactly
// their size. The host also takes the module's log messages.
#pragma once

#include <vlc_common.h>
#include <vlc_plugin.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
// vlc_codec.h follows vlc_plugin.h.
#include <vlc_codec.h>

namespace zrv::vlctest {

// A picture the module queued: its planes' visible rows packed one after the
// other, with its chroma and date.
struct QueuedPicture {
  vlc_fourcc_t chroma = 0;
  vlc_tick_t date = VLC_TS_INVALID;
  std::vector<uint8_t> bytes;
};

struct LogLine {
  int priority;  // VLC_MSG_INFO, VLC_MSG_ERR, VLC_MSG_WARN, VLC_MSG_DBG
  std::string text;
};

// What the module's descriptor declares.
struct ModuleInfo {
  std::string name, capability;
  int score = -1;
  int (*open)(vlc_object_t*) = nullptr;
  void (*close)(vlc_object_t*) = nullptr;
};
ModuleInfo DescribeModule();

class FakeDecoderHost {
 public:
  // keepOutput false: pictures and log lines are dropped (for fuzzing).
  explicit FakeDecoderHost(bool keepOutput = true);
  ~FakeDecoderHost();
  FakeDecoderHost(const FakeDecoderHost&) = delete;
  FakeDecoderHost& operator=(const FakeDecoderHost&) = delete;

  // Opens the module for a video stream of `codec`, w x h, whose format
  // header carries `extra` past its first 40 bytes. True when it accepts.
  bool Open(vlc_fourcc_t codec, unsigned width, unsigned height, const std::vector<uint8_t>& extra);
  // One block of `size` bytes with VLC's block flags and time stamps.
  void Decode(const uint8_t* data, size_t size, uint32_t flags, vlc_tick_t dts,
              vlc_tick_t pts = VLC_TS_INVALID);
  void Drain();
  void Flush();
  void Close();

  bool open() const { return open_; }
  const video_format_t& outputFormat() const { return dec_->fmt_out.video; }
  std::vector<QueuedPicture> pictures;
  std::vector<LogLine> log;
  int decodeErrors = 0;  // pf_decode results other than VLCDEC_SUCCESS
  // From any thread: the module logs from its own threads too.
  void AddLog(int priority, const char* text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (keep_) log.push_back({priority, text});
  }
  // The log lines of `priority` that contain `part`.
  size_t CountLog(int priority, const std::string& part) const {
    size_t n = 0;
    for (const LogLine& l : log)
      n += l.priority == priority && l.text.find(part) != std::string::npos;
    return n;
  }

 private:
  static int FormatUpdate(decoder_t* dec);
  static picture_t* NewPicture(decoder_t* dec);
  static int QueueVideo(decoder_t* dec, picture_t* pic);

  ModuleInfo module_;
  decoder_t* dec_ = nullptr;
  bool keep_;
  bool open_ = false;
  bool formatSet_ = false;
  std::mutex logMutex_;
};

}  // namespace zrv::vlctest
