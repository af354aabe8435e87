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

// Bytes of one raw picture of this format.
size_t RawPictureBytes(int32_t format, int32_t w, int32_t h);

}  // namespace zrv::detail
