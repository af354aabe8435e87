// Where decoded pictures go: y4m and raw files, uncompressed AVI, or an MD5
// of the output's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media.h"
#include "tool.h"
#include "zrv/zrv.h"

namespace zrv::tool {

// How the bytes of one decoded picture are laid out in the output.
enum class Layout {
  Codec,    // as the decoder delivers them
  I420,     // YV12 with U before V (y4m, .yuv)
  Yuv422p,  // YUY2 unpacked into planes (y4m)
  TopDown,  // RGB rows top-down without padding (.rgb)
  Mono,     // the Y plane of YV12 (y4m of a gray source)
  Yuv411p,  // YUY2 with every other chroma sample, in planes (y4m of a 4:1:1 source)
};

class PictureSink {
 public:
  virtual ~PictureSink() = default;
  virtual void Write(int64_t frame, const uint8_t* picture) = 0;
  virtual void Finish() {}
};

// The header line of a y4m stream of `layout`, with what the source said of
// its pictures.
std::string Y4mHeader(Layout layout, int w, int h, Rate rate, const PictureInfo& info);

// y4m and raw pictures to `path` (shown as `shown`); `y4mHeader` empty for
// raw pictures.
std::unique_ptr<PictureSink> FileSinkFor(const std::string& path, const std::string& shown,
                                         Layout layout, api::PixelFormat f, int w, int h,
                                         const std::string& y4mHeader);
// Uncompressed AVI.
std::unique_ptr<PictureSink> AviSinkFor(const std::string& path, const std::string& shown,
                                        api::PixelFormat f, int w, int h, Rate rate);
// The MD5 of the bytes the output would hold, printed at the end.
std::unique_ptr<PictureSink> Md5SinkFor(Layout layout, api::PixelFormat f, int w, int h);

}  // namespace zrv::tool
