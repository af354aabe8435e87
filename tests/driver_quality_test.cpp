// Every raw input under every Quality setting and Mode preset: the decoded
// picture is exactly the input converted (and, for the denoising settings,
// denoised) by the conversions run on their own.
#include <gtest/gtest.h>

#include "pixel/pixel.h"
#include "settings/settings.h"
#include "support/host.h"

namespace zrv::test {
namespace {

// The session's conversion chain, outside the codec: the input in YV12 of the
// coded geometry (w2 x h2), then the denoiser over a sequence.
std::vector<uint8_t> ToYv12(Raw r, std::vector<uint8_t> in, int w, int h, int w2, int h2) {
  std::vector<uint8_t> yuy2(size_t(w) * h * 2), yv12(RawBytes(Raw::Yv12, w2, h2));
  switch (r) {
    case Raw::Yv12:
      return in;
    case Raw::Uyvy:
      pixel::SwapUyvyToYuy2(in.data(), in.size());
      [[fallthrough]];
    case Raw::Yuy2:
      pixel::ConvertYuy2ToYv12(in.data(), w2, h2, yv12.data());
      return yv12;
    case Raw::Rgb32: {
      std::vector<uint8_t> rgb(size_t(w) * h * 3);
      pixel::StripAlphaRgb32(in.data(), rgb.data(), size_t(w) * h);
      pixel::ConvertRgb24ToYuy2(rgb.data(), ptrdiff_t(w) * 3, w, h, yuy2.data());
      break;
    }
    case Raw::Rgb24:
      pixel::ConvertRgb24ToYuy2(in.data(), ptrdiff_t(RawStride(r, w)), w, h, yuy2.data());
      break;
  }
  pixel::ConvertYuy2ToYv12(yuy2.data(), w2, h2, yv12.data());
  return yv12;
}

struct Run {
  Raw raw;
  int quality;  // Method 11..14
  int preset;
  int interlaced;
};

void CheckQuality(const Run& run, int w, int h) {
  SCOPED_TRACE(::testing::Message()
               << RawName(run.raw) << " quality " << run.quality << " preset " << run.preset
               << " interlaced " << run.interlaced << " " << w << "x" << h);
  Driver d;
  settings::CodecSettings s = settings::DefaultSettings();
  s.Method = run.quality;
  s.CompPreset = run.preset;
  s.Interlaced = run.interlaced;
  settings::ApplyPreset(s);
  ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  BITMAPINFOHEADER in = RawHeader(run.raw, w, h);
  CompressedHeader fmt{};
  ASSERT_EQ(d.Send(ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&fmt)), ICERR_OK);
  const int method = fmt.extension[0];
  const bool yv12Family = method == 12 || method == 13;
  EXPECT_EQ(yv12Family, run.quality != 11 || run.raw == Raw::Yv12);

  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(FromYv12(run.raw, StreetYv12(w, h, i), w, h));
  const auto chunks = CompressAll(d, run.raw, method, w, h, pictures);
  if (!yv12Family) return;  // the own-family round trips are tested elsewhere
  const auto decoded = DecompressAll(d, method, w, h, Raw::Yv12, chunks, true);

  const int w2 = method == 13 ? 2 * w : w, h2 = method == 13 ? h / 2 : h;
  pixel::Denoiser dn;
  if (run.quality > 12) pixel::SetupDenoiser(dn, w2, h2, uint32_t(s.DenThld), s.DenParam);
  for (size_t f = 0; f < pictures.size(); ++f) {
    std::vector<uint8_t> want = ToYv12(run.raw, pictures[f], w, h, w2, h2);
    if (run.quality > 12) {
      std::vector<uint8_t> filtered(want.size());
      pixel::DenoiseFrame(dn, want.data(), filtered.data());
      if (f > 0) {
        EXPECT_NE(filtered, want) << "the denoiser changes the picture";
      }
      want = filtered;
    }
    EXPECT_EQ(decoded[f], want) << "frame " << f;
  }
}

class Quality : public ::testing::TestWithParam<int> {
 protected:
  IsolatedConfig config;
};

TEST_P(Quality, EveryInputUnderEveryPresetDecodesToItsConversion) {
  const Raw raw = Raw(GetParam());
  for (int quality = 11; quality <= 14; ++quality)
    for (int preset = 0; preset < 4; ++preset) CheckQuality({raw, quality, preset, 0}, 96, 80);
}

TEST_P(Quality, InterlacedConversionKeepsTheFieldsApart) {
  const Raw raw = Raw(GetParam());
  for (int quality : {12, 13}) CheckQuality({raw, quality, 2, 1}, 64, 48);
  CheckQuality({raw, 14, 3, 0}, 178, 146);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Quality, ::testing::Range(0, 5));

// Interlaced RGB input: the coded picture is the one whose even and odd
// lines are the two fields, each converted without mixing in the other.
TEST(QualityInterlaced, RgbFieldsAreNotSwapped) {
  IsolatedConfig config;
  const int w = 16, h = 8;
  // Bottom-up RGB: rows alternate black and white in picture order.
  std::vector<uint8_t> rgb(RawBytes(Raw::Rgb24, w, h));
  for (int y = 0; y < h; ++y)
    std::fill_n(rgb.begin() + size_t(y) * w * 3, w * 3, uint8_t((h - 1 - y) % 2 ? 255 : 0));
  Driver d;
  const auto chunks = CompressAll(d, Raw::Rgb24, 13, w, h, {rgb});
  const auto decoded = DecompressAll(d, 13, w, h, Raw::Yv12, chunks, true);
  // Coded row r holds picture rows 2r (black, Y 16) and 2r + 1 (white, Y 235).
  for (int r = 0; r < h / 2; ++r) {
    EXPECT_EQ(decoded[0][size_t(r) * 2 * w], 16) << r;
    EXPECT_EQ(decoded[0][size_t(r) * 2 * w + w], 235) << r;
  }
}

}  // namespace
}  // namespace zrv::test
