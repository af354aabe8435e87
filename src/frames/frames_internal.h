// Pieces shared by the key- and delta-frame coders of this folder.
#pragma once

#include <vector>

#include "frames/frames.h"

namespace zrv::frames {

struct FrameCoder::Impl {
  std::vector<Bytes> owned;
  uint8_t* Own(size_t n) {
    owned.push_back(AllocateBytes(n));
    return owned.back().get();
  }
};

namespace detail {

// A coded plane: which residual buffer holds it and its shape.
struct PlaneShape {
  int index, w, h;
};

void PredictPlane(const FrameCoder& c, const uint8_t* plane, uint8_t* res, int w, int h);
void UnpredictPlane(const FrameCoder& c, const uint8_t* res, uint8_t* plane, int w, int h);

// RGB pixels to the R-G, G, B-G planes (and the motion-search luma when
// `luma` is not null) and back.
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
struct ChunkReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool damaged;
  const uint8_t* here() const { return data + (pos < size ? pos : size); }
  size_t avail() const { return pos < size ? size - pos : 0; }
  void advance(size_t n) {
    pos += n;
    if (pos > size) damaged = true;
  }
};

// Streams written back to back into a buffer of `capacity` bytes; past the
// end the coders only count.
struct ChunkWriter {
  uint8_t* data;
  size_t capacity;
  size_t pos;
  uint8_t* here() const { return data + (pos < capacity ? pos : capacity); }
  size_t room() const { return pos < capacity ? capacity - pos : 0; }
};

DecodeStatus DecompressIFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out);
DecodeStatus DecompressIFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out);
DecodeStatus DecompressIFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out);

// Delta frames.
int32_t CompressPFrameRGB(FrameCoder& c, const RgbPicture& in, uint8_t* out, size_t capacity);
int32_t CompressPFrameYUY2(FrameCoder& c, const uint8_t* in, uint8_t* out, size_t capacity);
int32_t CompressPFrameYV12(FrameCoder& c, const uint8_t* in, uint8_t* out, size_t capacity);
DecodeStatus DecompressPFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out);
DecodeStatus DecompressPFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out);
DecodeStatus DecompressPFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out);

}  // namespace detail
}  // namespace zrv::frames
