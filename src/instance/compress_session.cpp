// The compression session: CompressBegin, Compress per frame, CompressEnd.
#include <cstring>
#include <exception>

#include "instance/instance_internal.h"

namespace zrv {

LRESULT CodecInst::CompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (CompressQuery(in, out) != ICERR_OK) return ICERR_BADFORMAT;
  CompressEnd();
  Session& s = compression;
  try {
    s.inFormat = FormatCodeOf(in);
    s.outFormat = FormatCodeOf(out);
    s.srcWidth = in->biWidth;
    s.srcHeight = in->biHeight;
    ReloadSettings();
    const detail::Geometry g = detail::CodedGeometry(s.outFormat, s.srcWidth, s.srcHeight);
    const frames::Family family = FamilyOfMethod(s.outFormat);
    StartPool(s);
    s.coder.pool = &s.pool;
    s.coder.AllocateWorkingBuffers(g.width, g.height, family, settings);
    s.coder.writeRecords = frameRecordSetting;
    s.coder.frameNumber = 0;
    const size_t pixels = size_t(s.srcWidth) * size_t(s.srcHeight);
    switch (family) {
      case frames::Family::Yuy2:
        if (s.inFormat == FormatRgb24 || s.inFormat == FormatRgb32)
          s.convBuffer = AllocateBytes(pixels * 2);
        if (s.inFormat == FormatRgb32) rgb24Scratch = AllocateBytes(pixels * 3);
        break;
      case frames::Family::Yv12:
        s.convBuffer = AllocateBytes(pixels * 4);
        if (s.inFormat == FormatRgb32) rgb24Scratch = AllocateBytes(pixels * 3);
        break;
      case frames::Family::Rgb:
        // RGB32 input is read in place, skipping the fourth byte: the coded
        // picture is the one its first three bytes make.
        break;
    }
    const CodecSettings& taken = s.coder.settings;
    if (taken.Method > 12)
      pixel::SetupDenoiser(denoiser, g.width, g.height, uint32_t(taken.DenThld), taken.DenParam);
    else
      denoiser.enabled = false;
    s.active = true;
  } catch (...) {
    ReportFault("CompressBegin");
    // Nothing of a session that could not be had stays allocated: the
    // denoiser's pictures too, which a working session keeps for the next.
    CompressEnd();
    denoiser = pixel::Denoiser{};
    return ICERR_MEMORY;
  }
  return ICERR_OK;
}

LRESULT CodecInst::Compress(ICCOMPRESS* icc) {
  if (!icc) return ICERR_BADFORMAT;
  if (icc->lpckid) *icc->lpckid = kFourccZrvd;
  if (icc->lpdwFlags) *icc->lpdwFlags = AVIIF_KEYFRAME;
  try {
    return CompressFrame(icc);
  } catch (...) {
    ReportFault("CodecInst::Compress");
    return ICERR_BADFORMAT;
  }
}

const uint8_t* CodecInst::PrepareYv12(uint8_t* input) {
  Session& s = compression;
  const frames::FrameCoder& c = s.coder;
  const int W = c.frameWidth, H = c.frameHeight;
  uint8_t* conv = s.convBuffer.get();
  const bool denoise = denoiser.enabled;
  // The YUY2 and RGB inputs are converted into the denoiser's input picture
  // when it runs, so that it can filter them into the coded picture.
  uint8_t* yv12 = denoise ? denoiser.inputPicture.data() : conv;
  switch (s.inFormat) {
    case FormatYv12:
      if (!denoise) return input;
      pixel::DenoiseFrame(denoiser, input, conv, &s.pool);
      return conv;
    case FormatUyvy:
      pixel::SwapUyvyToYuy2(input, size_t(s.srcWidth) * s.srcHeight * 2, &s.pool);
      [[fallthrough]];
    case FormatYuy2:
      pixel::ConvertYuy2ToYv12(input, W, H, yv12, &s.pool);
      break;
    case FormatRgb32:
    case FormatRgb24:
      // The bottom-up flip runs over the source rows; only the 4:2:0 step
      // works on the coded geometry, so the interlaced method keeps each
      // field's lines together.
      RgbToYuy2(input, c.spareOutput);
      pixel::ConvertYuy2ToYv12(c.spareOutput, W, H, yv12, &s.pool);
      break;
    default:
      return nullptr;
  }
  if (denoise) pixel::DenoiseFrame(denoiser, yv12, conv, &s.pool);
  return conv;
}

void CodecInst::RgbToYuy2(const uint8_t* input, uint8_t* yuy2) {
  Session& s = compression;
  const uint8_t* rgb = input;
  ptrdiff_t stride = BitmapStride(s.srcWidth, 24);
  if (s.inFormat == FormatRgb32) {
    pixel::StripAlphaRgb32(input, rgb24Scratch.get(), size_t(s.srcWidth) * s.srcHeight, &s.pool);
    rgb = rgb24Scratch.get();
    stride = ptrdiff_t(s.srcWidth) * 3;
  }
  pixel::ConvertRgb24ToYuy2(rgb, stride, s.srcWidth, s.srcHeight, yuy2, &s.pool);
}

LRESULT CodecInst::CompressFrame(ICCOMPRESS* icc) {
  Session& s = compression;
  // Outside a session, or with pictures of another shape than the session's,
  // nothing is touched.
  if (!s.active || !icc->lpbiInput || !icc->lpInput || !icc->lpOutput || !icc->lpbiOutput)
    return ICERR_BADFORMAT;
  if (FormatCodeOf(icc->lpbiInput) != s.inFormat || icc->lpbiInput->biWidth != s.srcWidth ||
      icc->lpbiInput->biHeight != s.srcHeight)
    return ICERR_BADFORMAT;
  frames::FrameCoder& c = s.coder;
  uint8_t* input = static_cast<uint8_t*>(icc->lpInput);
  uint8_t* output = static_cast<uint8_t*>(icc->lpOutput);
  // Hosts size the output buffer by ICM_COMPRESS_GET_SIZE; the coders never
  // write past it. Without records the streams have the room they always
  // had, so the decisions stay the same.
  const size_t capacity =
      detail::StreamBound(s.srcWidth, s.srcHeight) + (c.writeRecords ? frames::kMaxRecordBytes : 0);
  int isDelta = 0;
  int32_t size = 0;
  switch (s.outFormat) {
    case MethodYuy2:
    case MethodYuy2Interlaced: {
      const uint8_t* yuy2 = input;
      if (s.inFormat == FormatUyvy) {
        pixel::SwapUyvyToYuy2(input, size_t(s.srcWidth) * s.srcHeight * 2, &s.pool);
      } else if (s.inFormat == FormatRgb24 || s.inFormat == FormatRgb32) {
        RgbToYuy2(input, s.convBuffer.get());
        yuy2 = s.convBuffer.get();
      }
      size = c.CompressFrameYUY2(yuy2, output, capacity, &isDelta);
      break;
    }
    case MethodRgb:
    case MethodRgbInterlaced: {
      const bool rgb32 = s.inFormat == FormatRgb32;
      const frames::RgbPicture pic{input, BitmapStride(s.srcWidth, rgb32 ? 32 : 24),
                                   IsInterlacedMethod(s.outFormat) ? 2 : 1, rgb32 ? 4 : 3};
      size = c.CompressFrameRGB(pic, output, capacity, &isDelta);
      break;
    }
    case MethodYv12:
    case MethodYv12Interlaced: {
      const uint8_t* yv12 = PrepareYv12(input);
      if (!yv12) return ICERR_BADFORMAT;
      size = c.CompressFrameYV12(yv12, output, capacity, &isDelta);
      break;
    }
    default:
      // Methods 7 and 10 have no compressor.
      return ICERR_BADFORMAT;
  }
  if (size_t(size) > capacity) {
    // A picture whose frame does not fit is lost; the next one is a key frame.
    icc->lpbiOutput->biSizeImage = 0;
    return ICERR_MEMORY;
  }
  if (isDelta && icc->lpdwFlags) *icc->lpdwFlags = 0;
  icc->lpbiOutput->biSizeImage = DWORD(size);
  return ICERR_OK;
}

LRESULT CodecInst::CompressEnd() {
  Session& s = compression;
  s.coder.ReleaseWorkingBuffers();
  s.convBuffer.reset();
  rgb24Scratch.reset();
  denoiser.enabled = false;
  s.pool.Stop();
  s.active = false;
  return ICERR_OK;
}

}  // namespace zrv
