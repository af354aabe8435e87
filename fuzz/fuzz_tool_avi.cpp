// Feeds arbitrary bytes to the zrv tool as an AVI file of the codec's stream:
// its reader (stream header, index, chunks with their key flags) and then
// `zrv verify`'s decoding of every chunk, at any picture size the header
// declares: the work must follow the file's bytes, which fuzz/run.sh watches
// with a timeout of about a second a unit. Run with -close_fd_mask=2: verify names
// each damaged frame on standard error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "fuzz_file.h"
#include "media.h"

namespace {

std::string g_path;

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
    zrv::tool::Chunk chunk;
    int64_t frame = 0;
    while (reader->Read(chunk)) Check(chunk.frame == frame++);
  } catch (const zrv::tool::Failure&) {
    return 0;
  }
  zrv::tool::DecodeOptions o;
  o.input = g_path;
  o.quiet = true;
  // Two segments side by side, whatever the machine: the tool's default takes
  // every core, which the fuzzing workers share.
  o.threads = 2;
  try {
    zrv::tool::Verify(o);
  } catch (const zrv::tool::Failure&) {
  }
  return 0;
}
