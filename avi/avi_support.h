// What the AVI reader and writer share: libav's errors and the owners of
// its objects, and the picture properties a file of the codec keeps in its
// header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "avi_files.h"

namespace zrv::avi {

constexpr uint32_t kFourccZrvd = ZRV_FOURCC;

inline std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

inline Rate RateOf(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return Rate{};
  return Rate{r.num, r.den};
}

// The usual properties are left empty.
void LeaveUsual(PictureInfo& info);

// The chunk of the tool's own ("zrvm") in an AVI file's header: NAME=VALUE
// lines of what vprp has no field for.
std::string OwnChunkText(const PictureInfo& info);
void ReadOwnChunkText(const std::string& text, PictureInfo& info);
// Writes `text` as the tool's own chunk into the padding (a JUNK chunk)
// that the muxer leaves after the headers; false when there is no room.
bool WriteOwnChunk(const std::string& path, const std::string& text);
// The text of the tool's own chunk, or "" where the file has none.
std::string ReadOwnChunk(const std::string& path);
// The first 64 KiB of the file (fewer where it is shorter).
std::vector<uint8_t> FileHead(int fd);

}  // namespace zrv::avi
