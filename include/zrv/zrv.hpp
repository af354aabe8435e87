// The codec as C++ classes: a header-only wrapper over the C API of zrv.h
// (an encoder and a decoder owning their handles, settings as a struct with
// defaults). Streams are identical to what the driver writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zrv.h"

namespace zrv::api {

// Raw picture layouts. RGB rows are bottom-up, RGB24 rows padded to a
// multiple of 4 bytes; YV12 holds Y, then V, then U.
enum class PixelFormat {
  Yuy2 = ZRV_FORMAT_YUY2,
  Uyvy = ZRV_FORMAT_UYVY,
  Rgb24 = ZRV_FORMAT_RGB24,
  Rgb32 = ZRV_FORMAT_RGB32,
  Yv12 = ZRV_FORMAT_YV12,
};

// The codec's methods (the stream's format byte).
enum class Method : int {
  Yuy2 = ZRV_METHOD_YUY2,
  Rgb = ZRV_METHOD_RGB,
  Rgba = ZRV_METHOD_RGBA,
  Yuy2Interlaced = ZRV_METHOD_YUY2_INTERLACED,
  RgbInterlaced = ZRV_METHOD_RGB_INTERLACED,
  RgbaInterlaced = ZRV_METHOD_RGBA_INTERLACED,
  Yv12 = ZRV_METHOD_YV12,
  Yv12Interlaced = ZRV_METHOD_YV12_INTERLACED,
};

inline const char* MethodName(Method m) {
  return zrv_method_name(int(m));
}
// The raw layout a method decodes to without conversion.
inline PixelFormat FamilyFormat(Method m) {
  const int f = zrv_method_format(int(m));
  return f < 0 ? PixelFormat::Rgb24 : PixelFormat(f);
}
// Bytes of a picture in the layout above (0 outside the limits).
inline size_t PictureBytes(PixelFormat f, int width, int height) {
  return zrv_picture_bytes(zrv_format(f), width, height);
}

// The user's choices, as the settings store and the dialogs know them.
struct Settings {
  int quality = 12;  // 11 lossless, 12 colour-space conversion, 13/14 denoising
  int mode = 2;      // 0 max-slow, 1 max, 2 balanced, 3 speed, 4 manual, 5 smallest files
  int modelNumber = 2;
  bool fullSearch = false;
  bool smsad = true;
  bool ppframe = true;
  bool deltaFrames = true;
  int keyFramesInterval = 0;
  bool interlaced = false;
  bool alwaysRgb = false;
  int denoiseThreshold = 30;
  double denoiseIntensity = 4.0;
  // Threads one encoder or decoder uses for its frames: 0 as many as the
  // hardware has (at most 8), 1 everything on the caller's thread. The
  // streams are the same for every count.
  int threads = 0;
  // Appends a frame record after each frame (see docs/frame-records.md).
  bool frameRecord = false;
};

inline zrv_settings ToC(const Settings& s) {
  zrv_settings c;
  zrv_settings_default(&c);
  c.quality = s.quality;
  c.mode = s.mode;
  c.model_number = s.modelNumber;
  c.full_search = s.fullSearch;
  c.smsad = s.smsad;
  c.ppframe = s.ppframe;
  c.delta_frames = s.deltaFrames;
  c.key_frame_interval = s.keyFramesInterval;
  c.interlaced = s.interlaced;
  c.always_rgb = s.alwaysRgb;
  c.denoise_threshold = s.denoiseThreshold;
  c.denoise_intensity = s.denoiseIntensity;
  c.threads = s.threads;
  c.frame_record = s.frameRecord;
  return c;
}

inline Settings FromC(const zrv_settings& c) {
  Settings s;
  s.quality = c.quality;
  s.mode = c.mode;
  s.modelNumber = c.model_number;
  s.fullSearch = c.full_search != 0;
  s.smsad = c.smsad != 0;
  s.ppframe = c.ppframe != 0;
  s.deltaFrames = c.delta_frames != 0;
  s.keyFramesInterval = c.key_frame_interval;
  s.interlaced = c.interlaced != 0;
  s.alwaysRgb = c.always_rgb != 0;
  s.denoiseThreshold = c.denoise_threshold;
  s.denoiseIntensity = c.denoise_intensity;
  s.threads = c.threads;
  s.frameRecord = c.frame_record != 0;
  return s;
}

// The largest pictures the codec takes: on each side, and in pixels.
inline constexpr int kMaxPictureSide = ZRV_MAX_PICTURE_SIDE;
inline constexpr int64_t kMaxPictureArea = ZRV_MAX_PICTURE_AREA;

// The stored settings (the store is created with the defaults on first use).
inline Settings LoadStoredSettings() {
  zrv_settings c;
  zrv_settings_default(&c);
  zrv_settings_load_stored(&c);
  return FromC(c);
}
inline void SaveStoredSettings(const Settings& s) {
  const zrv_settings c = ToC(s);
  zrv_settings_save_stored(&c, 0);
}
// Saves as the Configure dialog's OK does (it also clears EnableRGBA).
inline void SaveConfiguredSettings(const Settings& s) {
  const zrv_settings c = ToC(s);
  zrv_settings_save_stored(&c, 1);
}
// Applies the Quality and Mode presets to the detailed settings.
inline void ApplyPresets(Settings& s) {
  zrv_settings c = ToC(s);
  zrv_settings_apply_presets(&c);
  s = FromC(c);
}
// Whether the detailed settings behind the Mode presets agree (model number,
// full search, SMSAD, PP-frames, denoising threshold and intensity): when an
// edit changes them, the Mode becomes manual tuning.
inline bool SameTuning(const Settings& a, const Settings& b) {
  const zrv_settings ca = ToC(a), cb = ToC(b);
  return zrv_settings_same_tuning(&ca, &cb) != 0;
}

class Encoder {
 public:
  // Opens an encoder for w x h pictures of `format`, with the method the
  // settings choose (as a host's get-format would propose) or the one given.
  // Returns null with a reason when the codec refuses.
  static std::unique_ptr<Encoder> Create(PixelFormat format, int width, int height,
                                         const Settings& settings, std::string* error,
                                         const Method* method = nullptr) {
    const zrv_settings c = ToC(settings);
    zrv_encoder* e = nullptr;
    const zrv_error r =
        zrv_encoder_open(&e, zrv_format(format), width, height, method ? int(*method) : 0, &c);
    if (r != ZRV_OK) {
      if (error) *error = zrv_error_string(r);
      return nullptr;
    }
    return std::unique_ptr<Encoder>(new Encoder(e, format, width, height));
  }
  ~Encoder() { zrv_encoder_close(e_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  Method method() const { return Method(zrv_encoder_method(e_)); }
  // The largest chunk one picture can produce.
  size_t maxChunkBytes() const { return zrv_encoder_max_chunk_bytes(e_); }
  // Codes one picture (PictureBytes(format) bytes, only read). Returns the
  // chunk length written to `chunk` (at least maxChunkBytes() long) and
  // whether it is a key frame; 0 on failure. `forceKey` asks for a key frame.
  size_t Encode(const uint8_t* picture, uint8_t* chunk, bool* keyFrame, bool forceKey = false) {
    zrv_picture p;
    if (!zrv_picture_fill(&p, zrv_format(format_), width_, height_, const_cast<uint8_t*>(picture)))
      return 0;
    size_t n = 0;
    unsigned flags = 0;
    if (zrv_encode(e_, &p, forceKey ? ZRV_FRAME_KEY : 0, chunk, maxChunkBytes(), &n, &flags) !=
        ZRV_OK)
      return 0;
    if (keyFrame) *keyFrame = (flags & ZRV_FRAME_KEY) != 0;
    return n;
  }
  // The picture the last Encode coded (the input after conversion and
  // denoising), laid out as a decoder of method() delivers it in
  // FamilyFormat(method()). Valid until the next Encode; null before the
  // first.
  const uint8_t* codedPicture() {
    zrv_picture p;
    if (zrv_encoder_coded_picture(e_, &p) != ZRV_OK) return nullptr;
    // The packed layouts start at the top row, except RGB's (bottom-up).
    return p.strides[0] < 0 ? p.planes[0] + (p.height - 1) * p.strides[0] : p.planes[0];
  }
  // The number the next frame's record carries (later frames count on).
  void setFrameNumber(uint32_t number) { zrv_encoder_set_frame_number(e_, number); }
  zrv_encoder* handle() { return e_; }

 private:
  Encoder(zrv_encoder* e, PixelFormat f, int w, int h) : e_(e), format_(f), width_(w), height_(h) {}
  zrv_encoder* e_;
  PixelFormat format_;
  int width_, height_;
};

// NewerVersion: a key frame of a later version of the codec, which this one
// cannot decode.
enum class DecodeResult { Ok, Damaged, NewerVersion };

class Decoder {
 public:
  // Opens a decoder of a `method` stream of w x h pictures, delivered as
  // `output`, on `threads` threads (as Settings::threads).
  static std::unique_ptr<Decoder> Create(Method method, int width, int height, PixelFormat output,
                                         std::string* error, int threads = 0) {
    zrv_decoder* d = nullptr;
    const zrv_error r =
        zrv_decoder_open(&d, int(method), width, height, zrv_format(output), threads);
    if (r != ZRV_OK) {
      if (error) *error = zrv_error_string(r);
      return nullptr;
    }
    return std::unique_ptr<Decoder>(new Decoder(d, output, width, height));
  }
  ~Decoder() { zrv_decoder_close(d_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one chunk into `picture` (PictureBytes(output) bytes). A frame
  // stores no lengths: `bytesUsed` (may be null) receives how many bytes of
  // the chunk its streams took, so a chunk that decodes Ok with bytes to
  // spare was not coded as this kind of frame.
  DecodeResult Decode(const uint8_t* chunk, size_t size, bool keyFrame, uint8_t* picture,
                      size_t* bytesUsed = nullptr) {
    zrv_picture p;
    if (bytesUsed) *bytesUsed = 0;
    if (!zrv_picture_fill(&p, zrv_format(format_), width_, height_, picture))
      return DecodeResult::Damaged;
    const zrv_error r =
        zrv_decode(d_, chunk, size, (keyFrame ? ZRV_FRAME_KEY : 0) | dropDamaged_, &p, bytesUsed);
    if (r == ZRV_OK) return DecodeResult::Ok;
    return r == ZRV_ERROR_NEWER_VERSION ? DecodeResult::NewerVersion : DecodeResult::Damaged;
  }
  // For callers that drop the picture of a chunk that does not decode: from
  // now on such a picture is left undefined, and costs no more than the
  // chunk's decoding (ZRV_FRAME_DROP_DAMAGED).
  void dropDamagedPictures(bool drop = true) { dropDamaged_ = drop ? ZRV_FRAME_DROP_DAMAGED : 0; }
  zrv_decoder* handle() { return d_; }

 private:
  Decoder(zrv_decoder* d, PixelFormat f, int w, int h) : d_(d), format_(f), width_(w), height_(h) {}
  zrv_decoder* d_;
  PixelFormat format_;
  int width_, height_;
  unsigned dropDamaged_ = 0;
};

// The frame record at the end of a chunk: None (no record, or none that
// passes its own check), Valid (an intact record over an intact frame) or
// FrameDamaged (an intact record over bytes that fail its CRC). No decoding.
enum class RecordCheck { None, Valid, FrameDamaged };
struct FrameRecordInfo {
  bool keyFrame = false;
  uint32_t number = 0;
  size_t frameBytes = 0;  // the chunk's bytes before the record
};
inline RecordCheck CheckFrameRecord(const uint8_t* chunk, size_t size,
                                    FrameRecordInfo* info = nullptr) {
  zrv_frame_record r;
  const zrv_record_check c = zrv_frame_record_check(chunk, size, &r);
  if (c != ZRV_RECORD_NONE && info) *info = {r.key_frame != 0, r.number, r.frame_bytes};
  return c == ZRV_RECORD_NONE    ? RecordCheck::None
         : c == ZRV_RECORD_VALID ? RecordCheck::Valid
                                 : RecordCheck::FrameDamaged;
}

}  // namespace zrv::api
