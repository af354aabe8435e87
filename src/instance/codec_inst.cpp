#include <cstring>
#include <mutex>

#include "instance/instance_internal.h"
#include "platform/platform.h"

namespace zrv {

int32_t FormatCodeOf(const BITMAPINFOHEADER* h) {
  if (!h) return FormatUnknown;
  switch (h->biCompression) {
    case kFourccVyuy:
    case kFourccYuy2:
      return FormatYuy2;
    case kFourccUyvy:
      return FormatUyvy;
    case kFourccYv12:
      return FormatYv12;
    case BI_RGB:
    case kFourccDib:
      return h->biBitCount == 24 ? FormatRgb24 : h->biBitCount == 32 ? FormatRgb32 : FormatUnknown;
    case kFourccZrvd:
      // The method byte follows the 40-byte header; a shorter header has none.
      if (h->biSize < kCompressedHeaderSize) return FormatUnknown;
      return reinterpret_cast<const uint8_t*>(h)[40];
    default:
      return FormatUnknown;
  }
}

bool IsInterlacedMethod(int32_t method) {
  // Method 10 carries the name but, like method 7, codes the picture at its
  // own geometry: only these three put two picture rows in one coded row.
  return method == MethodYuy2Interlaced || method == MethodRgbInterlaced ||
         method == MethodYv12Interlaced;
}

frames::Family FamilyOfMethod(int32_t method) {
  switch (method) {
    case MethodYuy2:
    case MethodYuy2Interlaced:
      return frames::Family::Yuy2;
    case MethodYv12:
    case MethodYv12Interlaced:
      return frames::Family::Yv12;
    default:
      return frames::Family::Rgb;
  }
}

namespace detail {

Geometry CodedGeometry(int32_t method, int32_t srcWidth, int32_t srcHeight) {
  if (IsInterlacedMethod(method)) return {2 * srcWidth, int32_t(uint32_t(srcHeight) >> 1)};
  return {srcWidth, srcHeight};
}

bool RawSizeFits(int32_t format, int32_t w, int32_t h) {
  if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
  if (int64_t(w) * h > kMaxPictureArea) return false;
  switch (format) {
    case FormatYuy2:
    case FormatUyvy:
      return w % 2 == 0;
    case FormatYv12:
      return w % 2 == 0 && h % 2 == 0;
    default:
      return true;
  }
}

bool SizeFits(int32_t method, int32_t w, int32_t h) {
  if (!RawSizeFits(FormatRgb24, w, h)) return false;
  if (IsInterlacedMethod(method) && h % 2 != 0) return false;
  const Geometry g = CodedGeometry(method, w, h);
  switch (FamilyOfMethod(method)) {
    case frames::Family::Rgb:
      return g.width >= 2;
    case frames::Family::Yuy2:
      return w % 2 == 0 && g.width / 2 >= 2;
    case frames::Family::Yv12:
      return w % 2 == 0 && h % 2 == 0 && g.height % 2 == 0 && g.width / 2 >= 2;
  }
  return false;
}

bool CompressPairAccepted(int32_t in, int32_t method) {
  switch (in) {
    case FormatYuy2:
    case FormatUyvy:
      return method == MethodYuy2 || method == MethodYuy2Interlaced || method == MethodYv12 ||
             method == MethodYv12Interlaced;
    case FormatRgb24:
    case FormatRgb32:
      return (method >= MethodYuy2 && method <= MethodRgbaInterlaced) || method == MethodYv12 ||
             method == MethodYv12Interlaced;
    case FormatYv12:
      return method == MethodYv12 || method == MethodYv12Interlaced;
    default:
      return false;
  }
}

bool DecompressPairAccepted(int32_t in, int32_t out) {
  switch (in) {
    case FormatYuy2:
    case FormatUyvy:
      return out == FormatRgb24;
    case MethodYuy2:
    case MethodYuy2Interlaced:
      return out == FormatYuy2 || out == FormatRgb24;
    case MethodRgb:
    case MethodRgbInterlaced:
      return out == FormatRgb24;
    case MethodRgba:
    case MethodRgbaInterlaced:
      return out == FormatRgb32;
    case MethodYv12:
    case MethodYv12Interlaced:
      return out == FormatYv12 || out == FormatRgb24;
    default:
      return false;
  }
}

size_t RawPictureBytes(int32_t format, int32_t w, int32_t h) {
  switch (format) {
    case FormatYuy2:
    case FormatUyvy:
      return size_t(w) * h * 2;
    case FormatRgb24:
      return size_t(BitmapStride(w, 24)) * h;
    case FormatRgb32:
      return size_t(w) * h * 4;
    case FormatYv12:
      return size_t(w) * h + size_t(w) * h / 2;
    default:
      return 0;
  }
}

}  // namespace detail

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

void CodecInst::StartPool(Session& s) {
  s.pool.Start(threads::ThreadsFor(threadsSetting) - 1);
}

void CodecInst::ReloadSettings() {
  if (settingsFixed_) {
    settings = fixedSettings_;
    settings.denoiseEnabled = settings.Method > 12;
    threadsSetting = fixedThreads_;
    frameRecordSetting = fixedFrameRecord_;
  } else {
    settings::LoadSettings(settings);
    threadsSetting = settings::LoadThreads();
    frameRecordSetting = settings::LoadFrameRecord();
  }
}

CodecInst::~CodecInst() {
  CompressEnd();
  DecompressEnd();
}

}  // namespace zrv
