// Feeds arbitrary bytes to libzrv-avi's reader as a file: opening (stream
// header and index), each frame's size and flags, the key frame at or before
// it, and every chunk read in order and then backwards, which must agree
// with the index.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "zrv/avi.h"

namespace {

std::string g_path;

// Frames beyond this leave only the loop's length to test.
constexpr int64_t kMaxFrames = 4096;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = zrv::fuzz::MakeTempFile("fuzz-avi");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrv::fuzz::WriteInput(g_path, data, size);
  zrv_avi_reader* r = nullptr;
  if (zrv_avi_open(&r, g_path.c_str()) != ZRV_OK) {
    Check(r == nullptr && *zrv_avi_error_message() != 0);
    return 0;
  }
  zrv_avi_info info;
  Check(zrv_avi_get_info(r, &info) == ZRV_OK && zrv_method_known(info.method));
  Check(info.frames >= 0 && info.key_frames <= info.frames);
  const int64_t frames = info.frames < kMaxFrames ? info.frames : kMaxFrames;
  std::vector<uint8_t> buffer(64 * 1024);
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t k = 0; k < frames; ++k) {
      const int64_t i = pass == 0 ? k : frames - 1 - k;
      size_t indexed = 0, n = 0;
      unsigned flags = 0, readFlags = 0;
      Check(zrv_avi_frame(r, i, &indexed, &flags) == ZRV_OK);
      const int64_t key = zrv_avi_key_frame_at(r, i);
      Check(key <= i && (key < 0 || zrv_avi_key_frame_at(r, key) == key));
      const zrv_error e = zrv_avi_read(r, i, buffer.data(), buffer.size(), &n, &readFlags);
      if (e == ZRV_ERROR_BUFFER_TOO_SMALL) {
        Check(n == indexed && n > buffer.size());
        continue;
      }
      if (e == ZRV_OK) Check(n == indexed && readFlags == flags);
    }
  }
  zrv_avi_close(r);
  return 0;
}
