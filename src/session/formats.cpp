// The format numbering, the geometry of the methods and the checks on
// picture sizes and format pairs.
#include "session/session.h"

namespace zrv {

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

namespace session {
namespace {

// The method the settings ask for with this input.
int32_t StoredMethod(const CodecSettings& s, int32_t in) {
  const bool interlaced = s.Interlaced != 0;
  if (s.Method == 11) {
    if (in == FormatYuy2 || in == FormatUyvy) return interlaced ? MethodYuy2Interlaced : MethodYuy2;
    if (in == FormatRgb24 || in == FormatRgb32) return interlaced ? MethodRgbInterlaced : MethodRgb;
  }
  return interlaced ? MethodYv12Interlaced : MethodYv12;
}

int32_t NonInterlaced(int32_t method) {
  switch (method) {
    case MethodYuy2Interlaced:
      return MethodYuy2;
    case MethodRgbInterlaced:
      return MethodRgb;
    case MethodYv12Interlaced:
      return MethodYv12;
    default:
      return method;
  }
}

int32_t OwnFamilyMethod(int32_t in) {
  if (in == FormatYuy2 || in == FormatUyvy) return MethodYuy2;
  if (in == FormatRgb24 || in == FormatRgb32) return MethodRgb;
  return MethodYv12;
}

}  // namespace

bool IsRawInput(int32_t code) {
  return code == FormatYuy2 || code == FormatUyvy || code == FormatRgb24 || code == FormatRgb32 ||
         code == FormatYv12;
}

bool IsDecodableInput(int32_t code) {
  return code == FormatYuy2 || code == FormatUyvy ||
         (code >= MethodYuy2 && code <= MethodRgbaInterlaced) || code == MethodYv12 ||
         code == MethodYv12Interlaced;
}

bool IsMethod(int32_t code) {
  return (code >= MethodYuy2 && code <= MethodRgbaInterlaced) || code == MethodYv12 ||
         code == MethodYv12Interlaced;
}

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

int32_t ProposedMethod(const CodecSettings& s, int32_t in, int32_t w, int32_t h) {
  int32_t method = StoredMethod(s, in);
  if (!SizeFits(method, w, h)) method = NonInterlaced(method);
  if (!SizeFits(method, w, h)) method = OwnFamilyMethod(in);
  return SizeFits(method, w, h) ? method : int32_t(FormatUnknown);
}

}  // namespace session
}  // namespace zrv
