// Input and output colour conversions on whole pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "pixel/pixel.h"

namespace zrv::pixel {
namespace {

using Bytes = std::vector<uint8_t>;

// Both ends of the range are checked, and negative indices are read straight through the returned
// pointer, so it must point past the start of the table, with -kClampLow entries before it.
TEST(ClampTable, ClampsEveryIndex) {
  const uint8_t* clamp = ClampTable();
  for (int i = kClampLow; i <= kClampHigh; ++i) {
    ASSERT_EQ(clamp[i], i < 0 ? 0 : i > 255 ? 255 : i) << i;
  }
}

// ---- Input ----------------------------------------------------------------------

// A uniform RGB24 picture, rows padded to four bytes.
Bytes UniformRgb24(int w, int h, ptrdiff_t stride, uint8_t b, uint8_t g, uint8_t r) {
  // Padding bytes keep 0xEE, a value none of the uniform colours below uses, so a converter that
  // takes padding for pixels gives a wrong colour.
  Bytes pic(stride * h, 0xEE);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pic[y * stride + 3 * x];
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return pic;
}

TEST(Rgb24ToYuy2, WorkedColours) {
  struct Case {
    const char* name;
    uint8_t b, g, r;
    int y, u, v;
  };
  // Inputs are listed B, G, R and results Y, U, V. White and black give 235 and 16, the ends of
  // the video luma range, and greys sit at chroma 128.
  const Case cases[] = {
      {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
      {"red", 0, 0, 255, 81, 91, 240},         {"blue", 255, 0, 0, 41, 240, 110},
      {"cyan", 255, 255, 0, 170, 165, 16},
  };
  // Widths reaching the vector paths and the tails.
  for (int w : {2, 6, 8, 22, 40}) {
    // An odd height is fine here: YUY2 shares chroma between two pixels of a row, never between
    // rows.
    const int h = 3;
    // Rounds the row up to a multiple of four: w = 2 needs 6 bytes and gets 8, w = 22 needs 66 and
    // gets 68, w = 8 needs 24 and keeps it.
    const ptrdiff_t stride = (3 * w + 3) / 4 * 4;
    for (const Case& c : cases) {
      const Bytes rgb = UniformRgb24(w, h, stride, c.b, c.g, c.r);
      Bytes yuy2(2 * w * h);
      ConvertRgb24ToYuy2(rgb.data(), stride, w, h, yuy2.data());
      for (size_t i = 0; i < yuy2.size(); i += 4) {
        ASSERT_EQ(yuy2[i], c.y) << c.name << " w=" << w;
        ASSERT_EQ(yuy2[i + 1], c.u) << c.name << " w=" << w;
        ASSERT_EQ(yuy2[i + 2], c.y) << c.name << " w=" << w;
        ASSERT_EQ(yuy2[i + 3], c.v) << c.name << " w=" << w;
      }
    }
  }
}

TEST(Rgb24ToYuy2, FlipsRowsAndHonoursStride) {
  // Two rows of two pixels, 6 bytes each padded to 8: memory row 0 black, row 1 white.
  const Bytes rgb = {0, 0, 0, 0, 0, 0, 0x77, 0x77, 255, 255, 255, 255, 255, 255, 0x77, 0x77};
  Bytes yuy2(8);
  ConvertRgb24ToYuy2(rgb.data(), 8, 2, 2, yuy2.data());
  // The white row, second in memory, comes out first because RGB rows are stored bottom-up. The
  // output is packed at 2 * w = 4 bytes a row, and 0x77 must not leak into it.
  EXPECT_EQ(yuy2, (Bytes{235, 128, 235, 128, 16, 128, 16, 128}));
}

TEST(Yuy2ToYv12, SplitsPlanesAndAveragesChromaDown) {
  // 4x2: row 0 pairs (Y U Y V), row 1 below.
  const Bytes yuy2 = {10, 1, 11, 7, 12, 100, 13, 200,  //
                      20, 2, 21, 8, 22, 101, 23, 255};
  // Eight luma bytes, then two V and two U bytes, since each chroma sample covers a 2x2 block of
  // pixels.
  Bytes yv12(4 * 2 + 2 + 2, 0);
  ConvertYuy2ToYv12(yuy2.data(), 4, 2, yv12.data());
  // Y plane, then V (7+8 -> 7, 200+255 -> 227), then U (1+2 -> 1, 100+101 -> 100).
  EXPECT_EQ(yv12, (Bytes{10, 11, 12, 13, 20, 21, 22, 23, 7, 227, 1, 100}));
}

TEST(Yuy2ToYv12, MatchesDefinitionOnLargerPicture) {
  // Half of 38 is 19 pairs, an odd count, so a loop that takes several pairs at a time is left
  // with a remainder to finish.
  const int w = 38, h = 10;
  std::mt19937 rng(7);
  Bytes yuy2(2 * w * h);
  for (auto& b : yuy2) b = static_cast<uint8_t>(rng());
  Bytes yv12(w * h * 3 / 2);
  ConvertYuy2ToYv12(yuy2.data(), w, h, yv12.data());
  const uint8_t* v = &yv12[w * h];
  const uint8_t* u = v + (w / 2) * (h / 2);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(yv12[i], yuy2[2 * i]) << i;
  for (int k = 0; k < h / 2; ++k) {
    for (int j = 0; j < w / 2; ++j) {
      // Picture row 2k starts 2k * 2w bytes in, and each pair takes four bytes. For k = 1, j = 2
      // that is 152 + 8 = 160, and the row below is at 236.
      const uint8_t* a = &yuy2[2 * k * 2 * w + 4 * j];
      const uint8_t* b = a + 2 * w;
      // The halves are dropped, not rounded: 7 and 8 give 7. The sum is formed in int, so 255 +
      // 255 does not wrap.
      ASSERT_EQ(v[k * (w / 2) + j], (a[3] + b[3]) >> 1);
      ASSERT_EQ(u[k * (w / 2) + j], (a[1] + b[1]) >> 1);
    }
  }
}

TEST(RawInput, StripAlphaAndSwapPairs) {
  Bytes rgb32(4 * 21), expected;
  for (size_t i = 0; i < rgb32.size(); ++i) {
    // The cast wraps modulo 256, which keeps neighbouring bytes different, so a shifted or swapped
    // copy is noticed.
    rgb32[i] = static_cast<uint8_t>(i * 7 + 1);
    if (i % 4 != 3) expected.push_back(rgb32[i]);
  }
  Bytes rgb24(3 * 21);
  StripAlphaRgb32(rgb32.data(), rgb24.data(), 21);
  EXPECT_EQ(rgb24, expected);

  // The length passed is in bytes. The ninth byte lies beyond it and must come back as 9.
  Bytes uyvy = {128, 16, 130, 235, 1, 2, 3, 4, 9};
  SwapUyvyToYuy2(uyvy.data(), 8);
  EXPECT_EQ(uyvy, (Bytes{16, 128, 235, 130, 2, 1, 4, 3, 9}));
}

// ---- Output ---------------------------------------------------------------------

// One row of pairs (Y0, U, Y1, V) repeated.
Bytes Yuy2Of(std::initializer_list<std::array<uint8_t, 4>> pairs, int rows) {
  Bytes row;
  for (const auto& p : pairs) row.insert(row.end(), p.begin(), p.end());
  Bytes pic;
  for (int r = 0; r < rows; ++r) pic.insert(pic.end(), row.begin(), row.end());
  return pic;
}

TEST(Yuy2ToRgb, WorkedPixels) {
  struct Case {
    const char* name;
    std::array<uint8_t, 4> pair;
    std::array<uint8_t, 3> even;  // B G R of the even pixel
  };
  const Case cases[] = {
      {"black", {16, 128, 16, 128}, {0, 0, 0}},
      {"white", {235, 128, 235, 128}, {255, 255, 255}},
      {"red from V 255, green clamped from -103", {16, 128, 16, 255}, {0, 0, 203}},
  };
  for (const Case& c : cases) {
    // With one pair, every pixel belongs to the last pair and has no right neighbour. The longer
    // rows add pixels that do interpolate.
    for (int pairs : {1, 4, 13}) {
      Bytes yuy2;
      for (int i = 0; i < pairs; ++i) yuy2.insert(yuy2.end(), c.pair.begin(), c.pair.end());
      Bytes rgb(6 * pairs);
      ConvertYuy2ToRgb(yuy2.data(), 2 * pairs, 1, rgb.data(), 6 * pairs, 24);
      for (int x = 0; x < 2 * pairs; ++x) {
        // A uniform row: the odd pixels interpolate to the same chroma.
        ASSERT_EQ(rgb[3 * x], c.even[0]) << c.name << " x=" << x;
        ASSERT_EQ(rgb[3 * x + 1], c.even[1]) << c.name << " x=" << x;
        ASSERT_EQ(rgb[3 * x + 2], c.even[2]) << c.name << " x=" << x;
      }
    }
  }
}

// Chroma is handled at double scale, the sum of two samples less 256, so that a midpoint keeps its
// half step. Pixel 1 gets 127, half of the full 254, hence red 101 against 203. Pixel 3 has no
// pair to its right and counts its own V twice.
TEST(Yuy2ToRgb, OddPixelsInterpolateButTheLastUsesItsOwnPair) {
  // Pair 0 neutral, pair 1 V 255: pixel 1 takes cv = 128 + 255 - 256, pixel 3 cv = 254.
  const Bytes yuy2 = Yuy2Of({{16, 128, 16, 128}, {16, 128, 16, 255}}, 1);
  // The 0x55 fill proves that the fourth byte of each 32-bit pixel is really written as 0.
  Bytes rgb(12), rgb32(16, 0x55);
  ConvertYuy2ToRgb(yuy2.data(), 4, 1, rgb.data(), 12, 24);
  EXPECT_EQ(rgb, (Bytes{0, 0, 0, 0, 0, 101, 0, 0, 203, 0, 0, 203}));
  ConvertYuy2ToRgb(yuy2.data(), 4, 1, rgb32.data(), 16, 32);
  EXPECT_EQ(rgb32, (Bytes{0, 0, 0, 0, 0, 0, 101, 0, 0, 0, 203, 0, 0, 0, 203, 0}));

  // The same picture in UYVY order.
  const Bytes uyvy = {128, 16, 128, 16, 128, 16, 255, 16};
  Bytes fromUyvy(12);
  ConvertUyvyToRgb(uyvy.data(), 4, 1, fromUyvy.data(), 12, 24);
  EXPECT_EQ(fromUyvy, rgb);
}

TEST(Yuy2ToRgb, BottomUpWithUntouchedRowPadding) {
  // Three pairs per row (w 6, 18 bytes) in rows of 20 bytes; top row black, bottom white.
  const int w = 6, h = 2;
  Bytes yuy2 = Yuy2Of({{16, 128, 16, 128}, {16, 128, 16, 128}, {16, 128, 16, 128}}, 1);
  const Bytes white = Yuy2Of({{235, 128, 235, 128}, {235, 128, 235, 128}, {235, 128, 235, 128}}, 1);
  yuy2.insert(yuy2.end(), white.begin(), white.end());
  // 0xAB is neither 0 nor 255, so a store that runs over the 18 pixel bytes into the last two of a
  // row is seen.
  Bytes rgb(20 * h, 0xAB);
  ConvertYuy2ToRgb(yuy2.data(), w, h, rgb.data(), 20, 24);
  for (int x = 0; x < 18; ++x) {
    EXPECT_EQ(rgb[x], 255) << x;  // first memory row: bottom picture row
    EXPECT_EQ(rgb[20 + x], 0) << x;
  }
  for (int row = 0; row < h; ++row) {
    EXPECT_EQ(rgb[20 * row + 18], 0xAB);
    EXPECT_EQ(rgb[20 * row + 19], 0xAB);
  }
}

// YV12 w x h with luma 16 and chroma row k of U holding uRows[k], V neutral.
Bytes Yv12WithChromaRows(int w, const std::vector<uint8_t>& uRows) {
  const int h = 2 * static_cast<int>(uRows.size());
  Bytes pic(w * h, 16);
  // Growing the vector appends the V plane at 128. The U rows must follow it, because YV12 stores
  // V before U.
  pic.resize(w * h + (w / 2) * (h / 2), 128);  // V
  for (uint8_t u : uRows) pic.insert(pic.end(), w / 2, u);
  return pic;
}

// The first two and last two rows copy their chroma row. An inner row mixes one part of the
// farther chroma row with three of the nearer: row 2 is 342 >> 2 = 85 and row 3 is 503 >> 2 = 125.
TEST(UpsampleYv12, OuterRowsKeepTheirChromaRowInnerRowsInterpolate) {
  struct Case {
    std::vector<uint8_t> chroma;
    std::vector<uint8_t> rowU;  // expected U of each YUY2 row
  };
  const Case cases[] = {
      {{40, 100}, {40, 40, 100, 100}},  // height 4: nothing to interpolate
      // Height 6: row 2 (40 + 3*100 + 2) >> 2, row 3 (201 + 3*100 + 2) >> 2.
      {{40, 100, 201}, {40, 40, 85, 125, 201, 201}},
      {{7}, {7, 7}},
  };
  for (const Case& c : cases) {
    for (int w : {2, 16, 22}) {
      const int h = 2 * static_cast<int>(c.chroma.size());
      const Bytes yv12 = Yv12WithChromaRows(w, c.chroma);
      const uint8_t* v = &yv12[w * h];
      const uint8_t* u = v + (w / 2) * (h / 2);
      Bytes yuy2(2 * w * h);
      // U is passed before V although V comes first in memory. The planes are packed, so luma rows
      // are w bytes apart and chroma rows w / 2.
      UpsampleYv12ToYuy2(yv12.data(), u, v, w, w, w / 2, yuy2.data(), 2 * w, h);
      for (int r = 0; r < h; ++r) {
        for (int n = 0; n < w / 2; ++n) {
          const uint8_t* p = &yuy2[r * 2 * w + 4 * n];
          ASSERT_EQ(p[1], c.rowU[r]) << "h=" << h << " w=" << w << " row " << r;
          ASSERT_EQ(p[0], 16);
          ASSERT_EQ(p[2], 16);
          ASSERT_EQ(p[3], 128);
        }
      }
    }
  }
}

TEST(Yv12ToRgb24, ReadsThePictureWholeWhenItLiesInTheDestination) {
  const int w = 22, h = 6;
  std::mt19937 rng(11);
  Bytes yv12(w * h * 3 / 2);
  for (auto& b : yv12) b = static_cast<uint8_t>(rng());
  const ptrdiff_t stride = (3 * w + 3) / 4 * 4;
  Bytes scratch(2 * w * h);
  Bytes separate(stride * h, 0);
  ConvertYv12ToRgb24(yv12.data(), separate.data(), stride, scratch.data(), w, h);

  Bytes inPlace(stride * h, 0);
  // The picture fills the first 198 bytes of a 408-byte destination. The first three memory rows
  // of RGB cover all of it, so every source sample must be read before it is overwritten.
  std::memcpy(inPlace.data(), yv12.data(), yv12.size());
  ConvertYv12ToRgb24(inPlace.data(), inPlace.data(), stride, scratch.data(), w, h);
  for (int r = 0; r < h; ++r) {
    // Only the 66 pixel bytes of each row are compared. The two padding bytes may still hold
    // leftovers of the source picture in the in-place buffer.
    ASSERT_TRUE(
        std::equal(&separate[r * stride], &separate[r * stride + 3 * w], &inPlace[r * stride]))
        << "row " << r;
  }

  // The same as upsampling then converting by hand.
  Bytes yuy2(2 * w * h), viaYuy2(stride * h, 0);
  const uint8_t* v = &yv12[w * h];
  UpsampleYv12ToYuy2(yv12.data(), v + (w / 2) * (h / 2), v, w, w, w / 2, yuy2.data(), 2 * w, h);
  ConvertYuy2ToRgb(yuy2.data(), w, h, viaYuy2.data(), stride, 24);
  // Padding is compared too: both buffers began as zeros, so neither route may write there.
  EXPECT_EQ(viaYuy2, separate);
}

// Zero and negative sizes must return before touching the output. Height 1 counts as empty for the
// two YV12 conversions, which work on pairs of rows.
TEST(Conversions, DegenerateSizesWriteNothing) {
  Bytes src(64, 1), dst(64, 0x33);
  ConvertYuy2ToRgb(src.data(), 0, 4, dst.data(), 12, 24);
  ConvertYuy2ToRgb(src.data(), 4, -1, dst.data(), 12, 24);
  ConvertRgb24ToYuy2(src.data(), 12, -2, 2, dst.data());
  ConvertYuy2ToYv12(src.data(), 4, 1, dst.data());
  UpsampleYv12ToYuy2(src.data(), src.data(), src.data(), 4, 4, 2, dst.data(), 8, 1);
  EXPECT_EQ(dst, Bytes(64, 0x33));
}

}  // namespace
}  // namespace zrv::pixel
