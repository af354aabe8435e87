// The reader and writer of the codec's AVI files (over libavformat), which
// the command-line tool and libzrv-avi (include/zrv/avi.h) are built on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zrv/zrv.h"

namespace zrv::avi {

// A failure, with its text (naming the file and, where it applies, the
// frame) and the code the C API gives for it.
struct Failure : std::runtime_error {
  Failure(const std::string& text, zrv_error code = ZRV_ERROR_FAILED)
      : std::runtime_error(text), code(code) {}
  Failure(const char* text, zrv_error code = ZRV_ERROR_FAILED)
      : std::runtime_error(text), code(code) {}
  zrv_error code;
};

struct Rate {
  int num = 25;
  int den = 1;
};

// "1 frame", "2 frames": `noun` with an s for any count but one.
inline std::string Count(int64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// What a source says about its pictures beyond their samples, kept in the
// codec's AVI file and given back on y4m output. Empty fields are unknown or
// the usual: square samples, progressive frames, 4:2:0 chroma sited as JPEG
// does, so that a file of such pictures holds nothing more.
struct PictureInfo {
  int aspectNum = 0, aspectDen = 0;  // sample aspect ratio other than 1:1
  char fields = 0;                   // 't' top field first, 'b' bottom field first
  std::string chroma;  // siting of 4:2:0 chroma, as y4m names it: 420mpeg2 or 420paldv
  std::string range;   // full or limited
  // The source's layout where the family's is not it: gray (YV12 with
  // neutral chroma) or yuv411p (YUY2 with each chroma sample twice).
  std::string layout;
  bool operator==(const PictureInfo&) const = default;
};

// The streams of an AVI file that a ChunkWriter writes beside its video
// (after it), with the parameters their headers give.
struct StreamCopy {
  std::string from;                  // the AVI file
  int streams = 0;                   // the streams its header lists
  int video = 0;                     // the one not copied
  std::vector<int> copied;           // out: the streams copied
  std::vector<std::string> refused;  // out: what was not, for messages
};

// An AVI file of the codec's stream: the 44-byte "ZRVD" stream header with
// the method in byte 40, one chunk per frame, the key-frame flag of every
// chunk in the index (OpenDML past 1 GiB). The aspect ratio and the fields
// go into the OpenDML video properties ("vprp"), the rest of PictureInfo
// into a chunk of the tool's own ("zrvm", lines of NAME=VALUE) in the
// header's padding.
class ChunkWriter {
 public:
  // Writes `path`; messages name `shown` (the output the user named, when
  // `path` is its temporary file).
  static std::unique_ptr<ChunkWriter> Create(const std::string& path, const std::string& shown,
                                             api::Method method, int w, int h, Rate rate,
                                             const PictureInfo& info = {},
                                             StreamCopy* copy = nullptr);
  virtual ~ChunkWriter() = default;
  virtual void Write(const uint8_t* chunk, size_t size, bool key) = 0;
  // A chunk of copied stream `stream` (numbered as in StreamCopy::from),
  // written as it is.
  virtual void WriteCopy(int stream, const uint8_t* chunk, size_t size, bool key) = 0;
  // Writes the index and the final header; required for a complete file.
  virtual void Finish() = 0;
  virtual uint64_t bytesWritten() const = 0;
};

struct Chunk {
  std::vector<uint8_t> bytes;
  bool key = false;
  int64_t frame = 0;
  bool lost = false;  // its chunk cannot be found in a damaged file (bytes empty)
};

class ChunkReader {
 public:
  static std::unique_ptr<ChunkReader> Open(const std::string& path);
  virtual ~ChunkReader() = default;
  virtual api::Method method() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual Rate rate() const = 0;
  virtual PictureInfo info() const { return {}; }
  // Frames the file announces (header or index); -1 when it does not say.
  virtual int64_t frameCount() const = 0;
  virtual uint64_t fileBytes() const = 0;
  // Chunks the index flags as key frames; -1 when it does not say.
  virtual int64_t keyFrameCount() const { return -1; }
  // Chunks the index flags as key frames among frames [first, end); -1 when
  // it does not say.
  virtual int64_t KeyFramesIn(int64_t first, int64_t end) const {
    (void)first;
    (void)end;
    return -1;
  }
  // The index marks every one of two or more chunks a key frame.
  virtual bool everyChunkKey() const = 0;
  // The next chunk; false at the end. Throws Failure when the file is cut
  // short or unreadable, naming the frame.
  virtual bool Read(Chunk& chunk) = 0;
};

// What an AVI file of the codec's stream keeps of its source's pictures, as
// far as a damaged file still shows it.
PictureInfo PictureInfoOf(const std::string& path);

// An entry of the index of a file's video stream: the frame it holds (a
// dropped frame has none), its chunk's size and key flag.
struct IndexEntry {
  int64_t frame = 0;
  size_t size = 0;
  bool key = false;
};

// A whole file, read through its index: in order (ChunkReader::Read) or
// any entry's chunk at any time.
class IndexedReader : public ChunkReader {
 public:
  // Throws Failure naming the reason (the file cut short, its index missing
  // or damaged, no stream of the codec) as ChunkReader::Open does.
  static std::unique_ptr<IndexedReader> Open(const std::string& path);
  virtual const std::vector<IndexEntry>& entries() const = 0;
  // The chunk of entries()[entry] into `buffer` (of its size). Throws
  // Failure where the file does not hold the chunk its index names.
  virtual void ReadEntry(int64_t entry, uint8_t* buffer) = 0;
};

// Uncompressed AVI: YV12 and YUY2 under their FourCCs, RGB as bottom-up
// BI_RGB bitmaps.
class RawAviWriter {
 public:
  static std::unique_ptr<RawAviWriter> Create(const std::string& path, const std::string& shown,
                                              api::PixelFormat format, int w, int h, Rate rate);
  virtual ~RawAviWriter() = default;
  virtual void Write(const uint8_t* picture) = 0;
  virtual void Finish() = 0;
};

}  // namespace zrv::avi
