// The decompression session: DecompressBegin, Decompress per frame,
// DecompressEnd; also the plain conversion of raw YUY2 and UYVY to RGB.
#include <exception>

#include "instance/instance_internal.h"
#include "platform/platform.h"

namespace zrv {
namespace {

void ShowNewerVersion() {
  const platform::Answer a = platform::ShowMessageBox(
      "This file was created with a newer version. I cannot decompress it.\nPress OK to go for a "
      "newer version.",
      "ZRV lossless codec", platform::Buttons::OkCancel, platform::Icon::None);
  if (a == platform::Answer::Ok) platform::OpenAddress(kHomePage);
}

}  // namespace

LRESULT CodecInst::DecompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  try {
    ReloadSettings();
    DecompressEnd();
    if (DecompressQuery(in, out) != ICERR_OK) return ICERR_BADFORMAT;
    Session& s = decompression;
    s.srcWidth = in->biWidth;
    s.srcHeight = in->biHeight;
    s.inFormat = FormatCodeOf(in);
    s.outFormat = FormatCodeOf(out);
    const size_t pixels = size_t(s.srcWidth) * size_t(s.srcHeight);
    StartPool(s);
    s.coder.pool = &s.pool;
    if (s.inFormat != FormatYuy2 && s.inFormat != FormatUyvy) {
      const detail::Geometry g = detail::CodedGeometry(s.inFormat, s.srcWidth, s.srcHeight);
      const frames::Family family = FamilyOfMethod(s.inFormat);
      // The decoder reads no setting: each key frame names its model kind.
      s.coder.AllocateWorkingBuffers(g.width, g.height, family, settings::DefaultSettings(),
                                     /*decodeOnly=*/true);
      if (family == frames::Family::Yuy2) {
        if (s.outFormat == FormatRgb24) s.convBuffer = AllocateBytes(pixels * 2);
      } else if (family == frames::Family::Yv12) {
        s.convBuffer = AllocateBytes(pixels * 2);
      }
    }
    s.active = true;
  } catch (...) {
    ReportFault("CodecInst::DecompressBegin");
    DecompressEnd();
    return ICERR_MEMORY;
  }
  return ICERR_OK;
}

LRESULT CodecInst::Decompress(ICDECOMPRESS* icd) {
  if (!icd) return ICERR_BADFORMAT;
  try {
    if (!decompression.active) {
      const LRESULT r = DecompressBegin(icd->lpbiInput, icd->lpbiOutput);
      if (r != ICERR_OK) return r;
    }
    return DecompressFrame(icd);
  } catch (...) {
    ReportFault("CodecInst::Decompress");
    return ICERR_BADFORMAT;
  }
}

LRESULT CodecInst::DecompressFrame(ICDECOMPRESS* icd) {
  Session& s = decompression;
  BITMAPINFOHEADER* ob = icd->lpbiOutput;
  const BITMAPINFOHEADER* ib = icd->lpbiInput;
  if (!ib || !ob || !icd->lpInput || !icd->lpOutput) return ICERR_BADFORMAT;
  // The session's buffers fit only its own formats and size. A session begun
  // without an output format has none to write: it takes no frame until a
  // begin names one.
  if (!detail::DecompressPairAccepted(s.inFormat, s.outFormat) || FormatCodeOf(ib) != s.inFormat ||
      FormatCodeOf(ob) != s.outFormat || ib->biWidth != s.srcWidth || ib->biHeight != s.srcHeight ||
      ob->biWidth != s.srcWidth || ob->biHeight != s.srcHeight)
    return ICERR_BADFORMAT;
  const int32_t w = s.srcWidth, h = s.srcHeight;
  const DWORD pictureBytes = DWORD(detail::RawPictureBytes(s.outFormat, w, h));
  // The host's buffer holds what its header says; an RGB bitmap may leave the
  // size 0, its rows then being implied by the width and height.
  if (ob->biSizeImage < pictureBytes && !(ob->biSizeImage == 0 && ob->biCompression == BI_RGB))
    return ICERR_BADSIZE;
  ob->biSizeImage = pictureBytes;
  const uint8_t* frame = static_cast<const uint8_t*>(icd->lpInput);
  const size_t size = ib->biSizeImage;
  uint8_t* out = static_cast<uint8_t*>(icd->lpOutput);
  s.lastStatus = frames::DecodeStatus::Damaged;
  const int notKey = (icd->dwFlags & ICDECOMPRESS_NOTKEYFRAME) ? 1 : 0;
  const ptrdiff_t rgbStride = BitmapStride(w, s.outFormat == FormatRgb32 ? 32 : 24);
  frames::FrameCoder& c = s.coder;
  frames::DecodeStatus st = frames::DecodeStatus::Ok;
  switch (s.inFormat) {
    case FormatYuy2:
    case FormatUyvy:
      if (size < detail::RawPictureBytes(s.inFormat, w, h)) return ICERR_BADFORMAT;
      if (s.inFormat == FormatYuy2)
        pixel::ConvertYuy2ToRgb(frame, w, h, out, rgbStride, 24);
      else
        pixel::ConvertUyvyToRgb(frame, w, h, out, rgbStride, 24);
      return ICERR_OK;
    case MethodYuy2:
    case MethodYuy2Interlaced:
      if (s.outFormat == FormatRgb24) {
        st = c.DecompressFrameYUY2(frame, size, s.convBuffer.get(), notKey);
        if (st == frames::DecodeStatus::Ok || st == frames::DecodeStatus::Damaged)
          pixel::ConvertYuy2ToRgb(s.convBuffer.get(), w, h, out, rgbStride, 24);
      } else {
        st = c.DecompressFrameYUY2(frame, size, out, notKey);
      }
      break;
    case MethodRgb:
    case MethodRgbInterlaced:
    case MethodRgba:
    case MethodRgbaInterlaced: {
      const int bpp = s.outFormat == FormatRgb32 ? 4 : 3;
      const frames::RgbPicture pic{out, rgbStride, IsInterlacedMethod(s.inFormat) ? 2 : 1, bpp};
      st = c.DecompressFrameRGB(frame, size, pic, notKey);
      break;
    }
    case MethodYv12:
    case MethodYv12Interlaced:
      st = c.DecompressFrameYV12(frame, size, out, notKey);
      if (s.outFormat == FormatRgb24 &&
          (st == frames::DecodeStatus::Ok || st == frames::DecodeStatus::Damaged))
        pixel::ConvertYv12ToRgb24(out, out, rgbStride, s.convBuffer.get(), w, h);
      break;
    default:
      return ICERR_BADFORMAT;
  }
  s.lastStatus = st;
  switch (st) {
    case frames::DecodeStatus::Ok:
      return ICERR_OK;
    case frames::DecodeStatus::NewerVersion:
      if (offerNewerVersion) ShowNewerVersion();
      return ICERR_BADFORMAT;
    default:
      return ICERR_BADFORMAT;
  }
}

LRESULT CodecInst::DecompressEnd() {
  Session& s = decompression;
  s.coder.ReleaseWorkingBuffers();
  s.convBuffer.reset();
  s.pool.Stop();
  s.active = false;
  return ICERR_OK;
}

}  // namespace zrv
