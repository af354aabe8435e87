// Everything the tool reads and writes through libav*: source videos, the
// codec's AVI files and uncompressed AVI output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool.h"
#include "zrv/zrv.h"

namespace zrv::tool {

// Quiets libav's own logging: the tool reports every failure itself.
void InitMedia();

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

// Pictures of a video file (or y4m on standard input for "-") in the layout
// the codec takes: YV12 with V before U, RGB bottom-up with RGB24 rows padded
// to 4 bytes. Planar 4:2:2 and 4:1:1 are packed into YUY2 and gray gets
// neutral chroma, all without loss; other pixel formats go through
// libswscale to the nearest layout, and conversion() says what is lost.
class PictureSource {
 public:
  // `y4m` reads a named file as y4m whatever it holds, as "-" always does.
  // A source that is cut short or damaged (a read error, a picture that
  // cannot be decoded, pictures that stop before the end the container
  // announces) throws Failure naming the frame; with `keepGoing` it ends
  // there instead, after a warning.
  static std::unique_ptr<PictureSource> Open(const std::string& path, int threads, bool y4m = false,
                                             bool keepGoing = false);
  virtual ~PictureSource() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual api::PixelFormat format() const = 0;
  virtual Rate rate() const = 0;
  // What becomes of the source's pixels on the way to the codec's layout,
  // for a note; empty when their values only move.
  virtual const std::string& conversion() const = 0;
  // Every value of the source's pictures reaches the codec (alpha aside,
  // which hasAlpha tells): the conversion, if any, loses nothing.
  virtual bool exact() const { return true; }
  // The source is a y4m stream (for its messages).
  virtual bool y4m() const { return false; }
  virtual const std::string& sourceFormatName() const = 0;
  // The source's pixels carry alpha (which no method codes).
  virtual bool hasAlpha() const = 0;
  virtual PictureInfo info() const { return {}; }
  // -1 when unknown.
  virtual int64_t frameCountHint() const = 0;
  // The count is the container's duration times the frame rate, not a count
  // of pictures.
  virtual bool frameCountEstimated() const { return false; }
  // Fills `picture` (resized to PictureBytes) with the next picture; false at
  // the end. Throws Failure naming the frame when it cannot be decoded; with
  // `keepGoing` such a frame is named in a warning and replaced by the last
  // good picture (black before the first), or, where nothing after it can
  // be read, the pictures end there.
  virtual bool Read(std::vector<uint8_t>& picture) = 0;
  // With `keepGoing`: the frames replaced, and whether the pictures ended
  // at a fault.
  virtual int64_t replacedFrames() const { return 0; }
  virtual bool endedEarly() const { return false; }
  // Faults of the file's structure (a damaged index, chunk headers), named
  // as warnings when it was opened.
  virtual int64_t structureFaults() const { return 0; }
  // The picture Read gave last is a dropped frame: the one before again, at
  // a place the source's time stamps skip (or an empty chunk of a zrv
  // file), to be written as an empty chunk.
  virtual bool repeated() const { return false; }
  // Dropped frames given so far, and frames that came closer to the one
  // before than a frame at rate() (each moved to the next place).
  virtual int64_t droppedFrames() const { return 0; }
  virtual int64_t crowdedFrames() const { return 0; }
  // Frames that ReadAt can give in any order and from any thread, each
  // standing at a place of its own in a file of whole frames; 0 when the
  // source reads only in order (through Read).
  virtual int64_t RandomAccessFrames() { return 0; }
  // Picture `frame` (below RandomAccessFrames()), whatever Read has taken.
  // Throws Failure naming the frame when it cannot be read.
  virtual void ReadAt(int64_t frame, std::vector<uint8_t>& picture);
};

// An AVI file of the codec's stream: the 44-byte "ZRVD" stream header with
// the method in byte 40, one chunk per frame, the key-frame flag of every
// chunk in the index (OpenDML past 1 GiB). The aspect ratio and the fields
// go into the OpenDML video properties ("vprp"), the rest of PictureInfo
// into a chunk of the tool's own ("zrvm", lines of NAME=VALUE) in the
// header's padding.
// The streams of an AVI file that a ChunkWriter writes beside its video
// (after it), with the parameters their headers give.
struct StreamCopy {
  std::string from;                  // the AVI file
  int streams = 0;                   // the streams its header lists
  int video = 0;                     // the one not copied
  std::vector<int> copied;           // out: the streams copied
  std::vector<std::string> refused;  // out: what was not, for messages
};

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

// The chunks of a damaged or cut file as zrv repair finds them (repair.cpp):
// every whole chunk, those whose header is damaged recovered where the index
// or the next header allows, a lost one in its place (Chunk::lost). Key-frame
// flags come from the index, or from decoding where it lists none. `notes`
// receives what is wrong with the file's structure, one line each (the
// index missing, partial or damaged; a frame cut short by the end of the
// file; a chunk recovered, lost or dropped).
// `info` is what the header's metadata gives, when the demuxer read it.
std::unique_ptr<ChunkReader> OpenScanned(const std::string& path, std::vector<std::string>* notes,
                                         const PictureInfo& info = {});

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

}  // namespace zrv::tool
