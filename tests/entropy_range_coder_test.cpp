// The range coder against a big-number model of its arithmetic, and the
// decoder's exact byte counts.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "entropy/count_updates.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

uint32_t TestSeed() {
  if (const char* s = std::getenv("ZRV_TEST_SEED")) return static_cast<uint32_t>(std::atol(s));
  return std::random_device{}();
}

// One coding step: a binary decision (total == 0) or a frequency symbol.
struct Step {
  uint32_t p;  // probability state, or cum
  uint32_t outcome;
  uint32_t freq;
  uint32_t total;
};

// The encoder's arithmetic on an unbounded number: every byte shifted out of
// low is appended at once and carries ripple into the bytes already out, so
// no cache or pending logic is involved.
class BigNumberEncoder {
 public:
  void add(uint32_t a) {
    const uint64_t sum = uint64_t{low_} + a;
    low_ = static_cast<uint32_t>(sum);
    if (sum >> 32) {
      size_t k = bytes_.size();
      while (k > 0 && ++bytes_[k - 1] == 0) --k;
      EXPECT_GT(k, 1u) << "a carry reached the first byte";
    }
  }
  void step(const Step& s) {
    if (s.total == 0) {
      const uint32_t d = static_cast<uint32_t>((uint64_t{range_} * s.p) >> 8);
      if (s.outcome == 0) {
        add(1);
        range_ = d - 1;
      } else {
        add(d + 1);
        range_ -= d + 1;
      }
    } else {
      const uint32_t g = static_cast<uint32_t>(uint64_t{range_} * s.p / s.total);
      const uint32_t h = static_cast<uint32_t>(uint64_t{range_} * (s.p + s.freq) / s.total);
      add(g + 1);
      range_ = h - g - 1;
    }
    while (range_ < kRangeTop) {
      range_ <<= 8;
      shift();
    }
  }
  std::vector<uint8_t> finish() {
    add(1);
    for (int k = 0; k < 5; ++k) shift();
    bytes_.pop_back();  // the last cache is never written
    return bytes_;
  }

 private:
  void shift() {
    bytes_.push_back(static_cast<uint8_t>(low_ >> 24));
    low_ <<= 8;
  }
  std::vector<uint8_t> bytes_{0};
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

struct Encoded {
  std::vector<uint8_t> bytes;
  int carriesAfterPending = 0;  // carries that met deferred 0xFF bytes
};

Encoded EncodeSteps(const std::vector<Step>& steps) {
  Encoded e;
  e.bytes.assign(steps.size() * 4 + 16, 0xCD);
  RangeEncoder rc;
  rc.start(e.bytes.data());
  for (const Step& s : steps) {
    const size_t writtenBefore = rc.written();
    const uint8_t cacheBefore = rc.cache;
    const uint32_t pendingBefore = rc.pending;
    if (s.total == 0) {
      rc.encodeBit(s.p, s.outcome);
    } else {
      rc.encodeFreq(s.p, s.freq, s.total);
    }
    // The first byte written after deferred bytes is the cache, raised by one
    // when a carry arrived.
    if (pendingBefore > 0 && rc.written() > writtenBefore &&
        e.bytes[writtenBefore] == static_cast<uint8_t>(cacheBefore + 1)) {
      ++e.carriesAfterPending;
    }
  }
  e.bytes.resize(rc.flush());
  return e;
}

// Decodes the steps again, checking every outcome, and returns the count.
size_t DecodeSteps(const std::vector<Step>& steps, const std::vector<uint8_t>& bytes) {
  RangeDecoder rc;
  rc.start(bytes.data(), bytes.size());
  for (const Step& s : steps) {
    if (s.total == 0) {
      EXPECT_EQ(rc.decodeBit(s.p), s.outcome);
    } else {
      const uint32_t t = rc.target(s.total);
      EXPECT_GE(t, s.p);
      EXPECT_LT(t, s.p + s.freq);
      rc.consumeFreq(s.p, s.freq, s.total);
    }
  }
  EXPECT_TRUE(rc.endedIntact());
  return rc.consumed();
}

std::vector<Step> RandomSteps(std::mt19937& rng, int count, int style) {
  std::vector<Step> steps;
  for (int k = 0; k < count; ++k) {
    Step s{};
    const uint32_t pick = rng() % 4;
    if (style == 1 || (style == 0 && pick < 3)) {
      s.p = 1 + rng() % 255;
      // style 1 keeps choosing the upper part of the interval, which drives
      // low's top byte to 0xFF and produces long pending runs and carries.
      s.outcome = style == 1 ? (rng() % 16 != 0) : (rng() % 256 >= s.p);
      if (style == 1) s.p = 200 + rng() % 56;
    } else {
      s.total = 1 + rng() % 65536;
      s.freq = 1 + rng() % s.total;
      if (rng() % 2) s.freq = 1 + s.freq % (s.total < 8 ? s.total : 8);
      s.p = rng() % (s.total - s.freq + 1);
      if (style == 2) s.p = s.total - s.freq;  // always the top symbol
    }
    steps.push_back(s);
  }
  return steps;
}

TEST(RangeCoder, EmptyStreamIsFiveBytes) {
  const Encoded e = EncodeSteps({});
  EXPECT_EQ(e.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(DecodeSteps({}, e.bytes), 5u);
}

TEST(RangeCoder, MatchesBigNumberArithmetic) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  int carriesAfterPending = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::vector<Step> steps = RandomSteps(rng, 1 + rng() % 200, round % 3);
    const Encoded e = EncodeSteps(steps);
    BigNumberEncoder ref;
    for (const Step& s : steps) ref.step(s);
    ASSERT_EQ(e.bytes, ref.finish()) << "round " << round;
    ASSERT_EQ(e.bytes[0], 0);
    ASSERT_EQ(DecodeSteps(steps, e.bytes), e.bytes.size()) << "round " << round;
    carriesAfterPending += e.carriesAfterPending;
  }
  std::printf("carries into deferred bytes: %d\n", carriesAfterPending);
  EXPECT_GT(carriesAfterPending, 0);
}

TEST(RangeCoder, PendingBytesWaitForTheCarry) {
  // Two second outcomes at p = 255 leave 0xFE in the cache; the first outcome
  // at p = 1 then puts low's top byte at 0xFF, which waits in pending.
  const std::vector<Step> prefix = {{255, 1, 0, 0}, {255, 1, 0, 0}, {1, 0, 0, 0}};
  {
    std::vector<uint8_t> buffer(64);
    RangeEncoder rc;
    rc.start(buffer.data());
    for (const Step& s : prefix) rc.encodeBit(s.p, s.outcome);
    EXPECT_EQ(rc.cache, 0xFE);
    EXPECT_EQ(rc.pending, 1u);
    EXPECT_EQ(rc.written(), 2u);
  }
  struct Case {
    Step last;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // No carry: the deferred byte comes out as 0xFF after the cache.
      {{1, 0, 0, 0}, {0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0x02, 0x01, 0x01, 0x01}},
      // The second outcome at p = 1 wraps low: the cache becomes 0xFF, the
      // deferred byte 0x00, and the stream ends in 0xFF.
      {{1, 1, 0, 0}, {0x00, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<Step> steps = prefix;
    steps.push_back(c.last);
    const Encoded e = EncodeSteps(steps);
    EXPECT_EQ(e.bytes, c.bytes);
    EXPECT_EQ(DecodeSteps(steps, e.bytes), c.bytes.size());
  }
}

TEST(RangeCoder, UnlikelyOutcomeAtTheBottomShiftsTwoBytes) {
  // With range exactly 2^24, the second outcome at p = 255 (probability
  // 1/256) leaves range 0xFFFF: two shifts on both sides.
  std::vector<uint8_t> buffer(64);
  RangeEncoder enc;
  enc.start(buffer.data());
  enc.range = kRangeTop;
  enc.encodeBit(255, 1);
  EXPECT_EQ(enc.range, 0xFFFF0000u);
  EXPECT_EQ(enc.written() + enc.pending, 2u);  // every shift owes one byte
  buffer.resize(enc.flush());
  EXPECT_EQ(buffer.size(), 7u);

  RangeDecoder dec;
  dec.start(buffer.data(), buffer.size());
  dec.range = kRangeTop;
  EXPECT_EQ(dec.decodeBit(255), 1u);
  EXPECT_EQ(dec.range, 0xFFFF0000u);
  EXPECT_EQ(dec.consumed(), 7u);
  EXPECT_FALSE(dec.ranOut());
}

TEST(RangeCoder, DecoderIsBoundedByItsInput) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const std::vector<Step> steps = RandomSteps(rng, 1 + rng() % 40, 0);
    const Encoded e = EncodeSteps(steps);
    for (size_t cut = 0; cut < e.bytes.size(); ++cut) {
      // An exact-size heap copy, so a read past it is caught by the sanitizer.
      std::vector<uint8_t> shortInput(e.bytes.begin(), e.bytes.begin() + cut);
      RangeDecoder rc;
      rc.start(shortInput.data(), shortInput.size());
      for (const Step& s : steps) {
        if (s.total == 0) {
          rc.decodeBit(s.p);
        } else {
          rc.consumeFreq(s.p, s.freq, s.total);
        }
      }
      // Wrong bytes may change the decisions and so the count, but a count
      // beyond the input always shows as an overrun.
      EXPECT_EQ(rc.ranOut(), rc.consumed() > cut);
      EXPECT_FALSE(rc.endedIntact());
      if (cut < 5) {
        EXPECT_TRUE(rc.ranOut());
      }
    }
  }
}

// Every total a count model can hold, with products of a range and a count
// no larger than the total: those next to multiples of the total (where a
// reciprocal that is slightly off shows first) up to the largest, and random
// ones. The decoders' divisors, looked up by total, too, and the factor form
// of a range times a count below the total.
TEST(RangeCoder, CountDivisorIsExactForEveryTotal) {
  std::mt19937_64 rng(7);
  constexpr uint64_t kMaxRange = 0xFFFFFFFF;
  BuildCountReciprocals();
  for (uint32_t t = 2; t <= 65536; ++t) {
    const CountDivisor divisor(t), looked = DivisorOf(t);
    const uint64_t largest = kMaxRange * t;
    auto check = [&](uint64_t x) {
      ASSERT_EQ(divisor.quotient(x), x / t) << x << " / " << t;
      ASSERT_EQ(looked.quotient(x), x / t) << x << " / " << t << " (looked up)";
    };
    for (const uint64_t k : {uint64_t{1}, uint64_t{2}, kMaxRange / 2, kMaxRange - 1, kMaxRange}) {
      for (const uint64_t x : {k * t - 1, k * t, k * t + t - 1}) {
        if (x <= largest) check(x);
      }
    }
    for (int i = 0; i < 4; ++i) check(rng() % (largest + 1));
    auto checkScaled = [&](uint32_t range, uint32_t count) {
      const uint64_t x = uint64_t{range} * count;
      ASSERT_EQ(looked.scaled(range, looked.factor(count)), x / t)
          << range << " * " << count << " / " << t;
    };
    const uint32_t randomCount = 1 + static_cast<uint32_t>(rng() % (t - 1));
    for (const uint32_t count : {uint32_t{1}, t / 2, t - 1, randomCount}) {
      for (const uint32_t range :
           {kRangeTop, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(rng() | kRangeTop)}) {
        checkScaled(range, count);
      }
    }
  }
}

}  // namespace
}  // namespace zrv::entropy
