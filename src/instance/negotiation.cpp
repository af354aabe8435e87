// Format negotiation: the queries, proposed headers, size bound, codec
// information and the saved state.
#include <algorithm>
#include <cstring>

#include "instance/instance_internal.h"

namespace zrv {
namespace {

constexpr const char* kName = "ZRV lvc";
constexpr const char* kDescription = "ZRV Lossless Video Codec v0.6.0";

#if defined(_WIN32)
// A failed conversion returns 0, and the n > 0 test then keeps the uninitialized buffer from being
// read, leaving dst empty. At most room - 1 units are copied, so the terminator fits; room must be
// at least 1.
void CopyName(WCHAR* dst, size_t room, const char* src) {
  WCHAR wide[256];
  const int n = MultiByteToWideChar(CP_ACP, 0, src, -1, wide, 256);
  size_t i = 0;
  for (; n > 0 && wide[i] && i + 1 < room; ++i) dst[i] = wide[i];
  dst[i] = 0;
}
#else
// Widening goes through uint8_t because char may be signed: byte 0xE9 becomes 0x00E9 rather than
// 0xFFE9.
void CopyName(char16_t* dst, size_t room, const char* src) {
  size_t i = 0;
  for (; src[i] && i + 1 < room; ++i) dst[i] = char16_t(uint8_t(src[i]));
  dst[i] = 0;
}
#endif

}  // namespace

LRESULT CodecInst::CompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const {
  const int32_t inCode = FormatCodeOf(in);
  // A null header arrives here as FormatUnknown, so the format test has to come before the reads
  // of in's fields.
  if (!session::IsRawInput(inCode) || !detail::RawSizeFits(inCode, in->biWidth, in->biHeight))
    return ICERR_BADFORMAT;
  // Without an output header the question is only whether the input can be compressed at all;
  // CompressGetFormat relies on this form.
  if (!out) return ICERR_OK;
  if (out->biCompression != kFourccZrvd) return ICERR_BADFORMAT;
  // This is the raw method byte of the header, or FormatUnknown if biSize is below 44, so the pair
  // check must precede its use in SizeFits.
  const int32_t method = FormatCodeOf(out);
  if (!detail::CompressPairAccepted(inCode, method)) return ICERR_BADFORMAT;
  return detail::SizeFits(method, in->biWidth, in->biHeight) ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT CodecInst::CompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  if (CompressQuery(in, nullptr) != ICERR_OK) return ICERR_BADFORMAT;
  // Here the result is a byte count, not a status: the host allocates 44 bytes and calls again
  // with the buffer.
  if (!out) return kCompressedHeaderSize;
  ReloadSettings();
  const int32_t inCode = FormatCodeOf(in);
  const int32_t w = in->biWidth, h = in->biHeight;
  const int32_t method = session::ProposedMethod(settings, inCode, w, h);
  if (method == FormatUnknown) return ICERR_BADFORMAT;

  // The input is copied before out is cleared, so a host may pass the same buffer for both.
  const BITMAPINFOHEADER src = *in;
  std::memset(out, 0, kCompressedHeaderSize);
  out->biSize = kCompressedHeaderSize;
  out->biWidth = src.biWidth;
  out->biHeight = src.biHeight;
  out->biPlanes = src.biPlanes;
  out->biBitCount = WORD(MethodInfo(method)->bits);
  out->biCompression = MethodInfo(method)->fourcc;
  out->biSizeImage = src.biSizeImage;
  out->biXPelsPerMeter = src.biXPelsPerMeter;
  out->biYPelsPerMeter = src.biYPelsPerMeter;
  out->biClrUsed = 0;
  out->biClrImportant = 0;
  // Byte 40 is the first one past the BITMAPINFOHEADER. FormatCodeOf reads the method back from
  // there, and only because biSize was set to 44 above.
  reinterpret_cast<uint8_t*>(out)[40] = uint8_t(method);
  return ICERR_OK;
}

LRESULT CodecInst::CompressGetSize(const BITMAPINFOHEADER* in) const {
  // A size no session would take has no bound to give (and would overflow).
  if (!in || !detail::RawSizeFits(FormatRgb24, in->biWidth, in->biHeight)) return ICERR_BADFORMAT;
  // The streams' bound, and room for a frame record whether or not the
  // session that follows writes one (the store may change in between).
  return LRESULT(detail::StreamBound(in->biWidth, in->biHeight) + frames::kMaxRecordBytes);
}

LRESULT CodecInst::DecompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const {
  const int32_t inCode = FormatCodeOf(in);
  if (!session::IsDecodableInput(inCode)) return ICERR_BADFORMAT;
  const int32_t w = in->biWidth, h = in->biHeight;
  // A coded input is checked against the limits of its method, a raw one against those of its own
  // picture layout.
  const bool fits = session::IsMethod(inCode) ? detail::SizeFits(inCode, w, h)
                                              : detail::RawSizeFits(inCode, w, h);
  if (!fits) return ICERR_BADFORMAT;
  if (!out) return ICERR_OK;
  // Pictures are not scaled or flipped, and the signs count as well: a height of 480 does not
  // match -480.
  if (out->biWidth != w || out->biHeight != h) return ICERR_BADFORMAT;
  return detail::DecompressPairAccepted(inCode, FormatCodeOf(out)) ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT CodecInst::DecompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  // The size is answered before the input is looked at, so even an unsupported input gets 40 here,
  // unlike in CompressGetFormat.
  if (!out) return sizeof(BITMAPINFOHEADER);
  ReloadSettings();
  if (DecompressQuery(in, nullptr) != ICERR_OK) return ICERR_BADFORMAT;
  const int32_t inCode = FormatCodeOf(in);
  const BITMAPINFOHEADER src = *in;
  *out = src;
  // The copy brought the input's biSize along, 44 for a coded stream; the proposed raw header is a
  // plain one of 40 bytes without the method extension.
  out->biSize = sizeof(BITMAPINFOHEADER);
  out->biPlanes = 1;
  // Methods decode to their own format, raw YUY2 and UYVY to RGB24; the
  // "always RGB" setting asks for RGB24 where the family converts to it.
  int32_t outCode = session::IsMethod(inCode) ? MethodInfo(inCode)->own : int32_t(FormatRgb24);
  if (settings.AlwaysRGB && detail::DecompressPairAccepted(inCode, FormatRgb24))
    outCode = FormatRgb24;
  const FormatInfo& f = *RawFormatInfo(outCode);
  out->biBitCount = WORD(f.bits);
  out->biCompression = f.fourcc ? f.fourcc : DWORD(BI_RGB);
  out->biSizeImage = DWORD(detail::RawPictureBytes(outCode, src.biWidth, src.biHeight));
  return ICERR_OK;
}

LRESULT CodecInst::GetInfo(ICINFO* info, size_t size) const {
  if (!info) return kInfoSize;
  // Success returns the number of bytes filled in, so 0 tells the host that nothing was written.
  if (size < kInfoSize) return 0;
  info->dwSize = kInfoSize;
  info->fccType = kFourccVidc;
  info->fccHandler = kFourccZrvd;
  info->dwFlags = 0;
  info->dwVersion = 0x600;
  info->dwVersionICM = 0x104;
  CopyName(info->szName, 16, kName);
  CopyName(info->szDescription, 128, kDescription);
  return kInfoSize;
}

LRESULT CodecInst::GetDefaultQuality(DWORD* quality) const {
  if (!quality) return ICERR_UNSUPPORTED;
  *quality = kDefaultQuality;
  return ICERR_OK;
}

LRESULT CodecInst::GetState(void* state, size_t size) {
  ReloadSettings();
  if (!state) return kStateSize;
  // A buffer shorter than the record would be overrun.
  if (size < kStateSize) return ICERR_BADFORMAT;
  // The handle fields are cleared in a copy, so the host's record carries none while the instance
  // keeps its own values.
  settings::CodecSettings blob = settings;
  blob.subkeyHandle = blob.parentKeyHandle = 0;
  std::memcpy(state, &blob, kStateSize);
  return ICERR_OK;
}

LRESULT CodecInst::SetState(const void* state, size_t size) {
  if (!state) {
    // No record: back to the built-in defaults, as a host's reset expects.
    settings = settings::DefaultSettings();
    settings::SaveSettings(settings);
    return 0;
  }
  // A short record is refused before anything changes: neither the instance nor the store is
  // touched, and 0 reports that no bytes were taken.
  if (size < kStateSize) return 0;
  // The record replaces every field, including the handles, which are 0 in one made by GetState.
  // On an instance with pinned settings the next ReloadSettings puts the pinned record back over
  // it.
  std::memcpy(&settings, state, kStateSize);
  settings::SaveSettings(settings);
  return kStateSize;
}

}  // namespace zrv
