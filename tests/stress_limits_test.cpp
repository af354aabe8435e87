// Limits, measured: the largest compressed frame on noise pictures with the
// worst settings against the host's output buffer (ICM_COMPRESS_GET_SIZE,
// 5 bytes per pixel and at least 4096), and the heap a session holds by
// family and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stress_common.h"
#include "zrv/zrv.h"

namespace zrv::test {
namespace {

using api::Method;
using api::PixelFormat;
using stress::Scale;

enum class Pattern { Uniform, Spikes, Extremes, Inverted };

const char* PatternName(Pattern p) {
  switch (p) {
    case Pattern::Uniform:
      return "uniform";
    case Pattern::Spikes:
      return "spikes";
    case Pattern::Extremes:
      return "extremes";
    case Pattern::Inverted:
      return "inverted";
  }
  return "?";
}

// Pictures that no predictor or model can take much from: uniform noise;
// flat grey with rare full-scale spikes (the models settle, then pay); 0 and
// 255 in random order (the largest residuals); and noise that every other
// frame inverts (the most distant reference).
void Fill(Pattern p, int frame, std::mt19937& rng, std::vector<uint8_t>& pic) {
  switch (p) {
    case Pattern::Uniform:
      for (auto& b : pic) b = uint8_t(rng());
      break;
    case Pattern::Spikes:
      for (auto& b : pic) b = rng() % 64 == 0 ? uint8_t(rng()) : 128;
      break;
    case Pattern::Extremes:
      for (auto& b : pic) b = rng() & 1 ? 255 : 0;
      break;
    case Pattern::Inverted:
      if (frame % 2 == 0) {
        for (auto& b : pic) b = uint8_t(rng());
      } else {
        for (auto& b : pic) b = uint8_t(~b);
      }
      break;
  }
}

struct MethodCase {
  Method method;
  PixelFormat input;
  int quality;
};

const MethodCase kMethods[] = {
    {Method::Yuy2, PixelFormat::Yuy2, 11},
    {Method::Yuy2Interlaced, PixelFormat::Yuy2, 11},
    {Method::Rgb, PixelFormat::Rgb24, 11},
    {Method::Rgb, PixelFormat::Rgb32, 11},
    {Method::RgbInterlaced, PixelFormat::Rgb24, 11},
    {Method::Yv12, PixelFormat::Yv12, 12},
    {Method::Yv12Interlaced, PixelFormat::Yv12, 12},
    {Method::Yv12, PixelFormat::Rgb24, 12},
};

struct Size {
  int w, h;
};

struct Worst {
  double bytesPerPixel = 0;  // where the bound is 5 bytes per pixel
  double ofBound = 0;        // largest frame / the host's buffer, any size
  std::string where, whereOfBound;
};

TEST(Limits, LargestFrameFitsTheHostBuffer) {
  std::vector<Size> sizes = {{4, 4}, {16, 8}, {30, 30}, {64, 48}, {160, 120}};
  if (stress::Full()) {
    // Where the 4096-byte floor gives way to 5 bytes per pixel the fixed cost
    // of a frame weighs most.
    for (int n = 24; n <= 64; n += 2) sizes.push_back({n, n});
    for (int n = 12; n <= 40; n += 2) sizes.push_back({4 * n, n});
    for (int n = 25; n <= 61; n += 2) sizes.push_back({n, 20});  // odd widths (RGB)
    sizes.push_back({640, 480});
    sizes.push_back({1920, 1080});
  }
  const int frames = 4;
  // The reduced run keeps the two patterns that gave the largest frames.
  std::vector<Pattern> patterns = {Pattern::Uniform, Pattern::Inverted};
  if (stress::Full()) {
    patterns.push_back(Pattern::Spikes);
    patterns.push_back(Pattern::Extremes);
  }
  Worst key, delta;
  int sessions = 0;
  for (const MethodCase& m : kMethods)
    for (const Size& size : sizes)
      for (int model : {1, 2})
        for (bool deltaFrames : {false, true})
          for (Pattern pattern : patterns) {
            api::Settings s;
            s.quality = m.quality;
            s.mode = 4;
            s.modelNumber = model;
            s.deltaFrames = deltaFrames;
            // No trial key frames: a delta frame is kept however large.
            s.fullSearch = false;
            std::string error;
            auto enc = api::Encoder::Create(m.input, size.w, size.h, s, &error, &m.method);
            if (!enc) continue;  // a size the method does not take
            ++sessions;
            const size_t bound = enc->maxChunkBytes();
            // The streams' bound and room for a frame record.
            EXPECT_EQ(bound, std::max<size_t>(size_t(5) * size.w * size.h, 4096) + 44);
            // Far more than the bound: an overrun is measured, not suffered.
            std::vector<uint8_t> chunk(size_t(20) * size.w * size.h + 65536);
            std::vector<uint8_t> picture(api::PictureBytes(m.input, size.w, size.h));
            std::mt19937 rng(uint32_t(size.w * 7919 + size.h * 31 + model));
            for (int f = 0; f < frames; ++f) {
              Fill(pattern, f, rng, picture);
              std::vector<uint8_t> input = picture;
              bool isKey = false;
              const size_t n = enc->Encode(input.data(), chunk.data(), &isKey);
              ASSERT_GT(n, 0u);
              const std::string where = std::string(api::MethodName(m.method)) + " " +
                                        std::to_string(size.w) + "x" + std::to_string(size.h) +
                                        " model " + std::to_string(model) + " " +
                                        PatternName(pattern) + (isKey ? " key" : " delta");
              EXPECT_LE(n, bound) << where;
              Worst& w = isKey ? key : delta;
              const double perPixel = double(n) / (double(size.w) * size.h);
              if (size_t(5) * size.w * size.h >= 4096 && perPixel > w.bytesPerPixel) {
                w.bytesPerPixel = perPixel;
                w.where = where;
              }
              if (double(n) / double(bound) > w.ofBound) {
                w.ofBound = double(n) / double(bound);
                w.whereOfBound = where;
              }
            }
          }
  ZRV_FIGURE("largest frames over %d noise sessions:", sessions);
  ZRV_FIGURE("  key frames:   %.4f bytes per pixel (%s); %.1f%% of the buffer at most (%s)",
             key.bytesPerPixel, key.where.c_str(), 100 * key.ofBound, key.whereOfBound.c_str());
  ZRV_FIGURE("  delta frames: %.4f bytes per pixel (%s); %.1f%% of the buffer at most (%s)",
             delta.bytesPerPixel, delta.where.c_str(), 100 * delta.ofBound,
             delta.whereOfBound.c_str());
}

struct MemoryCase {
  const char* family;
  Method method;
  PixelFormat input;
  int quality;
};

const MemoryCase kMemoryCases[] = {
    {"RGB", Method::Rgb, PixelFormat::Rgb24, 11},
    {"YUY2", Method::Yuy2, PixelFormat::Yuy2, 11},
    {"YV12", Method::Yv12, PixelFormat::Yv12, 12},
    {"YV12+denoise", Method::Yv12, PixelFormat::Yv12, 14},
};

TEST(Limits, HeapPerSession) {
  std::vector<Size> sizes = {{640, 480}};
  if (stress::Full()) {
    sizes.push_back({1920, 1080});
    sizes.push_back({4096, 2160});
  }
  for (const Size& size : sizes)
    for (const MemoryCase& m : kMemoryCases) {
      const double pixels = double(size.w) * size.h;
      std::vector<uint8_t> picture(api::PictureBytes(m.input, size.w, size.h));
      std::mt19937 rng(5);
      for (auto& b : picture) b = uint8_t(rng() % 32 + 100);
      std::vector<uint8_t> chunk(size_t(6) * size.w * size.h + 65536);
      std::vector<uint8_t> decoded(api::PictureBytes(api::FamilyFormat(m.method), size.w, size.h));
      api::Settings s;
      s.quality = m.quality;
      s.mode = 4;
      std::string error;

      // Compression: a key and a delta frame, the peak of what is held.
      size_t before = stress::HeapInUse();
      size_t peak = 0;
      std::vector<std::vector<uint8_t>> chunks;
      std::vector<bool> keys;
      {
        auto enc = api::Encoder::Create(m.input, size.w, size.h, s, &error, &m.method);
        ASSERT_TRUE(enc) << error;
        peak = std::max(peak, stress::HeapInUse());
        for (int f = 0; f < 2; ++f) {
          std::vector<uint8_t>& input = picture;
          bool key = false;
          const size_t n = enc->Encode(input.data(), chunk.data(), &key);
          ASSERT_GT(n, 0u);
          chunks.emplace_back(chunk.begin(), chunk.begin() + ptrdiff_t(n));
          keys.push_back(key);
          peak = std::max(peak, stress::HeapInUse());
        }
      }
      const size_t held = stress::HeapInUse();
      const double compress = double(peak - before);
      before = held;
      peak = 0;
      {
        auto dec =
            api::Decoder::Create(m.method, size.w, size.h, api::FamilyFormat(m.method), &error);
        ASSERT_TRUE(dec) << error;
        peak = std::max(peak, stress::HeapInUse());
        for (size_t f = 0; f < chunks.size(); ++f) {
          ASSERT_EQ(dec->Decode(chunks[f].data(), chunks[f].size(), keys[f], decoded.data()),
                    api::DecodeResult::Ok);
          peak = std::max(peak, stress::HeapInUse());
        }
      }
      const double decompress = double(peak - before);
      ZRV_FIGURE(
          "heap %-12s %4dx%-4d compress %7.1f MiB (%5.1f B/px)  decompress %7.1f MiB (%5.1f B/px)",
          m.family, size.w, size.h, compress / (1 << 20), compress / pixels, decompress / (1 << 20),
          decompress / pixels);
      // The working buffers of one frame size are about 100 bytes per pixel;
      // far more means a buffer per frame or a size computed wrongly.
      EXPECT_LT(compress, 140 * pixels + (8 << 20)) << m.family;
      EXPECT_LT(decompress, 140 * pixels + (8 << 20)) << m.family;
    }
}

}  // namespace
}  // namespace zrv::test
