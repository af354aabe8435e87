// What the tool's readers and writers of media share: libav's errors and
// the owners of its objects, libav's log, and the picture properties a
// source gives and a file of the codec keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "avi_support.h"
#include "media.h"
#include "tool.h"

namespace zrv::tool {

using avi::AvError;
using avi::FileHead;
using avi::FormatCloser;
using avi::kFourccZrvd;
using avi::LeaveUsual;
using avi::PacketFree;
using avi::RateOf;

struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Copies `rows` rows of `bytes` bytes; a negative source pitch walks upwards.
inline void CopyRows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                     size_t bytes, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, bytes);
}

// Errors libav logged so far, and the last one (libav says that a file
// ended too soon or holds damage only in its log, which the tool keeps
// from InitMedia on and prints none of).
uint64_t LoggedErrors(std::string* last);

// What a y4m header line says beyond the size and rate.
PictureInfo Y4mInfo(const std::string& line);
// What libav knows of a stream's pictures.
PictureInfo StreamInfo(const AVStream* st, AVPixelFormat pix);

// The picture size of a y4m header line, checked before libav reads it:
// its own refusal of a size names no reason.
void CheckY4mHeader(const std::string& line, const std::string& shown);
// The first line of a file or of standard input (at most 4 KiB, without
// the newline); `empty` says whether there was no byte at all.
std::string FirstLine(int fd, bool* empty);

}  // namespace zrv::tool
