// The C API of zrv.h over the codec's compression and decompression sessions.
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "frames/frames.h"
#include "session/session.h"
#include "zrv/zrv.h"

// Describes raw pictures in memory, copies them to and from the codec's packed layout, passes
// fault messages to the caller's log callback, and answers queries about versions, errors, methods
// and stream records. zrv_picture_bytes decides which formats and sizes exist; zrv_picture_fill
// builds on it, and the copy helpers use its result to walk both sides row by row. PackedBase
// tells whether a picture already has the packed layout, so that no copy is needed. The one piece
// of changing shared state is the log sink, replaced under a mutex but read without it. Public
// enum values double as indexes into the codec's tables, so the compile-time checks must hold.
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

// Sizes are compared before the entries, so the loops never index past the shorter table. A
// format's value must equal its row number because FormatCode indexes kRawFormats with it and
// zrv_method_format returns the row as the format.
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

namespace zrv::api {

// ---- Log ------------------------------------------------------------------

namespace {

// Callback and opaque pointer are published together as one object, so a reader can never pair a
// new callback with an old pointer. A sink is not changed once it is in g_sink.
struct LogSink {
  zrv_log_callback callback;
  void* opaque;
};
std::atomic<LogSink*> g_sink{nullptr};
std::mutex g_sinkMutex;
// Sinks are never freed: a message in flight on another thread may still
// read the one it loaded. A process sets its callback a handful of times.
std::vector<LogSink*>* g_oldSinks = nullptr;

// Takes no lock, so a slow callback holds up neither other messages nor zrv_set_log_callback. The
// acquire load pairs with the exchange there and makes the sink's fields visible. A null callback
// is stored as a sink too, hence the second test.
void Log(zrv_log_level level, const char* message) noexcept {
  const LogSink* s = g_sink.load(std::memory_order_acquire);
  if (s && s->callback) s->callback(s->opaque, level, message);
}

void LogFault(const char* text, const char* caption) {
  std::string line = std::string(caption) + ": " + text;
  // The callback is promised one line without breaks, so each break character becomes a space;
  // "\r\n" gives two.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  Log(ZRV_LOG_ERROR, line.c_str());
}

}  // namespace

// The sessions report their faults (met and handled) through the core's fault
// reporter, which the driver shows as message boxes; here they go to the log.
void RouteFaultsToLog() {
  // Later or simultaneous calls do nothing more, so this can be called wherever the routing is
  // needed.
  static std::once_flag once;
  std::call_once(once, [] { zrv::SetFaultReporter(&LogFault); });
}

// ---- Formats and pictures --------------------------------------------------

bool KnownFormat(int f) {
  // The range test works because the format values run from 0 without gaps, which ApiAgrees
  // checks.
  return f >= ZRV_FORMAT_YUY2 && f <= ZRV_FORMAT_YV12;
}

namespace {

bool SizeWithinLimits(int w, int h) {
  // Both limits apply: 16384 x 4096 is exactly the largest area and passes, 16384 x 4097 fails on
  // area, and 16385 x 1 fails on its side.
  return w >= 1 && h >= 1 && w <= ZRV_MAX_PICTURE_SIDE && h <= ZRV_MAX_PICTURE_SIDE &&
         int64_t(w) * h <= ZRV_MAX_PICTURE_AREA;
}

// For YV12 this is the stride of the Y plane alone; callers work out the half-width chroma planes
// themselves.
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
  // Only RGB24 rows carry padding: 5 pixels are 15 bytes in a 16-byte stride.
  return f == ZRV_FORMAT_RGB24 ? size_t(w) * 3 : PackedStride(f, w);
}

}  // namespace

int32_t FormatCode(zrv_format f) {
  return KnownFormat(f) ? zrv::kRawFormats[f].code : int32_t(zrv::FormatUnknown);
}

namespace {

uint32_t Read32(const uint8_t* p) {
  // Built byte by byte, so neither alignment nor the host's byte order matters: 5A 52 56 44 reads
  // as 0x4456525A. The casts come before the shifts to keep the top byte out of a signed int's
  // sign bit.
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
    // planes[] holds U at 1 and V at 2, while the packed order is Y, V, U, so the two indexes
    // cross here.
    out[0] = {p.planes[0], p.strides[0], size_t(p.width), p.height};
    out[1] = {p.planes[2], p.strides[2], size_t(p.width / 2), p.height / 2};
    out[2] = {p.planes[1], p.strides[1], size_t(p.width / 2), p.height / 2};
    return 3;
  }
  out[0] = {p.planes[0], p.strides[0], RowBytes(p.format, p.width), p.height};
  return 1;
}

}  // namespace

// Checks only the planes the format uses; the others may be null. Strides may be negative, so
// their magnitude is compared.
bool PictureMatches(const zrv_picture* p, zrv_format f, int w, int h) {
  if (!p || p->format != f || p->width != w || p->height != h) return false;
  Plane planes[3];
  const int n = PlanesOf(*p, planes);
  for (int i = 0; i < n; ++i) {
    if (!planes[i].top) return false;
    const size_t reach =
        planes[i].stride < 0 ? size_t(-planes[i].stride) : size_t(planes[i].stride);
    // Rows closer together than their pixel bytes would overlap. A single row never steps by its
    // stride, so any value passes there.
    if (planes[i].rows > 1 && reach < planes[i].rowBytes) return false;
  }
  return true;
}

// The packed buffer `p` already is, or null.
uint8_t* PackedBase(const zrv_picture& p) {
  // Accepts only the exact layout zrv_picture_fill produces, since the result is used as one
  // continuous buffer.
  const size_t stride = PackedStride(p.format, p.width);
  const int h = p.height;
  switch (p.format) {
    case ZRV_FORMAT_RGB24:
    case ZRV_FORMAT_RGB32:
      if (p.strides[0] != -ptrdiff_t(stride) && h > 1) return nullptr;
      // planes[0] is the top row, stored last, so the buffer starts h - 1 strides before it. This
      // undoes the offset zrv_picture_fill adds.
      return p.planes[0] - ptrdiff_t(stride) * (h - 1);
    case ZRV_FORMAT_YV12: {
      uint8_t* base = p.planes[0];
      const size_t luma = size_t(p.width) * h, chroma = size_t(p.width / 2) * (h / 2);
      // Matching strides are not enough: the three planes must also follow each other without
      // gaps. For 4 x 2, V must lie at byte 8 and U at byte 10.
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
  // The result is not checked, so the caller must pass a format and size that zrv_picture_bytes
  // accepts and a buffer of that many bytes.
  zrv_picture_fill(&dst, p.format, p.width, p.height, packed);
  Plane from[3], to[3];
  const int n = PlanesOf(p, from);
  PlanesOf(dst, to);
  for (int i = 0; i < n; ++i) {
    for (int y = 0; y < from[i].rows; ++y) {
      // Each side steps by its own stride from its top row, so top-down and bottom-up pictures
      // convert without a special case. Row padding in the packed buffer is not written.
      const uint8_t* s = from[i].top + from[i].stride * y;
      uint8_t* d = to[i].top + to[i].stride * y;
      if (!swapPairs) {
        std::memcpy(d, s, from[i].rowBytes);
        continue;
      }
      // U Y0 V Y1 becomes Y0 U Y1 V. The bound x + 1 keeps an odd last byte from being read as
      // half a pair.
      for (size_t x = 0; x + 1 < from[i].rowBytes; x += 2) {
        d[x] = s[x + 1];
        d[x + 1] = s[x];
      }
    }
  }
}

void CopyFromPacked(const uint8_t* packed, const zrv_picture& p) {
  zrv_picture src;
  // The const_cast only serves to fill the description; the packed buffer is the source here and
  // is never written.
  zrv_picture_fill(&src, p.format, p.width, p.height, const_cast<uint8_t*>(packed));
  Plane from[3], to[3];
  const int n = PlanesOf(src, from);
  PlanesOf(p, to);
  for (int i = 0; i < n; ++i)
    for (int y = 0; y < from[i].rows; ++y)
      std::memcpy(to[i].top + to[i].stride * y, from[i].top + from[i].stride * y, from[i].rowBytes);
}
}  // namespace zrv::api

using namespace zrv::api;

extern "C" {

unsigned zrv_version(void) {
  // 0.6.0 gives 6 << 8, that is 1536. The value is fixed when the library is built, so a program
  // can compare it with its own header's ZRV_VERSION_NUMBER.
  return ZRV_VERSION_NUMBER;
}

const char* zrv_version_string(void) {
  return ZRV_VERSION_STRING;
}

const char* zrv_error_string(zrv_error error) {
  // There is no default case; a value outside the enum falls through to the text after the switch,
  // so the result is never null. The texts are literals and stay valid.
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
  // Serializes setters, which share g_oldSinks; Log does not take this lock.
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  LogSink* s = new (std::nothrow) LogSink{callback, opaque};
  // Without memory the callback set before stays in force.
  if (!s) return;
  if (!g_oldSinks) g_oldSinks = new (std::nothrow) std::vector<LogSink*>;
  LogSink* old = g_sink.exchange(s, std::memory_order_acq_rel);
  if (old && g_oldSinks) {
    try {
      // A failed push_back must not throw through the C interface. The old sink then goes
      // unrecorded but stays allocated, as a running Log may need.
      g_oldSinks->push_back(old);
    } catch (...) {
    }
  }
}

size_t zrv_picture_bytes(zrv_format f, int w, int h) {
  if (!KnownFormat(f) || !SizeWithinLimits(w, h)) return 0;
  // Each chroma plane has half the width and height, rounded down: 4 x 2 needs 8 + 2 * 2 = 12
  // bytes.
  if (f == ZRV_FORMAT_YV12) return size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  return PackedStride(f, w) * size_t(h);
}

size_t zrv_picture_fill(zrv_picture* p, zrv_format f, int w, int h, void* buffer) {
  const size_t bytes = zrv_picture_bytes(f, w, h);
  // All checks come before the first write, so a refused call leaves *p as it was. After them the
  // whole struct is cleared, which leaves unused planes null.
  if (!p || !buffer || bytes == 0) return 0;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  *p = zrv_picture{};
  p->format = f;
  p->width = w;
  p->height = h;
  const ptrdiff_t stride = ptrdiff_t(PackedStride(f, w));
  if (f == ZRV_FORMAT_RGB24 || f == ZRV_FORMAT_RGB32) {
    // A 5 x 3 RGB24 picture has a stride of 16, so its top row starts at byte 32 and each row
    // below lies 16 bytes earlier.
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
  // Finds the row whose code is the method's own format; the row number is the zrv_format value.
  for (size_t i = 0; i < std::size(zrv::kRawFormats); ++i)
    if (zrv::kRawFormats[i].code == info->own) return int(i);
  return -1;
}

int zrv_method_known(int m) {
  return zrv_method_format(m) >= 0;
}

zrv_error zrv_parse_format_record(const void* record, size_t size, int* method, int* width,
                                  int* height) {
  if (!record || size < ZRV_FORMAT_RECORD_SIZE) return ZRV_ERROR_INVALID_ARGUMENT;
  const uint8_t* r = static_cast<const uint8_t*>(record);
  const int m = r[40];
  // The header's own size field must cover the 44 bytes as well, or byte 40 would not belong to
  // the record.
  if (Read32(r + 16) != ZRV_FOURCC || Read32(r) < ZRV_FORMAT_RECORD_SIZE || !zrv_method_known(m))
    return ZRV_ERROR_INVALID_ARGUMENT;
  // Outputs are written only once the whole record has passed. Width and height are handed over as
  // stored and signed, without a check against the picture limits.
  if (method) *method = m;
  if (width) *width = int32_t(Read32(r + 4));
  if (height) *height = int32_t(Read32(r + 8));
  return ZRV_OK;
}

zrv_record_check zrv_frame_record_check(const void* chunk, size_t size, zrv_frame_record* record) {
  zrv::frames::FrameRecord r;
  const zrv::frames::RecordCheck c =
      zrv::frames::ReadFrameRecord(static_cast<const uint8_t*>(chunk), size, &r);
  if (c == zrv::frames::RecordCheck::None) return ZRV_RECORD_NONE;
  // Filled for a damaged frame too, since the record itself is intact in that case; with no record
  // the caller's struct stays untouched.
  if (record) {
    record->key_frame = r.kind == zrv::frames::FrameKind::Key;
    record->number = r.number;
    record->frame_bytes = r.frameBytes;
  }
  return c == zrv::frames::RecordCheck::Valid ? ZRV_RECORD_VALID : ZRV_RECORD_FRAME_DAMAGED;
}

}  // extern "C"
