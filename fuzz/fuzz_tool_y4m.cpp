// Feeds arbitrary bytes to the zrv tool's source reader as a y4m file (the
// reader the tool uses for .y4m and standard input) and reads every picture
// it gives, as an encode would before coding it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "media.h"

namespace {

std::string g_path;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = zrv::fuzz::MakeTempFile("fuzz-tool-y4m");
  zrv::tool::InitMedia();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrv::fuzz::WriteInput(g_path, data, size);
  try {
    auto src = zrv::tool::PictureSource::Open(g_path, 1, true);
    const size_t bytes = zrv::api::PictureBytes(src->format(), src->width(), src->height());
    std::vector<uint8_t> picture;
    for (int frames = 0; frames < 64 && src->Read(picture); ++frames)
      Check(picture.size() == bytes);
  } catch (const zrv::tool::Failure&) {
  }
  return 0;
}
