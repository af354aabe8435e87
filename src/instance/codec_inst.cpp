/*
 * Maps a host's format header to the internal format code, and gives a codec instance its fault
 * reporter, its source of settings and its teardown. ReloadSettings fills the public settings
 * fields either from the record pinned by FixSettings or from the store, so a pinned record takes
 * effect at the next reload, not at once.
 */
#include <cstring>
#include <mutex>

#include "instance/instance_internal.h"
#include "platform/platform.h"

namespace zrv {

int32_t FormatCodeOf(const BITMAPINFOHEADER* h) {
  if (!h) return FormatUnknown;
  uint32_t fourcc = h->biCompression;
  if (fourcc == kFourccZrvd) {
    // The method byte follows the 40-byte header; a shorter header has none.
    if (h->biSize < kCompressedHeaderSize) return FormatUnknown;
    return reinterpret_cast<const uint8_t*>(h)[40];
  }
  // The names some hosts use for YUY2 and for uncompressed RGB.
  if (fourcc == kFourccVyuy) fourcc = kFourccYuy2;
  if (fourcc == kFourccDib) fourcc = BI_RGB;
  // BI_RGB covers several depths, so there biBitCount must match too; for other FourCCs it is
  // ignored.
  for (const FormatInfo& f : kRawFormats)
    if (f.fourcc == fourcc && (fourcc != BI_RGB || f.bits == h->biBitCount)) return f.code;
  return FormatUnknown;
}

namespace {
void ShowFault(const char* text, const char* caption) {
  platform::ShowMessageBox(text, caption, platform::Buttons::Ok, platform::Icon::None);
}
}  // namespace

void InstallFaultReporter() {
  static std::once_flag once;
  std::call_once(once, [] { SetFaultReporter(&ShowFault); });
}

CodecInst::CodecInst() {
  InstallFaultReporter();
}

void CodecInst::FixSettings(const settings::CodecSettings* s, int32_t threads, bool frameRecord) {
  settingsFixed_ = s != nullptr;
  if (s) fixedSettings_ = *s;
  fixedThreads_ = threads;
  fixedFrameRecord_ = frameRecord;
}

void CodecInst::ReloadSettings() {
  if (settingsFixed_) {
    settings = fixedSettings_;
    // Derived again whatever the pinned record held: Method 12 clears it, 13 sets it.
    settings.denoiseEnabled = settings.Method > 12;
    threadsSetting = fixedThreads_;
    frameRecordSetting = fixedFrameRecord_;
    smallestSetting = false;
  } else {
    settings::LoadSettings(settings);
    threadsSetting = settings::LoadThreads();
    frameRecordSetting = settings::LoadFrameRecord();
    // Needs CompPreset from the LoadSettings call above; under another preset the stored value is
    // not read.
    smallestSetting =
        settings.CompPreset == settings::kSmallestRecordPreset && settings::LoadSmallest();
  }
}

CodecInst::~CodecInst() {
  CompressEnd();
  DecompressEnd();
}

}  // namespace zrv
