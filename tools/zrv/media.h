// Everything the tool reads and writes through libav*: source videos, and
// (through avi/avi_files.h) the codec's AVI files and uncompressed AVI
// output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avi_files.h"
#include "tool.h"
#include "zrv/zrv.h"

namespace zrv::tool {

// Quiets libav's own logging: the tool reports every failure itself.
void InitMedia();

using avi::PictureInfo;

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

// The codec's AVI files, read and written as libzrv-avi does (avi/).
using avi::Chunk;
using avi::ChunkReader;
using avi::ChunkWriter;
using avi::PictureInfoOf;
using avi::RawAviWriter;
using avi::StreamCopy;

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

}  // namespace zrv::tool
