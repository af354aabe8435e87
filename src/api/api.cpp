// The C API of zrv.h over the codec's compression and decompression sessions.
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "session/session.h"
#include "settings/settings.h"
#include "zrv/zrv.h"

static_assert(ZRV_MAX_PICTURE_SIDE == zrv::kMaxPictureSide &&
              ZRV_MAX_PICTURE_AREA == zrv::kMaxPictureArea);
static_assert(ZRV_FOURCC == zrv::kFourccZrvd);

namespace {

// The library's method values beside the codec's table, row by row.
constexpr zrv_method kApiMethods[] = {ZRV_METHOD_YUY2,           ZRV_METHOD_RGB,
                                      ZRV_METHOD_RGBA,           ZRV_METHOD_YUY2_INTERLACED,
                                      ZRV_METHOD_RGB_INTERLACED, ZRV_METHOD_RGBA_INTERLACED,
                                      ZRV_METHOD_YV12,           ZRV_METHOD_YV12_INTERLACED};
// The library's raw formats are numbered from 0 in the table's order.
constexpr zrv_format kApiFormats[] = {ZRV_FORMAT_YUY2, ZRV_FORMAT_UYVY, ZRV_FORMAT_RGB24,
                                      ZRV_FORMAT_RGB32, ZRV_FORMAT_YV12};

constexpr bool ApiAgrees() {
  if (std::size(kApiMethods) != std::size(zrv::kMethods)) return false;
  for (size_t i = 0; i < std::size(kApiMethods); ++i)
    if (int(kApiMethods[i]) != zrv::kMethods[i].code) return false;
  if (std::size(kApiFormats) != std::size(zrv::kRawFormats)) return false;
  for (size_t i = 0; i < std::size(kApiFormats); ++i)
    if (int(kApiFormats[i]) != int(i)) return false;
  return true;
}
static_assert(ApiAgrees(), "zrv.h's methods and formats differ from the codec's table");

}  // namespace

namespace {

// The C API's mode value of Mode "Smallest files".
constexpr int kSmallestMode = 5;

using zrv::settings::CodecSettings;

// ---- Log ------------------------------------------------------------------

struct LogSink {
  zrv_log_callback callback;
  void* opaque;
};
std::atomic<LogSink*> g_sink{nullptr};
std::mutex g_sinkMutex;
// Sinks are never freed: a message in flight on another thread may still
// read the one it loaded. A process sets its callback a handful of times.
std::vector<LogSink*>* g_oldSinks = nullptr;

void Log(zrv_log_level level, const char* message) noexcept {
  const LogSink* s = g_sink.load(std::memory_order_acquire);
  if (s && s->callback) s->callback(s->opaque, level, message);
}

void LogFault(const char* text, const char* caption) {
  std::string line = std::string(caption) + ": " + text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  Log(ZRV_LOG_ERROR, line.c_str());
}

// The sessions report their faults (met and handled) through the core's fault
// reporter, which the driver shows as message boxes; here they go to the log.
void RouteFaultsToLog() {
  static std::once_flag once;
  std::call_once(once, [] { zrv::SetFaultReporter(&LogFault); });
}

// ---- Formats and pictures --------------------------------------------------

bool KnownFormat(int f) {
  return f >= ZRV_FORMAT_YUY2 && f <= ZRV_FORMAT_YV12;
}

bool SizeWithinLimits(int w, int h) {
  return w >= 1 && h >= 1 && w <= ZRV_MAX_PICTURE_SIDE && h <= ZRV_MAX_PICTURE_SIDE &&
         int64_t(w) * h <= ZRV_MAX_PICTURE_AREA;
}

size_t PackedStride(zrv_format f, int w) {
  switch (f) {
    case ZRV_FORMAT_YUY2:
    case ZRV_FORMAT_UYVY:
      return size_t(w) * 2;
    case ZRV_FORMAT_RGB24:
      return size_t(zrv::BitmapStride(w, 24));
    case ZRV_FORMAT_RGB32:
      return size_t(w) * 4;
    case ZRV_FORMAT_YV12:
      return size_t(w);
  }
  return 0;
}

// Bytes of one row's pixels (without padding).
size_t RowBytes(zrv_format f, int w) {
  return f == ZRV_FORMAT_RGB24 ? size_t(w) * 3 : PackedStride(f, w);
}

int32_t FormatCode(zrv_format f) {
  return KnownFormat(f) ? zrv::kRawFormats[f].code : int32_t(zrv::FormatUnknown);
}

// The stream's format record: a BITMAPINFOHEADER of FourCC ZRVD, 24 bits a
// pixel, and the method in byte 40.
void WriteFormatRecord(uint8_t* r, int method, int w, int h) {
  auto put32 = [r](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = uint8_t(v >> (8 * i));
  };
  std::memset(r, 0, ZRV_FORMAT_RECORD_SIZE);
  put32(0, ZRV_FORMAT_RECORD_SIZE);
  put32(4, uint32_t(w));
  put32(8, uint32_t(h));
  r[12] = 1;   // planes
  r[14] = 24;  // bits a pixel
  put32(16, ZRV_FOURCC);
  r[40] = uint8_t(method);
}

uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Plane {
  uint8_t* top;
  ptrdiff_t stride;
  size_t rowBytes;
  int rows;
};

// The planes of a picture in coding order of the packed layout (Y, V, U).
int PlanesOf(const zrv_picture& p, Plane out[3]) {
  if (p.format == ZRV_FORMAT_YV12) {
    out[0] = {p.planes[0], p.strides[0], size_t(p.width), p.height};
    out[1] = {p.planes[2], p.strides[2], size_t(p.width / 2), p.height / 2};
    out[2] = {p.planes[1], p.strides[1], size_t(p.width / 2), p.height / 2};
    return 3;
  }
  out[0] = {p.planes[0], p.strides[0], RowBytes(p.format, p.width), p.height};
  return 1;
}

bool PictureMatches(const zrv_picture* p, zrv_format f, int w, int h) {
  if (!p || p->format != f || p->width != w || p->height != h) return false;
  Plane planes[3];
  const int n = PlanesOf(*p, planes);
  for (int i = 0; i < n; ++i) {
    if (!planes[i].top) return false;
    const size_t reach =
        planes[i].stride < 0 ? size_t(-planes[i].stride) : size_t(planes[i].stride);
    if (planes[i].rows > 1 && reach < planes[i].rowBytes) return false;
  }
  return true;
}

// The packed buffer `p` already is, or null.
uint8_t* PackedBase(const zrv_picture& p) {
  const size_t stride = PackedStride(p.format, p.width);
  const int h = p.height;
  switch (p.format) {
    case ZRV_FORMAT_RGB24:
    case ZRV_FORMAT_RGB32:
      if (p.strides[0] != -ptrdiff_t(stride) && h > 1) return nullptr;
      return p.planes[0] - ptrdiff_t(stride) * (h - 1);
    case ZRV_FORMAT_YV12: {
      uint8_t* base = p.planes[0];
      const size_t luma = size_t(p.width) * h, chroma = size_t(p.width / 2) * (h / 2);
      if (p.strides[0] != ptrdiff_t(p.width) || p.strides[1] != ptrdiff_t(p.width / 2) ||
          p.strides[2] != ptrdiff_t(p.width / 2) || p.planes[2] != base + luma ||
          p.planes[1] != base + luma + chroma)
        return nullptr;
      return base;
    }
    default:
      return p.strides[0] == ptrdiff_t(stride) || h == 1 ? p.planes[0] : nullptr;
  }
}

// Copies between a picture and the packed layout of its format; `swapPairs`
// exchanges the two bytes of every pair on the way (UYVY to YUY2).
void CopyToPacked(const zrv_picture& p, uint8_t* packed, bool swapPairs) {
  zrv_picture dst;
  zrv_picture_fill(&dst, p.format, p.width, p.height, packed);
  Plane from[3], to[3];
  const int n = PlanesOf(p, from);
  PlanesOf(dst, to);
  for (int i = 0; i < n; ++i) {
    for (int y = 0; y < from[i].rows; ++y) {
      const uint8_t* s = from[i].top + from[i].stride * y;
      uint8_t* d = to[i].top + to[i].stride * y;
      if (!swapPairs) {
        std::memcpy(d, s, from[i].rowBytes);
        continue;
      }
      for (size_t x = 0; x + 1 < from[i].rowBytes; x += 2) {
        d[x] = s[x + 1];
        d[x + 1] = s[x];
      }
    }
  }
}

void CopyFromPacked(const uint8_t* packed, const zrv_picture& p) {
  zrv_picture src;
  zrv_picture_fill(&src, p.format, p.width, p.height, const_cast<uint8_t*>(packed));
  Plane from[3], to[3];
  const int n = PlanesOf(src, from);
  PlanesOf(p, to);
  for (int i = 0; i < n; ++i)
    for (int y = 0; y < from[i].rows; ++y)
      std::memcpy(to[i].top + to[i].stride * y, from[i].top + from[i].stride * y, from[i].rowBytes);
}

// ---- Settings --------------------------------------------------------------

// Reads a caller's settings of any version: the fields its size covers, the
// defaults for the rest. A newer caller's fields must be zero (off).
zrv_error ReadSettings(const zrv_settings* in, zrv_settings* out) {
  zrv_settings_default(out);
  if (!in) return ZRV_OK;
  if (in->size < offsetof(zrv_settings, quality) + sizeof(int)) return ZRV_ERROR_INVALID_ARGUMENT;
  const size_t n = in->size < sizeof(zrv_settings) ? in->size : sizeof(zrv_settings);
  std::memcpy(out, in, n);
  out->size = sizeof(zrv_settings);
  const uint8_t* extra = reinterpret_cast<const uint8_t*>(in) + sizeof(zrv_settings);
  for (size_t i = sizeof(zrv_settings); i < in->size; ++i)
    if (extra[i - sizeof(zrv_settings)] != 0) return ZRV_ERROR_UNSUPPORTED_SETTING;
  return ZRV_OK;
}

// Gives a caller's settings back: only the fields its size covers, and its
// own size.
void WriteSettings(zrv_settings all, zrv_settings* out) {
  all.size = out->size;
  std::memcpy(out, &all, out->size < sizeof all ? out->size : sizeof all);
}

using zrv::settings::kStoreValues;
using zrv::settings::StoreValue;

int ApiValue(const StoreValue& v, int32_t value) {
  return v.onOff ? value != 0 : int(value);
}

CodecSettings ToRecord(const zrv_settings& s) {
  CodecSettings r = zrv::settings::DefaultSettings();
  for (const StoreValue& v : kStoreValues) {
    if (v.field && v.api) r.*v.field = ApiValue(v, s.*v.api);
    if (v.scaled && v.apiReal) r.*v.scaled = s.*v.apiReal;
  }
  // Mode "Smallest files" is stored as Mode Max beside the Smallest value.
  if (s.mode == kSmallestMode) r.CompPreset = zrv::settings::kSmallestRecordPreset;
  r.denoiseEnabled = s.quality > 12;
  return r;
}

void FromRecord(const CodecSettings& r, zrv_settings* s) {
  for (const StoreValue& v : kStoreValues) {
    if (v.field && v.api) s->*v.api = ApiValue(v, r.*v.field);
    if (v.scaled && v.apiReal) s->*v.apiReal = r.*v.scaled;
  }
}

}  // namespace

// ---- Sessions ----------------------------------------------------------------

struct zrv_encoder {
  zrv::session::Compressor session;
  zrv_format format{};  // the caller's; the session takes UYVY as YUY2 (copied)
  int width = 0, height = 0;
  int method = 0;
  size_t maxChunk = 0;
  const uint8_t* lastInput = nullptr;  // the packed picture the session last coded
  std::vector<uint8_t> staging;        // the caller's picture, packed
};

struct zrv_decoder {
  zrv::session::Decompressor session;
  zrv_format format{};
  int method = 0, width = 0, height = 0;
  std::vector<uint8_t> staging;  // the picture, packed, when the caller's is not
};

extern "C" {

unsigned zrv_version(void) {
  return ZRV_VERSION_NUMBER;
}

const char* zrv_version_string(void) {
  return ZRV_VERSION_STRING;
}

const char* zrv_error_string(zrv_error error) {
  switch (error) {
    case ZRV_OK:
      return "no error";
    case ZRV_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case ZRV_ERROR_UNSUPPORTED_PICTURE:
      return "the codec takes no such picture size or format";
    case ZRV_ERROR_UNSUPPORTED_METHOD:
      return "the codec cannot code these pictures with that method";
    case ZRV_ERROR_UNSUPPORTED_OUTPUT:
      return "the codec cannot decode this stream into that format";
    case ZRV_ERROR_UNSUPPORTED_SETTING:
      return "a setting this version of the codec does not offer";
    case ZRV_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case ZRV_ERROR_BUFFER_TOO_SMALL:
      return "the buffer is too small";
    case ZRV_ERROR_DAMAGED:
      return "the frame is damaged";
    case ZRV_ERROR_NO_REFERENCE:
      return "a delta frame without an intact key frame before it";
    case ZRV_ERROR_NEWER_VERSION:
      return "a frame of a newer version of the codec";
    case ZRV_ERROR_FAILED:
      return "the codec failed";
    case ZRV_ERROR_IO:
      return "input or output failed";
    case ZRV_ERROR_NOT_ZRV_FILE:
      return "not an AVI file with a zrv video stream";
  }
  return "unknown error";
}

void zrv_set_log_callback(zrv_log_callback callback, void* opaque) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  LogSink* s = new (std::nothrow) LogSink{callback, opaque};
  if (!s) return;
  if (!g_oldSinks) g_oldSinks = new (std::nothrow) std::vector<LogSink*>;
  LogSink* old = g_sink.exchange(s, std::memory_order_acq_rel);
  if (old && g_oldSinks) {
    try {
      g_oldSinks->push_back(old);
    } catch (...) {
    }
  }
}

size_t zrv_picture_bytes(zrv_format f, int w, int h) {
  if (!KnownFormat(f) || !SizeWithinLimits(w, h)) return 0;
  if (f == ZRV_FORMAT_YV12) return size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  return PackedStride(f, w) * size_t(h);
}

size_t zrv_picture_fill(zrv_picture* p, zrv_format f, int w, int h, void* buffer) {
  const size_t bytes = zrv_picture_bytes(f, w, h);
  if (!p || !buffer || bytes == 0) return 0;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  *p = zrv_picture{};
  p->format = f;
  p->width = w;
  p->height = h;
  const ptrdiff_t stride = ptrdiff_t(PackedStride(f, w));
  if (f == ZRV_FORMAT_RGB24 || f == ZRV_FORMAT_RGB32) {
    p->planes[0] = b + stride * (h - 1);
    p->strides[0] = -stride;
  } else if (f == ZRV_FORMAT_YV12) {
    const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
    p->planes[0] = b;
    p->planes[2] = b + luma;
    p->planes[1] = b + luma + chroma;
    p->strides[0] = w;
    p->strides[1] = p->strides[2] = w / 2;
  } else {
    p->planes[0] = b;
    p->strides[0] = stride;
  }
  return bytes;
}

const char* zrv_method_name(int m) {
  const zrv::FormatInfo* info = zrv::MethodInfo(m);
  return info ? info->name : "unknown";
}

int zrv_method_format(int m) {
  const zrv::FormatInfo* info = zrv::MethodInfo(m);
  if (!info) return -1;
  for (size_t i = 0; i < std::size(zrv::kRawFormats); ++i)
    if (zrv::kRawFormats[i].code == info->own) return int(i);
  return -1;
}

int zrv_method_known(int m) {
  return zrv_method_format(m) >= 0;
}

void zrv_settings_default(zrv_settings* s) {
  if (!s) return;
  *s = zrv_settings{};
  s->size = sizeof(zrv_settings);
  FromRecord(zrv::settings::DefaultSettings(), s);
  s->threads = 0;
  s->frame_record = 0;
}

zrv_error zrv_settings_apply_presets(zrv_settings* s) {
  zrv_settings all;
  if (!s) return ZRV_ERROR_INVALID_ARGUMENT;
  if (const zrv_error e = ReadSettings(s, &all)) return e;
  CodecSettings r = ToRecord(all);
  zrv::settings::ApplyPreset(r);
  const bool smallest = all.mode == kSmallestMode;
  FromRecord(r, &all);
  if (smallest) all.mode = kSmallestMode;
  WriteSettings(all, s);
  return ZRV_OK;
}

int zrv_settings_same_tuning(const zrv_settings* a, const zrv_settings* b) {
  zrv_settings ra, rb;
  if (ReadSettings(a, &ra) != ZRV_OK || ReadSettings(b, &rb) != ZRV_OK) return 0;
  return zrv::settings::SettingsEqual(ToRecord(ra), ToRecord(rb)) ? 1 : 0;
}

zrv_error zrv_settings_load_stored(zrv_settings* s) {
  zrv_settings all;
  if (!s) return ZRV_ERROR_INVALID_ARGUMENT;
  if (const zrv_error e = ReadSettings(s, &all)) return e;
  try {
    CodecSettings r = zrv::settings::DefaultSettings();
    zrv::settings::LoadSettings(r);
    FromRecord(r, &all);
    if (r.CompPreset == zrv::settings::kSmallestRecordPreset && zrv::settings::LoadSmallest())
      all.mode = kSmallestMode;
    for (const StoreValue& v : kStoreValues)
      if (!v.field && v.api) all.*v.api = ApiValue(v, zrv::settings::LoadBeside(v.name));
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  WriteSettings(all, s);
  return ZRV_OK;
}

zrv_error zrv_settings_save_stored(const zrv_settings* s, int asConfigured) {
  zrv_settings all;
  if (!s) return ZRV_ERROR_INVALID_ARGUMENT;
  if (const zrv_error e = ReadSettings(s, &all)) return e;
  try {
    CodecSettings stored = zrv::settings::DefaultSettings();
    zrv::settings::LoadSettings(stored);
    CodecSettings r = ToRecord(all);
    r.Console = stored.Console;
    r.EnableRGBA = asConfigured ? 0 : stored.EnableRGBA;
    zrv::settings::SaveSettings(r);
    for (const StoreValue& v : kStoreValues) {
      if (v.field || !v.api) continue;
      const int value = ApiValue(v, all.*v.api);
      if (value != ApiValue(v, zrv::settings::LoadBeside(v.name)))
        zrv::settings::SaveBeside(v.name, value);
    }
    if ((all.mode == kSmallestMode) != zrv::settings::LoadSmallest())
      zrv::settings::SaveSmallest(all.mode == kSmallestMode);
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  return ZRV_OK;
}

zrv_error zrv_encoder_open(zrv_encoder** encoder, zrv_format input, int width, int height,
                           int method, const zrv_settings* settings) {
  if (!encoder) return ZRV_ERROR_INVALID_ARGUMENT;
  *encoder = nullptr;
  zrv_settings all;
  if (const zrv_error e = ReadSettings(settings, &all)) return e;
  if (!KnownFormat(input)) return ZRV_ERROR_UNSUPPORTED_PICTURE;
  if (method != 0 && !zrv_method_known(method)) return ZRV_ERROR_UNSUPPORTED_METHOD;
  namespace ss = zrv::session;
  const int32_t in = FormatCode(input);
  if (!ss::IsRawInput(in) || !ss::RawSizeFits(in, width, height))
    return ZRV_ERROR_UNSUPPORTED_PICTURE;
  const CodecSettings record = ToRecord(all);
  if (method == 0) method = ss::ProposedMethod(record, in, width, height);
  if (method == zrv::FormatUnknown) return ZRV_ERROR_UNSUPPORTED_PICTURE;
  if (!ss::CompressPairAccepted(in, method) || !ss::SizeFits(method, width, height))
    return ZRV_ERROR_UNSUPPORTED_METHOD;
  zrv_encoder* e = new (std::nothrow) zrv_encoder;
  if (!e) return ZRV_ERROR_OUT_OF_MEMORY;
  RouteFaultsToLog();
  e->format = input;
  e->width = width;
  e->height = height;
  e->method = method;
  const int32_t taken = input == ZRV_FORMAT_UYVY ? int32_t(zrv::FormatYuy2) : in;
  if (!e->session.Begin(taken, method, width, height, record, all.threads, all.frame_record != 0,
                        all.mode == kSmallestMode)) {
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
  if (capacity < e->maxChunk) return ZRV_ERROR_BUFFER_TOO_SMALL;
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
  e->lastInput = nullptr;
  const zrv::session::Compressor::Result r = e->session.Code(
      const_cast<uint8_t*>(packed), chunk, (flags & ZRV_FRAME_KEY) != 0, &size, &delta);
  if (r != zrv::session::Compressor::Result::Ok) return ZRV_ERROR_FAILED;
  e->lastInput = packed;
  *chunkSize = size;
  if (frameFlags && !delta) *frameFlags = ZRV_FRAME_KEY;
  return ZRV_OK;
}

zrv_error zrv_encoder_coded_picture(zrv_encoder* e, zrv_picture* picture) {
  if (!e || !picture || !e->lastInput) return ZRV_ERROR_INVALID_ARGUMENT;
  const zrv_format family = zrv_format(zrv_method_format(e->method));
  const uint8_t* coded = nullptr;
  try {
    coded = e->session.CodedPicture(e->lastInput);
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  zrv_picture_fill(picture, family, e->width, e->height, const_cast<uint8_t*>(coded));
  return ZRV_OK;
}

zrv_error zrv_parse_format_record(const void* record, size_t size, int* method, int* width,
                                  int* height) {
  if (!record || size < ZRV_FORMAT_RECORD_SIZE) return ZRV_ERROR_INVALID_ARGUMENT;
  const uint8_t* r = static_cast<const uint8_t*>(record);
  const int m = r[40];
  if (Read32(r + 16) != ZRV_FOURCC || Read32(r) < ZRV_FORMAT_RECORD_SIZE || !zrv_method_known(m))
    return ZRV_ERROR_INVALID_ARGUMENT;
  if (method) *method = m;
  if (width) *width = int32_t(Read32(r + 4));
  if (height) *height = int32_t(Read32(r + 8));
  return ZRV_OK;
}

zrv_error zrv_decoder_open(zrv_decoder** decoder, int method, int width, int height,
                           zrv_format output, int threads) {
  if (!decoder) return ZRV_ERROR_INVALID_ARGUMENT;
  *decoder = nullptr;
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
  if (!d->session.Begin(method, FormatCode(output), width, height, threads)) {
    delete d;
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  *decoder = d;
  return ZRV_OK;
}

void zrv_decoder_close(zrv_decoder* d) {
  delete d;
}

zrv_record_check zrv_frame_record_check(const void* chunk, size_t size, zrv_frame_record* record) {
  zrv::frames::FrameRecord r;
  const zrv::frames::RecordCheck c =
      zrv::frames::ReadFrameRecord(static_cast<const uint8_t*>(chunk), size, &r);
  if (c == zrv::frames::RecordCheck::None) return ZRV_RECORD_NONE;
  if (record) {
    record->key_frame = r.kind == zrv::frames::FrameKind::Key;
    record->number = r.number;
    record->frame_bytes = r.frameBytes;
  }
  return c == zrv::frames::RecordCheck::Valid ? ZRV_RECORD_VALID : ZRV_RECORD_FRAME_DAMAGED;
}

zrv_error zrv_encoder_set_frame_number(zrv_encoder* e, uint32_t number) {
  if (!e) return ZRV_ERROR_INVALID_ARGUMENT;
  e->session.coder().frameNumber = number;
  return ZRV_OK;
}

zrv_error zrv_decode(zrv_decoder* d, const uint8_t* chunk, size_t size, unsigned flags,
                     const zrv_picture* picture, size_t* bytesUsed) {
  if (bytesUsed) *bytesUsed = 0;
  if (!d || (!chunk && size) || !PictureMatches(picture, d->format, d->width, d->height))
    return ZRV_ERROR_INVALID_ARGUMENT;
  static const uint8_t kNothing = 0;
  uint8_t* out = PackedBase(*picture);
  try {
    if (!out) {
      d->staging.resize(zrv_picture_bytes(d->format, d->width, d->height));
      out = d->staging.data();
    }
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  const zrv::frames::DecodeStatus st =
      d->session.Decode(chunk ? chunk : &kNothing, size, (flags & ZRV_FRAME_KEY) != 0, out);
  if (bytesUsed) *bytesUsed = d->session.decodedBytes();
  if (out != PackedBase(*picture) &&
      (st == zrv::frames::DecodeStatus::Ok || st == zrv::frames::DecodeStatus::Damaged))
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
