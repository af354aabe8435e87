/*
 * Puts the library's encoder and decoder on top of CodecInst sessions. Settings become a codec
 * record and raw formats become bitmap headers, and Create opens a session with both. Encode and
 * Decode then reuse the headers kept in State for each picture, passing lengths through their
 * biSizeImage. Session result codes come back as null with a reason, a zero length or a
 * DecodeResult. The stored settings go through the same record conversion in both directions.
 */
#include <cstring>

#include "instance/instance.h"
#include "settings/settings.h"
#include "zrv/zrv.h"

// The public header states these limits itself, so the build stops if they drift from the codec's
// own.
static_assert(zrv::api::kMaxPictureSide == zrv::kMaxPictureSide &&
              zrv::api::kMaxPictureArea == zrv::kMaxPictureArea);

namespace zrv::api {
namespace {

// Starts from the defaults because the record has fields that Settings lacks, such as Console and
// EnableRGBA. The thread count has no place in the record and travels separately. The record's
// Method field takes the quality number, not an api Method.
settings::CodecSettings ToRecord(const Settings& s) {
  settings::CodecSettings r = settings::DefaultSettings();
  r.Method = s.quality;
  r.CompPreset = s.mode;
  r.ModelNumber = s.modelNumber;
  r.FullSearch = s.fullSearch;
  r.SMSAD = s.smsad;
  r.PPFrame = s.ppframe;
  r.Pframes = s.deltaFrames;
  r.KeyFramesInterval = s.keyFramesInterval;
  r.Interlaced = s.interlaced;
  r.AlwaysRGB = s.alwaysRgb;
  r.DenThld = s.denoiseThreshold;
  r.DenParam = s.denoiseIntensity;
  // Derived rather than copied: quality 13 or 14 turns denoising on, 11 or 12 leaves it off.
  r.denoiseEnabled = s.quality > 12;
  return r;
}

// The record carries no thread count, so threads keeps its default here and LoadStoredSettings
// fills it in afterwards.
Settings FromRecord(const settings::CodecSettings& r) {
  Settings s;
  s.quality = r.Method;
  s.mode = r.CompPreset;
  s.modelNumber = r.ModelNumber;
  s.fullSearch = r.FullSearch != 0;
  s.smsad = r.SMSAD != 0;
  s.ppframe = r.PPFrame != 0;
  s.deltaFrames = r.Pframes != 0;
  s.keyFramesInterval = r.KeyFramesInterval;
  s.interlaced = r.Interlaced != 0;
  s.alwaysRgb = r.AlwaysRGB != 0;
  s.denoiseThreshold = r.DenThld;
  s.denoiseIntensity = r.DenParam;
  return s;
}

// The RGB cases leave biCompression at zero, which is BI_RGB, and the positive height means
// bottom-up rows.
BITMAPINFOHEADER RawHeader(PixelFormat f, int w, int h) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  switch (f) {
    case PixelFormat::Yuy2:
      b.biCompression = kFourccYuy2;
      b.biBitCount = 16;
      break;
    case PixelFormat::Uyvy:
      b.biCompression = kFourccUyvy;
      b.biBitCount = 16;
      break;
    case PixelFormat::Rgb24:
      b.biBitCount = 24;
      break;
    case PixelFormat::Rgb32:
      b.biBitCount = 32;
      break;
    case PixelFormat::Yv12:
      b.biCompression = kFourccYv12;
      b.biBitCount = 12;
      break;
  }
  b.biSizeImage = DWORD(PictureBytes(f, w, h));
  return b;
}

}  // namespace

const char* MethodName(Method m) {
  switch (m) {
    case Method::Yuy2:
      return "YUY2";
    case Method::Rgb:
      return "RGB";
    case Method::Rgba:
      return "RGBA";
    case Method::Yuy2Interlaced:
      return "YUY2 interlaced";
    case Method::RgbInterlaced:
      return "RGB interlaced";
    case Method::RgbaInterlaced:
      return "RGBA interlaced";
    case Method::Yv12:
      return "YV12";
    case Method::Yv12Interlaced:
      return "YV12 interlaced";
  }
  return "unknown";
}

// The default case serves both RGB methods, and also a number outside the enum.
PixelFormat FamilyFormat(Method m) {
  switch (m) {
    case Method::Yuy2:
    case Method::Yuy2Interlaced:
      return PixelFormat::Yuy2;
    case Method::Yv12:
    case Method::Yv12Interlaced:
      return PixelFormat::Yv12;
    case Method::Rgba:
    case Method::RgbaInterlaced:
      return PixelFormat::Rgb32;
    default:
      return PixelFormat::Rgb24;
  }
}

size_t PictureBytes(PixelFormat f, int w, int h) {
  switch (f) {
    case PixelFormat::Yuy2:
    case PixelFormat::Uyvy:
      return size_t(w) * h * 2;
    case PixelFormat::Rgb24:
      return size_t(BitmapStride(w, 24)) * h;
    case PixelFormat::Rgb32:
      return size_t(w) * h * 4;
    case PixelFormat::Yv12:
      // Chroma sides round down, so a 5x5 picture takes 25 + 2 * 2 * 2 = 33 bytes.
      return size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  }
  return 0;
}

Settings LoadStoredSettings() {
  settings::CodecSettings r = settings::DefaultSettings();
  settings::LoadSettings(r);
  Settings s = FromRecord(r);
  s.threads = settings::LoadThreads();
  return s;
}

namespace {
// Reads the stored record first, because a record built from Settings alone would put Console and
// EnableRGBA back to their defaults.
void Save(const Settings& s, bool keepEnableRgba) {
  settings::CodecSettings stored = settings::DefaultSettings();
  settings::LoadSettings(stored);
  settings::CodecSettings r = ToRecord(s);
  r.Console = stored.Console;
  r.EnableRGBA = keepEnableRgba ? stored.EnableRGBA : 0;
  settings::SaveSettings(r);
  // The thread count is stored apart from the record and is written only when it differs.
  if (s.threads != settings::LoadThreads()) settings::SaveThreads(s.threads);
}
}  // namespace

void SaveStoredSettings(const Settings& s) {
  Save(s, true);
}

void SaveConfiguredSettings(const Settings& s) {
  Save(s, false);
}

void ApplyPresets(Settings& s) {
  settings::CodecSettings r = ToRecord(s);
  settings::ApplyPreset(r);
  s = FromRecord(r);
}

// Compares the two as records, so a different thread count does not matter.
bool SameTuning(const Settings& a, const Settings& b) {
  return settings::SettingsEqual(ToRecord(a), ToRecord(b));
}

struct Encoder::State {
  CodecInst inst;
  BITMAPINFOHEADER in{};
  CompressedHeader out{};
  Method method{};
  size_t maxChunk = 0;
  // Borrowed from the caller and set only by a successful Encode; codedPicture may return it, so
  // the buffer must outlive that use.
  uint8_t* lastInput = nullptr;
  std::vector<uint8_t> stripped;  // RGB32 input of the RGB family, as RGB24
};

Encoder::Encoder() : s_(std::make_unique<State>()) {}
// Also runs when Create gives up early, since the half-opened encoder is destroyed on return.
Encoder::~Encoder() {
  if (s_) s_->inst.CompressEnd();
}

std::unique_ptr<Encoder> Encoder::Create(PixelFormat format, int width, int height,
                                         const Settings& settings, std::string* error,
                                         const Method* method) {
  std::unique_ptr<Encoder> e(new Encoder());
  State& s = *e->s_;
  const settings::CodecSettings record = ToRecord(settings);
  s.inst.FixSettings(&record, settings.threads);
  s.in = RawHeader(format, width, height);
  if (method) {
    // A given method skips the codec's own proposal, but the query below still has to accept it.
    s.out = ZrvdHeader(int(*method), width, height);
  } else if (s.inst.CompressGetFormat(&s.in, &s.out.bih) != ICERR_OK) {
    if (error) *error = "the codec takes no such picture size or format";
    return nullptr;
  }
  if (s.inst.CompressQuery(&s.in, &s.out.bih) != ICERR_OK) {
    if (error) *error = "the codec cannot code these pictures with that method";
    return nullptr;
  }
  const LRESULT r = s.inst.CompressBegin(&s.in, &s.out.bih);
  if (r != ICERR_OK) {
    if (error) *error = r == ICERR_MEMORY ? "out of memory" : "the codec refused the session";
    return nullptr;
  }
  // Read back from the output header, so it is right whether the caller or the codec chose the
  // method.
  s.method = Method(s.out.extension[0]);
  s.maxChunk = size_t(s.inst.CompressGetSize(&s.in));
  return e;
}

Method Encoder::method() const {
  return s_->method;
}
size_t Encoder::maxChunkBytes() const {
  return s_->maxChunk;
}

size_t Encoder::Encode(uint8_t* picture, uint8_t* chunk, bool* keyFrame) {
  State& s = *s_;
  DWORD flags = 0, ckid = 0;
  ICCOMPRESS icc{};
  icc.lpbiInput = &s.in;
  icc.lpInput = picture;
  icc.lpbiOutput = &s.out.bih;
  icc.lpOutput = chunk;
  icc.lpckid = &ckid;
  icc.lpdwFlags = &flags;
  if (s.inst.Compress(&icc) != ICERR_OK) return 0;
  s.lastInput = picture;
  if (keyFrame) *keyFrame = (flags & AVIIF_KEYFRAME) != 0;
  // The session leaves the length of the chunk in the output header.
  return s.out.bih.biSizeImage;
}

// Finds where the coded samples lie: the caller's buffer if they were coded directly, the
// session's conversion buffer if they were converted or denoised, or a stripped copy for RGB32.
const uint8_t* Encoder::codedPicture() {
  State& s = *s_;
  if (!s.lastInput) return nullptr;
  const int32_t in = FormatCodeOf(&s.in);
  const uint8_t* conv = s.inst.compression.convBuffer.get();
  switch (FamilyFormat(s.method)) {
    case PixelFormat::Yv12:
      return in == FormatYv12 && !s.inst.denoiser.enabled ? s.lastInput : conv;
    case PixelFormat::Yuy2:
      // UYVY input counts as YUY2 because Encode has already reordered it in place.
      return in == FormatYuy2 || in == FormatUyvy ? s.lastInput : conv;
    default:
      break;
  }
  if (in != FormatRgb32) return s.lastInput;
  // The RGB family codes the first three bytes of each RGB32 pixel.
  const int w = s.in.biWidth, h = s.in.biHeight;
  const size_t stride = size_t(BitmapStride(w, 24));
  // Zeroes the row padding as well. With a width of 5 a row takes 16 bytes, so pixel 1 of row 1
  // goes from source byte 24 to byte 19.
  s.stripped.assign(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&s.stripped[y * stride + x * 3], s.lastInput + (size_t(y) * w + x) * 4, 3);
  return s.stripped.data();
}

struct Decoder::State {
  CodecInst inst;
  CompressedHeader in{};
  BITMAPINFOHEADER out{};
};

Decoder::Decoder() : s_(std::make_unique<State>()) {}
Decoder::~Decoder() {
  if (s_) s_->inst.DecompressEnd();
}

std::unique_ptr<Decoder> Decoder::Create(Method method, int width, int height, PixelFormat output,
                                         std::string* error, int threads) {
  std::unique_ptr<Decoder> d(new Decoder());
  State& s = *d->s_;
  // Decoding uses default settings, so the user's stored choices play no part.
  const settings::CodecSettings record = settings::DefaultSettings();
  s.inst.FixSettings(&record, threads);
  // Decode reports a newer stream through its result instead.
  s.inst.offerNewerVersion = false;
  s.in = ZrvdHeader(int(method), width, height);
  s.out = RawHeader(output, width, height);
  if (s.inst.DecompressBegin(&s.in.bih, &s.out) != ICERR_OK) {
    if (error) *error = "the codec cannot decode this stream into that format";
    return nullptr;
  }
  return d;
}

DecodeResult Decoder::Decode(const uint8_t* chunk, size_t size, bool keyFrame, uint8_t* picture,
                             size_t* bytesUsed) {
  State& s = *s_;
  // The chunk length changes with each frame, so the header kept from Create is updated before
  // each call.
  s.in.bih.biSizeImage = DWORD(size);
  ICDECOMPRESS icd{};
  icd.dwFlags = keyFrame ? 0 : ICDECOMPRESS_NOTKEYFRAME;
  icd.lpbiInput = &s.in.bih;
  // The cast is needed because ICDECOMPRESS declares its input pointer without const.
  icd.lpInput = const_cast<uint8_t*>(chunk);
  icd.lpbiOutput = &s.out;
  icd.lpOutput = picture;
  const LRESULT r = s.inst.Decompress(&icd);
  // Filled in on failure too, before the result is examined.
  if (bytesUsed) *bytesUsed = s.inst.decompression.coder.decodedBytes;
  if (r == ICERR_OK) return DecodeResult::Ok;
  // The status is consulted only after a failure, and any failure other than a newer version is
  // reported as Damaged.
  return s.inst.decompression.lastStatus == frames::DecodeStatus::NewerVersion
             ? DecodeResult::NewerVersion
             : DecodeResult::Damaged;
}

}  // namespace zrv::api
