// Delta frames: motion-compensated prediction from one or two references.
#include "frames/frames_internal.h"

namespace zrv::frames::detail {

bool DeltaFramesAvailable() {
  return false;
}

int32_t CompressPFrameRGB(FrameCoder& c, const RgbPicture& in, uint8_t* out) {
  return c.CompressIFrameRGB(in, out);
}
int32_t CompressPFrameYUY2(FrameCoder& c, const uint8_t* in, uint8_t* out) {
  return c.CompressIFrameYUY2(in, out);
}
int32_t CompressPFrameYV12(FrameCoder& c, const uint8_t* in, uint8_t* out) {
  return c.CompressIFrameYV12(in, out);
}
DecodeStatus DecompressPFrameRGB(FrameCoder&, const uint8_t*, size_t, const RgbPicture&) {
  return DecodeStatus::Damaged;
}
DecodeStatus DecompressPFrameYUY2(FrameCoder&, const uint8_t*, size_t, uint8_t*) {
  return DecodeStatus::Damaged;
}
DecodeStatus DecompressPFrameYV12(FrameCoder&, const uint8_t*, size_t, uint8_t*) {
  return DecodeStatus::Damaged;
}

}  // namespace zrv::frames::detail
