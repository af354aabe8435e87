// Drives DriverProc's decompression path as a host would, with every method,
// sizes up to kMaxSide and sessions of several chunks, each in a heap buffer
// of exactly its size so that AddressSanitizer sees any read past it. Every
// session is decoded twice on the same instance: a fresh session must give
// the same results and pictures as the first.
//
// Beside libFuzzer's byte-level mutations, a structure-aware mutator decodes
// an input back to its pictures, changes the pictures (motion of the whole
// picture or of blocks, by whole and half samples, noise, flat areas,
// patterns, frames repeated or dropped, another size) or the settings (method,
// model kind, search, references, key-frame interval) and codes them again;
// some of its streams then get one chunk damaged, so that damage is met deep
// inside valid sessions. Another mutation decodes the side sections of a
// delta frame (split flags and motion field), changes them (splits, modes
// and vectors out of range, every macroblock split) and codes them again in
// front of the frame's plane streams.
//
// With bit 3 of byte 1 a third session runs out of memory once it has begun:
// the allocations after the first 4 * (byte 1 >> 4) of its frames fail (a key
// frame that names the model kind the session has not built yet allocates
// it). Its frames must still be decoded or refused, never crash.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_alloc.h"
#include "fuzz_input.h"
#include "host/host.h"
#include "instance/instance_internal.h"
#include "platform/platform.h"
#include "session_mutator.h"
#include "settings/settings.h"

namespace {

using namespace zrv::fuzz;
using namespace zrv;

struct OutputFormat {
  DWORD compression;
  WORD bitCount;
};

constexpr OutputFormat kYuy2{kFourccYuy2, 16};
constexpr OutputFormat kRgb24{BI_RGB, 24};
constexpr OutputFormat kRgb32{BI_RGB, 32};
constexpr OutputFormat kYv12{kFourccYv12, 12};

OutputFormat OutputFor(int method, int choice) {
  switch (method) {
    case 5:
    case 8:
      return choice & 1 ? kRgb24 : kYuy2;
    case 7:
    case 10:
      return kRgb32;
    case 12:
    case 13:
      return choice & 1 ? kRgb24 : kYv12;
    default:
      return kRgb24;
  }
}

size_t PictureBytes(const OutputFormat& f, int w, int h) {
  switch (f.bitCount) {
    case 16:
      return size_t(w) * h * 2;
    case 24:
      return size_t((w * 24 + 31) / 32 * 4) * h;
    case 32:
      return size_t(w) * h * 4;
    default:
      return size_t(w) * h * 3 / 2;
  }
}

struct Frame {
  bool key;
  std::vector<uint8_t> bytes;
};

zrv::platform::Answer QuietBox(const std::string&, const std::string&, zrv::platform::Buttons,
                               zrv::platform::Icon, void*) {
  return zrv::platform::Answer::Cancel;
}

struct Outcome {
  std::vector<intptr_t> results;
  std::vector<std::vector<uint8_t>> pictures;
};

// `allocations` >= 0: the frames may allocate that many times in all, then
// every allocation fails.
Outcome DecodeSession(uintptr_t id, int method, const OutputFormat& of, int w, int h,
                      bool explicitBegin, const std::vector<Frame>& frames, long allocations = -1) {
  CompressedHeader in = ZrvdHeader(method, w, h);
  BITMAPINFOHEADER out{};
  out.biSize = sizeof out;
  out.biWidth = w;
  out.biHeight = h;
  out.biPlanes = 1;
  out.biBitCount = of.bitCount;
  out.biCompression = of.compression;
  const size_t pictureBytes = PictureBytes(of, w, h);
  out.biSizeImage = DWORD(pictureBytes);

  Outcome o;
  if (DriverProc(id, nullptr, ICM_DECOMPRESS_QUERY, intptr_t(&in), intptr_t(&out)) != ICERR_OK)
    return o;
  if (explicitBegin) {
    const intptr_t r = DriverProc(id, nullptr, ICM_DECOMPRESS_BEGIN, intptr_t(&in), intptr_t(&out));
    if (r != ICERR_OK) std::abort();  // the query accepted the pair
  }
  for (const Frame& f : frames) {
    // Exactly the chunk's bytes: a decoder that reads further trips ASan.
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[f.bytes.size() ? f.bytes.size() : 1]);
    if (!f.bytes.empty()) std::memcpy(chunk.get(), f.bytes.data(), f.bytes.size());
    std::vector<uint8_t> picture(pictureBytes, 0xa5);
    in.bih.biSizeImage = DWORD(f.bytes.size());
    ICDECOMPRESS icd{};
    icd.dwFlags = f.key ? 0 : ICDECOMPRESS_NOTKEYFRAME;
    icd.lpbiInput = &in.bih;
    icd.lpInput = chunk.get();
    icd.lpbiOutput = &out;
    icd.lpOutput = picture.data();
    if (allocations >= 0) zrv::fuzz::FailAllocationsAfter(allocations);
    const intptr_t r = DriverProc(id, nullptr, ICM_DECOMPRESS, intptr_t(&icd), 0);
    if (allocations >= 0) allocations = zrv::fuzz::StopFailingAllocations();
    if (r != ICERR_OK && r != ICERR_BADFORMAT) std::abort();
    if (out.biSizeImage != pictureBytes) std::abort();
    o.results.push_back(r);
    // Only a decoded picture is defined; a refused one may be partly written.
    if (r != ICERR_OK) picture.clear();
    o.pictures.push_back(std::move(picture));
  }
  DriverProc(id, nullptr, ICM_DECOMPRESS_END, 0, 0);
  return o;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return MutateSession(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The session start reloads the settings store; keep it out of the user's.
  char dir[] = "/tmp/zrv-fuzz-decompress-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("XDG_CONFIG_HOME", dir, 1);
  // Sessions decode on three threads: the parallel paths, whatever the
  // machine.
  zrv::settings::SaveThreads(3);
  zrv::platform::SetMessageBoxHook(&QuietBox, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const int method = zrv::fuzz::kMethods[data[0] % 8];
  const OutputFormat of = OutputFor(method, data[1] & 3);
  const bool explicitBegin = (data[1] & 4) != 0;
  const int w = 1 + Le16(data + 2) % kMaxSide;
  const int h = 1 + Le16(data + 4) % kMaxSide;

  std::vector<Frame> frames;
  size_t pos = kHeaderBytes;
  while (pos + 3 <= size && frames.size() < size_t(kMaxFrames)) {
    Frame f;
    f.key = (data[pos] & 1) == 0;
    const size_t len = std::min<size_t>(Le16(data + pos + 1), size - pos - 3);
    f.bytes.assign(data + pos + 3, data + pos + 3 + len);
    pos += 3 + len;
    frames.push_back(std::move(f));
  }
  if (frames.empty()) return 0;

  ICOPEN open{};
  open.dwSize = sizeof open;
  open.fccType = kFourccVidc;
  open.fccHandler = kFourccZrvd;
  const uintptr_t id = uintptr_t(DriverProc(0, nullptr, DRV_OPEN, 0, intptr_t(&open)));
  if (id == 0) std::abort();
  const Outcome first = DecodeSession(id, method, of, w, h, explicitBegin, frames);
  const Outcome again = DecodeSession(id, method, of, w, h, !explicitBegin, frames);
  if (first.results != again.results || first.pictures != again.pictures) std::abort();
  // The third session begins (explicitly: a failed implicit begin would be a
  // refusal of another kind), then memory runs out.
  if (data[1] & 8) DecodeSession(id, method, of, w, h, true, frames, 4L * (data[1] >> 4));
  DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
  return 0;
}
