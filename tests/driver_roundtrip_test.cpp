// Whole sessions through DriverProc, as a host runs them: every input and
// method pair, both model kinds, real and generated content, awkward sizes.
#include <gtest/gtest.h>

#include <tuple>

#include "pixel/pixel.h"
#include "support/host.h"

namespace zrv::test {
namespace {

// One row of the test matrix: what the host hands in, the method that codes it, and the layout the
// decoder is asked for. The last differs from the input for UYVY and RGB32, which is why Expected
// has to rearrange those two.
struct Pair {
  Raw input;
  int method;
  Raw decoded;  // the family's own raw layout
};

// The suite below is instantiated over this array's indices, so a new row is tested without any
// other change.
const Pair kPairs[] = {
    {Raw::Rgb24, 6, Raw::Rgb24}, {Raw::Rgb24, 9, Raw::Rgb24}, {Raw::Rgb32, 6, Raw::Rgb24},
    {Raw::Rgb32, 9, Raw::Rgb24}, {Raw::Yuy2, 5, Raw::Yuy2},   {Raw::Yuy2, 8, Raw::Yuy2},
    {Raw::Uyvy, 5, Raw::Yuy2},   {Raw::Uyvy, 8, Raw::Yuy2},   {Raw::Yv12, 12, Raw::Yv12},
    {Raw::Yv12, 13, Raw::Yv12},
};

struct Size {
  int w, h;
};

// Odd-sized RGB is generated directly, because a YV12 source halves its chroma both ways and needs
// even sides. The seeds 7 and 11 are fixed, so each run sees the same content.
std::vector<std::vector<uint8_t>> Pictures(Raw r, int w, int h, int count, bool street) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) {
    if ((r == Raw::Rgb24 || r == Raw::Rgb32) && (w % 2 || h % 2))
      out.push_back(SyntheticRgb(r, w, h, i, 7));
    else
      out.push_back(FromYv12(r, street ? StreetYv12(w, h, i) : SyntheticYv12(w, h, i, 11), w, h));
  }
  return out;
}

// What the decoder must give back in the family's layout: the input itself,
// UYVY with its bytes swapped, RGB32 without its fourth byte.
std::vector<uint8_t> Expected(const Pair& p, const std::vector<uint8_t>& in, int w, int h) {
  if (p.input == Raw::Uyvy) {
    std::vector<uint8_t> e(in);
    // Each 16-bit pair is swapped, so U Y V Y becomes Y U Y V.
    for (size_t i = 0; i + 1 < e.size(); i += 2) std::swap(e[i], e[i + 1]);
    return e;
  }
  if (p.input == Raw::Rgb32) {
    // The result starts zeroed and uses the RGB24 stride, while RGB32 rows are indexed without
    // padding. In row 0, pixel 1 goes from input bytes 4-6 to output bytes 3-5.
    std::vector<uint8_t> e(RawBytes(Raw::Rgb24, w, h));
    const size_t stride = RawStride(Raw::Rgb24, w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) e[y * stride + 3 * x + c] = in[(size_t(y) * w + x) * 4 + c];
    return e;
  }
  return in;
}

// Interlaced methods split the picture into two fields and need an even height. YUV inputs need an
// even width, and YV12 an even height too. YV12 with method 13 needs a multiple of 4, since each
// field's chroma is halved again: 38x20 passes, but 642x482 does not, as 482 % 4 is 2.
bool Fits(const Pair& p, Size s) {
  const bool interlaced = p.method == 8 || p.method == 9 || p.method == 13;
  if (interlaced && s.h % 2) return false;
  if (p.input != Raw::Rgb24 && p.input != Raw::Rgb32 && s.w % 2) return false;
  if (p.input == Raw::Yv12 && (s.h % 2 || (p.method == 13 && s.h % 4))) return false;
  return true;
}

// GoogleTest builds a new fixture for each test, so config exists before the body opens a driver
// and outlives it.
class RoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  IsolatedConfig config;
};

// Compression and both decoding passes share one driver, so state left by one pass would show up
// in the next.
void CheckPair(const Pair& p, int model, Size s, bool street, int frames) {
  SCOPED_TRACE(::testing::Message() << RawName(p.input) << " method " << p.method << " model "
                                    << model << " " << s.w << "x" << s.h);
  Driver d;
  SetState(d, model);
  const auto pictures = Pictures(p.input, s.w, s.h, frames, street);
  const auto chunks = CompressAll(d, p.input, p.method, s.w, s.h, pictures);
  ASSERT_EQ(chunks.size(), pictures.size());
  for (const Chunk& c : chunks) {
    EXPECT_EQ(c.ckid, kFourccZrvd);
    ASSERT_FALSE(c.bytes.empty());
    // Only key frames are checked for the model number in their first byte.
    if (c.key) {
      EXPECT_EQ(c.bytes[0], model);
    }
  }
  EXPECT_TRUE(chunks[0].key);
  // The second pass restarts at chunk 0 right after the first ended on the last frame, so the
  // leading key frame must be enough to reset the decoder.
  for (bool begin : {true, false}) {
    const auto decoded = DecompressAll(d, p.method, s.w, s.h, p.decoded, chunks, begin);
    for (size_t f = 0; f < decoded.size(); ++f)
      EXPECT_TRUE(SamePicture(p.decoded, decoded[f], Expected(p, pictures[f], s.w, s.h), s.w, s.h))
          << "frame " << f << (begin ? " with" : " without") << " DECOMPRESS_BEGIN";
  }
}

TEST_P(RoundTrip, StreetContentIsBitExact) {
  const auto [pairIndex, model] = GetParam();
  for (Size s : {Size{176, 144}, Size{642, 482}})
    if (Fits(kPairs[pairIndex], s)) CheckPair(kPairs[pairIndex], model, s, true, 3);
}

// Sizes a pair cannot take are skipped, not failed: 35x17 runs only for RGB with method 6.
TEST_P(RoundTrip, GeneratedContentAtAwkwardSizesIsBitExact) {
  const auto [pairIndex, model] = GetParam();
  for (Size s : {Size{854, 480}, Size{38, 20}, Size{6, 4}, Size{35, 17}, Size{4, 2}})
    if (Fits(kPairs[pairIndex], s)) CheckPair(kPairs[pairIndex], model, s, false, 2);
}

// Ten pairs times two models give 20 instances of each test. The tuple order must match the
// [pairIndex, model] bindings.
INSTANTIATE_TEST_SUITE_P(AllPairs, RoundTrip,
                         ::testing::Combine(::testing::Range(0, int(std::size(kPairs))),
                                            ::testing::Values(1, 2)));

// YUV streams decoded to RGB24 give exactly the output conversion of the
// decoded picture, with the bitmap's row padding.
TEST(RoundTripRgbOutput, YuvFamiliesDecodeToTheirRgbConversion) {
  IsolatedConfig config;
  // Width 90 makes 270 pixel bytes a row, padded to 272; width 176 makes 528 and needs no padding.
  for (Size s : {Size{176, 144}, Size{90, 36}}) {
    Driver d;
    const auto yv12 = StreetYv12(s.w, s.h, 2);
    const auto yuy2 = FromYv12(Raw::Yuy2, yv12, s.w, s.h);
    const ptrdiff_t stride = ptrdiff_t(RawStride(Raw::Rgb24, s.w));
    std::vector<uint8_t> want(RawBytes(Raw::Rgb24, s.w, s.h), 0), scratch(2 * s.w * s.h);
    {
      const auto chunks = CompressAll(d, Raw::Yuy2, 5, s.w, s.h, {yuy2});
      const auto got = DecompressAll(d, 5, s.w, s.h, Raw::Rgb24, chunks, true);
      // The source picture can stand in for the decoded one because the family's round trip is bit
      // exact.
      pixel::ConvertYuy2ToRgb(yuy2.data(), s.w, s.h, want.data(), stride, 24);
      EXPECT_TRUE(SamePicture(Raw::Rgb24, got[0], want, s.w, s.h)) << s.w;
    }
    {
      const auto chunks = CompressAll(d, Raw::Yv12, 12, s.w, s.h, {yv12});
      const auto got = DecompressAll(d, 12, s.w, s.h, Raw::Rgb24, chunks, false);
      std::vector<uint8_t> copy(yv12);
      // Grows the copy from 1.5 to 3 bytes a pixel, at 176x144 from 38016 to 76032, with zeros
      // after the picture.
      copy.resize(want.size());
      pixel::ConvertYv12ToRgb24(copy.data(), want.data(), stride, scratch.data(), s.w, s.h);
      EXPECT_TRUE(SamePicture(Raw::Rgb24, got[0], want, s.w, s.h)) << s.w;
    }
  }
}

// Raw YUY2 and UYVY handed to the decompressor are converted, not decoded.
TEST(RoundTripRgbOutput, RawYuvInputIsConverted) {
  IsolatedConfig config;
  const int w = 34, h = 10;
  const auto yuy2 = FromYv12(Raw::Yuy2, SyntheticYv12(w, h, 0, 3), w, h);
  // Same generator seed as the YUY2 picture, so one expected RGB image serves both inputs.
  const auto uyvy = FromYv12(Raw::Uyvy, SyntheticYv12(w, h, 0, 3), w, h);
  const ptrdiff_t stride = ptrdiff_t(RawStride(Raw::Rgb24, w));
  std::vector<uint8_t> want(RawBytes(Raw::Rgb24, w, h), 0);
  pixel::ConvertYuy2ToRgb(yuy2.data(), w, h, want.data(), stride, 24);
  for (Raw r : {Raw::Yuy2, Raw::Uyvy}) {
    Driver d;
    BITMAPINFOHEADER in = RawHeader(r, w, h), out = RawHeader(Raw::Rgb24, w, h);
    // Fresh buffers each turn keep the first layout's output from passing for the second's.
    std::vector<uint8_t> src = r == Raw::Yuy2 ? yuy2 : uyvy, got(want.size(), 0);
    ICDECOMPRESS icd{};
    icd.lpbiInput = &in;
    icd.lpInput = src.data();
    icd.lpbiOutput = &out;
    icd.lpOutput = got.data();
    ASSERT_EQ(d.Send(ICM_DECOMPRESS, intptr_t(&icd)), ICERR_OK);
    EXPECT_TRUE(SamePicture(Raw::Rgb24, got, want, w, h)) << RawName(r);
  }
}

// The host's UYVY frame holds YUY2 order after compression.
TEST(CompressSession, UyvyInputIsSwappedInPlace) {
  IsolatedConfig config;
  Driver d;
  const int w = 16, h = 8;
  // Not const, unlike yuy2, because the driver writes into this frame.
  auto uyvy = FromYv12(Raw::Uyvy, SyntheticYv12(w, h, 0, 5), w, h);
  const auto yuy2 = FromYv12(Raw::Yuy2, SyntheticYv12(w, h, 0, 5), w, h);
  BITMAPINFOHEADER in = RawHeader(Raw::Uyvy, w, h);
  CompressedHeader out = ZrvdHeader(5, w, h);
  ASSERT_EQ(d.Send(ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)), ICERR_OK);
  std::vector<uint8_t> buffer(5 * w * h);
  DWORD flags = 0;
  ICCOMPRESS icc = CompressRequest(&in, uyvy.data(), &out.bih, buffer.data(), nullptr, &flags);
  ASSERT_EQ(d.Send(ICM_COMPRESS, intptr_t(&icc)), ICERR_OK);
  EXPECT_EQ(uyvy, yuy2);
  EXPECT_EQ(flags, AVIIF_KEYFRAME);
}

}  // namespace
}  // namespace zrv::test
