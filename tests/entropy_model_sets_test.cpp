// The five model sets of an instance: letters, kinds, renewals and dispatch.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "entropy/entropy.h"

namespace zrv::entropy {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ModelSets, LettersFollowThePlaneKind) {
  struct Case {
    uint8_t planeKind;
    const QuantiserSpec* chroma;
    const FreqParams* chromaFreq;
  };
  // The plane kind decides the chroma block alone: G planes pair with the R block and Y planes
  // with the U block.
  const Case cases[] = {{'G', ParamSetR, &FreqParamR}, {'Y', ParamSetU, &FreqParamU}};
  for (const Case& c : cases) {
    ModelSets binary;
    binary.planeKind = c.planeKind;
    binary.modelNumber = 2;
    InitRC(binary);
    EXPECT_EQ(binary.modelsReady, 1);
    ModelSets freq;
    freq.planeKind = c.planeKind;
    freq.modelNumber = 1;
    InitRC(freq);
    EXPECT_EQ(freq.modelsReady, 1);
    for (int k = 0; k < 5; ++k) {
      // Sets 0 and 2 use the G block whatever the plane kind; sets 1, 3 and 4 use the chroma
      // block.
      const bool main = k == 0 || k == 2;
      EXPECT_EQ(binary.models2[k].params, main ? ParamSetG : c.chroma) << k;
      EXPECT_EQ(freq.models1[k].params, main ? &FreqParamG : c.chromaFreq) << k;
      // Only the kind named is built.
      EXPECT_EQ(binary.models1[k].initialised, 0);
      EXPECT_EQ(freq.models2[k].initialised, 0);
    }
    FreeModels(binary);
    FreeModels(freq);
  }
}

TEST(ModelSets, AnyModelNumberButOneMeansBinary) {
  for (uint8_t number : {0, 2, 3, 255}) {
    ModelSets m;
    m.modelNumber = number;
    InitRC(m);
    EXPECT_EQ(m.models2[0].initialised, 1) << int{number};
    EXPECT_EQ(m.models1[0].initialised, 0) << int{number};
  }
}

TEST(ModelSets, SwitchingKindsBuildsTheOtherAndKeepsTheFirst) {
  ModelSets m;
  m.modelNumber = 2;
  InitRC(m);
  // 7 differs from the renewed value 128, so finding it again later proves that the set was
  // neither rebuilt nor renewed.
  m.models2[3].zeroProb()[0] = 7;  // learned state
  InitRC(m);                       // a second key frame: nothing rebuilt
  EXPECT_EQ(m.models2[3].zeroProb()[0], 7);

  m.modelNumber = 1;
  // Switching kinds builds the missing sets beside the existing ones, so the states learned by the
  // binary kind survive.
  InitRC(m);
  EXPECT_EQ(m.modelsReady, 1);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(m.models1[k].initialised, 1);
    EXPECT_EQ(m.models2[k].initialised, 1);
  }
  EXPECT_EQ(m.models2[3].zeroProb()[0], 7);

  // Renewals reach the kind in use only.
  m.models1[3].signPairs[0] = {5, 9};
  RenewDeltaModels(m);
  // A total of 2 is the start value, so the 9 planted above is gone. The binary set 3 keeps its 7
  // because model number 1 is in use.
  EXPECT_EQ(m.models1[3].signPairs[0].total, 2u);
  EXPECT_EQ(m.models2[3].zeroProb()[0], 7);
  m.modelNumber = 2;
  m.models2[0].zeroProb()[0] = 9;
  // Renews one set of the kind now in use: set 3 returns to 128 while set 0 keeps its planted 9.
  RenewSet(m, 3);
  EXPECT_EQ(m.models2[3].zeroProb()[0], 128);
  EXPECT_EQ(m.models2[0].zeroProb()[0], 9);
  RenewSet(m, 5);  // no such set: nothing happens
  RenewSet(m, -1);

  // Releases both kinds, including the one not in use at the time.
  FreeModels(m);
  EXPECT_EQ(m.modelsReady, 0);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(m.models1[k].initialised, 0);
    EXPECT_EQ(m.models2[k].initialised, 0);
  }
}

TEST(ModelSets, RenewDeltaModelsTouchesSetsTwoToFour) {
  ModelSets m;
  // The default model number selects the binary kind, so the states planted next are in models2.
  InitRC(m);
  for (int k = 0; k < 5; ++k) m.models2[k].oneProb()[1] = 3;
  RenewDeltaModels(m);
  EXPECT_EQ(m.models2[0].oneProb()[1], 3);
  EXPECT_EQ(m.models2[1].oneProb()[1], 3);
  for (int k = 2; k < 5; ++k) EXPECT_EQ(m.models2[k].oneProb()[1], 128) << k;
}

TEST(ModelSets, PlaneCallsUseTheKindInUse) {
  std::mt19937 rng(2);
  Bytes plane(900);
  for (uint8_t& b : plane) b = static_cast<uint8_t>(static_cast<int>(rng() % 7) - 3);
  for (uint8_t number : {1, 2}) {
    // Coding adapts the models, so encoder and decoder each need an instance of their own,
    // starting from the same state.
    ModelSets enc, dec;
    enc.modelNumber = dec.modelNumber = number;
    enc.planeKind = dec.planeKind = 'Y';
    InitRC(enc);
    InitRC(dec);
    Bytes viaSets(4000), direct(4000);
    const size_t n = EncodePlaneWith(enc, 4, plane.data(), viaSets.data(), 900, 30);
    ModelSets same;
    same.modelNumber = number;
    same.planeKind = 'Y';
    InitRC(same);
    // Coding directly with set 4 of a third, equally fresh instance gives the stream that the
    // dispatching call has to match byte for byte.
    const size_t m = number == 1
                         ? EncodePlaneFreq(same.models1[4], plane.data(), direct.data(), 900, 30)
                         : EncodePlane(same.models2[4], plane.data(), direct.data(), 900, 30);
    ASSERT_EQ(n, m);
    EXPECT_TRUE(std::equal(viaSets.begin(), viaSets.begin() + n, direct.begin()));

    Bytes out(900);
    bool damaged = false;
    EXPECT_EQ(DecodePlaneWith(dec, 4, viaSets.data(), n, out.data(), 900, 30, damaged), n);
    EXPECT_EQ(out, plane);
    EXPECT_FALSE(damaged);
    // A set index out of range consumes nothing and raises the damage flag, which the check above
    // has just shown to be clear.
    EXPECT_EQ(DecodePlaneWith(dec, 7, viaSets.data(), n, out.data(), 900, 30, damaged), 0u);
    EXPECT_TRUE(damaged);
    FreeModels(enc);
    FreeModels(dec);
    FreeModels(same);
  }
}

}  // namespace
}  // namespace zrv::entropy
