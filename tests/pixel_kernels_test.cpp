// Kernel checker: every SIMD form against the scalar reference on random and
// worst-case rows of many widths, with guard bytes around every output.
// ZRV_TEST_SEED=<n> repeats a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pixel/pixel.h"

namespace zrv::pixel {
namespace {

// As wide as a 256-bit register, so a whole vector stored just past the end still lands in the
// guard zone.
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

uint32_t Seed() {
  // The static runs the lambda once per process, so every test shares one seed and it is printed
  // once. Text in the variable that is not a number reads as 0.
  static const uint32_t seed = [] {
    const char* env = std::getenv("ZRV_TEST_SEED");
    const uint32_t s =
        env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::printf("pixel kernel checker seed: %u (ZRV_TEST_SEED=%u repeats it)\n", s, s);
    return s;
  }();
  return seed;
}

// How the input bytes are drawn. The extremes put 0 and 255 side by side,
// which is where saturation and sign slips show.
enum class Pattern { kRandom, kExtremes, kZero, kFull, kRandomWithCorners };
constexpr Pattern kPatterns[] = {Pattern::kRandom, Pattern::kExtremes, Pattern::kZero,
                                 Pattern::kFull, Pattern::kRandomWithCorners};

class Checker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Compare treats sets_[0] as the reference, so kIsas must list the reference set first and
    // CpuRuns must accept it.
    for (Isa isa : kIsas) {
      if (CpuRuns(isa)) sets_.push_back({IsaName(isa), KernelsFor(isa)});
    }
    // Mixing in the test name gives each test its own sequence, which does not depend on the tests
    // run before it. A failing test can therefore be repeated alone with the same seed.
    rng_.seed(Seed() ^ std::hash<std::string>{}(
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // With only the reference present, the loop over SIMD sets in Compare is empty and the tests
    // check just the reference's guards.
    if (sets_.size() == 1) std::printf("no SIMD kernel set on this machine or with ZRV_NO_SIMD\n");
  }

  // Exactly sized, so a read past the end is a sanitizer error.
  std::vector<uint8_t> Input(size_t n, Pattern pattern) {
    std::vector<uint8_t> v(n);
    std::uniform_int_distribution<int> byte(0, 255), bit(0, 1);
    for (auto& b : v) {
      switch (pattern) {
        case Pattern::kRandom:
        case Pattern::kRandomWithCorners:
          b = static_cast<uint8_t>(byte(rng_));
          break;
        case Pattern::kExtremes:
          b = bit(rng_) ? 255 : 0;
          break;
        case Pattern::kZero:
          b = 0;
          break;
        case Pattern::kFull:
          b = 255;
          break;
      }
    }
    // Puts the extremes at both ends of the row, where the first vector and the scalar tail work.
    // Shorter inputs have no room for four separate corners and stay random.
    if (pattern == Pattern::kRandomWithCorners && n >= 4) {
      v[0] = 0;
      v[1] = 255;
      v[n - 2] = 255;
      v[n - 1] = 0;
    }
    return v;
  }

  // An output area of n bytes between two guard zones.
  struct Output {
    std::vector<uint8_t> bytes;
    // The output area starts out as guard bytes too, so bytes a kernel forgets to write stay 0xA5
    // and normally differ from the reference.
    explicit Output(size_t n) : bytes(n + 2 * kGuard, kGuardByte) {}
    uint8_t* data() { return bytes.data() + kGuard; }
    bool GuardsIntact() const {
      for (size_t i = 0; i < kGuard; ++i) {
        if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
      }
      return true;
    }
  };

  // Runs `run` with the reference and every SIMD set and compares the outputs.
  template <class Run>
  void Compare(const std::string& what, size_t outBytes, Run run) {
    // Each set writes to a fresh buffer, so nothing left by an earlier run can hide a missing
    // store. `run` may be called many times and must not change its inputs.
    Output expected(outBytes);
    run(sets_[0].kernels, expected.data());
    // A failed assertion leaves only this function. The caller's loop goes on with the next size
    // and may report more failures.
    ASSERT_TRUE(expected.GuardsIntact()) << what << " reference";
    for (size_t s = 1; s < sets_.size(); ++s) {
      Output got(outBytes);
      run(sets_[s].kernels, got.data());
      ASSERT_TRUE(got.GuardsIntact()) << what << " " << sets_[s].name << " seed " << Seed();
      ASSERT_EQ(got.bytes, expected.bytes) << what << " " << sets_[s].name << " seed " << Seed();
    }
  }

  struct KernelSet {
    const char* name;
    Kernels kernels;
  };
  std::vector<KernelSet> sets_;
  std::mt19937 rng_;
};

// The pattern is printed as its position in the enum, from 0 for kRandom to 4 for
// kRandomWithCorners.
std::string Describe(const char* kernel, int n, Pattern p) {
  return std::string(kernel) + " n=" + std::to_string(n) +
         " pattern=" + std::to_string(static_cast<int>(p));
}

TEST_F(Checker, PackedRowsToRgb) {
  using Row = void (*)(const uint8_t*, uint8_t*, int);
  struct Case {
    const char* name;
    // A pointer to member picks the kernel out of whichever set Compare passes in, so one loop
    // covers all four row functions.
    Row Kernels::*kernel;
    // Two output pixels per pair: 6 bytes at 24 bits, 8 at 32.
    int pairBytes;
  };
  const Case cases[] = {{"yuy2RowToRgb24", &Kernels::yuy2RowToRgb24, 6},
                        {"yuy2RowToRgb32", &Kernels::yuy2RowToRgb32, 8},
                        {"uyvyRowToRgb24", &Kernels::uyvyRowToRgb24, 6},
                        {"uyvyRowToRgb32", &Kernels::uyvyRowToRgb32, 8}};
  for (const Case& c : cases) {
    for (Pattern p : kPatterns) {
      // Going through every count from 1 to 130 meets each possible remainder after the vector
      // loop, as well as rows too short for any vector.
      for (int pairs = 1; pairs <= 130; ++pairs) {
        const auto src = Input(4 * static_cast<size_t>(pairs), p);
        Compare(Describe(c.name, pairs, p), static_cast<size_t>(c.pairBytes) * pairs,
                [&](const Kernels& k, uint8_t* dst) { (k.*c.kernel)(src.data(), dst, pairs); });
      }
    }
  }
}

TEST_F(Checker, Yv12RowToYuy2) {
  for (Pattern p : kPatterns) {
    for (int pairs = 1; pairs <= 130; ++pairs) {
      const auto y = Input(2 * static_cast<size_t>(pairs), p);
      // Near and far chroma rows are separate draws, so a kernel that swaps them or their weights
      // gives a different result.
      const auto un = Input(pairs, p), uf = Input(pairs, p);
      const auto vn = Input(pairs, p), vf = Input(pairs, p);
      Compare(Describe("yv12RowToYuy2", pairs, p), 4 * static_cast<size_t>(pairs),
              [&](const Kernels& k, uint8_t* dst) {
                k.yv12RowToYuy2(y.data(), un.data(), uf.data(), vn.data(), vf.data(), dst, pairs);
              });
      // The outer rows pass one chroma row as both.
      Compare(Describe("yv12RowToYuy2 near=far", pairs, p), 4 * static_cast<size_t>(pairs),
              [&](const Kernels& k, uint8_t* dst) {
                // With both rows equal the mix must return the sample unchanged: for 40, (40 + 3 *
                // 40 + 2) >> 2 = 40.
                k.yv12RowToYuy2(y.data(), un.data(), un.data(), vn.data(), vn.data(), dst, pairs);
              });
    }
  }
}

TEST_F(Checker, Rgb24RowToYuy2) {
  for (Pattern p : kPatterns) {
    for (int pairs = 1; pairs <= 130; ++pairs) {
      // Six bytes hold the two RGB24 pixels of a pair, with nothing after the last one, so a
      // kernel that loads whole vectors must not read beyond it.
      const auto src = Input(6 * static_cast<size_t>(pairs), p);
      Compare(Describe("rgb24RowToYuy2", pairs, p), 4 * static_cast<size_t>(pairs),
              [&](const Kernels& k, uint8_t* dst) { k.rgb24RowToYuy2(src.data(), dst, pairs); });
    }
  }
}

TEST_F(Checker, Yuy2RowsToYv12) {
  for (Pattern p : kPatterns) {
    for (int pairs = 1; pairs <= 130; ++pairs) {
      const auto row0 = Input(4 * static_cast<size_t>(pairs), p);
      const auto row1 = Input(4 * static_cast<size_t>(pairs), p);
      // Outputs laid end to end with guard zones between them.
      const size_t n = static_cast<size_t>(pairs);
      // Offsets of the second luma row and of the V and U rows, each behind a guard gap. For one
      // pair they are 34, 68 and 101, and the area ends at 102, where the outer guard of Output
      // begins.
      const size_t y1 = 2 * n + kGuard, v = y1 + 2 * n + kGuard, u = v + n + kGuard;
      Compare(Describe("yuy2RowsToYv12", pairs, p), u + n, [&](const Kernels& k, uint8_t* dst) {
        for (size_t gap : {2 * n, y1 + 2 * n, v + n}) std::memset(dst + gap, kGuardByte, kGuard);
        k.yuy2RowsToYv12(row0.data(), row1.data(), dst, dst + y1, dst + v, dst + u, pairs);
        for (size_t gap : {2 * n, y1 + 2 * n, v + n}) {
          // Compare knows only the outer guards. The gaps are checked here for every set, the
          // reference included.
          for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(dst[gap + i], kGuardByte);
        }
      });
    }
  }
}

TEST_F(Checker, StripAlphaAndSwap) {
  for (Pattern p : kPatterns) {
    // Starts at 0, because an empty run must be accepted and write nothing.
    for (int n = 0; n <= 200; ++n) {
      const auto src = Input(4 * static_cast<size_t>(n), p);
      Compare(Describe("stripAlpha", n, p), 3 * static_cast<size_t>(n),
              [&](const Kernels& k, uint8_t* dst) { k.stripAlpha(src.data(), dst, n); });
      // In place, as Compress may use it.
      Compare(Describe("stripAlpha in place", n, p), 4 * static_cast<size_t>(n),
              [&](const Kernels& k, uint8_t* dst) {
                // An empty vector may return a null pointer, which memcpy must not be given even
                // for zero bytes.
                if (n) std::memcpy(dst, src.data(), src.size());
                // The result takes 3n bytes, but all 4n are compared. The last n must still hold
                // the source, so a vector store that spills past the result is caught although it
                // stays inside the buffer.
                k.stripAlpha(dst, dst, n);
              });
      Compare(Describe("swapBytePairs", n, p), 2 * static_cast<size_t>(n),
              [&](const Kernels& k, uint8_t* dst) {
                if (n) std::memcpy(dst, src.data(), 2 * static_cast<size_t>(n));
                // The count is in pairs, so n covers 2n bytes, half of what src holds.
                k.swapBytePairs(dst, n);
              });
    }
  }
}

TEST_F(Checker, DenoiserWindows) {
  std::uniform_int_distribution<int> extra(0, 5);
  for (Pattern p : kPatterns) {
    for (int windows = 1; windows <= 130; ++windows) {
      // A row is read up to 2 * windows + 2 bytes: each window moves on by two and the last is
      // four wide. The extra 0 to 5 bytes give odd and unaligned strides.
      const ptrdiff_t stride = 2 * windows + 2 + extra(rng_);
      const size_t bytes =
          3 * static_cast<size_t>(stride) + 2 * windows + 2;  // ends at the last read
      const auto a = Input(bytes, p);
      // Zeros against 255 give the largest difference, 4080 per window. Two zero inputs would only
      // ever test a difference of 0.
      const auto b = Input(bytes, p == Pattern::kZero ? Pattern::kFull : p);
      const size_t n = static_cast<size_t>(windows);
      Compare(Describe("windowSum", windows, p), 2 * n, [&](const Kernels& k, uint8_t* dst) {
        // The output starts kGuard = 32 bytes into the vector's storage, a multiple of the element
        // size, so the cast keeps the alignment that 16-bit and 32-bit results need.
        k.windowSum(a.data(), stride, reinterpret_cast<uint16_t*>(dst), windows);
      });
      Compare(Describe("windowAbsDiff", windows, p), 2 * n, [&](const Kernels& k, uint8_t* dst) {
        k.windowAbsDiff(a.data(), b.data(), stride, reinterpret_cast<uint16_t*>(dst), windows);
      });
      Compare(Describe("windowSumSquares", windows, p), 4 * n, [&](const Kernels& k, uint8_t* dst) {
        k.windowSumSquares(a.data(), stride, reinterpret_cast<uint32_t*>(dst), windows);
      });
    }
  }
}

// The reference windows themselves, against the plain definition.
TEST(ReferenceWindows, MatchDefinition) {
  std::mt19937 rng(Seed());
  std::uniform_int_distribution<int> byte(0, 255);
  const int windows = 9;
  const ptrdiff_t stride = 25;
  std::vector<uint8_t> a(4 * stride), b(4 * stride);
  for (auto& x : a) x = static_cast<uint8_t>(byte(rng));
  for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
  std::vector<uint16_t> sum(windows), diff(windows);
  std::vector<uint32_t> squares(windows);
  const Kernels k = KernelsFor(Isa::Reference);
  k.windowSum(a.data(), stride, sum.data(), windows);
  k.windowAbsDiff(a.data(), b.data(), stride, diff.data(), windows);
  k.windowSumSquares(a.data(), stride, squares.data(), windows);
  for (int i = 0; i < windows; ++i) {
    int s = 0, d = 0, q = 0;
    for (int r = 0; r < 4; ++r) {
      // Window i covers columns 2i to 2i + 3 in four rows, so adjoining windows share two columns.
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
