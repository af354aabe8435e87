// Spatial prediction of key frames, and the phase and padded planes of the
// references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frames/frames.h"

namespace zrv::frames {
namespace {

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
  // Past the strips and blocks of the SIMD forms too.
  for (int w : {1, 2, 3, 17, 70}) {
    for (int h : {1, 2, 5, 40}) {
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

// A block read from the padded phase planes is what PhaseBlock computes from
// the plane, at every position a vector can reach (inside, on the edges and
// in the border), for whole and clipped block sizes and both sample kinds.
TEST(PaddedPlane, PhaseBlocksMatchThePaddedPhasePlanes) {
  std::mt19937 rng(7);
  for (const auto& [w, h] : {std::pair{1, 1}, {1, 7}, {9, 1}, {2, 2}, {17, 5}, {33, 12}})
    for (const bool isSigned : {false, true}) {
      const int stride = w + 2 * kBorder;
      const size_t paddedSize = size_t(stride) * (h + 2 * kBorder);
      std::vector<uint8_t> plane(size_t(w) * h), padded[4];
      for (auto& b : plane) b = uint8_t(rng());
      uint8_t* outs[4];
      for (int p = 0; p < 4; ++p) {
        padded[p].assign(paddedSize, 0);
        outs[p] = padded[p].data();
      }
      BuildPaddedPhasePlanes(plane.data(), w, h, isSigned, outs);
      for (const auto& [bw, bh] : {std::pair{8, 8}, {4, 8}, {4, 4}, {3, 5}})
        for (int phase = 0; phase < 4; ++phase)
          for (int y = -kBorder; y + bh <= h + kBorder; ++y)
            for (int x = -kBorder; x + bw <= w + kBorder; ++x) {
              uint8_t block[8 * 8], expected[8 * 8];
              PhaseBlock(plane.data(), w, h, isSigned, phase, x, y, bw, bh, block, 8);
              for (int j = 0; j < bh; ++j)
                std::memcpy(expected + 8 * j,
                            &padded[phase][size_t(y + kBorder + j) * stride + x + kBorder],
                            size_t(bw));
              for (int j = 0; j < bh; ++j)
                if (std::memcmp(block + 8 * j, expected + 8 * j, size_t(bw)) != 0) {
                  ADD_FAILURE() << w << "x" << h << (isSigned ? " signed" : "") << " phase "
                                << phase << " block " << bw << "x" << bh << " at " << x << "," << y;
                  return;
                }
            }
    }
}

}  // namespace
}  // namespace zrv::frames
