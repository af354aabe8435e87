// The C API's decoder over the decompression session.
#include <new>
#include <vector>

#include "api/api_internal.h"
#include "session/session.h"

using namespace zrv::api;

// One open decoder: the session plus the format, method and size fixed at open. zrv_decode checks
// every picture against them, and the staging buffer stays with the handle so that later frames
// can reuse its storage.
struct zrv_decoder {
  zrv::session::Decompressor session;
  zrv_format format{};
  int method = 0, width = 0, height = 0;
  std::vector<uint8_t> staging;  // the picture, packed, when the caller's is not
};

extern "C" {

zrv_error zrv_decoder_open(zrv_decoder** decoder, int method, int width, int height,
                           zrv_format output, int threads) {
  if (!decoder) return ZRV_ERROR_INVALID_ARGUMENT;
  *decoder = nullptr;
  // The handle was nulled just above, so each failure from here on leaves the caller with null.
  if (!zrv_method_known(method)) return ZRV_ERROR_UNSUPPORTED_METHOD;
  if (!KnownFormat(output)) return ZRV_ERROR_UNSUPPORTED_OUTPUT;
  namespace ss = zrv::session;
  if (!ss::SizeFits(method, width, height)) return ZRV_ERROR_UNSUPPORTED_PICTURE;
  if (!ss::DecompressPairAccepted(method, FormatCode(output))) return ZRV_ERROR_UNSUPPORTED_OUTPUT;
  zrv_decoder* d = new (std::nothrow) zrv_decoder;
  if (!d) return ZRV_ERROR_OUT_OF_MEMORY;
  RouteFaultsToLog();
  d->format = output;
  d->method = method;
  d->width = width;
  d->height = height;
  // A session that cannot begin is reported as lack of memory, and the half-made handle is freed
  // before the caller could see it.
  if (!d->session.Begin(method, FormatCode(output), width, height, threads)) {
    zrv::ReportFault("CodecInst::DecompressBegin");
    delete d;
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  *decoder = d;
  return ZRV_OK;
}

void zrv_decoder_close(zrv_decoder* d) {
  delete d;
}

zrv_error zrv_decode(zrv_decoder* d, const uint8_t* chunk, size_t size, unsigned flags,
                     const zrv_picture* picture, size_t* bytesUsed) {
  if (bytesUsed) *bytesUsed = 0;
  // A null chunk passes only with size 0.
  if (!d || (!chunk && size) || !PictureMatches(picture, d->format, d->width, d->height))
    return ZRV_ERROR_INVALID_ARGUMENT;
  // Stands in for a null chunk, so that the session gets a valid pointer even for an empty frame.
  static const uint8_t kNothing = 0;
  uint8_t* out = PackedBase(*picture);
  try {
    // Null means the caller's planes are not in packed layout, so the session decodes into staging
    // and the result is copied out below.
    if (!out) {
      d->staging.resize(zrv_picture_bytes(d->format, d->width, d->height));
      out = d->staging.data();
    }
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  const bool rebuildDamaged = (flags & ZRV_FRAME_DROP_DAMAGED) == 0;
  const zrv::frames::DecodeStatus st = d->session.Decode(
      chunk ? chunk : &kNothing, size, (flags & ZRV_FRAME_KEY) != 0, out, rebuildDamaged);
  if (bytesUsed) *bytesUsed = d->session.decodedBytes();
  // The pointers differ only when staging was used. A damaged picture is copied out unless the
  // caller asked to drop it, yet the call still returns ZRV_ERROR_DAMAGED.
  if (out != PackedBase(*picture) && (st == zrv::frames::DecodeStatus::Ok ||
                                      (st == zrv::frames::DecodeStatus::Damaged && rebuildDamaged)))
    CopyFromPacked(out, *picture);
  switch (st) {
    case zrv::frames::DecodeStatus::NewerVersion:
      return ZRV_ERROR_NEWER_VERSION;
    case zrv::frames::DecodeStatus::NoReference:
      return ZRV_ERROR_NO_REFERENCE;
    case zrv::frames::DecodeStatus::Damaged:
      return ZRV_ERROR_DAMAGED;
    case zrv::frames::DecodeStatus::Ok:
      break;
  }
  return ZRV_OK;
}

}  // extern "C"
