// The compression session through the host's records: CompressBegin,
// Compress per frame, CompressEnd.
#include <exception>

#include "instance/instance_internal.h"

namespace zrv {

LRESULT CodecInst::CompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (CompressQuery(in, out) != ICERR_OK) return ICERR_BADFORMAT;
  CompressEnd();
  try {
    ReloadSettings();
  } catch (...) {
    ReportFault("CompressBegin");
    return ICERR_MEMORY;
  }
  if (!compression.Begin(FormatCodeOf(in), FormatCodeOf(out), in->biWidth, in->biHeight, settings,
                         threadsSetting, frameRecordSetting, smallestSetting)) {
    ReportFault("CompressBegin");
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

LRESULT CodecInst::CompressFrame(ICCOMPRESS* icc) {
  session::Compressor& s = compression;
  // Outside a session, or with pictures of another shape than the session's,
  // nothing is touched.
  if (!s.active() || !icc->lpbiInput || !icc->lpInput || !icc->lpOutput || !icc->lpbiOutput)
    return ICERR_BADFORMAT;
  if (FormatCodeOf(icc->lpbiInput) != s.input() || icc->lpbiInput->biWidth != s.width() ||
      icc->lpbiInput->biHeight != s.height())
    return ICERR_BADFORMAT;
  // Hosts size the output buffer by ICM_COMPRESS_GET_SIZE, which is at least
  // the session's capacity; the coders never write past that.
  size_t size = 0;
  bool delta = false;
  switch (s.Code(static_cast<uint8_t*>(icc->lpInput), static_cast<uint8_t*>(icc->lpOutput), false,
                 &size, &delta)) {
    case session::Compressor::Result::Ok:
      break;
    case session::Compressor::Result::TooLarge:
      icc->lpbiOutput->biSizeImage = 0;
      return ICERR_MEMORY;
    case session::Compressor::Result::Refused:
      return ICERR_BADFORMAT;
  }
  if (delta && icc->lpdwFlags) *icc->lpdwFlags = 0;
  icc->lpbiOutput->biSizeImage = DWORD(size);
  return ICERR_OK;
}

LRESULT CodecInst::CompressEnd() {
  compression.End();
  return ICERR_OK;
}

}  // namespace zrv
