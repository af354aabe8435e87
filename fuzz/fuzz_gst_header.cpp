// Feeds arbitrary bytes as a file to the GStreamer plugin's reader of a zrv
// stream's format header in AVI and Matroska files (what zrvdec falls back
// on when the demuxer gives no header), asking for the first three video
// streams: a header it finds must be a valid one.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_file.h"
#include "zrvheader.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = zrv::fuzz::MakeTempFile("fuzz-gst-header");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrv::fuzz::WriteInput(g_path, data, size);
  for (guint stream = 0; stream < 3; ++stream) {
    guint8 header[ZRV_HEADER_SIZE];
    gint fpsN = 0, fpsD = 0;
    if (zrv_header_from_file(g_path.c_str(), stream, header, &fpsN, &fpsD) &&
        !zrv_header_valid(header, sizeof header))
      std::abort();
  }
  return 0;
}
