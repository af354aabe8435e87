// The decompression session: Begin, Decode per chunk, End; also the plain
// conversion of raw YUY2 and UYVY to RGB.
#include "session/session.h"

namespace zrv::session {

bool Decompressor::Begin(int32_t in, int32_t out, int32_t w, int32_t h, int32_t threads) {
  End();
  try {
    w_ = w;
    h_ = h;
    in_ = in;
    out_ = out;
    const size_t pixels = size_t(w) * size_t(h);
    pool_.Start(threads::ThreadsFor(threads) - 1);
    coder_.pool = &pool_;
    // Raw YUY2 and UYVY never reach the coder, since Decode converts them straight from the chunk,
    // so such a session allocates no coding buffers.
    if (in != FormatYuy2 && in != FormatUyvy) {
      const Geometry g = CodedGeometry(in, w, h);
      const frames::Family family = FamilyOfMethod(in);
      // The decoder reads no setting: each key frame names its model kind.
      coder_.AllocateWorkingBuffers(g.width, g.height, family, frames::CoderSettings{},
                                    /*decodeOnly=*/true);
      if (family == frames::Family::Yuy2) {
        // Packed YUY2 takes two bytes a pixel. Only RGB24 output needs this halfway picture; for
        // YUY2 output the buffer stays null and the coder writes into the caller's memory.
        if (out == FormatRgb24) convBuffer_ = AllocateBytes(pixels * 2);
      } else if (family == frames::Family::Yv12) {
        if (out == FormatRgb24) convBuffer_ = AllocateBytes(pixels * 2);
      }
    }
    active_ = true;
  } catch (...) {
    // Frees whatever was allocated before the throw. The sizes and formats keep their new values,
    // but active_ is false, so Decode refuses.
    End();
    return false;
  }
  return true;
}

void Decompressor::End() {
  coder_.ReleaseWorkingBuffers();
  convBuffer_.reset();
  pool_.Stop();
  active_ = false;
}

frames::DecodeStatus Decompressor::Decode(const uint8_t* frame, size_t size, bool key, uint8_t* out,
                                          bool rebuildDamaged) {
  using frames::DecodeStatus;
  // Set before the checks, so that each early return below leaves Damaged behind; only a converted
  // raw picture or the coder's own status replaces it.
  lastStatus_ = DecodeStatus::Damaged;
  if (!active_ || !DecompressPairAccepted(in_, out_) || !frame || !out)
    return DecodeStatus::Damaged;
  const int32_t w = w_, h = h_;
  const int notKey = key ? 0 : 1;
  const ptrdiff_t rgbStride = BitmapStride(w, out_ == FormatRgb32 ? 32 : 24);
  frames::FrameCoder& c = coder_;
  c.decoder.rebuildDamaged = rebuildDamaged;
  // The picture of a frame that decoded, or of one that did not when it is
  // wanted.
  auto shown = [&](DecodeStatus s) {
    return s == DecodeStatus::Ok || (s == DecodeStatus::Damaged && rebuildDamaged);
  };
  DecodeStatus st = DecodeStatus::Ok;
  switch (in_) {
    case FormatYuy2:
    case FormatUyvy:
      // The converters get no chunk size, so a short chunk must stop here: a 4x2 picture needs 16
      // bytes.
      if (size < RawPictureBytes(in_, w, h)) return DecodeStatus::Damaged;
      if (in_ == FormatYuy2)
        pixel::ConvertYuy2ToRgb(frame, w, h, out, rgbStride, 24);
      else
        pixel::ConvertUyvyToRgb(frame, w, h, out, rgbStride, 24);
      lastStatus_ = DecodeStatus::Ok;
      return DecodeStatus::Ok;
    default:
      break;
  }
  if (!IsMethod(in_)) return DecodeStatus::Damaged;
  switch (FamilyOfMethod(in_)) {
    case frames::Family::Yuy2:
      if (out_ == FormatRgb24) {
        st = c.DecompressFrameYUY2(frame, size, convBuffer_.get(), notKey);
        if (shown(st)) pixel::ConvertYuy2ToRgb(convBuffer_.get(), w, h, out, rgbStride, 24);
      } else {
        st = c.DecompressFrameYUY2(frame, size, out, notKey);
      }
      break;
    case frames::Family::Rgb: {
      // The pair check lets RGB32 through only for methods 7 and 10, and neither row is marked
      // interlaced.
      const int bpp = out_ == FormatRgb32 ? 4 : 3;
      const frames::RgbPicture pic{out, rgbStride, IsInterlacedMethod(in_) ? 2 : 1, bpp};
      st = c.DecompressFrameRGB(frame, size, pic, notKey);
      break;
    }
    case frames::Family::Yv12:
      // The YV12 picture is decoded into the caller's buffer even for RGB24, where it takes less
      // room than the result: 12 bytes against 24 for 4x2. The conversion then has the same buffer
      // as source and destination, with convBuffer_ as a further argument.
      st = c.DecompressFrameYV12(frame, size, out, notKey);
      if (out_ == FormatRgb24 && shown(st))
        pixel::ConvertYv12ToRgb24(out, out, rgbStride, convBuffer_.get(), w, h);
      break;
  }
  lastStatus_ = st;
  return st;
}

}  // namespace zrv::session
