/*
 * Runs a VLC decoder module inside the test program, playing the part of the player around it.
 * DescribeModule calls the module's entry point and collects its callbacks; Open builds a
 * decoder_t by hand, points its owner callbacks at this host and starts the module. Decode, Drain
 * and Flush then drive it, while the module calls back for the format, pictures and output. The
 * p_owner field leads each callback and log message back to the host. Close ends the session, and
 * Open can start another.
 */
#include "fake_decoder_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The module's descriptor, compiled into the same program.
extern "C" int vlc_entry__3_0_0f(vlc_set_cb, void*);

namespace zrv::vlctest {
namespace {

// Stands for the module and configuration records VLC would make.
struct Records {
  ModuleInfo* info;
  // Only the addresses of these are used, as non-null handles for the descriptor to pass back.
  int module = 0, config = 0;
};

// The arguments after property depend on it, so each case must read them in the order and with the
// types the descriptor passes.
extern "C" int SetProperty(void* opaque, void* /*target*/, int property, ...) {
  Records& r = *static_cast<Records*>(opaque);
  va_list ap;
  va_start(ap, property);
  switch (property) {
    case VLC_MODULE_CREATE:
      *va_arg(ap, module_t**) = reinterpret_cast<module_t*>(&r.module);
      break;
    case VLC_CONFIG_CREATE:
      (void)va_arg(ap, int);
      *va_arg(ap, module_config_t**) = reinterpret_cast<module_config_t*>(&r.config);
      break;
    case VLC_MODULE_NAME:
      r.info->name = va_arg(ap, const char*);
      break;
    case VLC_MODULE_CAPABILITY:
      r.info->capability = va_arg(ap, const char*);
      break;
    case VLC_MODULE_SCORE:
      r.info->score = va_arg(ap, int);
      break;
    // The callback's name comes before its pointer and has to be read first to reach it.
    case VLC_MODULE_CB_OPEN:
      (void)va_arg(ap, const char*);
      r.info->open = reinterpret_cast<int (*)(vlc_object_t*)>(va_arg(ap, void*));
      break;
    case VLC_MODULE_CB_CLOSE:
      (void)va_arg(ap, const char*);
      r.info->close = reinterpret_cast<void (*)(vlc_object_t*)>(va_arg(ap, void*));
      break;
    default:
      break;
  }
  va_end(ap);
  // Unhandled properties also report success, since a non-zero result makes the descriptor give
  // up.
  return 0;
}

FakeDecoderHost* HostOf(decoder_t* dec) {
  return reinterpret_cast<FakeDecoderHost*>(dec->p_owner);
}

}  // namespace

ModuleInfo DescribeModule() {
  ModuleInfo info;
  Records r{&info};
  // A failed description leaves the callbacks null, which Open turns into a plain false.
  if (vlc_entry__3_0_0f(SetProperty, &r) != 0) info = ModuleInfo{};
  return info;
}

FakeDecoderHost::FakeDecoderHost(bool keepOutput) : module_(DescribeModule()), keep_(keepOutput) {}

FakeDecoderHost::~FakeDecoderHost() {
  Close();
}

bool FakeDecoderHost::Open(vlc_fourcc_t codec, unsigned width, unsigned height,
                           const std::vector<uint8_t>& extra) {
  Close();
  if (!module_.open || !module_.close) return false;
  // Zeroed memory leaves the callbacks null until they are set, so Flush can test whether the
  // module provides one.
  dec_ = static_cast<decoder_t*>(std::calloc(1, sizeof(decoder_t)));
  dec_->obj.object_type = "decoder";
  // Init resets the whole format, so it must come before the fields are filled in.
  es_format_Init(&dec_->fmt_in, VIDEO_ES, codec);
  dec_->fmt_in.i_original_fourcc = codec;
  dec_->fmt_in.video.i_width = dec_->fmt_in.video.i_visible_width = width;
  dec_->fmt_in.video.i_height = dec_->fmt_in.video.i_visible_height = height;
  dec_->fmt_in.video.i_frame_rate = 25;
  dec_->fmt_in.video.i_frame_rate_base = 1;
  if (!extra.empty()) {
    // Allocated with malloc because es_format_Clean releases it with free.
    dec_->fmt_in.p_extra = std::malloc(extra.size());
    std::memcpy(dec_->fmt_in.p_extra, extra.data(), extra.size());
    dec_->fmt_in.i_extra = int(extra.size());
  }
  es_format_Init(&dec_->fmt_out, VIDEO_ES, 0);
  // The owner callbacks and p_owner are set before the module opens, so it can use them and log
  // from its open function.
  dec_->pf_vout_format_update = FormatUpdate;
  dec_->pf_vout_buffer_new = NewPicture;
  dec_->pf_queue_video = QueueVideo;
  dec_->p_owner = reinterpret_cast<decoder_owner_sys_t*>(this);
  // A reopened decoder must announce its format again before it gets pictures.
  formatSet_ = false;
  open_ = module_.open(VLC_OBJECT(dec_)) == VLC_SUCCESS;
  if (!open_) {
    es_format_Clean(&dec_->fmt_in);
    es_format_Clean(&dec_->fmt_out);
    std::free(dec_);
    dec_ = nullptr;
  }
  return open_;
}

void FakeDecoderHost::Decode(const uint8_t* data, size_t size, uint32_t flags, vlc_tick_t dts,
                             vlc_tick_t pts) {
  if (!open_) return;
  // An exact-size heap buffer: AddressSanitizer sees any read past the block.
  void* buffer = std::malloc(size ? size : 1);
  if (size) std::memcpy(buffer, data, size);
  block_t* block = block_heap_Alloc(buffer, size);
  if (!block) return;
  block->i_flags = flags;
  block->i_dts = dts;
  block->i_pts = pts;
  // The module takes over the block here, and the block frees the buffer when released.
  if (dec_->pf_decode(dec_, block) != VLCDEC_SUCCESS) ++decodeErrors;
}

void FakeDecoderHost::Drain() {
  // A null block is VLC's request to output the pictures still held back.
  if (open_ && dec_->pf_decode(dec_, nullptr) != VLCDEC_SUCCESS) ++decodeErrors;
}

void FakeDecoderHost::Flush() {
  if (open_ && dec_->pf_flush) dec_->pf_flush(dec_);
}

void FakeDecoderHost::Close() {
  if (!dec_) return;
  // The module closes first, while the decoder and its formats still exist. Clearing dec_
  // afterwards makes a second Close do nothing.
  module_.close(VLC_OBJECT(dec_));
  es_format_Clean(&dec_->fmt_in);
  es_format_Clean(&dec_->fmt_out);
  std::free(dec_);
  dec_ = nullptr;
  open_ = false;
}

int FakeDecoderHost::FormatUpdate(decoder_t* dec) {
  const video_format_t& f = dec->fmt_out.video;
  // Refuses a format whose chroma differs from its codec, that has a zero size, or whose visible
  // area exceeds the full one. After a refusal formatSet_ is unchanged.
  if (dec->fmt_out.i_codec == 0 || f.i_chroma != dec->fmt_out.i_codec || f.i_width == 0 ||
      f.i_height == 0 || f.i_visible_width > f.i_width || f.i_visible_height > f.i_height)
    return -1;
  HostOf(dec)->formatSet_ = true;
  return 0;
}

picture_t* FakeDecoderHost::NewPicture(decoder_t* dec) {
  // VLC's owner gives pictures only after a successful format update.
  if (!HostOf(dec)->formatSet_) std::abort();
  return picture_NewFromFormat(&dec->fmt_out.video);
}

int FakeDecoderHost::QueueVideo(decoder_t* dec, picture_t* pic) {
  FakeDecoderHost& host = *HostOf(dec);
  if (host.keep_) {
    QueuedPicture q;
    q.chroma = pic->format.i_chroma;
    q.date = pic->date;
    for (int i = 0; i < pic->i_planes; ++i) {
      const plane_t& p = pic->p[i];
      // Copies just the visible bytes of each row, plane after plane, so pitch padding does not
      // enter comparisons.
      for (int y = 0; y < p.i_visible_lines; ++y)
        q.bytes.insert(q.bytes.end(), p.p_pixels + ptrdiff_t(y) * p.i_pitch,
                       p.p_pixels + ptrdiff_t(y) * p.i_pitch + p.i_visible_pitch);
    }
    host.pictures.push_back(std::move(q));
  }
  // Queueing hands the picture to the host, so it is released whether or not its bytes were kept.
  picture_Release(pic);
  return 0;
}

}  // namespace zrv::vlctest

// The module's messages: VLC's logger needs a libvlc instance behind the
// object, which the fake decoder does not have.
extern "C" void vlc_vaLog(vlc_object_t* obj, int priority, const char* /*module*/,
                          const char* /*file*/, unsigned /*line*/, const char* /*func*/,
                          const char* format, va_list ap) {
  // The cast requires the module to log on the decoder object itself, whose first member is the
  // object.
  auto* host =
      reinterpret_cast<zrv::vlctest::FakeDecoderHost*>(reinterpret_cast<decoder_t*>(obj)->p_owner);
  // Longer messages are cut to 511 characters plus the terminator.
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  if (host) host->AddLog(priority, text);
}

extern "C" void vlc_Log(vlc_object_t* obj, int priority, const char* module, const char* file,
                        unsigned line, const char* func, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vlc_vaLog(obj, priority, module, file, line, func, format, ap);
  va_end(ap);
}
