// Shared by the plane-coder tests of both model kinds: residual-like planes,
// the plane geometries, and the adapted state of a set to compare two sets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "entropy/entropy.h"

namespace zrv::entropy::plane_tests {

using Bytes = std::vector<uint8_t>;

inline uint32_t TestSeed() {
  if (const char* s = std::getenv("ZRV_TEST_SEED")) return static_cast<uint32_t>(std::atol(s));
  return std::random_device{}();
}

// Residual-like content: style 0 mostly small values around 0, style 1
// larger ones, both with some zero runs and a share of arbitrary bytes;
// style 2 arbitrary bytes only; style 3 flat areas (zero but for a rare
// +-1) in stretches of 48 samples, one stretch in four of style 0.
inline Bytes MakePlane(std::mt19937& rng, size_t n, int style) {
  Bytes plane(n);
  if (style == 3) {
    bool flat = true;
    for (size_t i = 0; i < n; ++i) {
      if (i % 48 == 0) flat = rng() % 4 != 0;
      const int pick = static_cast<int>(rng() % 64);
      plane[i] = flat ? (pick == 0 ? 1 : pick == 1 ? 0xFF : 0) : MakePlane(rng, 1, 0)[0];
    }
    return plane;
  }
  std::geometric_distribution<int> small(style == 0 ? 0.35 : 0.06);
  for (size_t i = 0; i < n; ++i) {
    const int pick = static_cast<int>(rng() % 100);
    int v;
    if (style == 2 || pick < 5) {
      v = static_cast<int>(rng() % 256);
    } else if (pick < 20) {
      v = 0;
    } else {
      v = std::min(small(rng), 128);
      if (rng() % 2) v = -v;
    }
    plane[i] = static_cast<uint8_t>(v);
  }
  return plane;
}

struct Geometry {
  int n, w;
};
// Widths 2 and odd ones, heights 1 and 2, planes shorter than a row, and a
// length that is not a multiple of the width.
inline constexpr Geometry kGeometries[] = {
    {0, 4},  {1, 2},  {2, 2},  {3, 2},    {7, 2},    {5, 8},    {8, 3},    {9, 3},    {10, 3},
    {40, 2}, {63, 7}, {64, 8}, {100, 13}, {257, 16}, {500, 31}, {999, 37}, {3000, 64}};

// Copies of the six state arrays of a binary model set.
struct States {
  explicit States(const RangeCoderV& m)
      : zero(m.zeroProb(), m.zeroProb() + RangeCoderV::kZeroStates),
        sign(m.signProb(), m.signProb() + RangeCoderV::kSignStates),
        one(m.oneProb(), m.oneProb() + RangeCoderV::kOneStates),
        two(m.twoProb(), m.twoProb() + RangeCoderV::kTwoStates),
        length(m.lengthProb(), m.lengthProb() + RangeCoderV::kLengthStates),
        mantissa(m.mantissaProb(), m.mantissaProb() + RangeCoderV::kMantissaStates) {}
  bool operator==(const States&) const = default;
  Bytes zero, sign, one, two, length, mantissa;
};

// The counts of a frequency model set.
struct Counts {
  explicit Counts(const FrequencyModelSet& s) {
    auto pairs = [&](const std::unique_ptr<CountPair[]>& p, int n) {
      for (int k = 0; k < n; ++k) {
        all.push_back(p[k].first);
        all.push_back(p[k].total);
      }
    };
    pairs(s.signPairs, 2048);
    pairs(s.level1Pairs, 4096);
    pairs(s.level2Pairs, 1024);
    pairs(s.level3Pairs, 1024);
    auto words = [&](const std::unique_ptr<uint32_t[]>& p, int n) {
      all.insert(all.end(), p.get(), p.get() + n);
    };
    words(s.level1Counts, 4096 * FrequencyModelSet::kVectorRoom);
    words(s.level2Counts, 4096 * FrequencyModelSet::kVectorRoom);
    words(s.level3Counts, 4 * FrequencyModelSet::kVectorRoom);
    words(s.level1Totals, 4096);
    words(s.level2Totals, 4096);
    words(s.level3Totals, 4);
    words(s.tailCounts, FrequencyModelSet::kTailRoom);
    all.push_back(s.tailTotal);
  }
  bool operator==(const Counts&) const = default;
  std::vector<uint32_t> all;
};

// The two model kinds behind one shape, for the tests that hold for both.
struct BinaryModels {
  using Set = RangeCoderV;
  using State = States;
  static size_t Encode(Set& s, const uint8_t* plane, uint8_t* out, int n, int w) {
    return EncodePlane(s, plane, out, n, w);
  }
  static size_t Decode(Set& s, const uint8_t* in, size_t avail, uint8_t* plane, int n, int w,
                       bool& damaged) {
    return DecodePlane(s, in, avail, plane, n, w, damaged);
  }
  static size_t MaxBytes(size_t n) { return MaxPlaneBytes(n); }
};

struct FrequencyModels {
  using Set = FrequencyModelSet;
  using State = Counts;
  static size_t Encode(Set& s, const uint8_t* plane, uint8_t* out, int n, int w) {
    return EncodePlaneFreq(s, plane, out, n, w);
  }
  static size_t Decode(Set& s, const uint8_t* in, size_t avail, uint8_t* plane, int n, int w,
                       bool& damaged) {
    return DecodePlaneFreq(s, in, avail, plane, n, w, damaged);
  }
  static size_t MaxBytes(size_t n) { return MaxPlaneFreqBytes(n); }
};

// The stream of `plane` coded `w` samples per row with `set`.
template <class Kind>
Bytes Encode(typename Kind::Set& set, const Bytes& plane, int w) {
  Bytes out(Kind::MaxBytes(plane.size()));
  out.resize(Kind::Encode(set, plane.data(), out.data(), static_cast<int>(plane.size()), w));
  return out;
}

// Residual kinds for the block estimates' tests: every sample uniform in
// -spread..spread (spread 0: all zero).
struct ResidualKind {
  const char* name;
  int spread;
};
inline constexpr ResidualKind kResidualKinds[] = {
    {"zeros", 0}, {"ones", 1}, {"small", 4}, {"wide", 60}};

inline Bytes Residuals(std::mt19937& rng, size_t n, int spread) {
  Bytes out(n);
  for (uint8_t& b : out)
    b = spread == 0 ? 0 : uint8_t(int(rng() % uint32_t(2 * spread + 1)) - spread);
  return out;
}

// A 16 x 16 block of residuals as an estimate reads it (rows kPitch apart,
// with the 2 rows above and 2 columns left zero, as at a plane's start, and
// a column right of it) and the same samples as a plane of their own.
struct EstimateBlock {
  static constexpr int kPitch = 16 + 3;
  Bytes framed = Bytes((16 + 2) * kPitch, 0);
  Bytes plane = Bytes(16 * 16);
  const uint8_t* at() const { return framed.data() + 2 * kPitch + 2; }
};

inline EstimateBlock MakeEstimateBlock(std::mt19937& rng, int spread) {
  EstimateBlock b;
  b.plane = Residuals(rng, 16 * 16, spread);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      b.framed[(y + 2) * EstimateBlock::kPitch + x + 2] = b.plane[y * 16 + x];
  return b;
}

}  // namespace zrv::entropy::plane_tests
