// Helpers shared by the negotiation and the session code of this folder.
#pragma once

#include "instance/instance.h"

namespace zrv::detail {

// The coded frame of a method: twice as wide and half as high for the
// interlaced methods (an odd last row is not coded).
struct Geometry {
  int32_t width, height;
};
Geometry CodedGeometry(int32_t method, int32_t srcWidth, int32_t srcHeight);

// Whether a source picture of w x h can be coded by `method` without losing
// data: positive sizes within the limits, an even height for the interlaced
// methods, even widths (and heights) where the family subsamples chroma, and
// coded planes at least two samples wide.
bool SizeFits(int32_t method, int32_t w, int32_t h);

// Whether a raw picture of this format and size can be handed to the codec
// at all.
bool RawSizeFits(int32_t format, int32_t w, int32_t h);

// The input/method pairs the compressor accepts.
bool CompressPairAccepted(int32_t in, int32_t method);
// The method/output pairs the decompressor accepts.
bool DecompressPairAccepted(int32_t in, int32_t out);

// The bytes a frame's streams may take for a w x h picture: five bytes per
// pixel, but never less than the fixed cost of a frame's streams, which
// tiny pictures would otherwise overrun. Only for sizes RawSizeFits takes.
inline size_t StreamBound(int32_t w, int32_t h) {
  const size_t n = size_t(5) * size_t(w) * size_t(h);
  return n > size_t(kMinFrameBound) ? n : size_t(kMinFrameBound);
}

// Bytes of one raw picture of this format.
size_t RawPictureBytes(int32_t format, int32_t w, int32_t h);

}  // namespace zrv::detail
