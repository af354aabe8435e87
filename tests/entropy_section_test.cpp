// The section byte coder: start state, the count limit, independence of
// sections, round trips and damaged input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests that print their seed can be repeated by setting ZRV_TEST_SEED to the printed number. Text
// that is not a number gives seed 0.
uint32_t TestSeed() {
  if (const char* s = std::getenv("ZRV_TEST_SEED")) return static_cast<uint32_t>(std::atol(s));
  return std::random_device{}();
}

// Does not reset the coder, so the counts learned from one call carry into the next. Callers that
// need a section to stand alone must reset first.
Bytes Encode(SectionCoder& coder, const Bytes& bytes) {
  Bytes out(bytes.size() * 4 + 16);
  out.resize(coder.EncodeSection(bytes.data(), out.data(), bytes.size()));
  return out;
}

// Side-information-like content: mostly zeros, small signed values, some
// arbitrary bytes.
Bytes MakeSection(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) {
    const int pick = static_cast<int>(rng() % 10);
    // The cast to int comes before the subtraction, so the small values run from -4 to 4 and wrap
    // into a byte: -4 is stored as 252.
    x = pick < 6   ? 0
        : pick < 9 ? static_cast<uint8_t>(static_cast<int>(rng() % 9) - 4)
                   : static_cast<uint8_t>(rng());
  }
  return b;
}

TEST(SectionCoder, ResetGivesUniformTables) {
  SectionCoder coder;
  coder.setup();
  // Leaves traces in both tables, so a reset that did nothing would fail the checks below.
  coder.count0[3] = 99;
  coder.total1 = 1000;
  coder.reset();
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(coder.count0[b], 0u);
    EXPECT_EQ(coder.count1[b], 0u);
  }
  // The total is 256 while all counts are zero, because each byte value has an implied frequency
  // of one on top of its count.
  EXPECT_EQ(coder.total0, 256u);
  EXPECT_EQ(coder.total1, 256u);
  // A first byte at probability 1/256 costs one shifted byte beyond the five.
  for (int b : {0, 1, 128, 255}) {
    coder.reset();
    // The first symbol cuts the range from 2^32 - 1 to just under 2^24, which forces exactly one
    // shift.
    EXPECT_EQ(Encode(coder, {static_cast<uint8_t>(b)}).size(), 6u) << b;
  }
}

TEST(SectionCoder, EmptySection) {
  SectionCoder coder;
  coder.setup();
  const Bytes stream = Encode(coder, {});
  EXPECT_EQ(stream, (Bytes{0, 0, 0, 0, 1}));
  bool damaged = false;
  EXPECT_EQ(coder.DecodeSection(stream.data(), stream.size(), nullptr, 0, damaged), 5u);
  EXPECT_FALSE(damaged);
}

TEST(SectionCoder, ZeroRunHalvesAtTheLimit) {
  SectionCoder coder;
  coder.setup();
  Encode(coder, Bytes(2040, 0));
  // Each coded byte adds 32, so 2040 zeros bring the total to 256 + 65280 = 65536. Reaching the
  // limit does not halve; only passing it does.
  EXPECT_EQ(coder.count0[0], 2040u * 32);
  EXPECT_EQ(coder.total0, 65536u);
  EXPECT_EQ(coder.total1, 256u);  // never used

  coder.reset();
  Encode(coder, Bytes(2041, 0));
  // One more zero would make the total 65568, so the count of 65312 is halved to 32656. The
  // implied 256 is not halved, which leaves a total of 32912.
  EXPECT_EQ(coder.count0[0], 65312u / 2);
  EXPECT_EQ(coder.total0, 256u + 65312u / 2);
}

TEST(SectionCoder, ContextFollowsThePreviousByte) {
  SectionCoder coder;
  coder.setup();
  Encode(coder, {5, 0, 7, 7, 0});
  // Table 0 serves the first byte and those after a zero (5 and the first 7),
  // table 1 those after a non-zero byte (both zeros and the second 7).
  EXPECT_EQ(coder.count0[5], 32u);
  EXPECT_EQ(coder.count0[7], 32u);
  EXPECT_EQ(coder.total0, 256u + 64u);
  EXPECT_EQ(coder.count1[0], 64u);  // after 5 and after 7
  EXPECT_EQ(coder.count1[7], 32u);
  EXPECT_EQ(coder.total1, 256u + 96u);
}

TEST(SectionCoder, ResetBetweenSectionsEqualsCodingAlone) {
  std::mt19937 rng(4);
  const Bytes first = MakeSection(rng, 300), second = MakeSection(rng, 900);
  SectionCoder coder, alone;
  coder.setup();
  alone.setup();
  Bytes together = Encode(coder, first);
  coder.reset();
  const Bytes secondAfterReset = Encode(coder, second);
  // The other coder has only been set up, so this also requires setup and reset to give the same
  // starting state.
  EXPECT_EQ(secondAfterReset, Encode(alone, second));
  together.insert(together.end(), secondAfterReset.begin(), secondAfterReset.end());

  // Decoded back to back, with a reset before each section.
  SectionCoder dec;
  dec.setup();
  Bytes a(first.size()), b(second.size());
  bool damaged = false;
  // The decoder is offered both sections at once. Its returned count is the only thing that
  // locates the second, so it must not include bytes read ahead.
  const size_t used =
      dec.DecodeSection(together.data(), together.size(), a.data(), a.size(), damaged);
  dec.reset();
  const size_t used2 = dec.DecodeSection(together.data() + used, together.size() - used, b.data(),
                                         b.size(), damaged);
  EXPECT_EQ(used + used2, together.size());
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, second);
  EXPECT_FALSE(damaged);
}

TEST(SectionCoder, RoundTrips) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  SectionCoder enc, dec;
  enc.setup();
  dec.setup();
  // Up to 1000 bytes no table can reach the limit. From 5000 on, one of the two tables must take
  // at least 2500 bytes, more than the 2040 that fit, so halving is covered too.
  for (size_t n : {1u, 2u, 3u, 17u, 256u, 1000u, 5000u, 70000u}) {
    for (int style = 0; style < 3; ++style) {
      Bytes section = MakeSection(rng, n);
      if (style == 1) {
        for (uint8_t& x : section) x = static_cast<uint8_t>(rng());
      } else if (style == 2) {
        for (uint8_t& x : section) x = rng() % 50 ? 0 : 255;
      }
      enc.reset();
      const Bytes stream = Encode(enc, section);
      EXPECT_LE(stream.size(), MaxSectionBytes(n));
      dec.reset();
      // Four guard bytes after the section reveal a write past its end.
      Bytes out(n + 4, 0xA5);
      bool damaged = false;
      ASSERT_EQ(dec.DecodeSection(stream.data(), stream.size(), out.data(), n, damaged),
                stream.size());
      EXPECT_FALSE(damaged);
      EXPECT_TRUE(std::equal(section.begin(), section.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + n, out.end(), [](uint8_t x) { return x == 0xA5; }));
      // Both sides must update and halve at the same symbols, since a difference in counts would
      // make later bytes decode wrongly.
      EXPECT_EQ(0, std::memcmp(enc.count0, dec.count0, sizeof enc.count0));
      EXPECT_EQ(0, std::memcmp(enc.count1, dec.count1, sizeof enc.count1));
    }
  }
}

TEST(SectionCoder, DamagedInputStaysInBounds) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const Bytes section = MakeSection(rng, 200);
  SectionCoder coder;
  coder.setup();
  const Bytes stream = Encode(coder, section);
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    const Bytes input(stream.begin(), stream.begin() + cut);
    // The previous cut left its own counts behind; every prefix has to be decoded from the
    // starting state.
    coder.reset();
    Bytes out(section.size());
    bool damaged = false;
    coder.DecodeSection(input.data(), input.size(), out.data(), out.size(), damaged);
    EXPECT_TRUE(damaged) << cut;
  }
  for (int round = 0; round < 200; ++round) {
    // All 0xFF puts the first target beyond symbol 255.
    const int style = round % 3;
    // Style 0 is short random input, possibly empty, style 1 is long random input, and style 2 is
    // all 0xFF.
    Bytes input(style == 0 ? rng() % 64 : 2048, style == 2 ? 0xFF : 0x00);
    if (style < 2) {
      for (uint8_t& x : input) x = static_cast<uint8_t>(rng());
    }
    coder.reset();
    Bytes out(1 + rng() % 500);
    bool damaged = false;
    coder.DecodeSection(input.data(), input.size(), out.data(), out.size(), damaged);
    EXPECT_TRUE(damaged);
  }
}

// A section far longer than its stream stops soon after the input runs out.
TEST(SectionCoder, InputRunningOutStopsTheDecoder) {
  SectionCoder coder;
  coder.setup();
  Bytes out(1000000, 0xAA);
  const Bytes input{0};
  bool damaged = false;
  EXPECT_LE(coder.DecodeSection(input.data(), input.size(), out.data(), out.size(), damaged),
            input.size() + kOverrunLimit + 128);
  EXPECT_TRUE(damaged);
  // A well-predicted byte costs far less than one input byte, so some output past the end of the
  // input is expected. The last 900000 bytes must stay untouched, neither decoded nor filled.
  EXPECT_EQ(std::count(out.begin() + 100000, out.end(), 0xAA), 900000);
}

}  // namespace
}  // namespace zrv::entropy
