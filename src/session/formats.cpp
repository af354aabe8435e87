// The format numbering, the geometry of the methods and the checks on
// picture sizes and format pairs.
#include "session/session.h"

namespace zrv {

bool IsInterlacedMethod(int32_t method) {
  const FormatInfo* m = MethodInfo(method);
  return m && m->interlaced;
}

frames::Family FamilyOfMethod(int32_t method) {
  const FormatInfo* m = MethodInfo(method);
  return m ? m->family : frames::Family::Rgb;
}

namespace session {
namespace {

// The method the settings ask for with this input.
int32_t StoredMethod(const CodecSettings& s, int32_t in) {
  const bool interlaced = s.Interlaced != 0;
  // Only the value 11 follows the input's family. Any other value, and YV12 input under 11 too,
  // ends in a YV12 method.
  if (s.Method == 11) {
    if (in == FormatYuy2 || in == FormatUyvy) return interlaced ? MethodYuy2Interlaced : MethodYuy2;
    if (in == FormatRgb24 || in == FormatRgb32) return interlaced ? MethodRgbInterlaced : MethodRgb;
  }
  return interlaced ? MethodYv12Interlaced : MethodYv12;
}

// Methods that are not interlaced name themselves in this column, so applying it to them changes
// nothing.
int32_t NonInterlaced(int32_t method) {
  const FormatInfo* m = MethodInfo(method);
  return m ? m->progressive : method;
}

int32_t OwnFamilyMethod(int32_t in) {
  if (in == FormatYuy2 || in == FormatUyvy) return MethodYuy2;
  if (in == FormatRgb24 || in == FormatRgb32) return MethodRgb;
  return MethodYv12;
}

}  // namespace

bool IsRawInput(int32_t code) {
  return RawFormatInfo(code) != nullptr;
}

bool IsDecodableInput(int32_t code) {
  return code == FormatYuy2 || code == FormatUyvy || IsMethod(code);
}

bool IsMethod(int32_t code) {
  return MethodInfo(code) != nullptr;
}

Geometry CodedGeometry(int32_t method, int32_t srcWidth, int32_t srcHeight) {
  // 640x480 becomes 1280x240; a height of 481 also gives 240.
  if (IsInterlacedMethod(method)) return {2 * srcWidth, int32_t(uint32_t(srcHeight) >> 1)};
  return {srcWidth, srcHeight};
}

bool RawSizeFits(int32_t format, int32_t w, int32_t h) {
  if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
  // Both sides can be within their limit and the area still too large: 16384x4096 just passes,
  // 16384x4097 does not.
  if (int64_t(w) * h > kMaxPictureArea) return false;
  const FormatInfo* f = RawFormatInfo(format);
  // A code with no raw row has only the size limits to meet.
  if (!f) return true;
  return (!f->evenWidth || w % 2 == 0) && (!f->evenHeight || h % 2 == 0);
}

bool SizeFits(int32_t method, int32_t w, int32_t h) {
  // RGB24 has no even-size rule, so this tests the limits alone; the family's own rules follow
  // below.
  if (!RawSizeFits(FormatRgb24, w, h)) return false;
  if (IsInterlacedMethod(method) && h % 2 != 0) return false;
  const Geometry g = CodedGeometry(method, w, h);
  switch (FamilyOfMethod(method)) {
    case frames::Family::Rgb:
      return g.width >= 2;
    case frames::Family::Yuy2:
      // A 2-pixel-wide picture fails as MethodYuy2, with chroma one sample wide, but passes
      // interlaced, where the coded width is 4.
      return w % 2 == 0 && g.width / 2 >= 2;
    case frames::Family::Yv12:
      // Interlaced YV12 needs a height divisible by 4: 482 halves to 241 coded rows, which is odd,
      // while 480 gives 240.
      return w % 2 == 0 && h % 2 == 0 && g.height % 2 == 0 && g.width / 2 >= 2;
  }
  return false;
}

bool CompressPairAccepted(int32_t in, int32_t method) {
  // A method codes input of its own family; RGB input converts to every
  // family, any input to YV12.
  const FormatInfo* f = RawFormatInfo(in);
  const FormatInfo* m = MethodInfo(method);
  if (!f || !m) return false;
  return m->family == f->family || m->family == frames::Family::Yv12 ||
         f->family == frames::Family::Rgb;
}

bool DecompressPairAccepted(int32_t in, int32_t out) {
  // Raw YUY2 and UYVY, and the YUY2 and YV12 families, also convert to RGB24.
  if (in == FormatYuy2 || in == FormatUyvy) return out == FormatRgb24;
  const FormatInfo* m = MethodInfo(in);
  if (!m) return false;
  // RGB methods deliver only their own format, so method 7 gives RGB32 and never RGB24.
  return out == m->own || (m->family != frames::Family::Rgb && out == FormatRgb24);
}

size_t RawPictureBytes(int32_t format, int32_t w, int32_t h) {
  const FormatInfo* f = RawFormatInfo(format);
  if (!f) return 0;
  // Padding counts here: a 5x2 RGB24 picture has 16-byte rows and takes 32 bytes, not 30.
  if (f->bitmapRows) return size_t(BitmapStride(w, f->bits)) * h;
  // Multiplying before dividing keeps the 12 bits of YV12 exact: 4x2 gives 96 bits, 12 bytes.
  return size_t(w) * h * size_t(f->bits) / 8;
}

// Each fallback is tried only if the method before it does not fit. RGB24 input of 641x480 with a
// YV12 method fails on its odd width, interlaced or not, and ends as MethodRgb. YUY2 input 2
// pixels wide that reaches MethodYuy2 fails there too and gives FormatUnknown.
int32_t ProposedMethod(const CodecSettings& s, int32_t in, int32_t w, int32_t h) {
  int32_t method = StoredMethod(s, in);
  if (!SizeFits(method, w, h)) method = NonInterlaced(method);
  if (!SizeFits(method, w, h)) method = OwnFamilyMethod(in);
  return SizeFits(method, w, h) ? method : int32_t(FormatUnknown);
}

}  // namespace session
}  // namespace zrv
