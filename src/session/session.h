// The codec's sessions in its own terms: one numbering for raw picture
// formats and methods, the geometry a method codes and the checks on picture
// sizes and format pairs, and a compression and a decompression session over
// packed pictures. No host records: the instance adapts BITMAPINFOHEADER
// records to these, the library calls them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/common.h"
#include "frames/frames.h"
#include "pixel/pixel.h"
#include "threads/threads.h"

namespace zrv {

// One numbering for raw picture formats and the codec's methods (a method is
// the stream's format byte).
enum FormatCode : int32_t {
  FormatUnknown = 0,
  FormatYuy2 = 1,
  FormatUyvy = 2,
  FormatRgb24 = 3,
  FormatRgb32 = 4,
  MethodYuy2 = 5,
  MethodRgb = 6,
  MethodRgba = 7,
  MethodYuy2Interlaced = 8,
  MethodRgbInterlaced = 9,
  MethodRgbaInterlaced = 10,
  FormatYv12 = 11,
  MethodYv12 = 12,
  MethodYv12Interlaced = 13,
};

// Every raw format and method the codec knows, one row each: the rest of the
// codec (negotiation, the sessions, the library, the tool through the
// library) reads these rows rather than lists of its own. A new method is a
// new row and its coding.
struct FormatInfo {
  int32_t code;
  const char* name;
  // How a host's BITMAPINFOHEADER names it: biCompression (0 for the RGB
  // formats, told apart by biBitCount) and biBitCount. Methods: the stream's
  // FourCC and 24 bits.
  uint32_t fourcc;
  int bits;
  // Raw formats: even widths (and heights) where chroma is subsampled.
  bool evenWidth, evenHeight;
  // Raw formats: rows padded to a multiple of 4 bytes, as bitmaps' are.
  bool bitmapRows;
  // The family that codes it (for raw formats, the family it is coded in
  // without conversion).
  frames::Family family;
  // The raw format it decodes to without conversion (a raw format: itself);
  // for methods, whether their coded rows each hold two picture rows side by
  // side (method 10 carries the name but, like 7, codes the picture at its
  // own geometry), and the method of the family that does not.
  int32_t own;
  bool interlaced;
  int32_t progressive;
  // Methods: whether the codec has an encoder for it (the RGBA methods are
  // decoded only).
  bool encodes;
};

inline constexpr FormatInfo kRawFormats[] = {
    // code, name, fourcc, bits, even width, even height, bitmap rows, family
    {FormatYuy2, "YUY2", kFourccYuy2, 16, true, false, false, frames::Family::Yuy2, FormatYuy2,
     false, FormatUnknown, false},
    {FormatUyvy, "UYVY", kFourccUyvy, 16, true, false, false, frames::Family::Yuy2, FormatUyvy,
     false, FormatUnknown, false},
    {FormatRgb24, "RGB24", 0, 24, false, false, true, frames::Family::Rgb, FormatRgb24, false,
     FormatUnknown, false},
    {FormatRgb32, "RGB32", 0, 32, false, false, true, frames::Family::Rgb, FormatRgb32, false,
     FormatUnknown, false},
    {FormatYv12, "YV12", kFourccYv12, 12, true, true, false, frames::Family::Yv12, FormatYv12,
     false, FormatUnknown, false},
};

inline constexpr FormatInfo kMethods[] = {
    // code, name, fourcc, bits, (raw only x3), family, decodes to, interlaced, progressive,
    // encodes
    {MethodYuy2, "YUY2", kFourccZrvd, 24, false, false, false, frames::Family::Yuy2, FormatYuy2,
     false, MethodYuy2, true},
    {MethodRgb, "RGB", kFourccZrvd, 24, false, false, false, frames::Family::Rgb, FormatRgb24,
     false, MethodRgb, true},
    {MethodRgba, "RGBA", kFourccZrvd, 24, false, false, false, frames::Family::Rgb, FormatRgb32,
     false, MethodRgba, false},
    {MethodYuy2Interlaced, "YUY2 interlaced", kFourccZrvd, 24, false, false, false,
     frames::Family::Yuy2, FormatYuy2, true, MethodYuy2, true},
    {MethodRgbInterlaced, "RGB interlaced", kFourccZrvd, 24, false, false, false,
     frames::Family::Rgb, FormatRgb24, true, MethodRgb, true},
    {MethodRgbaInterlaced, "RGBA interlaced", kFourccZrvd, 24, false, false, false,
     frames::Family::Rgb, FormatRgb32, false, MethodRgbaInterlaced, false},
    {MethodYv12, "YV12", kFourccZrvd, 24, false, false, false, frames::Family::Yv12, FormatYv12,
     false, MethodYv12, true},
    {MethodYv12Interlaced, "YV12 interlaced", kFourccZrvd, 24, false, false, false,
     frames::Family::Yv12, FormatYv12, true, MethodYv12, true},
};

// The row of a raw format or of a method; null for any other code.
constexpr const FormatInfo* RawFormatInfo(int32_t code) {
  for (const FormatInfo& f : kRawFormats)
    if (f.code == code) return &f;
  return nullptr;
}
constexpr const FormatInfo* MethodInfo(int32_t code) {
  for (const FormatInfo& m : kMethods)
    if (m.code == code) return &m;
  return nullptr;
}

// Methods whose coded rows each hold two picture rows side by side.
bool IsInterlacedMethod(int32_t method);
// The RGB family for a code that is no method.
frames::Family FamilyOfMethod(int32_t method);

// The largest picture side and area the codec takes, so that every buffer
// size computation (up to 18 bytes per pixel) fits its type.
constexpr int32_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPictureArea = int64_t(8192) * 8192;
// The least room a frame's streams are given: their fixed cost, which tiny
// pictures would otherwise overrun.
constexpr size_t kMinFrameBound = 4096;

// Bytes per row of an RGB bitmap: rows are padded to a multiple of 4.
inline ptrdiff_t BitmapStride(int32_t width, int bitCount) {
  return ((ptrdiff_t(width) * bitCount + 31) / 32) * 4;
}

namespace session {

// Raw formats a compression session takes, formats and methods a
// decompression session reads (raw YUY2 and UYVY too), and methods.
bool IsRawInput(int32_t code);
bool IsDecodableInput(int32_t code);
bool IsMethod(int32_t code);

// The coded frame of a method: twice as wide and half as high for the
// interlaced methods (an odd last row is not coded).
struct Geometry {
  int32_t width, height;
};
Geometry CodedGeometry(int32_t method, int32_t srcWidth, int32_t srcHeight);

// Whether a source picture of w x h can be coded by `method` without losing
// data: positive sizes within the limits, an even height for the interlaced
// methods, even widths (and heights) where the family subsamples chroma, and
// coded planes at least two samples wide.
bool SizeFits(int32_t method, int32_t w, int32_t h);

// Whether a raw picture of this format and size can be handed to the codec
// at all.
bool RawSizeFits(int32_t format, int32_t w, int32_t h);

// The input/method pairs the compressor accepts.
bool CompressPairAccepted(int32_t in, int32_t method);
// The method/output pairs the decompressor accepts.
bool DecompressPairAccepted(int32_t in, int32_t out);

// The method the settings ask for with w x h pictures of raw format `in`, as
// a host's get-format proposes it: never one that would drop data (an
// interlaced method needs an even height, a family that subsamples chroma
// even sizes), falling back to the non-interlaced method and then to the
// input's own family; FormatUnknown when none fits.
int32_t ProposedMethod(const CodecSettings& s, int32_t in, int32_t w, int32_t h);

// The bytes a frame's streams may take for a w x h picture: five bytes per
// pixel, but never less than kMinFrameBound. Only for sizes RawSizeFits
// takes.
inline size_t StreamBound(int32_t w, int32_t h) {
  const size_t n = size_t(5) * size_t(w) * size_t(h);
  return n > kMinFrameBound ? n : kMinFrameBound;
}
// The room one chunk needs, whatever the session's frame-record setting.
inline size_t ChunkBound(int32_t w, int32_t h) {
  return StreamBound(w, h) + frames::kMaxRecordBytes;
}

// Bytes of one packed raw picture of this format: RGB rows bottom-up and
// padded as bitmaps' are, YV12 as Y, then V, then U.
size_t RawPictureBytes(int32_t format, int32_t w, int32_t h);

// A compression session: packed pictures of one raw format and size coded
// with one method. The settings are the session's from Begin on.
class Compressor {
 public:
  Compressor() = default;
  ~Compressor() { End(); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Begins a session of w x h pictures of raw format `in` coded with
  // `method` (a pair CompressPairAccepted and SizeFits take), on `threads`
  // threads (as the store's Threads value: 0 automatic); `frameRecord` ends
  // every frame with a frame record; `smallest` codes with Mode "Smallest
  // files" (decisions by estimated coded bits). Ends an earlier session first. False
  // when its buffers cannot be had (the caller reports it, as
  // "CompressBegin"): then nothing of it stays allocated.
  bool Begin(int32_t in, int32_t method, int32_t w, int32_t h, const CodecSettings& settings,
             int32_t threads, bool frameRecord, bool smallest = false);
  void End();

  bool active() const { return active_; }
  int32_t input() const { return in_; }
  int32_t method() const { return method_; }
  int32_t width() const { return w_; }
  int32_t height() const { return h_; }
  // The room the streams and the record of one frame are given.
  size_t Capacity() const;

  enum class Result { Ok, Refused, TooLarge };
  // Codes one packed picture (RawPictureBytes of the session's format) into
  // `out`, which holds Capacity() bytes: its size and whether it is a delta
  // frame. UYVY input is rewritten in place into YUY2 order. `forceKey`
  // codes a key frame. TooLarge: the frame did not fit and is lost; the next
  // one is a key frame.
  Result Code(uint8_t* input, uint8_t* out, bool forceKey, size_t* size, bool* delta);
  // The picture the last Code coded (`input`, the picture it was given,
  // after conversion and denoising), laid out as a decoder of the method
  // delivers it in the family's own format (RGB24 for the RGB family).
  // Valid until the next Code.
  const uint8_t* CodedPicture(const uint8_t* input);

  frames::FrameCoder& coder() { return coder_; }

 private:
  const uint8_t* PrepareYv12(uint8_t* input);
  void RgbToYuy2(const uint8_t* input, uint8_t* yuy2);

  bool active_ = false;
  int32_t in_ = FormatUnknown, method_ = FormatUnknown, w_ = 0, h_ = 0;
  frames::FrameCoder coder_;
  Bytes convBuffer_;
  // RGB32 input stripped to RGB24 before its conversion to the YUY2 or YV12
  // family.
  Bytes rgb24Scratch_;
  std::vector<uint8_t> stripped_;  // RGB32 input of the RGB family, as the RGB24 coded
  pixel::Denoiser denoiser_;
  // Started at Begin with the session's threads, joined at End.
  threads::Pool pool_;
};

// A decompression session: chunks of one method (or raw YUY2 or UYVY
// pictures) of one size into packed pictures of one raw format.
class Decompressor {
 public:
  Decompressor() = default;
  ~Decompressor() { End(); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Begins a session reading `in` (a method, or raw YUY2 or UYVY) of w x h
  // pictures into raw format `out` (FormatUnknown: none yet; such a session
  // decodes nothing), on `threads` threads. Ends an earlier session first.
  // False when its buffers cannot be had (the caller reports it, as
  // "CodecInst::DecompressBegin"): then nothing of it stays allocated.
  bool Begin(int32_t in, int32_t out, int32_t w, int32_t h, int32_t threads);
  void End();

  bool active() const { return active_; }
  int32_t input() const { return in_; }
  int32_t output() const { return out_; }
  int32_t width() const { return w_; }
  int32_t height() const { return h_; }

  // Decodes a chunk of `size` bytes (a key frame or not, as the container
  // says) into `out` (RawPictureBytes of the output format). A damaged frame
  // leaves in `out` what could be rebuilt; without `rebuildDamaged` (for
  // callers that drop such pictures) decoding stops building it once it
  // knows the frame is damaged, and `out` holds nothing defined. Raw input
  // shorter than a picture is Damaged.
  frames::DecodeStatus Decode(const uint8_t* chunk, size_t size, bool key, uint8_t* out,
                              bool rebuildDamaged = true);
  // How the last frame came out, and the bytes its streams took.
  frames::DecodeStatus lastStatus() const { return lastStatus_; }
  size_t decodedBytes() const { return coder_.decoder.decodedBytes; }

  frames::FrameCoder& coder() { return coder_; }

 private:
  bool active_ = false;
  int32_t in_ = FormatUnknown, out_ = FormatUnknown, w_ = 0, h_ = 0;
  frames::FrameCoder coder_;
  Bytes convBuffer_;
  threads::Pool pool_;
  frames::DecodeStatus lastStatus_ = frames::DecodeStatus::Ok;
};

}  // namespace session
}  // namespace zrv
