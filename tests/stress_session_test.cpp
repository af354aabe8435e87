// Soak: one long session of small frames per family, decoded bit-exact frame
// by frame; and sessions and instances opened and closed thousands of times
// without the heap growing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stress_common.h"
#include "support/host.h"
#include "zrv/zrv.h"

namespace zrv::test {
namespace {

using api::Method;
using api::PixelFormat;
using stress::Scale;

struct LongCase {
  const char* name;
  PixelFormat input;
  Method method;
  int w, h;
  int quality;
  int model;
  int keyInterval;
  bool fullSearch;
};

// Each input is lossless in its method's family, so every decoded picture
// must equal its input.
const LongCase kLongCases[] = {
    {"yv12_model2_one_key", PixelFormat::Yv12, Method::Yv12, 48, 32, 12, 2, 0, false},
    {"yv12i_model1_one_key", PixelFormat::Yv12, Method::Yv12Interlaced, 32, 48, 12, 1, 0, false},
    {"rgb_model1_full_search", PixelFormat::Rgb24, Method::Rgb, 37, 21, 11, 1, 0, true},
    {"yuy2_model2_interval_250", PixelFormat::Yuy2, Method::Yuy2, 40, 24, 11, 2, 250, false},
};

std::vector<uint8_t> Input(const LongCase& c, int index) {
  // A cut every 1000 frames; otherwise content moving by a few samples (the
  // street frames, in a loop, for the YUY2 family).
  const uint32_t seed = uint32_t(7 + index / 1000);
  switch (c.input) {
    case PixelFormat::Rgb24:
      return SyntheticRgb(Raw::Rgb24, c.w, c.h, index, seed);
    case PixelFormat::Yuy2:
      return FromYv12(Raw::Yuy2, StreetYv12(c.w, c.h, index % 6), c.w, c.h);
    default:
      return SyntheticYv12(c.w, c.h, index, seed);
  }
}

void PrintTo(const LongCase& c, std::ostream* os) {
  *os << c.name;
}

class LongSession : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongSession, EveryFrameDecodesExactly) {
  const LongCase& c = GetParam();
  const int frames = Scale(400, 10000);
  api::Settings s;
  s.quality = c.quality;
  s.mode = 4;
  s.modelNumber = c.model;
  s.keyFramesInterval = c.keyInterval;
  s.fullSearch = c.fullSearch;
  std::string error;
  auto enc = api::Encoder::Create(c.input, c.w, c.h, s, &error, &c.method);
  ASSERT_TRUE(enc) << error;
  auto dec = api::Decoder::Create(c.method, c.w, c.h, c.input, &error);
  ASSERT_TRUE(dec) << error;
  std::vector<uint8_t> chunk(enc->maxChunkBytes());
  std::vector<uint8_t> picture(api::PictureBytes(c.input, c.w, c.h));
  int keys = 0;
  size_t bytes = 0;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> input = Input(c, f);
    const std::vector<uint8_t> original = input;
    bool key = false;
    const size_t n = enc->Encode(input.data(), chunk.data(), &key);
    ASSERT_GT(n, 0u) << "frame " << f;
    ASSERT_LE(n, chunk.size()) << "frame " << f;
    keys += key;
    bytes += n;
    ASSERT_EQ(dec->Decode(chunk.data(), n, key, picture.data()), api::DecodeResult::Ok)
        << "frame " << f;
    ASSERT_EQ(picture, original) << "frame " << f;
  }
  if (c.keyInterval == 0 && !c.fullSearch) {
    EXPECT_LE(keys, 1 + frames / 500);
  }
  ZRV_FIGURE("long session %s: %d frames of %dx%d, %d key frames, %.1f bytes per frame", c.name,
             frames, c.w, c.h, keys, double(bytes) / frames);
}

INSTANTIATE_TEST_SUITE_P(Families, LongSession, ::testing::ValuesIn(kLongCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One open-code-close cycle through the driver: an instance, a compression
// session of two frames, an implicitly opened decompression session.
void Cycle(int i, const std::vector<std::vector<uint8_t>>& yv12,
           const std::vector<std::vector<uint8_t>>& rgb) {
  Driver d;
  if (i % 2 == 0) {
    const auto chunks = CompressAll(d, Raw::Yv12, 12, 32, 16, yv12);
    const auto pictures = DecompressAll(d, 12, 32, 16, Raw::Yv12, chunks, false);
    EXPECT_EQ(pictures, yv12);
  } else {
    const auto chunks = CompressAll(d, Raw::Rgb24, i % 4 == 1 ? 6 : 9, 18, 10, rgb);
    DecompressAll(d, i % 4 == 1 ? 6 : 9, 18, 10, Raw::Rgb24, chunks, true);
  }
}

TEST(StressSessions, OpenAndCloseWithoutGrowth) {
  IsolatedConfig config;
  const int cycles = Scale(300, 5000);
  const std::vector<std::vector<uint8_t>> yv12 = {SyntheticYv12(32, 16, 0, 1),
                                                  SyntheticYv12(32, 16, 1, 1)};
  const std::vector<std::vector<uint8_t>> rgb = {SyntheticRgb(Raw::Rgb24, 18, 10, 0, 2),
                                                 SyntheticRgb(Raw::Rgb24, 18, 10, 1, 2)};
  // Warm-up: the driver library, the kernel tables and the test's own
  // bookkeeping settle first.
  for (int i = 0; i < 20; ++i) Cycle(i, yv12, rgb);
  const size_t heapBefore = stress::HeapInUse();
  const size_t rssBefore = stress::ResidentBytes();
  for (int i = 0; i < cycles; ++i) Cycle(i, yv12, rgb);
  const size_t heapAfter = stress::HeapInUse();
  const size_t rssAfter = stress::ResidentBytes();
  const long long heapGrowth = (long long)heapAfter - (long long)heapBefore;
  const long long rssGrowth = (long long)rssAfter - (long long)rssBefore;
  ZRV_FIGURE("open/close: %d cycles, heap growth %lld bytes, RSS growth %lld KiB", cycles,
             heapGrowth, rssGrowth / 1024);
  // gtest keeps a little per assertion; a leak of one buffer per cycle would
  // be far larger.
  EXPECT_LT(heapGrowth, 64 * 1024);
  if (stress::Full() && !stress::kSanitized) {
    EXPECT_LT(rssGrowth, 8ll << 20);
  }
}

// Sessions begun again and again on one instance (a Begin ends the open one).
TEST(StressSessions, BeginWithoutEndOnOneInstance) {
  IsolatedConfig config;
  const int cycles = Scale(300, 5000);
  Driver d;
  BITMAPINFOHEADER in = RawHeader(Raw::Yuy2, 40, 20);
  CompressedHeader out = ZrvdHeader(5, 40, 20);
  BITMAPINFOHEADER raw = RawHeader(Raw::Yuy2, 40, 20);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(d.Send(ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out.bih)), ICERR_OK);
    ASSERT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&out.bih), intptr_t(&raw)), ICERR_OK);
  }
  const size_t heapBefore = stress::HeapInUse();
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(d.Send(ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out.bih)), ICERR_OK);
    ASSERT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&out.bih), intptr_t(&raw)), ICERR_OK);
  }
  const long long growth = (long long)stress::HeapInUse() - (long long)heapBefore;
  EXPECT_EQ(d.Send(ICM_COMPRESS_END), ICERR_OK);
  EXPECT_EQ(d.Send(ICM_DECOMPRESS_END), ICERR_OK);
  ZRV_FIGURE("begin without end: %d cycles, heap growth %lld bytes", cycles, growth);
  EXPECT_LT(growth, 16 * 1024);
}

}  // namespace
}  // namespace zrv::test
