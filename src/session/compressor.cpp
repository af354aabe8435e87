// The compression session: Begin, Code per picture, End.
#include <cstring>

#include "session/session.h"

namespace zrv::session {

namespace {

// The frame coder's settings from the stored record.
frames::CoderSettings CoderSettingsOf(const CodecSettings& r) {
  frames::CoderSettings s;
  s.deltaFrames = r.Pframes != 0;
  s.keyFrameInterval = r.KeyFramesInterval;
  s.fullSearch = r.FullSearch != 0;
  s.smsad = r.SMSAD != 0;
  s.secondReference = r.PPFrame != 0;
  s.modelNumber = r.ModelNumber;
  return s;
}

}  // namespace

bool Compressor::Begin(int32_t in, int32_t method, int32_t w, int32_t h,
                       const CodecSettings& settings, int32_t threads, bool frameRecord,
                       bool smallest) {
  End();
  try {
    in_ = in;
    method_ = method;
    w_ = w;
    h_ = h;
    const Geometry g = CodedGeometry(method, w, h);
    const frames::Family family = FamilyOfMethod(method);
    pool_.Start(threads::ThreadsFor(threads) - 1);
    coder_.pool = &pool_;
    coder_.encoder.smallest = smallest;
    coder_.AllocateWorkingBuffers(g.width, g.height, family, CoderSettingsOf(settings));
    coder_.encoder.writeRecords = frameRecord;
    coder_.encoder.frameNumber = 0;
    const size_t pixels = size_t(w) * size_t(h);
    switch (family) {
      case frames::Family::Yuy2:
        if (in == FormatRgb24 || in == FormatRgb32) convBuffer_ = AllocateBytes(pixels * 2);
        if (in == FormatRgb32) rgb24Scratch_ = AllocateBytes(pixels * 3);
        break;
      case frames::Family::Yv12:
        convBuffer_ = AllocateBytes(pixels * 4);
        if (in == FormatRgb32) rgb24Scratch_ = AllocateBytes(pixels * 3);
        break;
      case frames::Family::Rgb:
        // RGB32 input is read in place, skipping the fourth byte: the coded
        // picture is the one its first three bytes make.
        break;
    }
    if (settings.Method > 12)
      pixel::SetupDenoiser(denoiser_, g.width, g.height, uint32_t(settings.DenThld),
                           settings.DenParam);
    else
      denoiser_.enabled = false;
    active_ = true;
  } catch (...) {
    // Nothing of a session that could not be had stays allocated: the
    // denoiser's pictures too, which a working session keeps for the next.
    End();
    denoiser_ = pixel::Denoiser{};
    return false;
  }
  return true;
}

void Compressor::End() {
  coder_.ReleaseWorkingBuffers();
  convBuffer_.reset();
  rgb24Scratch_.reset();
  stripped_ = {};
  denoiser_.enabled = false;
  pool_.Stop();
  active_ = false;
}

size_t Compressor::Capacity() const {
  // Without records the streams have the room they always had, so the
  // decisions stay the same.
  return StreamBound(w_, h_) + (coder_.encoder.writeRecords ? frames::kMaxRecordBytes : 0);
}

const uint8_t* Compressor::PrepareYv12(uint8_t* input) {
  const frames::FrameCoder& c = coder_;
  const int W = c.frameWidth, H = c.frameHeight;
  uint8_t* conv = convBuffer_.get();
  const bool denoise = denoiser_.enabled;
  // The YUY2 and RGB inputs are converted into the denoiser's input picture
  // when it runs, so that it can filter them into the coded picture.
  uint8_t* yv12 = denoise ? denoiser_.inputPicture.data() : conv;
  switch (in_) {
    case FormatYv12:
      if (!denoise) return input;
      pixel::DenoiseFrame(denoiser_, input, conv, &pool_);
      return conv;
    case FormatUyvy:
      pixel::SwapUyvyToYuy2(input, size_t(w_) * h_ * 2, &pool_);
      [[fallthrough]];
    case FormatYuy2:
      pixel::ConvertYuy2ToYv12(input, W, H, yv12, &pool_);
      break;
    case FormatRgb32:
    case FormatRgb24:
      // The bottom-up flip runs over the source rows; only the 4:2:0 step
      // works on the coded geometry, so the interlaced method keeps each
      // field's lines together.
      RgbToYuy2(input, c.encoder.spareOutput);
      pixel::ConvertYuy2ToYv12(c.encoder.spareOutput, W, H, yv12, &pool_);
      break;
    default:
      return nullptr;
  }
  if (denoise) pixel::DenoiseFrame(denoiser_, yv12, conv, &pool_);
  return conv;
}

void Compressor::RgbToYuy2(const uint8_t* input, uint8_t* yuy2) {
  const uint8_t* rgb = input;
  ptrdiff_t stride = BitmapStride(w_, 24);
  if (in_ == FormatRgb32) {
    pixel::StripAlphaRgb32(input, rgb24Scratch_.get(), size_t(w_) * h_, &pool_);
    rgb = rgb24Scratch_.get();
    stride = ptrdiff_t(w_) * 3;
  }
  pixel::ConvertRgb24ToYuy2(rgb, stride, w_, h_, yuy2, &pool_);
}

Compressor::Result Compressor::Code(uint8_t* input, uint8_t* out, bool forceKey, size_t* size,
                                    bool* delta) {
  *size = 0;
  *delta = false;
  if (!active_ || !input || !out) return Result::Refused;
  frames::FrameCoder& c = coder_;
  if (forceKey) c.encoder.forceKeyFrame = 1;
  const size_t capacity = Capacity();
  int isDelta = 0;
  int32_t n = 0;
  const FormatInfo* m = MethodInfo(method_);
  if (!m || !m->encodes) return Result::Refused;
  switch (m->family) {
    case frames::Family::Yuy2: {
      const uint8_t* yuy2 = input;
      if (in_ == FormatUyvy) {
        pixel::SwapUyvyToYuy2(input, size_t(w_) * h_ * 2, &pool_);
      } else if (in_ == FormatRgb24 || in_ == FormatRgb32) {
        RgbToYuy2(input, convBuffer_.get());
        yuy2 = convBuffer_.get();
      }
      n = c.CompressFrameYUY2(yuy2, out, capacity, &isDelta);
      break;
    }
    case frames::Family::Rgb: {
      const bool rgb32 = in_ == FormatRgb32;
      const frames::RgbPicture pic{input, BitmapStride(w_, rgb32 ? 32 : 24),
                                   IsInterlacedMethod(method_) ? 2 : 1, rgb32 ? 4 : 3};
      n = c.CompressFrameRGB(pic, out, capacity, &isDelta);
      break;
    }
    case frames::Family::Yv12: {
      const uint8_t* yv12 = PrepareYv12(input);
      if (!yv12) return Result::Refused;
      n = c.CompressFrameYV12(yv12, out, capacity, &isDelta);
      break;
    }
  }
  // A picture whose frame does not fit is lost; the next one is a key frame.
  if (size_t(n) > capacity) return Result::TooLarge;
  *size = size_t(n);
  *delta = isDelta != 0;
  return Result::Ok;
}

const uint8_t* Compressor::CodedPicture(const uint8_t* input) {
  const uint8_t* conv = convBuffer_.get();
  switch (FamilyOfMethod(method_)) {
    case frames::Family::Yv12:
      return in_ == FormatYv12 && !denoiser_.enabled ? input : conv;
    case frames::Family::Yuy2:
      return in_ == FormatYuy2 || in_ == FormatUyvy ? input : conv;
    case frames::Family::Rgb:
      break;
  }
  if (in_ != FormatRgb32) return input;
  // The RGB family codes the first three bytes of each RGB32 pixel.
  const size_t stride = size_t(BitmapStride(w_, 24));
  stripped_.assign(stride * h_, 0);
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x)
      std::memcpy(&stripped_[y * stride + x * 3], input + (size_t(y) * w_ + x) * 4, 3);
  return stripped_.data();
}

}  // namespace zrv::session
