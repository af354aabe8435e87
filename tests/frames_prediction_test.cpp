// Spatial prediction of key frames, and the phase and padded planes of the
// references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frames/frames.h"
#include "frames/prediction_kernels.h"

namespace zrv::frames {
namespace {

using detail::UnpredictFunction;
using detail::UnpredictKernels;
using detail::Upredict1Reference;
using detail::Upredict2Reference;

// The residual of the sample at (1, 1) of a 2x2 plane [TL T; L s].
uint8_t MedianResidual(uint8_t tl, uint8_t t, uint8_t l, uint8_t s) {
  const uint8_t plane[4] = {tl, t, l, s};
  uint8_t res[4];
  Predict2(plane, res, 2, 2);
  return res[3];
}

TEST(Prediction, GradientEstimateWrapsModulo256) {
  // L 200, T 100, TL 0: the estimate is 300 mod 256 = 44, so the median is
  // 100 (unwrapped it would have been 200).
  EXPECT_EQ(MedianResidual(0, 100, 200, 100), 0);
  EXPECT_EQ(MedianResidual(0, 100, 200, 200), 100);
  // L 10, T 20, TL 250: the estimate is 36 and the prediction 20.
  EXPECT_EQ(MedianResidual(250, 20, 10, 20), 0);
}

TEST(Prediction, EdgesOfBothKinds) {
  const std::vector<uint8_t> column = {5, 9, 2, 200};  // 1 x 4
  std::vector<uint8_t> r1(4), r2(4);
  Predict1(column.data(), r1.data(), 1, 4);
  Predict2(column.data(), r2.data(), 1, 4);
  EXPECT_EQ(r1, column);                                             // copied
  EXPECT_EQ(r2, (std::vector<uint8_t>{5, 4, uint8_t(2 - 9), 198}));  // from the sample above
  const std::vector<uint8_t> row = {5, 9, 2, 200};                   // 4 x 1
  Predict1(row.data(), r1.data(), 4, 1);
  Predict2(row.data(), r2.data(), 4, 1);
  EXPECT_EQ(r1, row);
  EXPECT_EQ(r2, (std::vector<uint8_t>{5, 4, uint8_t(2 - 9), 198}));  // from the left
}

TEST(Prediction, UnpredictInvertsPredict) {
  std::mt19937 rng(7);
  for (int w : {1, 2, 3, 17}) {
    for (int h : {1, 2, 5}) {
      std::vector<uint8_t> plane(size_t(w) * h), res(plane.size()), back(plane.size());
      for (auto& v : plane) v = uint8_t(rng());
      Predict1(plane.data(), res.data(), w, h);
      Upredict1(res.data(), back.data(), w, h);
      EXPECT_EQ(back, plane) << w << "x" << h;
      Predict2(plane.data(), res.data(), w, h);
      Upredict2(res.data(), back.data(), w, h);
      EXPECT_EQ(back, plane) << w << "x" << h;
    }
  }
}

// ---- The unprediction kernels against the reference ------------------------------

struct Size {
  int w, h;
};

// Around the 16- and 32-row strips (full, short, a remainder of one row),
// the 16-column blocks (none whole, one, a ragged end) and the narrowest
// planes the strips take (8 columns, 2 rows), tiny planes, the frame sizes.
const Size kSizes[] = {
    {1, 1},   {1, 2},   {1, 40},  {40, 1},   {2, 2},    {3, 3},     {7, 40},
    {8, 3},   {8, 40},  {9, 17},  {15, 17},  {16, 16},  {16, 17},   {16, 18},
    {17, 33}, {17, 34}, {31, 65}, {32, 32},  {33, 3},   {35, 17},   {47, 49},
    {48, 50}, {49, 97}, {64, 33}, {100, 66}, {321, 47}, {384, 288}, {768, 576},
};

enum class Content { Random, NearZeroAnd255, SmoothRamp };

std::vector<uint8_t> MakePlane(Content c, int w, int h, std::mt19937& rng) {
  std::vector<uint8_t> p(size_t(w) * h);
  for (size_t i = 0; i < p.size(); ++i) {
    const uint32_t r = rng();
    switch (c) {
      case Content::Random:
        p[i] = uint8_t(r);
        break;
      case Content::NearZeroAnd255:
        // Neighbours on both sides of the wrap: the gradient estimate
        // overflows or underflows at most samples.
        p[i] = uint8_t((r & 1 ? 0 : 256 - 3) + ((r >> 1) & 3));
        break;
      case Content::SmoothRamp:
        p[i] = uint8_t((i % size_t(w)) * 3 + (i / size_t(w)) * 5 + (r & 1));
        break;
    }
  }
  return p;
}

const char* Name(Content c) {
  return c == Content::Random ? "random" : c == Content::NearZeroAnd255 ? "near 0/255" : "ramp";
}

// Runs `f` into a plane with guard bytes on both sides and checks them, and
// into one of exactly the plane's size (where the sanitizer build sees any
// access outside it) that must come out the same.
constexpr size_t kGuard = 64;
std::vector<uint8_t> Run(UnpredictFunction f, const std::vector<uint8_t>& res, int w, int h) {
  std::vector<uint8_t> buf(res.size() + 2 * kGuard, 0xA5);
  f(res.data(), buf.data() + kGuard, w, h);
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buf[i], 0xA5) << "write before the plane, " << w << "x" << h;
    EXPECT_EQ(buf[kGuard + res.size() + i], 0xA5) << "write after the plane, " << w << "x" << h;
  }
  std::vector<uint8_t> plane(buf.begin() + kGuard, buf.end() - kGuard), exact(res.size());
  f(res.data(), exact.data(), w, h);
  EXPECT_EQ(exact, plane) << w << "x" << h;
  return plane;
}

// Every kernel set gives the reference's bytes for any residual, and undoes
// the prediction of any plane.
void ExpectKernelsMatch(const std::vector<uint8_t>& plane, const std::vector<uint8_t>& noise, int w,
                        int h, const std::string& what) {
  std::vector<uint8_t> res1(plane.size()), res2(plane.size());
  Predict1(plane.data(), res1.data(), w, h);
  Predict2(plane.data(), res2.data(), w, h);
  const std::vector<uint8_t> fromNoise1 = Run(Upredict1Reference, noise, w, h);
  const std::vector<uint8_t> fromNoise2 = Run(Upredict2Reference, noise, w, h);
  for (Isa isa : kIsas) {
    if (!CpuRuns(isa)) continue;
    const UnpredictKernels k = detail::KernelsFor(isa);
    const std::string where =
        what + " " + std::to_string(w) + "x" + std::to_string(h) + " " + IsaName(isa);
    EXPECT_EQ(Run(k.upredict1, res1, w, h), plane) << "Upredict1 of Predict1, " << where;
    EXPECT_EQ(Run(k.upredict2, res2, w, h), plane) << "Upredict2 of Predict2, " << where;
    EXPECT_EQ(Run(k.upredict1, noise, w, h), fromNoise1) << "Upredict1 of noise, " << where;
    EXPECT_EQ(Run(k.upredict2, noise, w, h), fromNoise2) << "Upredict2 of noise, " << where;
  }
}

TEST(UnpredictKernels, MatchTheReferenceOverTheSizeTable) {
  std::mt19937 rng(11);
  for (const Size s : kSizes) {
    for (Content c : {Content::Random, Content::NearZeroAnd255, Content::SmoothRamp}) {
      const std::vector<uint8_t> plane = MakePlane(c, s.w, s.h, rng);
      const std::vector<uint8_t> noise = MakePlane(c, s.w, s.h, rng);
      ExpectKernelsMatch(plane, noise, s.w, s.h, Name(c));
    }
  }
}

TEST(UnpredictKernels, MatchTheReferenceOnRandomShapes) {
  std::mt19937 rng(12);
  for (int i = 0; i < 300; ++i) {
    const int w = 1 + int(rng() % 110), h = 1 + int(rng() % 80);
    const Content c = Content(rng() % 3);
    const std::vector<uint8_t> plane = MakePlane(c, w, h, rng);
    const std::vector<uint8_t> noise = MakePlane(Content(rng() % 3), w, h, rng);
    ExpectKernelsMatch(plane, noise, w, h, Name(c));
  }
}

TEST(PhasePlanes, MeansAndTheirEdges) {
  // 3 x 2: [10 20 31; 40 50 61]
  const uint8_t p[6] = {10, 20, 31, 40, 50, 61};
  uint8_t xh[6], yh[6], dg[6];
  BuildPhasePlanes(p, 3, 2, false, xh, yh, dg);
  EXPECT_EQ(std::vector<uint8_t>(xh, xh + 6), (std::vector<uint8_t>{15, 25, 31, 45, 55, 61}));
  EXPECT_EQ(std::vector<uint8_t>(yh, yh + 6), (std::vector<uint8_t>{25, 35, 46, 40, 50, 61}));
  // Inside the 4-sample mean; the last column takes the vertical mean, the
  // last row the horizontal one, the last sample itself.
  EXPECT_EQ(std::vector<uint8_t>(dg, dg + 6), (std::vector<uint8_t>{30, 40, 46, 45, 55, 61}));
}

TEST(PhasePlanes, ColourDifferencesAreSigned) {
  const uint8_t p[2] = {0x80, 0x7F};  // -128 and 127
  uint8_t xs[2], xu[2], y[2], d[2];
  BuildPhasePlanes(p, 2, 1, true, xs, y, d);
  EXPECT_EQ(xs[0], 0xFF);  // -1
  BuildPhasePlanes(p, 2, 1, false, xu, y, d);
  EXPECT_EQ(xu[0], 127);
}

TEST(PaddedPlane, BorderRepeatsTheEdges) {
  const int w = 3, h = 2, stride = w + 96;
  const uint8_t p[6] = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> padded(size_t(stride) * (h + 96), 0xEE);
  BuildPaddedPlane(p, w, h, padded.data());
  auto at = [&](int x, int y) { return padded[size_t(y + 48) * stride + x + 48]; };
  EXPECT_EQ(at(0, 0), 1);
  EXPECT_EQ(at(2, 1), 6);
  EXPECT_EQ(at(-48, -48), 1);
  EXPECT_EQ(at(50, -48), 3);
  EXPECT_EQ(at(-48, 49), 4);
  EXPECT_EQ(at(50, 49), 6);
  EXPECT_EQ(at(1, -7), 2);
  EXPECT_EQ(at(-3, 1), 4);
  for (uint8_t b : padded) EXPECT_NE(b, 0xEE);
}

// The phase planes written straight into padded planes are the padded forms
// of the plain phase planes, over odd sizes and both sample kinds.
TEST(PaddedPlane, PaddedPhasePlanesMatchPaddingThePhasePlanes) {
  std::mt19937 rng(12);
  for (const auto& [w, h] : {std::pair{1, 1}, {1, 7}, {9, 1}, {2, 2}, {17, 5}, {33, 12}})
    for (const bool isSigned : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (isSigned ? " signed" : ""));
      const size_t n = size_t(w) * h, paddedSize = size_t(w + 96) * (h + 96);
      std::vector<uint8_t> plane(n);
      for (auto& b : plane) b = uint8_t(rng());
      std::vector<uint8_t> phase[4] = {plane, std::vector<uint8_t>(n), std::vector<uint8_t>(n),
                                       std::vector<uint8_t>(n)};
      BuildPhasePlanes(plane.data(), w, h, isSigned, phase[1].data(), phase[2].data(),
                       phase[3].data());
      std::vector<uint8_t> direct[4], expected(paddedSize);
      uint8_t* outs[4];
      for (int p = 0; p < 4; ++p) {
        direct[p].assign(paddedSize, 0xEE);
        outs[p] = direct[p].data();
      }
      BuildPaddedPhasePlanes(plane.data(), w, h, isSigned, outs);
      for (int p = 0; p < 4; ++p) {
        BuildPaddedPlane(phase[p].data(), w, h, expected.data());
        EXPECT_EQ(direct[p], expected) << "phase " << p;
      }
    }
}

}  // namespace
}  // namespace zrv::frames
