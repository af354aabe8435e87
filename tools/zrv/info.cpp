/*
 * Prints a plain-text report on one coded video file to standard output. It reads every chunk
 * once, in order, and keeps only running counts and byte sums, so memory does not grow with the
 * number of frames. The averages, record coverage and compression ratio are worked out from those
 * sums after the loop ends. No picture is decoded here: sizes and flags come from the reader, and
 * the raw size is calculated.
 */
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "media.h"
#include "output.h"
#include "pipeline.h"
#include "tool.h"

namespace zrv::tool {

// ---- info ---------------------------------------------------------------------------

int Info(const std::string& input) {
  InitMedia();
  std::unique_ptr<ChunkReader> reader = ChunkReader::Open(input);
  const api::Method method = reader->method();
  const api::PixelFormat family = api::FamilyFormat(method);
  const int w = reader->width(), h = reader->height();
  int64_t frames = 0, keys = 0, empty = 0, recorded = 0;
  uint64_t total = 0, keyBytes = 0, largest = 0;
  Chunk c;
  while (reader->Read(c)) {
    ++frames;
    // An empty chunk still counts as a frame, and as a delta frame unless its key flag is set.
    empty += c.bytes.empty();
    // Any result but None counts, so this tells that a record is present, not that it matches its
    // chunk.
    recorded += api::CheckFrameRecord(c.bytes.data(), c.bytes.size()) != api::RecordCheck::None;
    total += c.bytes.size();
    largest = std::max<uint64_t>(largest, c.bytes.size());
    if (c.key) {
      ++keys;
      keyBytes += c.bytes.size();
    }
  }
  // Raw size is measured in the method's family format, which can differ from the format of the
  // pictures once given to the encoder.
  const double raw = double(api::PictureBytes(family, w, h)) * double(frames);
  const Rate r = reader->rate();
  const bool interlaced =
      method == api::Method::Yuy2Interlaced || method == api::Method::RgbInterlaced ||
      method == api::Method::RgbaInterlaced || method == api::Method::Yv12Interlaced;
  std::printf("file:     %s, %llu bytes\n", input.c_str(),
              static_cast<unsigned long long>(reader->fileBytes()));
  std::printf("method:   %d (%s)\n", int(method), api::MethodName(method));
  std::printf("family:   %s%s\n", FormatName(family), interlaced ? ", interlaced" : "");
  std::printf("size:     %dx%d, %d/%d fps\n", w, h, r.num, r.den);
  const PictureInfo pi = reader->info();
  std::string props;
  auto add = [&](const std::string& p) { props += (props.empty() ? "" : ", ") + p; };
  if (pi.aspectNum > 0)
    add("sample aspect " + std::to_string(pi.aspectNum) + ":" + std::to_string(pi.aspectDen));
  // Zero means nothing is known and prints nothing; any value besides 't' and 'b' reads as
  // progressive.
  if (pi.fields)
    add(pi.fields == 't'   ? "top field first"
        : pi.fields == 'b' ? "bottom field first"
                           : "progressive");
  if (!pi.chroma.empty()) add("chroma " + pi.chroma);
  if (!pi.range.empty()) add(pi.range + " range");
  if (!pi.layout.empty()) add("source " + pi.layout);
  if (!props.empty()) std::printf("picture:  %s\n", props.c_str());
  const std::string dropped = empty ? ", " + std::to_string(empty) + " empty" : "";
  std::printf("frames:   %lld (%lld key, %lld delta%s)\n", static_cast<long long>(frames),
              static_cast<long long>(keys), static_cast<long long>(frames - keys), dropped.c_str());
  // Both averages guard against a zero divisor. Empty delta chunks pull theirs down: sizes 60, 40
  // and 0 average 33.
  std::printf(
      "chunks:   %llu bytes; key frames %.0f bytes on average, delta frames %.0f, "
      "largest %llu\n",
      static_cast<unsigned long long>(total), keys ? double(keyBytes) / double(keys) : 0.0,
      frames > keys ? double(total - keyBytes) / double(frames - keys) : 0.0,
      static_cast<unsigned long long>(largest));
  // Encode writes a dropped frame as an empty chunk without running the coder, so records are
  // measured against the rest: 10 frames with 2 empty need 8 records for "every frame".
  const int64_t coded = frames - empty;
  std::printf("records:  %s\n",
              recorded == 0       ? "none"
              : recorded == coded ? "frame records on every frame (zrv verify --quick checks them)"
                                  : ("frame records on " + std::to_string(recorded) + " of " +
                                     Count(coded, "frame"))
                                        .c_str());
  std::printf("raw:      %.0f bytes (%s pictures)\n", raw, FormatName(family));
  // With no bytes read, the second figure would divide by zero. For 250 bytes against 1000 raw
  // this prints 0.2500 and 4.00:1.
  if (total > 0)
    std::printf("ratio:    %.4f of raw (%.2f:1)\n", double(total) / raw, raw / double(total));
  return 0;
}

}  // namespace zrv::tool
