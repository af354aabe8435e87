// The codec as a C++ library: an encoder and a decoder over the driver's own
// compression and decompression sessions, with no dependency beyond the
// standard library. Streams are identical to what the driver writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zrv::api {

// Raw picture layouts. RGB rows are bottom-up, RGB24 rows padded to a
// multiple of 4 bytes; YV12 holds Y, then V, then U.
enum class PixelFormat { Yuy2, Uyvy, Rgb24, Rgb32, Yv12 };

// The codec's methods (the stream's format byte).
enum class Method : int {
  Yuy2 = 5,
  Rgb = 6,
  Rgba = 7,
  Yuy2Interlaced = 8,
  RgbInterlaced = 9,
  RgbaInterlaced = 10,
  Yv12 = 12,
  Yv12Interlaced = 13,
};

const char* MethodName(Method m);
// The raw layout a method decodes to without conversion.
PixelFormat FamilyFormat(Method m);
size_t PictureBytes(PixelFormat f, int width, int height);

// The user's choices, as the settings store and the dialogs know them.
struct Settings {
  int quality = 12;  // 11 lossless, 12 colour-space conversion, 13/14 denoising
  int mode = 2;      // 0 max-slow, 1 max, 2 balanced, 3 speed, 4 manual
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
};

// The largest pictures the codec takes: on each side, and in pixels.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPictureArea = int64_t(8192) * 8192;

// The stored settings (the store is created with the defaults on first use).
Settings LoadStoredSettings();
void SaveStoredSettings(const Settings& s);
// Saves as the Configure dialog's OK does (it also clears EnableRGBA).
void SaveConfiguredSettings(const Settings& s);
// Applies the Quality and Mode presets to the detailed settings.
void ApplyPresets(Settings& s);
// Whether the detailed settings behind the Mode presets agree (model number,
// full search, SMSAD, PP-frames, denoising threshold and intensity): when an
// edit changes them, the Mode becomes manual tuning.
bool SameTuning(const Settings& a, const Settings& b);

class Encoder {
 public:
  // Opens a compression session for w x h pictures of `format`, with the
  // method the settings choose (as a host's get-format would propose) or the
  // one given. Returns null with a reason when the codec refuses.
  static std::unique_ptr<Encoder> Create(PixelFormat format, int width, int height,
                                         const Settings& settings, std::string* error,
                                         const Method* method = nullptr);
  ~Encoder();

  Method method() const;
  // The largest chunk one picture can produce.
  size_t maxChunkBytes() const;
  // Codes one picture (PictureBytes(format) bytes; UYVY input is rewritten
  // in place into YUY2 order). Returns the chunk length written to `chunk`
  // (at least maxChunkBytes() long) and whether it is a key frame; 0 on
  // failure.
  size_t Encode(uint8_t* picture, uint8_t* chunk, bool* keyFrame);
  // The picture the last Encode coded (the input after conversion and
  // denoising), laid out as a decoder of method() delivers it in
  // FamilyFormat(method()). Valid until the next Encode; null before the
  // first.
  const uint8_t* codedPicture();

 private:
  Encoder();
  struct State;
  std::unique_ptr<State> s_;
};

// NewerVersion: a key frame of a later version of the codec, which this one
// cannot decode.
enum class DecodeResult { Ok, Damaged, NewerVersion };

class Decoder {
 public:
  // Opens a decompression session of a `method` stream of w x h pictures,
  // delivered as `output`, on `threads` threads (as Settings::threads).
  static std::unique_ptr<Decoder> Create(Method method, int width, int height, PixelFormat output,
                                         std::string* error, int threads = 0);
  ~Decoder();

  // Decodes one chunk into `picture` (PictureBytes(output) bytes). A frame
  // stores no lengths: `bytesUsed` (may be null) receives how many bytes of
  // the chunk its streams took, so a chunk that decodes Ok with bytes to
  // spare was not coded as this kind of frame.
  DecodeResult Decode(const uint8_t* chunk, size_t size, bool keyFrame, uint8_t* picture,
                      size_t* bytesUsed = nullptr);

 private:
  Decoder();
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zrv::api
