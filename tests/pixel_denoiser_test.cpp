// The denoiser: its defining cases, and whole frames against a direct
// transcription of the filter definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "pixel/pixel.h"

namespace zrv::pixel {
namespace {

using Picture = std::vector<uint8_t>;

// Offsets into a packed YV12 picture: luma, then V, then U. Odd sizes round the chroma planes
// down, so 13x11 has 6x5 chroma and takes 143 + 60 = 203 bytes.
struct Geometry {
  int w, h;
  int hw() const { return w / 2; }
  int hh() const { return h / 2; }
  size_t bytes() const { return static_cast<size_t>(w) * h + 2 * hw() * hh(); }
  size_t luma(int x, int y) const { return static_cast<size_t>(y) * w + x; }
  size_t v(int x, int y) const { return static_cast<size_t>(w) * h + y * hw() + x; }
  size_t u(int x, int y) const { return v(x, y) + hw() * hh(); }
};

// The filter as defined, sample by sample, without window kernels.
Picture Model(const Geometry& g, const Picture& in, Picture& previous, uint32_t threshold,
              double intensity) {
  // Each stage has its own switch. Truncation means that 0.99 turns the spatial stage off while
  // 1.0 and -1.5 turn it on.
  const bool temporal = threshold != 0;
  const bool spatial = std::trunc(intensity) != 0;
  Picture t = in;
  auto forEachBlock = [&](auto f) {
    // Blocks are 2x2 luma samples and start at 2. The windows reach from y - 2 to y + 3, so the
    // last start is h - 4. A 6x6 picture has exactly one block, and a side of 4 has none.
    for (int y = 2; y <= g.h - 4; y += 2) {
      for (int x = 2; x <= g.w - 4; x += 2) f(x, y);
    }
  };
  // Visits the six samples a block owns: four luma, one V and one U. The row stride of the plane
  // goes along so that the spatial stage can find the neighbours above and below.
  auto blockSamples = [&](int x, int y, auto f) {
    for (int r = y; r < y + 2; ++r) {
      for (int c = x; c < x + 2; ++c) f(g.luma(c, r), g.w);
    }
    f(g.v(x / 2, y / 2), g.hw());
    f(g.u(x / 2, y / 2), g.hw());
  };
  if (temporal) {
    forEachBlock([&](int x, int y) {
      // The difference comes from luma alone, over the 4x4 window that starts two samples up and
      // left of the block. It decides for the chroma as well, and 16 * 255 = 4080 is its largest
      // value.
      int d = 0;
      for (int r = y - 2; r <= y + 1; ++r) {
        for (int c = x - 2; c <= x + 1; ++c)
          d += std::abs(in[g.luma(c, r)] - previous[g.luma(c, r)]);
      }
      // A difference equal to the threshold does not blend. The samples then keep the input values
      // t was copied from.
      if (static_cast<uint32_t>(d) >= threshold) return;
      // The weights add up to 1. With d = 0 both pictures count half, and the previous one fades
      // out as d nears the threshold: d = 30 against 60 gives 0.75 and 0.25.
      const double wc = (1 + static_cast<double>(d) / threshold) / 2;
      const double wp = (1 - static_cast<double>(d) / threshold) / 2;
      blockSamples(x, y, [&](size_t o, int) {
        t[o] = static_cast<uint8_t>(std::floor(wc * in[o] + wp * previous[o] + 0.5));
      });
    });
  }
  // The spatial stage filters the temporal result when there is one. It reads s and writes out, so
  // no block sees a neighbour that is already filtered.
  const Picture& s = temporal ? t : in;
  Picture out = s;
  if (spatial) {
    forEachBlock([&](int x, int y) {
      // The mean is taken over the 4x4 window that starts at the block itself and reaches down and
      // right, in the picture being filtered, and is cut to a whole number.
      int sum = 0;
      for (int r = y; r <= y + 3; ++r) {
        for (int c = x; c <= x + 3; ++c) sum += s[g.luma(c, r)];
      }
      const int m = sum / 16;
      int dev = 0;
      // The deviation uses the other window, up and left, and reads the unfiltered input, although
      // m comes from s. Both differences are part of the definition and must be kept.
      for (int r = y - 2; r <= y + 1; ++r) {
        for (int c = x - 2; c <= x + 1; ++c) dev += (in[g.luma(c, r)] - m) * (in[g.luma(c, r)] - m);
      }
      const int v = dev / 16;
      const double p = -1 / intensity;
      // Side neighbours weigh a and corners b, relative to 1 for the centre, and k makes the nine
      // weights add up to 1. With v = 0 all are 1/9, a plain average. A large v with positive
      // intensity drives a and b to 0 and leaves the sample alone.
      const double a = std::exp(p * v), b = std::exp(p * (2 * v));
      const double k = 1 / (1 + 4 * (a + b));
      blockSamples(x, y, [&](size_t o, int stride) {
        const int e = s[o - 1] + s[o + 1] + s[o - stride] + s[o + stride];
        const int c = s[o - stride - 1] + s[o - stride + 1] + s[o + stride - 1] + s[o + stride + 1];
        // Floating-point sums depend on the order of their terms, and the floor can turn a
        // last-bit difference into a different byte. Frames are compared exactly, so the order
        // matters.
        out[o] = static_cast<uint8_t>(std::floor(k * s[o] + 0.5 + k * a * e + k * b * c));
      });
    });
  }
  // The next frame is compared with the finished output, not with the input. This happens even
  // when neither stage ran.
  previous = out;
  return out;
}

Picture RandomPicture(const Geometry& g, std::mt19937& rng, int low = 0, int high = 255) {
  std::uniform_int_distribution<int> byte(low, high);
  Picture p(g.bytes());
  for (auto& b : p) b = static_cast<uint8_t>(byte(rng));
  return p;
}

// A picture near `base` with a little noise, so blocks blend partially.
Picture Noisy(const Picture& base, std::mt19937& rng, int amplitude) {
  std::uniform_int_distribution<int> noise(-amplitude, amplitude);
  Picture p = base;
  for (auto& b : p) b = static_cast<uint8_t>(std::clamp(b + noise(rng), 0, 255));
  return p;
}

Picture Denoise(Denoiser& d, const Picture& in, threads::Pool* pool = nullptr) {
  // Samples the denoiser fails to write keep 0xCD and break the comparison with the expected
  // picture.
  Picture out(in.size(), 0xCD);
  DenoiseFrame(d, in.data(), out.data(), pool);
  return out;
}

TEST(SetupDenoiser, GeometryAndStages) {
  Denoiser d;
  SetupDenoiser(d, 720, 576, 40, 2.5);
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 576);
  EXPECT_EQ(d.halfWidth, 360);
  EXPECT_EQ(d.halfHeight, 288);
  EXPECT_EQ(d.lumaSize, 720 * 576);
  EXPECT_EQ(d.chromaOffsetV, 720 * 576);
  EXPECT_EQ(d.chromaOffsetU, 720 * 576 + 720 * 576 / 4);
  EXPECT_EQ(d.previous.size(), 720u * 576 * 3 / 2);
  EXPECT_EQ(d.inputPicture.size(), 720u * 576 * 3 / 2);
  EXPECT_EQ(d.intermediate.size(), 720u * 576 * 3 / 2);
  // One entry for each 2x2 luma block: 360 * 288 = 103680.
  EXPECT_EQ(d.blockDifference.size(), 576u * 360 / 2);
  EXPECT_EQ(d.blockMean.size(), 576u * 360 / 2);

  struct Case {
    uint32_t threshold;
    double intensity;
    bool both;
  };
  // Both stages run only if the threshold is not 0 and the intensity does not truncate to 0, so
  // 0.9 fails and -1.5 passes.
  const Case cases[] = {{0, 2.0, false}, {5, 0.9, false}, {5, 1.0, true},
                        {5, -1.5, true}, {1, 0.0, false}, {0, 0.5, false}};
  for (const Case& c : cases) {
    Denoiser e;
    SetupDenoiser(e, 16, 8, c.threshold, c.intensity);
    EXPECT_EQ(e.bothStages, c.both) << c.threshold << " " << c.intensity;
    // The intermediate picture carries the temporal result into the spatial stage, so it takes
    // memory only when both run.
    EXPECT_EQ(e.intermediate.size(), c.both ? 16u * 8 * 3 / 2 : 0u);
    EXPECT_EQ(e.threshold, c.threshold);
    EXPECT_EQ(e.intensity, c.intensity);
  }

  Denoiser huge;
  // 65536 * 65536 is 2^32, one more than 32 bits can count. Set-up must refuse the size instead of
  // working with a wrapped product.
  SetupDenoiser(huge, 1 << 16, 1 << 16, 1, 1.0);
  EXPECT_FALSE(huge.enabled);
  EXPECT_EQ(DenoiserPictureBytes(huge), 0u);
}

// Whole frame sequences in every stage combination and awkward sizes, on
// one thread and in bands of rows on a pool (as many bands as block rows, or
// fewer).
TEST(DenoiseFrame, MatchesDefinition) {
  threads::Pool pool;
  pool.Start(3);
  struct Case {
    uint32_t threshold;
    double intensity;
  };
  // The first entry runs the spatial stage alone, the second the temporal alone, the others both.
  // A threshold of 4081 is above the largest difference, so there every block blends.
  const Case cases[] = {{0, 3.7}, {60, 0.5}, {60, 3.7}, {400, 1.0}, {4081, 20.0}, {7, 100.0}};
  // 13x11 is not a YV12 size, but must stay in bounds all the same.
  const Geometry sizes[] = {{6, 6}, {8, 6}, {34, 18}, {50, 12}, {72, 40}, {13, 11}};
  std::mt19937 rng(20240611);
  for (const Case& c : cases) {
    for (const Geometry& g : sizes) {
      // Full range (the filter mostly keeps samples) and low variance (it smooths).
      for (int spread : {255, 10}) {
        // Each denoiser carries its own previous picture, so the single-threaded and banded runs
        // must stay in step over all four frames.
        Denoiser d, banded;
        SetupDenoiser(d, g.w, g.h, c.threshold, c.intensity);
        SetupDenoiser(banded, g.w, g.h, c.threshold, c.intensity);
        Picture previous(g.bytes(), 0);
        // A spread of 255 gives samples from 1 to 255, and a spread of 10 gives 123 to 133.
        const Picture base = RandomPicture(g, rng, 128 - spread / 2, 128 + spread / 2);
        for (int frame = 0; frame < 4; ++frame) {
          const Picture in = frame == 0 ? base : Noisy(base, rng, 3 * frame);
          // The model overwrites `previous`, so it must run exactly once per frame, before the
          // denoisers are checked against it.
          const Picture expected = Model(g, in, previous, c.threshold, c.intensity);
          ASSERT_EQ(Denoise(d, in), expected) << g.w << "x" << g.h << " thr " << c.threshold
                                              << " int " << c.intensity << " frame " << frame;
          ASSERT_EQ(d.previous, expected);
          ASSERT_EQ(Denoise(banded, in, &pool), expected)
              << g.w << "x" << g.h << " thr " << c.threshold << " int " << c.intensity << " frame "
              << frame << " in bands";
        }
      }
    }
  }
}

// The first frame differs from the zero picture by 16 * 90 = 1440 in each window, far above the
// threshold of 1. In the second, chroma 13 meets 10 and gives 11.5, rounded to 12.
TEST(DenoiseFrame, StillSequenceAveragesWithThePreviousRoundingHalfUp) {
  // Luma identical in both frames (d = 0), chroma differing: the chroma of
  // every interior block becomes the average of the two, rounded half up.
  const Geometry g{12, 10};
  Denoiser d;
  SetupDenoiser(d, g.w, g.h, 1, 0.5);
  Picture first(g.bytes(), 90), second(g.bytes(), 90);
  for (size_t i = g.luma(0, g.h); i < g.bytes(); ++i) {
    first[i] = 10;
    second[i] = 13;
  }
  EXPECT_EQ(Denoise(d, first), first);  // against the zero picture nothing blends
  const Picture out = Denoise(d, second);
  for (int y = 0; y < g.hh(); ++y) {
    for (int x = 0; x < g.hw(); ++x) {
      // Luma blocks start at 2 and end at w - 4, which in chroma is 1 to hw - 2. The outermost
      // chroma samples keep the input's 13.
      const bool interior = x >= 1 && x <= g.hw() - 2 && y >= 1 && y <= g.hh() - 2;
      EXPECT_EQ(out[g.v(x, y)], interior ? 12 : 13) << x << "," << y;
      EXPECT_EQ(out[g.u(x, y)], interior ? 12 : 13) << x << "," << y;
    }
  }
  for (int i = 0; i < g.w * g.h; ++i) EXPECT_EQ(out[i], 90);
  // 12 against 13 again: 12.5 rounds up.
  const Picture third = Denoise(d, second);
  EXPECT_EQ(third[g.v(2, 2)], 13);
}

TEST(DenoiseFrame, ThresholdZeroSkipsTheTemporalStage) {
  const Geometry g{20, 14};
  std::mt19937 rng(3);
  const Picture in = RandomPicture(g, rng, 100, 108);  // low variance: the filter smooths
  // Intensity below 1 as well: nothing runs and the output is the input.
  Denoiser copy;
  SetupDenoiser(copy, g.w, g.h, 0, 0.99);
  // Random data in the previous picture would show in the output if a disabled stage still read
  // it.
  copy.previous = RandomPicture(g, rng);
  EXPECT_EQ(Denoise(copy, in), in);
  // The previous picture is replaced even though nothing was filtered.
  EXPECT_EQ(copy.previous, in);

  // The spatial stage alone reads the input and ignores the previous picture.
  Denoiser a, b;
  SetupDenoiser(a, g.w, g.h, 0, 4.0);
  SetupDenoiser(b, g.w, g.h, 0, 4.0);
  b.previous = RandomPicture(g, rng);
  Picture none(g.bytes(), 0);
  const Picture out = Denoise(a, in);
  EXPECT_EQ(out, Model(g, in, none, 0, 4.0));
  EXPECT_EQ(Denoise(b, in), out);
  // Without this check, a filter that only copied its input could go unnoticed in the comparison
  // of a with b.
  EXPECT_NE(out, in);
}

TEST(DenoiseFrame, IntensityBelowOneSkipsTheSpatialStage) {
  // Fresh set-up, previous all zero, bright noisy input: no block is within
  // the threshold, so the temporal stage copies and the output is the input.
  const Geometry g{20, 14};
  std::mt19937 rng(5);
  // Samples of at least 100 against zeros give d >= 1600, well over the threshold of 50.
  const Picture in = RandomPicture(g, rng, 100, 102);
  Denoiser d;
  SetupDenoiser(d, g.w, g.h, 50, 0.5);
  EXPECT_EQ(Denoise(d, in), in);
  Denoiser spatial;
  // 1.0 is the smallest positive intensity that does not truncate to zero.
  SetupDenoiser(spatial, g.w, g.h, 50, 1.0);
  EXPECT_NE(Denoise(spatial, in), in);
}

// Zero deviation gives nine equal weights, so the sum is the sample value give or take a rounding
// error. The added 0.5 keeps the floor from dropping to 99.
TEST(DenoiseFrame, FlatAreasStayFlat) {
  const Geometry g{24, 16};
  Picture flat(g.bytes(), 100);
  for (size_t i = g.luma(0, g.h); i < g.bytes(); ++i) flat[i] = 50;
  for (double intensity : {1.0, 5.0, 1000.0}) {
    Denoiser d;
    SetupDenoiser(d, g.w, g.h, 0, intensity);
    EXPECT_EQ(Denoise(d, flat), flat) << intensity;
  }
}

TEST(DenoiseFrame, BordersAreNeverChanged) {
  const Geometry g{30, 22};
  std::mt19937 rng(9);
  Denoiser d;
  // Two random bytes differ by about 85 on average, so d is around 1360 and a threshold of 3000
  // lets most blocks blend. The border check would mean little if few blocks changed.
  SetupDenoiser(d, g.w, g.h, 3000, 6.0);
  d.previous = RandomPicture(g, rng);
  const Picture in = RandomPicture(g, rng);
  const Picture out = Denoise(d, in);
  int changedInside = 0;
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) {
      // Two luma samples on each side match one chroma sample, which the second loop checks.
      const bool border = x < 2 || y < 2 || x >= g.w - 2 || y >= g.h - 2;
      if (border) {
        ASSERT_EQ(out[g.luma(x, y)], in[g.luma(x, y)]) << x << "," << y;
      } else {
        changedInside += out[g.luma(x, y)] != in[g.luma(x, y)];
      }
    }
  }
  for (int y = 0; y < g.hh(); ++y) {
    for (int x = 0; x < g.hw(); ++x) {
      if (x == 0 || y == 0 || x == g.hw() - 1 || y == g.hh() - 1) {
        ASSERT_EQ(out[g.v(x, y)], in[g.v(x, y)]) << x << "," << y;
        ASSERT_EQ(out[g.u(x, y)], in[g.u(x, y)]) << x << "," << y;
      }
    }
  }
  // Guards against passing because the filter did nothing at all.
  EXPECT_GT(changedInside, 0);
}

TEST(DenoiseFrame, BlendsOnlyBelowTheThreshold) {
  // Every luma sample 255 against a zero previous picture: each block's
  // difference is the largest possible, 4080.
  const Geometry g{10, 10};
  Picture in(g.bytes(), 255);
  for (size_t i = g.luma(0, g.h); i < g.bytes(); ++i) in[i] = 0;
  for (uint32_t threshold : {4080u, 4081u}) {
    Denoiser d;
    SetupDenoiser(d, g.w, g.h, threshold, 0.0);
    Picture previous(g.bytes(), 0);
    const Picture out = Denoise(d, in);
    // Entry (1, 1) belongs to the block at luma (2, 2), the first one processed.
    EXPECT_EQ(d.blockDifference[1 * g.hw() + 1], 4080);
    EXPECT_EQ(out, Model(g, in, previous, threshold, 0.0));
  }
  // At that difference the previous picture weighs 1/8162, below a rounding
  // step; the decision itself shows at a smaller scale: a window of 16
  // samples differing by 5 (d = 80) and chroma 0 against 255.
  Picture x(g.bytes(), 105), p(g.bytes(), 100);
  for (size_t i = g.luma(0, g.h); i < g.bytes(); ++i) {
    x[i] = 0;
    p[i] = 255;
  }
  for (uint32_t threshold : {80u, 81u}) {
    Denoiser d;
    SetupDenoiser(d, g.w, g.h, threshold, 0.0);
    // Must come after set-up, which gives the fresh denoiser its zeroed previous picture.
    d.previous = p;
    const Picture out = Denoise(d, x);
    EXPECT_EQ(d.blockDifference[1 * g.hw() + 1], 80);
    // Blended: floor(255 (1 - 80/81) / 2 + 0.5) = 2.
    EXPECT_EQ(out[g.v(1, 1)], threshold > 80 ? 2 : 0) << threshold;
  }
}

TEST(DenoiseFrame, PreviousSurvivesSessionsAndStartsZeroWhenThePictureGrows) {
  const Geometry g{16, 12};
  std::mt19937 rng(13);
  const Picture a = RandomPicture(g, rng);
  Denoiser d;
  SetupDenoiser(d, g.w, g.h, 100, 2.0);
  EXPECT_EQ(d.previous, Picture(g.bytes(), 0));
  const Picture out = Denoise(d, a);
  EXPECT_EQ(d.previous, out);

  SetupDenoiser(d, g.w, g.h, 500, 0.0);  // next session, same size
  EXPECT_EQ(d.previous, out);
  // Its first frame blends against the last picture of the session before.
  const Picture b = Noisy(a, rng, 2);
  // Copies are needed because each call to Model overwrites the previous picture it is given.
  Picture kept = out, zero(g.bytes(), 0);
  const Picture blended = Denoise(d, b);
  EXPECT_EQ(blended, Model(g, b, kept, 500, 0.0));
  EXPECT_NE(blended, Model(g, b, zero, 500, 0.0));

  SetupDenoiser(d, 32, 24, 500, 0.0);  // a larger picture starts from nothing
  EXPECT_EQ(d.previous, Picture(Geometry{32, 24}.bytes(), 0));
  EXPECT_EQ(d.inputPicture, Picture(Geometry{32, 24}.bytes(), 0));
  // Shrinking checks only the new size, 48 + 24 = 72 bytes, and says nothing about the contents.
  SetupDenoiser(d, 8, 6, 500, 0.0);
  EXPECT_EQ(d.previous.size(), (Geometry{8, 6}.bytes()));
}

TEST(DenoiseFrame, TooSmallPicturesPassThrough) {
  std::mt19937 rng(17);
  // A side of 4 leaves no room for a block, whatever the other side measures. The input is copied
  // and still becomes the previous picture.
  for (const Geometry g : {Geometry{4, 4}, Geometry{4, 20}, Geometry{20, 4}, Geometry{2, 2}}) {
    Denoiser d;
    SetupDenoiser(d, g.w, g.h, 1000, 3.0);
    const Picture in = RandomPicture(g, rng);
    EXPECT_EQ(Denoise(d, in), in) << g.w << "x" << g.h;
    EXPECT_EQ(d.previous, in);
  }
}

TEST(DenoiseFrame, NonsenseIntensitiesStayInBounds) {
  const Geometry g{14, 10};
  std::mt19937 rng(19);
  const Picture in = RandomPicture(g, rng);
  // Of these, only -1e-300 truncates to zero and skips the spatial stage. NaN compares unequal to
  // zero and so does run it, and infinity makes the exponent zero, which gives equal weights.
  for (double intensity : {-2.0, -1e-300, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    Denoiser d;
    SetupDenoiser(d, g.w, g.h, 0, intensity);
    const Picture out = Denoise(d, in);
    EXPECT_EQ(out.size(), in.size());
  }
}

// The reference windows themselves, against the plain definition.
TEST(ReferenceWindows, MatchDefinition) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> byte(0, 255);
  // Windows are four samples wide and start two apart, so neighbours overlap. The ninth ends at
  // column 19, inside the stride of 25.
  const int windows = 9;
  const ptrdiff_t stride = 25;
  std::vector<uint8_t> a(4 * stride), b(4 * stride);
  for (auto& x : a) x = static_cast<uint8_t>(byte(rng));
  for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
  // Sums and differences reach at most 4080 and fit 16 bits. Squares reach 16 * 65025 = 1040400
  // and need 32.
  std::vector<uint16_t> sum(windows), diff(windows);
  std::vector<uint32_t> squares(windows);
  const Kernels k = KernelsFor(Isa::Reference);
  k.windowSum(a.data(), stride, sum.data(), windows);
  k.windowAbsDiff(a.data(), b.data(), stride, diff.data(), windows);
  k.windowSumSquares(a.data(), stride, squares.data(), windows);
  for (int i = 0; i < windows; ++i) {
    int s = 0, d = 0, q = 0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 2 * i; c < 2 * i + 4; ++c) {
        const int x = a[r * stride + c], y = b[r * stride + c];
        s += x;
        d += std::abs(x - y);
        q += x * x;
      }
    }
    EXPECT_EQ(sum[i], s) << i;
    EXPECT_EQ(diff[i], d) << i;
    EXPECT_EQ(squares[i], static_cast<uint32_t>(q)) << i;
  }
}

}  // namespace
}  // namespace zrv::pixel
