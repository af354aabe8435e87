// The C API's encoder over the compression session.
#include <cstring>
#include <new>
#include <vector>

#include "api/api_internal.h"
#include "session/session.h"

namespace {

// The stream's format record: a BITMAPINFOHEADER of FourCC ZRVD, 24 bits a
// pixel, and the method in byte 40.
void WriteFormatRecord(uint8_t* r, int method, int w, int h) {
  // Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
  auto put32 = [r](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = uint8_t(v >> (8 * i));
  };
  // The fields not written below stay zero, and so do the high bytes of the two 16-bit fields,
  // which is why planes and bits a pixel need one byte each.
  std::memset(r, 0, ZRV_FORMAT_RECORD_SIZE);
  put32(0, ZRV_FORMAT_RECORD_SIZE);
  put32(4, uint32_t(w));
  put32(8, uint32_t(h));
  r[12] = 1;   // planes
  r[14] = 24;  // bits a pixel
  put32(16, ZRV_FOURCC);
  r[40] = uint8_t(method);
}

}  // namespace

using namespace zrv::api;

// One open encoder: the session plus what was settled at open. The format, size and method do not
// change afterwards, so the chunk bound and the format record stay valid for the handle's life.
struct zrv_encoder {
  zrv::session::Compressor session;
  zrv_format format{};  // the caller's; the session takes UYVY as YUY2 (copied)
  int width = 0, height = 0;
  int method = 0;
  size_t maxChunk = 0;
  // Not owned: it points into the caller's own buffer or into staging, and is null until a frame
  // has been coded. A caller's buffer must therefore still be there when zrv_encoder_coded_picture
  // hands this pointer back to the session.
  const uint8_t* lastInput = nullptr;  // the packed picture the session last coded
  std::vector<uint8_t> staging;        // the caller's picture, packed
};

extern "C" {

zrv_error zrv_encoder_open(zrv_encoder** encoder, zrv_format input, int width, int height,
                           int method, const zrv_settings* settings) {
  if (!encoder) return ZRV_ERROR_INVALID_ARGUMENT;
  *encoder = nullptr;
  zrv_settings all;
  if (const zrv_error e = ReadSettings(settings, &all)) return e;
  if (!KnownFormat(input)) return ZRV_ERROR_UNSUPPORTED_PICTURE;
  // Method 0 means that the caller leaves the choice to the library; it passes here and is
  // replaced by the proposal below.
  if (method != 0 && !zrv_method_known(method)) return ZRV_ERROR_UNSUPPORTED_METHOD;
  namespace ss = zrv::session;
  const int32_t in = FormatCode(input);
  if (!ss::IsRawInput(in) || !ss::RawSizeFits(in, width, height))
    return ZRV_ERROR_UNSUPPORTED_PICTURE;
  const zrv::CodecSettings record = ToRecord(all);
  if (method == 0) method = ss::ProposedMethod(record, in, width, height);
  if (method == zrv::FormatUnknown) return ZRV_ERROR_UNSUPPORTED_PICTURE;
  // Runs after the proposal, so a proposed method and a caller's own go through the same checks.
  if (!ss::CompressPairAccepted(in, method) || !ss::SizeFits(method, width, height))
    return ZRV_ERROR_UNSUPPORTED_METHOD;
  zrv_encoder* e = new (std::nothrow) zrv_encoder;
  if (!e) return ZRV_ERROR_OUT_OF_MEMORY;
  RouteFaultsToLog();
  e->format = input;
  e->width = width;
  e->height = height;
  e->method = method;
  // The checks above used the caller's real format; only the session is told YUY2, because
  // zrv_encode swaps the bytes of UYVY before coding. The handle keeps UYVY so that pictures are
  // matched against what the caller declared.
  const int32_t taken = input == ZRV_FORMAT_UYVY ? int32_t(zrv::FormatYuy2) : in;
  if (!e->session.Begin(taken, method, width, height, record, all.threads, all.frame_record != 0,
                        all.mode == kSmallestMode)) {
    zrv::ReportFault("CompressBegin");
    delete e;
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  // Room for a frame record whatever the setting, as the driver gives.
  e->maxChunk = ss::ChunkBound(width, height);
  *encoder = e;
  return ZRV_OK;
}

void zrv_encoder_close(zrv_encoder* e) {
  delete e;
}

int zrv_encoder_method(const zrv_encoder* e) {
  return e ? e->method : 0;
}

size_t zrv_encoder_max_chunk_bytes(const zrv_encoder* e) {
  return e ? e->maxChunk : 0;
}

size_t zrv_encoder_format_record(const zrv_encoder* e, uint8_t* record, size_t capacity) {
  if (!e) return 0;
  // The size is returned even when nothing is written, so a caller can pass a null record first to
  // learn how much room it needs.
  if (record && capacity >= ZRV_FORMAT_RECORD_SIZE)
    WriteFormatRecord(record, e->method, e->width, e->height);
  return ZRV_FORMAT_RECORD_SIZE;
}

zrv_error zrv_encode(zrv_encoder* e, const zrv_picture* picture, unsigned flags, uint8_t* chunk,
                     size_t capacity, size_t* chunkSize, unsigned* frameFlags) {
  if (chunkSize) *chunkSize = 0;
  if (frameFlags) *frameFlags = 0;
  if (!e || !chunk || !chunkSize || !PictureMatches(picture, e->format, e->width, e->height))
    return ZRV_ERROR_INVALID_ARGUMENT;
  // The session is not told the capacity, so the buffer must hold the largest possible chunk
  // before coding starts, even if this frame would turn out small.
  if (capacity < e->maxChunk) return ZRV_ERROR_BUFFER_TOO_SMALL;
  // UYVY goes through staging even when it is already packed, since its bytes must be reordered: U
  // Y V Y becomes Y U Y V.
  const uint8_t* packed = e->format == ZRV_FORMAT_UYVY ? nullptr : PackedBase(*picture);
  try {
    if (!packed) {
      e->staging.resize(zrv_picture_bytes(e->format, e->width, e->height));
      CopyToPacked(*picture, e->staging.data(), e->format == ZRV_FORMAT_UYVY);
      packed = e->staging.data();
    }
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  // The session reads its input only, except UYVY's, which it never sees
  // here (it was copied to YUY2 above).
  size_t size = 0;
  bool delta = false;
  // Cleared before coding, so that after a failed frame zrv_encoder_coded_picture refuses instead
  // of pairing an older picture with the session's new state.
  e->lastInput = nullptr;
  const zrv::session::Compressor::Result r = e->session.Code(
      const_cast<uint8_t*>(packed), chunk, (flags & ZRV_FRAME_KEY) != 0, &size, &delta);
  if (r != zrv::session::Compressor::Result::Ok) return ZRV_ERROR_FAILED;
  e->lastInput = packed;
  *chunkSize = size;
  // The flag tells what the session produced, not what was asked for: a frame can come back as a
  // key frame without ZRV_FRAME_KEY in the request.
  if (frameFlags && !delta) *frameFlags = ZRV_FRAME_KEY;
  return ZRV_OK;
}

zrv_error zrv_encoder_coded_picture(zrv_encoder* e, zrv_picture* picture) {
  if (!e || !picture || !e->lastInput) return ZRV_ERROR_INVALID_ARGUMENT;
  // The picture is described in the format of the method, which can differ from the caller's input
  // format.
  const zrv_format family = zrv_format(zrv_method_format(e->method));
  const uint8_t* coded = nullptr;
  try {
    coded = e->session.CodedPicture(e->lastInput);
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  // The session's pointer is passed on without a copy; the cast only satisfies the picture's
  // non-const planes.
  zrv_picture_fill(picture, family, e->width, e->height, const_cast<uint8_t*>(coded));
  return ZRV_OK;
}

zrv_error zrv_encoder_set_frame_number(zrv_encoder* e, uint32_t number) {
  if (!e) return ZRV_ERROR_INVALID_ARGUMENT;
  e->session.coder().encoder.frameNumber = number;
  return ZRV_OK;
}

}  // extern "C"
