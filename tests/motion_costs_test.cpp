// Block costs: the worked examples on every kernel table, and a randomized
// checker of each SIMD form against the scalar reference.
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

struct NamedTable {
  const char* name;
  CostKernels table;
};

std::vector<NamedTable> AvailableTables() {
  std::vector<NamedTable> tables;
  for (Isa isa : kIsas) {
    if (CpuRuns(isa)) tables.push_back({IsaName(isa), KernelsFor(isa)});
  }
  return tables;
}

uint32_t TestSeed() {
  const char* s = std::getenv("ZRV_TEST_SEED");
  const uint32_t seed = s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : 20261218u;
  std::cout << "seed " << seed << " (set ZRV_TEST_SEED to repeat another)\n";
  return seed;
}

// An n x n pair of blocks with pitch n, described by sample functions.
struct BlockPair {
  int n;
  std::vector<uint8_t> cur, ref;
  explicit BlockPair(int size) : n(size), cur(size * size, 0), ref(size * size, 0) {}
  uint8_t& c(int x, int y) { return cur[y * n + x]; }
  uint8_t& r(int x, int y) { return ref[y * n + x]; }
};

struct Costs {
  int32_t sad, roughness;
};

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
  Costs (*expected)(int n);
};

constexpr int kSpike = 50;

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
       return Costs{kSpike, 2 * kSpike};
     }},
    {"spike on an odd row just left of the middle: one horizontal step",
     [](BlockPair& p) { p.c(p.n / 2 - 1, p.n - 1) = kSpike; },
     [](int) {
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
         for (int x = 0; x < p.n; ++x) p.c(x, y) = static_cast<uint8_t>((y / 2) * 30);
       }
     },
     [](int n) {
       int32_t sad = 0;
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
       return Costs{255 * n * n / 2, 255 * n * n};
     }},
};

TEST(MotionCosts, WorkedExamplesOnEveryTable) {
  for (const NamedTable& t : AvailableTables()) {
    for (int n : {16, 8}) {
      for (const Example& ex : kExamples) {
        SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(n) + "x" + std::to_string(n) +
                     ": " + ex.what);
        BlockPair p(n);
        ex.build(p);
        const Costs got = Measure(t.table, p);
        const Costs want = ex.expected(n);
        EXPECT_EQ(got.sad, want.sad);
        EXPECT_EQ(got.roughness, want.roughness);
        const int32_t smsad = n == 16 ? t.table.smsad16(p.cur.data(), n, p.ref.data(), n)
                                      : t.table.smsad8(p.cur.data(), n, p.ref.data(), n);
        EXPECT_EQ(smsad, want.sad + 2 * want.roughness);
      }
    }
  }
}

TEST(MotionCosts, NamedFunctionsUseOneStride) {
  // A 16x16 pair inside a 40-wide plane; the 8x8 forms see its top-left.
  std::mt19937 rng(7);
  std::vector<uint8_t> a(40 * 16), b(40 * 16);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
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
  EXPECT_EQ(Cost16x16(CostKind::Smsad, cur, ref, 40),
            r.sad16(cur, 40, ref, 40) + 2 * r.roughness16(cur, 40, ref, 40));
  EXPECT_EQ(Cost8x8(CostKind::Smsad, cur, ref, 40),
            r.sad8(cur, 40, ref, 40) + 2 * r.roughness8(cur, 40, ref, 40));
  EXPECT_EQ(Cost16x16(CostKind::Smsad, cur, 40, ref, 40), Cost16x16(CostKind::Smsad, cur, ref, 40));
}

// A block of n rows at `offset` in a buffer that ends exactly with the block's
// last sample, so a read past it is caught by the sanitizer build.
struct PlacedBlock {
  std::vector<uint8_t> storage;
  const uint8_t* p;
  PlacedBlock(int n, ptrdiff_t stride, int offset)
      : storage(static_cast<size_t>(offset + (n - 1) * stride + n)), p(storage.data() + offset) {}
};

enum class Fill { Random, Zero, Full, Alternate, Sparse, Low };

void FillBlock(std::vector<uint8_t>& v, Fill fill, std::mt19937& rng) {
  for (size_t i = 0; i < v.size(); ++i) {
    switch (fill) {
      case Fill::Random:
        v[i] = static_cast<uint8_t>(rng());
        break;
      case Fill::Zero:
        v[i] = 0;
        break;
      case Fill::Full:
        v[i] = 255;
        break;
      case Fill::Alternate:
        v[i] = rng() & 1 ? 255 : 0;
        break;
      case Fill::Sparse:
        v[i] = rng() % 11 == 0 ? static_cast<uint8_t>(rng()) : 128;
        break;
      case Fill::Low:
        v[i] = static_cast<uint8_t>(rng() % 4);
        break;
    }
  }
}

TEST(MotionCosts, SimdMatchesReferenceOnRandomBlocks) {
  std::mt19937 rng(TestSeed());
  const CostKernels& ref = KernelsFor(Isa::Reference);
  const Fill fills[] = {Fill::Random,    Fill::Zero,   Fill::Full,
                        Fill::Alternate, Fill::Sparse, Fill::Low};
  int checked = 0;
  for (const NamedTable& t : AvailableTables()) {
    if (t.name == IsaName(Isa::Reference)) continue;
    for (int n : {16, 8}) {
      for (int trial = 0; trial < 3000; ++trial) {
        // Strides from the block width to well past a cache line, odd ones
        // included; independent offsets and strides for the two blocks.
        const ptrdiff_t curStride = n + static_cast<int>(rng() % 90);
        const ptrdiff_t refStride = trial % 3 == 0 ? curStride : n + static_cast<int>(rng() % 90);
        PlacedBlock a(n, curStride, static_cast<int>(rng() % 33));
        PlacedBlock b(n, refStride, static_cast<int>(rng() % 33));
        FillBlock(a.storage, fills[rng() % 6], rng);
        FillBlock(b.storage, fills[rng() % 6], rng);
        SCOPED_TRACE(std::string(t.name) + " n=" + std::to_string(n) + " trial " +
                     std::to_string(trial));
        if (n == 16) {
          ASSERT_EQ(t.table.sad16(a.p, curStride, b.p, refStride),
                    ref.sad16(a.p, curStride, b.p, refStride));
          ASSERT_EQ(t.table.roughness16(a.p, curStride, b.p, refStride),
                    ref.roughness16(a.p, curStride, b.p, refStride));
          ASSERT_EQ(t.table.smsad16(a.p, curStride, b.p, refStride),
                    ref.smsad16(a.p, curStride, b.p, refStride));
        } else {
          ASSERT_EQ(t.table.sad8(a.p, curStride, b.p, refStride),
                    ref.sad8(a.p, curStride, b.p, refStride));
          ASSERT_EQ(t.table.roughness8(a.p, curStride, b.p, refStride),
                    ref.roughness8(a.p, curStride, b.p, refStride));
          ASSERT_EQ(t.table.smsad8(a.p, curStride, b.p, refStride),
                    ref.smsad8(a.p, curStride, b.p, refStride));
        }
        ++checked;
      }
    }
  }
  if (checked == 0) GTEST_SKIP() << "no SIMD table on this processor or build";
}

TEST(MotionCosts, SimdMatchesReferenceOnEverySingleSpike) {
  // One nonzero difference at each position in turn, of the largest size:
  // any misplaced step in a SIMD form shows up at some position.
  const CostKernels& ref = KernelsFor(Isa::Reference);
  for (const NamedTable& t : AvailableTables()) {
    for (int n : {16, 8}) {
      for (int pos = 0; pos < n * n; ++pos) {
        BlockPair p(n);
        p.cur[pos] = 255;
        SCOPED_TRACE(std::string(t.name) + " n=" + std::to_string(n) + " at " +
                     std::to_string(pos % n) + "," + std::to_string(pos / n));
        EXPECT_EQ(Measure(t.table, p).roughness, Measure(ref, p).roughness);
      }
    }
  }
}

}  // namespace
}  // namespace zrv::motion
