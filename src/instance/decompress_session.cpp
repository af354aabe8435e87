// The decompression session through the host's records: DecompressBegin,
// Decompress per frame, DecompressEnd.
#include <exception>

#include "instance/instance_internal.h"
#include "platform/platform.h"

namespace zrv {
namespace {

// The box waits for an answer, so decoding stands still until the user closes it, and a later
// frame with the NewerVersion status brings it up again.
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
  } catch (...) {
    ReportFault("CodecInst::DecompressBegin");
    DecompressEnd();
    return ICERR_MEMORY;
  }
  DecompressEnd();
  if (DecompressQuery(in, out) != ICERR_OK) return ICERR_BADFORMAT;
  if (!decompression.Begin(FormatCodeOf(in), FormatCodeOf(out), in->biWidth, in->biHeight,
                           threadsSetting)) {
    ReportFault("CodecInst::DecompressBegin");
    return ICERR_MEMORY;
  }
  return ICERR_OK;
}

LRESULT CodecInst::Decompress(ICDECOMPRESS* icd) {
  if (!icd) return ICERR_BADFORMAT;
  try {
    if (!decompression.active()) {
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
  session::Decompressor& s = decompression;
  BITMAPINFOHEADER* ob = icd->lpbiOutput;
  const BITMAPINFOHEADER* ib = icd->lpbiInput;
  if (!ib || !ob || !icd->lpInput || !icd->lpOutput) return ICERR_BADFORMAT;
  // The session's buffers fit only its own formats and size. A session begun
  // without an output format has none to write: it takes no frame until a
  // begin names one.
  if (!detail::DecompressPairAccepted(s.input(), s.output()) || FormatCodeOf(ib) != s.input() ||
      FormatCodeOf(ob) != s.output() || ib->biWidth != s.width() || ib->biHeight != s.height() ||
      ob->biWidth != s.width() || ob->biHeight != s.height())
    return ICERR_BADFORMAT;
  const DWORD pictureBytes = DWORD(detail::RawPictureBytes(s.output(), s.width(), s.height()));
  // The host's buffer holds what its header says; an RGB bitmap may leave the
  // size 0, its rows then being implied by the width and height.
  if (ob->biSizeImage < pictureBytes && !(ob->biSizeImage == 0 && ob->biCompression == BI_RGB))
    return ICERR_BADSIZE;
  ob->biSizeImage = pictureBytes;
  const frames::DecodeStatus st =
      s.Decode(static_cast<const uint8_t*>(icd->lpInput), ib->biSizeImage,
               !(icd->dwFlags & ICDECOMPRESS_NOTKEYFRAME), static_cast<uint8_t*>(icd->lpOutput));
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
  decompression.End();
  return ICERR_OK;
}

}  // namespace zrv
