// The codec instance: format codes, format negotiation, and the compression
// and decompression sessions that a host drives through the driver entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/common.h"
#include "frames/frames.h"
#include "host/host.h"
#include "pixel/pixel.h"
#include "settings/settings.h"
#include "threads/threads.h"

namespace zrv {

// One numbering for raw picture formats and the codec's methods.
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

// A null header yields FormatUnknown. A "ZRVD" header yields the method in
// its byte 40 (unchecked; callers accept only their own codes), provided the
// header is long enough to hold it.
int32_t FormatCodeOf(const BITMAPINFOHEADER* h);

// Methods whose coded rows each hold two picture rows side by side.
bool IsInterlacedMethod(int32_t method);
frames::Family FamilyOfMethod(int32_t method);

// The largest picture side and area the codec takes, so that every buffer
// size computation (up to 18 bytes per pixel) fits its type.
constexpr int32_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPictureArea = int64_t(8192) * 8192;

constexpr DWORD kDefaultQuality = 7500;
constexpr LRESULT kMinFrameBound = 4096;
constexpr uint32_t kStateSize = sizeof(settings::CodecSettings);
constexpr uint32_t kInfoSize = sizeof(ICINFO);

// Bytes per row of an RGB bitmap: rows are padded to a multiple of 4.
inline ptrdiff_t BitmapStride(int32_t width, int bitCount) {
  return ((ptrdiff_t(width) * bitCount + 31) / 32) * 4;
}

// The formats, geometry and buffers of one open session. An instance keeps
// one per direction, so a host may compress and decompress on the same
// instance without the two sessions sharing buffers.
struct Session {
  bool active = false;
  int32_t inFormat = FormatUnknown;   // compression: raw input; decompression: method
  int32_t outFormat = FormatUnknown;  // compression: method; decompression: raw output
  int32_t srcWidth = 0;
  int32_t srcHeight = 0;
  frames::FrameCoder coder;
  Bytes convBuffer;
  // Started at the session's begin with the threads the settings ask for,
  // joined at its end.
  threads::Pool pool;
  // Decompression: how the last frame came out.
  frames::DecodeStatus lastStatus = frames::DecodeStatus::Ok;
};

class CodecInst {
 public:
  CodecInst();
  ~CodecInst();
  CodecInst(const CodecInst&) = delete;
  CodecInst& operator=(const CodecInst&) = delete;

  // Format negotiation.
  LRESULT CompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const;
  LRESULT CompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out);
  LRESULT CompressGetSize(const BITMAPINFOHEADER* in) const;
  LRESULT DecompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const;
  LRESULT DecompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out);
  LRESULT GetInfo(ICINFO* info, size_t size) const;
  LRESULT GetDefaultQuality(DWORD* quality) const;
  LRESULT GetState(void* state, size_t size);
  LRESULT SetState(const void* state, size_t size);

  // Compression session.
  LRESULT CompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
  LRESULT Compress(ICCOMPRESS* icc);
  LRESULT CompressEnd();

  // Decompression session.
  LRESULT DecompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
  LRESULT Decompress(ICDECOMPRESS* icd);
  LRESULT DecompressEnd();

  // Makes every later reload of the settings (session starts, proposed
  // formats, the saved state) take this record and thread count instead of
  // the store; null returns to the store. For callers that choose settings
  // for one run only.
  void FixSettings(const settings::CodecSettings* s, int32_t threads = 0, bool frameRecord = false);

  // ---- State ----
  settings::CodecSettings settings;
  // The store's Threads value as last reloaded (0: automatic).
  int32_t threadsSetting = 0;
  // The store's FrameRecord value as last reloaded: compression sessions
  // end every frame with a frame record.
  bool frameRecordSetting = false;
  Session compression;
  Session decompression;
  // Compression only: RGB32 input stripped to RGB24 before its conversion to
  // the YUY2 or YV12 family.
  Bytes rgb24Scratch;
  pixel::Denoiser denoiser;
  // A key frame of a newer version asks the user to fetch one; library
  // callers report it themselves.
  bool offerNewerVersion = true;

 private:
  bool settingsFixed_ = false;
  settings::CodecSettings fixedSettings_;
  int32_t fixedThreads_ = 0;
  bool fixedFrameRecord_ = false;

  void ReloadSettings();
  // Starts the session's pool for the reloaded thread count.
  void StartPool(Session& s);
  LRESULT CompressFrame(ICCOMPRESS* icc);
  LRESULT DecompressFrame(ICDECOMPRESS* icd);
  // Brings the input into the YV12 layout of the coded frame; returns the
  // picture to code.
  const uint8_t* PrepareYv12(uint8_t* input);
  // RGB24 or RGB32 input as top-down YUY2 of the source size.
  void RgbToYuy2(const uint8_t* input, uint8_t* yuy2);
};

// Installs the platform's message boxes as the core's fault reporter (once).
void InstallFaultReporter();

}  // namespace zrv
