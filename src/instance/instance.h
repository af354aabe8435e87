// The codec instance: the adapter from the host's records (BITMAPINFOHEADER,
// ICCOMPRESS, ICDECOMPRESS) to the codec's sessions, format negotiation, and
// the settings a host's sessions take from the store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/common.h"
#include "host/host.h"
#include "session/session.h"
#include "settings/settings.h"

namespace zrv {

// A null header yields FormatUnknown. A "ZRVD" header yields the method in
// its byte 40 (unchecked; callers accept only their own codes), provided the
// header is long enough to hold it.
int32_t FormatCodeOf(const BITMAPINFOHEADER* h);

constexpr DWORD kDefaultQuality = 7500;
constexpr uint32_t kStateSize = sizeof(settings::CodecSettings);
constexpr uint32_t kInfoSize = sizeof(ICINFO);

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
  // The store's Smallest value beside CompPreset 1: Mode "Smallest files".
  bool smallestSetting = false;
  // One session per direction, so a host may compress and decompress on the
  // same instance without the two sharing buffers.
  session::Compressor compression;
  session::Decompressor decompression;
  // A key frame of a newer version asks the user to fetch one; library
  // callers report it themselves.
  bool offerNewerVersion = true;

 private:
  bool settingsFixed_ = false;
  settings::CodecSettings fixedSettings_;
  int32_t fixedThreads_ = 0;
  bool fixedFrameRecord_ = false;

  void ReloadSettings();
  LRESULT CompressFrame(ICCOMPRESS* icc);
  LRESULT DecompressFrame(ICDECOMPRESS* icd);
};

// Installs the platform's message boxes as the core's fault reporter (once).
void InstallFaultReporter();

}  // namespace zrv
