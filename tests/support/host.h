// A test host: loads the driver library as a real host would and drives its
// DriverProc through whole compression and decompression sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/pictures.h"

namespace zrv::test {

using DriverProcFn = intptr_t (*)(uintptr_t, void*, uint32_t, intptr_t, intptr_t);

// The DriverProc of libzrvd.so, loaded once per process.
DriverProcFn LoadDriver();

// An opened driver instance.
class Driver {
 public:
  Driver();  // DRV_OPEN with an ICOPEN of type "vidc"
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  intptr_t Send(uint32_t message, intptr_t a = 0, intptr_t b = 0) const;
  uintptr_t id() const { return id_; }

 private:
  uintptr_t id_ = 0;
};

struct Chunk {
  std::vector<uint8_t> bytes;
  bool key = false;
  uint32_t ckid = 0;
};

// Compresses `pictures` (raw layout `r`) with `method` in one session; the
// input buffers are copied first (the codec may rewrite UYVY in place).
// Fails the current test on any refusal. `beforeFrame` (may be empty) runs
// before each ICM_COMPRESS with the frame's index.
std::vector<Chunk> CompressAll(const Driver& d, Raw r, int method, int w, int h,
                               const std::vector<std::vector<uint8_t>>& pictures,
                               const std::function<void(size_t)>& beforeFrame = {});
// Decompresses a stream into raw layout `out`, with or without
// ICM_DECOMPRESS_BEGIN. Returns the pictures; `results` (may be null) gets
// each ICM_DECOMPRESS result.
std::vector<std::vector<uint8_t>> DecompressAll(const Driver& d, int method, int w, int h, Raw out,
                                                const std::vector<Chunk>& chunks, bool begin,
                                                std::vector<intptr_t>* results = nullptr);

// Decodes one chunk, in a buffer of exactly its size, inside the open (or an
// implicitly opened) decompression session of `d`; `picture` (may be null)
// receives the output buffer. Returns the ICM_DECOMPRESS result.
intptr_t DecodeChunk(const Driver& d, int method, int w, int h, Raw out,
                     const std::vector<uint8_t>& bytes, bool key,
                     std::vector<uint8_t>* picture = nullptr);

// Chooses the settings of the next session through ICM_SETSTATE.
void SetState(const Driver& d, int modelNumber, int pframes = 1, int keyInterval = 0,
              int compPreset = 2);

// Points XDG_CONFIG_HOME at a fresh folder for the lifetime of the object.
class IsolatedConfig {
 public:
  IsolatedConfig();
  ~IsolatedConfig();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zrv::test
