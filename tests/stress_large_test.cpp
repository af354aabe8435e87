// Large pictures: 4096x2160 sessions of every family decode bit-exact; the
// size limits are enforced at negotiation; and (full run, with the memory for
// it) a picture of the largest accepted area codes and decodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance/instance.h"
#include "stress_common.h"
#include "support/host.h"

namespace zrv::test {
namespace {

using stress::Scale;

struct LargeCase {
  const char* name;
  Raw input;
  int method;
  Raw output;
  int model;
  bool reduced;  // also part of the CI run
};

// Inputs lossless in each method's family: every decoded picture equals its
// input.
const LargeCase kLargeCases[] = {
    {"yv12_model2", Raw::Yv12, 12, Raw::Yv12, 2, true},
    {"yv12_model1", Raw::Yv12, 12, Raw::Yv12, 1, false},
    {"yv12i_model2", Raw::Yv12, 13, Raw::Yv12, 2, false},
    {"yuy2_model2", Raw::Yuy2, 5, Raw::Yuy2, 2, false},
    {"yuy2i_model1", Raw::Yuy2, 8, Raw::Yuy2, 1, false},
    {"rgb_model2", Raw::Rgb24, 6, Raw::Rgb24, 2, false},
    {"rgbi_model1", Raw::Rgb24, 9, Raw::Rgb24, 1, false},
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << c.name;
}

class Large : public ::testing::TestWithParam<LargeCase> {
 protected:
  IsolatedConfig config;
};

TEST_P(Large, FramesOf4096x2160DecodeExactly) {
  const LargeCase& c = GetParam();
  if (!stress::Full() && !c.reduced) GTEST_SKIP() << "full run only (ZRV_STRESS=full)";
  const int w = 4096, h = 2160;
  const int frames = Scale(2, 4);
  std::vector<std::vector<uint8_t>> pictures;
  for (int f = 0; f < frames; ++f) pictures.push_back(FromYv12(c.input, StreetYv12(w, h, f), w, h));
  Driver d;
  SetState(d, c.model);
  const auto chunks = CompressAll(d, c.input, c.method, w, h, pictures);
  ASSERT_EQ(chunks.size(), pictures.size());
  EXPECT_TRUE(chunks[0].key);
  const auto decoded = DecompressAll(d, c.method, w, h, c.output, chunks, true);
  ASSERT_EQ(decoded.size(), pictures.size());
  size_t bytes = 0;
  for (int f = 0; f < frames; ++f) {
    EXPECT_TRUE(decoded[size_t(f)] == pictures[size_t(f)]) << "frame " << f;
    bytes += chunks[size_t(f)].bytes.size();
  }
  ZRV_FIGURE("4096x2160 %s: %d frames, %.3f bytes per pixel", c.name, frames,
             double(bytes) / frames / (double(w) * h));
}

INSTANTIATE_TEST_SUITE_P(Families, Large, ::testing::ValuesIn(kLargeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Limits, SizesBeyondTheLimitsAreRefused) {
  IsolatedConfig config;
  Driver d;
  struct Size {
    int w, h;
    bool accepted;
  };
  const int side = kMaxPictureSide;
  const int areaSide = 8192;
  ASSERT_EQ(kMaxPictureArea, int64_t(areaSide) * areaSide);
  // Multiples of 4, so that every family and its interlaced method could take
  // them but for the limits.
  const Size sizes[] = {{side, 4, true},
                        {side + 4, 4, false},
                        {4, side, true},
                        {4, side + 4, false},
                        {areaSide, areaSide, true},
                        {areaSide + 4, areaSide, false},
                        {side, int(kMaxPictureArea / side), true},
                        {side, int(kMaxPictureArea / side) + 4, false},
                        {-64, 64, false},
                        {64, -64, false},
                        {0, 64, false}};
  for (const Size& s : sizes) {
    for (int method : {5, 6, 8, 9, 12, 13}) {
      const Raw raw = method == 6 || method == 9   ? Raw::Rgb24
                      : method == 5 || method == 8 ? Raw::Yuy2
                                                   : Raw::Yv12;
      BITMAPINFOHEADER in = RawHeader(raw, s.w, s.h);
      CompressedHeader out = ZrvdHeader(method, s.w, s.h);
      const intptr_t want = s.accepted ? ICERR_OK : ICERR_BADFORMAT;
      EXPECT_EQ(d.Send(ICM_COMPRESS_QUERY, intptr_t(&in), intptr_t(&out.bih)), want)
          << s.w << "x" << s.h << " method " << method;
      BITMAPINFOHEADER dec = RawHeader(raw == Raw::Yuy2   ? Raw::Yuy2
                                       : raw == Raw::Yv12 ? Raw::Yv12
                                                          : Raw::Rgb24,
                                       s.w, s.h);
      EXPECT_EQ(d.Send(ICM_DECOMPRESS_QUERY, intptr_t(&out.bih), intptr_t(&dec)), want)
          << s.w << "x" << s.h << " method " << method;
      if (!s.accepted) {
        EXPECT_EQ(d.Send(ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out.bih)), ICERR_BADFORMAT);
        EXPECT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&out.bih), intptr_t(&dec)),
                  ICERR_BADFORMAT);
      }
    }
  }
}

// The largest area, in the widest shape the limits allow, interlaced so that
// the coded rows are twice the side: every size computation at its extreme.
TEST(Limits, LargestPictureCodesAndDecodes) {
  if (!stress::Full()) GTEST_SKIP() << "full run only (ZRV_STRESS=full)";
  const int w = kMaxPictureSide, h = int(kMaxPictureArea / kMaxPictureSide);
  // About 100 bytes per pixel for a compression and a decompression session
  // at once, and the test's own pictures.
  const size_t needed = size_t(w) * h * (stress::kSanitized ? 160 : 110);
  if (stress::AvailableBytes() < needed)
    GTEST_SKIP() << "needs " << (needed >> 30) << " GiB of free memory";
  IsolatedConfig config;
  Driver d;
  SetState(d, 2);
  std::vector<std::vector<uint8_t>> pictures = {SyntheticYv12(w, h, 0, 3),
                                                SyntheticYv12(w, h, 1, 3)};
  const auto chunks = CompressAll(d, Raw::Yv12, 13, w, h, pictures);
  ASSERT_EQ(chunks.size(), 2u);
  const auto decoded = DecompressAll(d, 13, w, h, Raw::Yv12, chunks, true);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_TRUE(decoded[0] == pictures[0]);
  EXPECT_TRUE(decoded[1] == pictures[1]);
  ZRV_FIGURE("largest picture %dx%d (method 13): key %zu bytes, second %zu bytes (%s)", w, h,
             chunks[0].bytes.size(), chunks[1].bytes.size(), chunks[1].key ? "key" : "delta");
}

}  // namespace
}  // namespace zrv::test
