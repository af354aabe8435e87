// Pieces shared by the key- and delta-frame coders of this folder.
#pragma once

#include <algorithm>
#include <vector>

#include "entropy/range_coder.h"
#include "frames/frames.h"

namespace zrv::frames {

struct FrameCoder::Impl {
  std::vector<Bytes> owned;
  uint8_t* Own(size_t n) {
    owned.push_back(AllocateBytes(n));
    return owned.back().get();
  }
  // Not cleared: only what the coders write is ever read, and pages never
  // written are never touched.
  uint8_t* OwnUntouched(size_t n) {
    owned.push_back(AllocateUntouched(n));
    return owned.back().get();
  }
};

namespace detail {

// Streams written back to back into a buffer of `capacity` bytes; past the
// end the coders only count.
struct ChunkWriter {
  uint8_t* data;
  size_t capacity;
  size_t pos;
  uint8_t* here() const { return data + (pos < capacity ? pos : capacity); }
  size_t room() const { return pos < capacity ? capacity - pos : 0; }
};

// One coded plane of a frame.
struct CodedPlane {
  int kind;      // buffers it lives in
  int residual;  // residual buffer
  int w, h;      // plane size
  int sx, sy;    // chroma subsampling shifts against the luma grid
  bool isSigned;
};

// The planes of a family in coding order (the key frame's and the delta
// frame's streams), and whether the motion plane is a separate luma (RGB) or
// the first coded plane (YUV).
struct Layout {
  CodedPlane planes[3];
  bool separateLuma;
};
Layout LayoutOf(const FrameCoder& c);

// One plane stream: `residual` (w x h) coded with model set `set`; with a
// `source` the residual is first predicted from it (key frames).
struct PlaneJob {
  const uint8_t* source;
  uint8_t* residual;
  int w, h;
  int set;
};

// Plane streams coded one after the other on one model set.
struct StreamSequence {
  PlaneJob planes[2];
  int count;
};

// Codes the sequences and lays their streams back to back at wr. Sequences
// use distinct model sets, so with a pool and a scratch buffer for each
// sequence after the first (and room within their size) they run side by
// side, the later ones into their scratch buffers and then copied behind the
// first; the bytes and the lengths are those of coding them in order.
// With `staged` (may be null) the first sequence's plane, when it is alone,
// is coded in two stages, its coding stage on a worker.
// Each plane's stream length goes to planeLengths, in order over the
// sequences.
void CodeStreams(FrameCoder& c, ChunkWriter& wr, const StreamSequence* sequences, int count,
                 uint8_t* const* scratch, entropy::StagedPlaneEncoder* staged,
                 uint32_t* planeLengths);

// The model byte and the three streams of a key frame of `picture` (planes
// by kind), predicted into `residual`; `scratch` (may be null) lets set 1's
// streams code beside set 0's, and `staged` (may be null) splits the main
// plane's encoder.
int32_t CodeKeyFrame(FrameCoder& c, uint8_t* const (&picture)[kPlaneKinds],
                     uint8_t* const (&residual)[3], uint8_t* out, size_t capacity, uint8_t* scratch,
                     entropy::StagedPlaneEncoder* staged);
// A YV12 picture (Y, then the two chroma planes) into planes kLumaKind, 0, 2.
void LoadYv12(const FrameCoder& c, const uint8_t* in, uint8_t* const (&planes)[kPlaneKinds]);

// Rows [0, rows) in bands, on the pool's threads.
template <class Body>
void ByRows(const FrameCoder& c, int rows, Body&& body) {
  const int bands =
      threads::ConcurrencyOf(c.pool) <= 1 ? 1 : std::min(rows, 4 * c.pool->Concurrency());
  threads::ParallelFor(c.pool, bands, [&](int b) {
    body(int(int64_t(rows) * b / bands), int(int64_t(rows) * (b + 1) / bands));
  });
}

void PredictPlane(const FrameCoder& c, const uint8_t* plane, uint8_t* res, int w, int h);
void UnpredictPlane(const FrameCoder& c, const uint8_t* res, uint8_t* plane, int w, int h);

// RGB pixels to the R-G, G, B-G planes and the motion-search luma, and back.
void SplitRgb(const FrameCoder& c, const RgbPicture& in, uint8_t* p0, uint8_t* p1, uint8_t* p2,
              uint8_t* luma);
void MergeRgb(const FrameCoder& c, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
              const RgbPicture& out);
void SplitYuy2(const FrameCoder& c, const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v);
void MergeYuy2(const FrameCoder& c, const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* out);
// The merges spread over the pool by bands of rows; one band of them.
void MergeRgbRows(const FrameCoder& c, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                  const RgbPicture& out, int rowBegin, int rowEnd);
void MergeYuy2Pairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                    size_t pairBegin, size_t pairEnd);

// Reads `avail` bytes of a stream starting at `pos` of a chunk of `size`
// bytes, advancing `pos` by what the stream occupies.
// Each stream's length goes to lengths[0], [1], ... when not null.
struct ChunkReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool damaged;
  uint32_t* lengths = nullptr;
  int streams = 0;
  const uint8_t* here() const { return data + (pos < size ? pos : size); }
  size_t avail() const { return pos < size ? size - pos : 0; }
  void advance(size_t n) {
    pos += n;
    if (pos > size) damaged = true;
    if (lengths) lengths[streams++] = uint32_t(n);
  }
  // The streams have read so far past the chunk that the decoders stopped
  // (or would): the rest of the frame is not worth decoding.
  bool exhausted() const { return pos > size + entropy::kOverrunLimit; }
};

// The decoders take the frame's intact record (null: none) to decode its
// streams side by side.
DecodeStatus DecompressIFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out, const FrameRecord* record);
DecodeStatus DecompressIFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record);
DecodeStatus DecompressIFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record);

// Delta frames.
int32_t CompressPFrameRGB(FrameCoder& c, const RgbPicture& in, uint8_t* out, size_t capacity);
int32_t CompressPFrameYUY2(FrameCoder& c, const uint8_t* in, uint8_t* out, size_t capacity);
int32_t CompressPFrameYV12(FrameCoder& c, const uint8_t* in, uint8_t* out, size_t capacity);
DecodeStatus DecompressPFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out, const FrameRecord* record);
DecodeStatus DecompressPFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record);
DecodeStatus DecompressPFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record);

}  // namespace detail
}  // namespace zrv::frames
