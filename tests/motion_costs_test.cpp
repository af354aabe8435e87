// Block costs: worked examples, and the named functions over the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "motion/motion.h"

namespace zrv::motion {
namespace {

// An n x n pair of blocks with pitch n, described by sample functions.
struct BlockPair {
  int n;
  std::vector<uint8_t> cur, ref;
  // The zero fill matters: an example that sets a single sample leaves every other residual at
  // zero, so its costs come from that sample alone.
  explicit BlockPair(int size) : n(size), cur(size * size, 0), ref(size * size, 0) {}
  uint8_t& c(int x, int y) { return cur[y * n + x]; }
  uint8_t& r(int x, int y) { return ref[y * n + x]; }
};

// Expected and measured values of one pair. The combined smsad cost has no field because the test
// derives it from these two.
struct Costs {
  int32_t sad, roughness;
};

// Runs the table's kernels for the pair's size. The pitch equals n, so rows are contiguous. Any
// size but 16 goes to the 8x8 kernels, which makes 16 and 8 the only valid sizes.
Costs Measure(const CostKernels& k, const BlockPair& p) {
  const int n = p.n;
  if (n == 16) {
    return {k.sad16(p.cur.data(), n, p.ref.data(), n),
            k.roughness16(p.cur.data(), n, p.ref.data(), n)};
  }
  return {k.sad8(p.cur.data(), n, p.ref.data(), n), k.roughness8(p.cur.data(), n, p.ref.data(), n)};
}

struct Example {
  const char* what;
  // Builds the pair for block size n (h = n / 2).
  void (*build)(BlockPair& p);
  // Both members are plain function pointers, so the lambdas below can't capture. The block size
  // has to come from p.n or n.
  Costs (*expected)(int n);
};

constexpr int kSpike = 50;

// The expected values fix which steps of the absolute residual roughness counts. Vertical steps
// join rows 0-1, 2-3 and so on. Horizontal steps run from column 0 to n/2 on even rows and from
// n/2-1 to n-1 on odd rows. That is n*n/2 of each kind.
const Example kExamples[] = {
    {"identical blocks",
     [](BlockPair& p) {
       for (int i = 0; i < p.n * p.n; ++i) p.cur[i] = p.ref[i] = static_cast<uint8_t>(i * 37 + 11);
     },
     [](int) {
       return Costs{0, 0};
     }},
    {"current 10 above the reference",
     [](BlockPair& p) {
       for (int i = 0; i < p.n * p.n; ++i) {
         p.ref[i] = static_cast<uint8_t>((i * 29) % 200);
         // ref is at most 199, so the sum stays at or below 209 and never wraps; a wrapped sample
         // would break the constant residual.
         p.cur[i] = static_cast<uint8_t>(p.ref[i] + 10);
       }
     },
     [](int n) {
       return Costs{10 * n * n, 0};
     }},
    {"residual of alternating sign but constant magnitude",
     [](BlockPair& p) {
       for (int i = 0; i < p.n * p.n; ++i) {
         p.ref[i] = 100;
         p.cur[i] = (i * 7 + i / p.n) % 3 ? 110 : 90;
       }
     },
     [](int n) {
       // Residuals are +10 or -10. Roughness compares magnitudes, so it is 0; signed steps would
       // give 20 wherever the sign flips.
       return Costs{10 * n * n, 0};
     }},
    {"spike on an odd row left of the middle: vertical step only",
     [](BlockPair& p) { p.c(2, 1) = kSpike; },
     [](int) {
       return Costs{kSpike, kSpike};
     }},
    {"spike on an even row left of the middle: vertical and two horizontal steps",
     [](BlockPair& p) { p.c(2, 2) = kSpike; },
     [](int) {
       // Columns 1-2 and 2-3 both lie in the left half, so the spike counts in two horizontal
       // steps and one vertical: 150.
       return Costs{kSpike, 3 * kSpike};
     }},
    {"spike on an odd row right of the middle: vertical and two horizontal steps",
     [](BlockPair& p) { p.c(p.n / 2 + 1, 3) = kSpike; },
     [](int) {
       return Costs{kSpike, 3 * kSpike};
     }},
    {"spike on an even row right of the middle: vertical step only",
     [](BlockPair& p) { p.c(p.n / 2 + 2, 0) = kSpike; },
     [](int) {
       return Costs{kSpike, kSpike};
     }},
    {"spike on an even row at the middle column: one horizontal step",
     [](BlockPair& p) { p.c(p.n / 2, p.n - 2) = kSpike; },
     [](int) {
       // Column n/2 ends the even row's range: the step from n/2-1 counts, the one to n/2+1
       // doesn't.
       return Costs{kSpike, 2 * kSpike};
     }},
    {"spike on an odd row just left of the middle: one horizontal step",
     [](BlockPair& p) { p.c(p.n / 2 - 1, p.n - 1) = kSpike; },
     [](int) {
       // Column n/2-1 starts the odd row's range, so only the step to n/2 counts.
       return Costs{kSpike, 2 * kSpike};
     }},
    {"spike in the last column of an odd row: one horizontal step",
     [](BlockPair& p) { p.c(p.n - 1, 1) = kSpike; },
     [](int) {
       return Costs{kSpike, 2 * kSpike};
     }},
    {"rows differ only across pairs (1-2, 3-4, ...): no step counted",
     [](BlockPair& p) {
       for (int y = 0; y < p.n; ++y) {
         // The largest sample is 7 * 30 = 210 for n = 16, which still fits a byte.
         for (int x = 0; x < p.n; ++x) p.c(x, y) = static_cast<uint8_t>((y / 2) * 30);
       }
     },
     [](int n) {
       int32_t sad = 0;
       // For n = 16 this adds up to 16 * 30 * 56 = 26880, for n = 8 to 2880.
       for (int y = 0; y < n; ++y) sad += n * (y / 2) * 30;
       return Costs{sad, 0};
     }},
    // The largest values: 65280 for 16x16, 16320 for 8x8, either measure.
    {"largest SAD",
     [](BlockPair& p) {
       for (auto& v : p.cur) v = 255;
     },
     [](int n) {
       return Costs{255 * n * n, 0};
     }},
    {"largest roughness: checkerboard of 0 and 255",
     [](BlockPair& p) {
       for (int y = 0; y < p.n; ++y) {
         for (int x = 0; x < p.n; ++x) p.r(x, y) = (x + y) & 1 ? 255 : 0;
       }
     },
     [](int n) {
       // Half the samples differ by 255, while all n*n counted steps join a 0 and a 255. For n =
       // 16 that is 32640 and 65280.
       return Costs{255 * n * n / 2, 255 * n * n};
     }},
};

// On the reference table; the kernel checker holds every other form to it.
TEST(MotionCosts, WorkedExamples) {
  const CostKernels k = KernelsFor(Isa::Reference);
  for (int n : {16, 8}) {
    for (const Example& ex : kExamples) {
      SCOPED_TRACE(std::to_string(n) + "x" + std::to_string(n) + ": " + ex.what);
      BlockPair p(n);
      ex.build(p);
      const Costs got = Measure(k, p);
      const Costs want = ex.expected(n);
      EXPECT_EQ(got.sad, want.sad);
      EXPECT_EQ(got.roughness, want.roughness);
      const int32_t smsad = n == 16 ? k.smsad16(p.cur.data(), n, p.ref.data(), n)
                                    : k.smsad8(p.cur.data(), n, p.ref.data(), n);
      // Roughness weighs double. The 16x16 checkerboard gives 32640 + 2 * 65280 = 163200, more
      // than 16 bits hold.
      EXPECT_EQ(smsad, want.sad + 2 * want.roughness);
    }
  }
}

TEST(MotionCosts, NamedFunctionsUseOneStride) {
  // A 16x16 pair inside a 40-wide plane; the 8x8 forms see its top-left.
  std::mt19937 rng(7);
  std::vector<uint8_t> a(40 * 16), b(40 * 16);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  // Different offsets give the two blocks different alignments. The last sample read is at 5 + 15
  // * 40 + 15 = 620, inside the 640 bytes.
  const uint8_t* cur = a.data() + 3;
  const uint8_t* ref = b.data() + 5;
  const CostKernels& r = KernelsFor(Isa::Reference);
  EXPECT_EQ(Sad16x16(cur, ref, 40), r.sad16(cur, 40, ref, 40));
  EXPECT_EQ(Sad8x8(cur, ref, 40), r.sad8(cur, 40, ref, 40));
  EXPECT_EQ(ResidualRoughness16x16(cur, ref, 40), r.roughness16(cur, 40, ref, 40));
  EXPECT_EQ(ResidualRoughness8x8(cur, ref, 40), r.roughness8(cur, 40, ref, 40));
  EXPECT_EQ(reference::Sad16x16(cur, ref, 40), r.sad16(cur, 40, ref, 40));
  EXPECT_EQ(reference::Sad8x8(cur, ref, 40), r.sad8(cur, 40, ref, 40));
  EXPECT_EQ(reference::ResidualRoughness16x16(cur, ref, 40), r.roughness16(cur, 40, ref, 40));
  EXPECT_EQ(reference::ResidualRoughness8x8(cur, ref, 40), r.roughness8(cur, 40, ref, 40));
  EXPECT_EQ(Cost16x16(CostKind::Sad, cur, ref, 40), r.sad16(cur, 40, ref, 40));
  EXPECT_EQ(Cost8x8(CostKind::Sad, cur, ref, 40), r.sad8(cur, 40, ref, 40));
  // Checked against the sum of the separate kernels, not smsad16, so the weighting itself is
  // tested.
  EXPECT_EQ(Cost16x16(CostKind::Smsad, cur, ref, 40),
            r.sad16(cur, 40, ref, 40) + 2 * r.roughness16(cur, 40, ref, 40));
  EXPECT_EQ(Cost8x8(CostKind::Smsad, cur, ref, 40),
            r.sad8(cur, 40, ref, 40) + 2 * r.roughness8(cur, 40, ref, 40));
  // With equal strides, the two-stride overload must match the one-stride form.
  EXPECT_EQ(Cost16x16(CostKind::Smsad, cur, 40, ref, 40), Cost16x16(CostKind::Smsad, cur, ref, 40));
}

}  // namespace
}  // namespace zrv::motion
