// Feeds arbitrary bytes to the zrv tool as an AVI file of the codec's stream:
// its reader (stream header, index, chunks with their key flags) and then
// `zrv verify`'s decoding of every chunk. Run with -close_fd_mask=2: verify
// names each damaged frame on standard error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "fuzz_file.h"
#include "media.h"

namespace {

std::string g_path;

// Pictures beyond this leave only the memory budget of a decode to test.
constexpr int64_t kMaxPixels = int64_t(2048) * 2048;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = zrv::fuzz::MakeTempFile("fuzz-tool-avi");
  zrv::tool::InitMedia();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrv::fuzz::WriteInput(g_path, data, size);
  try {
    auto reader = zrv::tool::ChunkReader::Open(g_path);
    if (int64_t(reader->width()) * reader->height() > kMaxPixels) return 0;
    zrv::tool::Chunk chunk;
    int64_t frame = 0;
    while (reader->Read(chunk)) Check(chunk.frame == frame++);
  } catch (const zrv::tool::Failure&) {
    return 0;
  }
  zrv::tool::DecodeOptions o;
  o.input = g_path;
  o.quiet = true;
  try {
    zrv::tool::Verify(o);
  } catch (const zrv::tool::Failure&) {
  }
  return 0;
}
