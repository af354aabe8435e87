// Kernel checker: every SIMD form of the pixel, motion and frame kernels
// against its scalar reference, on random and worst-case inputs of every
// width from 1 to past the widest vector (odd tails included), inputs of
// exactly their size and guard bytes around every output.
//
//   kernel_checker [--seed N] [--filter TEXT] [--bench]
//
// A form is checked where it differs from the form below it. The seed is
// printed; --seed N (or ZRV_TEST_SEED=N) repeats a run, and each kernel draws
// from its own generator, so --filter repeats one kernel of a full run.
// --bench times each form against the reference instead.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/common.h"
#include "frames/frames.h"
#include "frames/kernels.h"
#include "motion/motion.h"
#include "pixel/pixel.h"

namespace zrv {
namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// How input bytes are drawn. The worst cases put 0 and 255 side by side, in
// the corners, or on both sides of the wrap, where saturation, sign and
// modulo slips show.
enum class Pattern { Random, Extremes, Zero, Full, Corners, NearWrap, Ramp, Sparse, Low };
constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Extremes, Pattern::Zero,
                                 Pattern::Full,   Pattern::Corners,  Pattern::NearWrap,
                                 Pattern::Ramp,   Pattern::Sparse,   Pattern::Low};
constexpr const char* kPatternNames[] = {"random",    "0/255", "zero",   "255", "corners",
                                         "near-wrap", "ramp",  "sparse", "low"};

const char* Name(Pattern p) {
  return kPatternNames[static_cast<int>(p)];
}

void Fill(uint8_t* v, size_t n, Pattern p, std::mt19937& rng) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng();
    switch (p) {
      case Pattern::Random:
      case Pattern::Corners:
        v[i] = uint8_t(r);
        break;
      case Pattern::Extremes:
        v[i] = r & 1 ? 255 : 0;
        break;
      case Pattern::Zero:
        v[i] = 0;
        break;
      case Pattern::Full:
        v[i] = 255;
        break;
      case Pattern::NearWrap:
        v[i] = uint8_t((r & 1 ? 0 : 253) + ((r >> 1) & 3));
        break;
      case Pattern::Ramp:
        v[i] = uint8_t(i * 3 + (r & 1));
        break;
      case Pattern::Sparse:
        v[i] = r % 11 == 0 ? uint8_t(r >> 8) : 128;
        break;
      case Pattern::Low:
        v[i] = uint8_t(r % 4);
        break;
    }
  }
  if (p == Pattern::Corners && n >= 4) {
    v[0] = 0;
    v[1] = 255;
    v[n - 2] = 255;
    v[n - 1] = 0;
  }
}

// Exactly n bytes, so that a read past either end is a sanitizer error.
std::vector<uint8_t> Input(size_t n, Pattern p, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  Fill(v.data(), n, p, rng);
  return v;
}

// n output bytes between two guard zones that a kernel must leave alone.
class Guarded {
 public:
  explicit Guarded(size_t n) : bytes_(n + 2 * kGuard, kGuardByte) {}
  uint8_t* data() { return bytes_.data() + kGuard; }
  bool Intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }
  bool operator==(const Guarded& o) const { return bytes_ == o.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Runs `run(f, out)` into n guarded bytes with the reference and with the
// form; empty when the guards stay untouched and the outputs agree.
template <class Fn, class Run>
std::string Compare(Fn ref, Fn form, size_t n, Run run) {
  Guarded want(n), got(n);
  run(ref, want.data());
  run(form, got.data());
  if (!want.Intact()) return "the reference wrote outside its output";
  if (!got.Intact()) return "wrote outside its output";
  if (!(got == want)) return "output differs from the reference";
  return {};
}

std::string Where(const std::string& what, const std::string& size, Pattern p) {
  return what + " at " + size + ", " + Name(p) + " input";
}

// ---- The run ------------------------------------------------------------------

// FNV-1a, the same on every build.
uint32_t NameHash(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char ch : name) h = (h ^ ch) * 16777619u;
  return h;
}

class Checker {
 public:
  uint32_t seed = 0;
  std::string filter;
  bool bench = false;
  int failures = 0;
  int formsChecked = 0;

  // Checks (or times) every form of `entry` in the tables `tableFor` gives,
  // where it differs from the one below it. `check(ref, form, rng)` returns
  // empty or what went wrong; `once(f)` is one call on bench-sized input.
  template <class Table, class Fn, class Check, class Once>
  void Kernel(const std::string& name, Table (*tableFor)(Isa), Fn Table::*entry, Check check,
              Once once) {
    if (!filter.empty() && name.find(filter) == std::string::npos) return;
    const Fn ref = tableFor(Isa::Reference).*entry;
    const double refNs = bench ? Time([&] { once(ref); }) : 0.0;
    if (bench) std::printf("%-28s %-9s %10.1f ns\n", name.c_str(), "reference", refNs);
    Fn below = ref;
    for (Isa isa : kIsas) {
      if (isa == Isa::Reference || !CpuRuns(isa)) continue;
      const Fn form = tableFor(isa).*entry;
      if (form == below) continue;
      below = form;
      if (bench) {
        const double ns = Time([&] { once(form); });
        std::printf("%-28s %-9s %10.1f ns  %5.2fx\n", name.c_str(), IsaName(isa), ns, refNs / ns);
        continue;
      }
      // Its own generator per kernel and form: a filtered run repeats it.
      std::seed_seq s{seed, NameHash(name), uint32_t(isa)};
      std::mt19937 rng(s);
      const std::string fault = check(ref, form, rng);
      ++formsChecked;
      if (fault.empty()) {
        std::printf("ok    %-28s %s\n", name.c_str(), IsaName(isa));
      } else {
        ++failures;
        std::printf("FAIL  %-28s %s: %s (--seed %u)\n", name.c_str(), IsaName(isa), fault.c_str(),
                    seed);
      }
    }
  }

 private:
  // Nanoseconds per call: the best of five runs of at least 20 ms each.
  template <class F>
  static double Time(F call) {
    using Clock = std::chrono::steady_clock;
    call();
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
      long calls = 0;
      const Clock::time_point start = Clock::now();
      Clock::duration spent{};
      do {
        for (int i = 0; i < 16; ++i) call();
        calls += 16;
        spent = Clock::now() - start;
      } while (spent < std::chrono::milliseconds(20));
      best = std::min(best, std::chrono::duration<double, std::nano>(spent).count() / calls);
    }
    return best;
  }
};

// ---- Pixel kernels --------------------------------------------------------------

// Row kernels take up to 130 pairs: several of the widest vector steps, and
// every tail length of both vector widths.
constexpr int kMaxPairs = 130;
constexpr int kBenchPairs = 384;  // one 768-pixel row

void CheckPixel(Checker& c) {
  using pixel::Kernels;
  using Row = void (*)(const uint8_t*, uint8_t*, int);
  struct PackedRow {
    const char* name;
    Row Kernels::*entry;
    int inBytes, outBytes;  // per pair
  };
  const PackedRow rows[] = {{"pixel.yuy2RowToRgb24", &Kernels::yuy2RowToRgb24, 4, 6},
                            {"pixel.yuy2RowToRgb32", &Kernels::yuy2RowToRgb32, 4, 8},
                            {"pixel.uyvyRowToRgb24", &Kernels::uyvyRowToRgb24, 4, 6},
                            {"pixel.uyvyRowToRgb32", &Kernels::uyvyRowToRgb32, 4, 8},
                            {"pixel.rgb24RowToYuy2", &Kernels::rgb24RowToYuy2, 6, 4}};
  static std::mt19937 benchRng(1);
  static const std::vector<uint8_t> src = Input(4096, Pattern::Random, benchRng);
  static std::vector<uint8_t> dst(8 * kBenchPairs * 2);
  for (const PackedRow& r : rows) {
    c.Kernel(
        r.name, pixel::KernelsFor, r.entry,
        [&](Row ref, Row form, std::mt19937& rng) -> std::string {
          for (Pattern p : kPatterns) {
            for (int pairs = 1; pairs <= kMaxPairs; ++pairs) {
              const auto in = Input(size_t(r.inBytes) * pairs, p, rng);
              const std::string fault =
                  Compare(ref, form, size_t(r.outBytes) * pairs,
                          [&](Row f, uint8_t* out) { f(in.data(), out, pairs); });
              if (!fault.empty()) return Where(fault, std::to_string(pairs) + " pairs", p);
            }
          }
          return {};
        },
        [](Row f) { f(src.data(), dst.data(), kBenchPairs); });
  }

  using Yv12Row = decltype(Kernels::yv12RowToYuy2);
  c.Kernel(
      "pixel.yv12RowToYuy2", pixel::KernelsFor, &Kernels::yv12RowToYuy2,
      [](Yv12Row ref, Yv12Row form, std::mt19937& rng) -> std::string {
        for (Pattern p : kPatterns) {
          for (int pairs = 1; pairs <= kMaxPairs; ++pairs) {
            const auto y = Input(2 * size_t(pairs), p, rng);
            const auto un = Input(pairs, p, rng), uf = Input(pairs, p, rng);
            const auto vn = Input(pairs, p, rng), vf = Input(pairs, p, rng);
            // The outer rows pass one chroma row as both.
            for (bool sameRow : {false, true}) {
              const std::string fault =
                  Compare(ref, form, 4 * size_t(pairs), [&](Yv12Row f, uint8_t* out) {
                    f(y.data(), un.data(), sameRow ? un.data() : uf.data(), vn.data(),
                      sameRow ? vn.data() : vf.data(), out, pairs);
                  });
              if (!fault.empty())
                return Where(fault, std::to_string(pairs) + " pairs", p) +
                       (sameRow ? ", near=far" : "");
            }
          }
        }
        return {};
      },
      [](Yv12Row f) {
        f(src.data(), src.data() + 1024, src.data() + 1536, src.data() + 2048, src.data() + 2560,
          dst.data(), kBenchPairs);
      });

  using RowsToYv12 = decltype(Kernels::yuy2RowsToYv12);
  c.Kernel(
      "pixel.yuy2RowsToYv12", pixel::KernelsFor, &Kernels::yuy2RowsToYv12,
      [](RowsToYv12 ref, RowsToYv12 form, std::mt19937& rng) -> std::string {
        for (Pattern p : kPatterns) {
          for (int pairs = 1; pairs <= kMaxPairs; ++pairs) {
            const size_t n = size_t(pairs);
            const auto row0 = Input(4 * n, p, rng), row1 = Input(4 * n, p, rng);
            // The four outputs end to end with guard zones between them.
            const size_t y1 = 2 * n + kGuard, v = y1 + 2 * n + kGuard, u = v + n + kGuard;
            bool gapsIntact = true;
            const std::string fault = Compare(ref, form, u + n, [&](RowsToYv12 f, uint8_t* out) {
              for (size_t gap : {2 * n, y1 + 2 * n, v + n})
                std::memset(out + gap, kGuardByte, kGuard);
              f(row0.data(), row1.data(), out, out + y1, out + v, out + u, pairs);
              for (size_t gap : {2 * n, y1 + 2 * n, v + n}) {
                for (size_t i = 0; i < kGuard; ++i) gapsIntact &= out[gap + i] == kGuardByte;
              }
            });
            if (!gapsIntact)
              return Where("wrote between its outputs", std::to_string(pairs) + " pairs", p);
            if (!fault.empty()) return Where(fault, std::to_string(pairs) + " pairs", p);
          }
        }
        return {};
      },
      [](RowsToYv12 f) {
        uint8_t* o = dst.data();
        f(src.data(), src.data() + 4 * kBenchPairs, o, o + 1024, o + 2048, o + 3072, kBenchPairs);
      });

  using Strip = decltype(Kernels::stripAlpha);
  c.Kernel(
      "pixel.stripAlpha", pixel::KernelsFor, &Kernels::stripAlpha,
      [](Strip ref, Strip form, std::mt19937& rng) -> std::string {
        for (Pattern p : kPatterns) {
          for (size_t n = 0; n <= 200; ++n) {
            const auto in = Input(4 * n, p, rng);
            std::string fault =
                Compare(ref, form, 3 * n, [&](Strip f, uint8_t* out) { f(in.data(), out, n); });
            if (!fault.empty()) return Where(fault, std::to_string(n), p);
            // In place, as the compressor uses it.
            fault = Compare(ref, form, 4 * n, [&](Strip f, uint8_t* out) {
              if (n) std::memcpy(out, in.data(), in.size());
              f(out, out, n);
            });
            if (!fault.empty()) return Where(fault, std::to_string(n), p) + ", in place";
          }
        }
        return {};
      },
      [](Strip f) { f(src.data(), dst.data(), 2 * kBenchPairs); });

  using Swap = decltype(Kernels::swapBytePairs);
  c.Kernel(
      "pixel.swapBytePairs", pixel::KernelsFor, &Kernels::swapBytePairs,
      [](Swap ref, Swap form, std::mt19937& rng) -> std::string {
        for (Pattern p : kPatterns) {
          for (size_t n = 0; n <= 200; ++n) {
            const auto in = Input(2 * n, p, rng);
            const std::string fault = Compare(ref, form, 2 * n, [&](Swap f, uint8_t* out) {
              if (n) std::memcpy(out, in.data(), in.size());
              f(out, n);
            });
            if (!fault.empty()) return Where(fault, std::to_string(n), p);
          }
        }
        return {};
      },
      [](Swap f) { f(dst.data(), 2 * kBenchPairs); });

  // The denoiser's 4x4 windows over rows of random pitch; an input ends at
  // its last read.
  const auto windows = [](auto run, size_t outBytes) {
    return [run, outBytes](auto ref, auto form, std::mt19937& rng) -> std::string {
      for (Pattern p : kPatterns) {
        for (int n = 1; n <= kMaxPairs; ++n) {
          const ptrdiff_t stride = 2 * n + 2 + ptrdiff_t(rng() % 6);
          const size_t bytes = 3 * size_t(stride) + 2 * n + 2;
          const auto a = Input(bytes, p, rng);
          const auto b = Input(bytes, p == Pattern::Zero ? Pattern::Full : p, rng);
          const std::string fault = Compare(
              ref, form, outBytes * n,
              [&](decltype(ref) f, uint8_t* out) { run(f, a.data(), b.data(), stride, out, n); });
          if (!fault.empty()) return Where(fault, std::to_string(n) + " windows", p);
        }
      }
      return {};
    };
  };
  constexpr int kBenchWindows = kBenchPairs - 1;
  using WindowSum = decltype(Kernels::windowSum);
  using WindowAbsDiff = decltype(Kernels::windowAbsDiff);
  using WindowSquares = decltype(Kernels::windowSumSquares);
  c.Kernel("pixel.windowSum", pixel::KernelsFor, &Kernels::windowSum,
           windows([](WindowSum f, const uint8_t* a, const uint8_t*, ptrdiff_t stride, uint8_t* out,
                      int n) { f(a, stride, reinterpret_cast<uint16_t*>(out), n); },
                   2),
           [](WindowSum f) {
             f(src.data(), 768, reinterpret_cast<uint16_t*>(dst.data()), kBenchWindows);
           });
  c.Kernel(
      "pixel.windowAbsDiff", pixel::KernelsFor, &Kernels::windowAbsDiff,
      windows([](WindowAbsDiff f, const uint8_t* a, const uint8_t* b, ptrdiff_t stride,
                 uint8_t* out, int n) { f(a, b, stride, reinterpret_cast<uint16_t*>(out), n); },
              2),
      [](WindowAbsDiff f) {
        f(src.data(), src.data() + 1, 768, reinterpret_cast<uint16_t*>(dst.data()), kBenchWindows);
      });
  c.Kernel("pixel.windowSumSquares", pixel::KernelsFor, &Kernels::windowSumSquares,
           windows([](WindowSquares f, const uint8_t* a, const uint8_t*, ptrdiff_t stride,
                      uint8_t* out, int n) { f(a, stride, reinterpret_cast<uint32_t*>(out), n); },
                   4),
           [](WindowSquares f) {
             f(src.data(), 768, reinterpret_cast<uint32_t*>(dst.data()), kBenchWindows);
           });
}

// ---- Motion cost kernels ----------------------------------------------------------

// A block of n rows at `offset` in a buffer that ends exactly with the
// block's last sample.
struct PlacedBlock {
  std::vector<uint8_t> storage;
  const uint8_t* p;
  PlacedBlock(int n, ptrdiff_t stride, int offset)
      : storage(size_t(offset + (n - 1) * stride + n)), p(storage.data() + offset) {}
};

template <int n>
std::string CheckBlockCost(motion::BlockCostFunction ref, motion::BlockCostFunction form,
                           std::mt19937& rng) {
  const auto differs = [&](const PlacedBlock& a, ptrdiff_t as, const PlacedBlock& b, ptrdiff_t bs) {
    return ref(a.p, as, b.p, bs) != form(a.p, as, b.p, bs);
  };
  // One difference of the largest size at each position in turn, and the
  // whole block at 0 against 255 or a checkerboard of both: a misplaced or
  // saturating step shows at some position.
  for (int pos = 0; pos < n * n; ++pos) {
    PlacedBlock a(n, n, 0), b(n, n, 0);
    a.storage[pos] = 255;
    if (differs(a, n, b, n))
      return "a single 255 at " + std::to_string(pos % n) + "," + std::to_string(pos / n);
  }
  // Whole blocks: 255 against 0, checkerboards of both, a constant offset,
  // a difference of alternating sign, and rows that differ only across the
  // row pairs.
  struct Whole {
    const char* what;
    uint8_t (*cur)(int x, int y);
    uint8_t (*ref)(int x, int y);
  };
  const Whole wholes[] = {
      {"255 against 0", [](int, int) -> uint8_t { return 255; },
       [](int, int) -> uint8_t { return 0; }},
      {"a checkerboard against 0", [](int x, int y) -> uint8_t { return (x + y) & 1 ? 255 : 0; },
       [](int, int) -> uint8_t { return 0; }},
      {"0 against a checkerboard", [](int, int) -> uint8_t { return 0; },
       [](int x, int y) -> uint8_t { return (x + y) & 1 ? 0 : 255; }},
      {"a constant offset",
       [](int x, int y) -> uint8_t { return uint8_t((x * 29 + y * 7) % 200 + 10); },
       [](int x, int y) -> uint8_t { return uint8_t((x * 29 + y * 7) % 200); }},
      {"alternating signs", [](int x, int y) -> uint8_t { return (x * 7 + y * 3) % 3 ? 110 : 90; },
       [](int, int) -> uint8_t { return 100; }},
      {"rows that differ across pairs", [](int, int y) -> uint8_t { return uint8_t((y / 2) * 30); },
       [](int, int) -> uint8_t { return 0; }},
  };
  for (const Whole& wh : wholes) {
    PlacedBlock a(n, n, 0), b(n, n, 0);
    for (int i = 0; i < n * n; ++i) {
      a.storage[i] = wh.cur(i % n, i / n);
      b.storage[i] = wh.ref(i % n, i / n);
    }
    if (differs(a, n, b, n)) return std::string("whole blocks of ") + wh.what;
  }
  // Strides from the block width to well past a cache line, odd ones
  // included; independent offsets and strides for the two blocks.
  for (int trial = 0; trial < 3000; ++trial) {
    const ptrdiff_t as = n + ptrdiff_t(rng() % 90);
    const ptrdiff_t bs = trial % 3 == 0 ? as : n + ptrdiff_t(rng() % 90);
    PlacedBlock a(n, as, int(rng() % 33)), b(n, bs, int(rng() % 33));
    const Pattern pa = kPatterns[rng() % std::size(kPatterns)];
    const Pattern pb = kPatterns[rng() % std::size(kPatterns)];
    Fill(a.storage.data(), a.storage.size(), pa, rng);
    Fill(b.storage.data(), b.storage.size(), pb, rng);
    if (differs(a, as, b, bs)) {
      return "strides " + std::to_string(as) + "/" + std::to_string(bs) + " " + Name(pa) + "/" +
             Name(pb) + " trial " + std::to_string(trial);
    }
  }
  return {};
}

void CheckMotion(Checker& c) {
  using motion::BlockCostFunction;
  using motion::CostKernels;
  struct Cost {
    const char* name;
    BlockCostFunction CostKernels::*entry;
    std::string (*check)(BlockCostFunction, BlockCostFunction, std::mt19937&);
  };
  const Cost costs[] = {{"motion.sad16", &CostKernels::sad16, CheckBlockCost<16>},
                        {"motion.sad8", &CostKernels::sad8, CheckBlockCost<8>},
                        {"motion.roughness16", &CostKernels::roughness16, CheckBlockCost<16>},
                        {"motion.roughness8", &CostKernels::roughness8, CheckBlockCost<8>},
                        {"motion.smsad16", &CostKernels::smsad16, CheckBlockCost<16>},
                        {"motion.smsad8", &CostKernels::smsad8, CheckBlockCost<8>}};
  // Blocks spread over a padded 768-sample plane's rows, as a search visits them.
  constexpr ptrdiff_t kStride = 768 + 96;
  static std::mt19937 benchRng(2);
  static const std::vector<uint8_t> a = Input(kStride * 64, Pattern::Random, benchRng);
  static const std::vector<uint8_t> b = Input(kStride * 64, Pattern::Random, benchRng);
  static int offset = 0;
  for (const Cost& cost : costs) {
    c.Kernel(cost.name, motion::KernelsFor, cost.entry, cost.check, [](BlockCostFunction f) {
      volatile int32_t sink = f(a.data() + offset, kStride, b.data() + offset, kStride);
      (void)sink;
      offset = (offset + 17) & 511;
    });
  }
}

// ---- Frame kernels ----------------------------------------------------------------

// Around the 16- and 32-row strips (full, short, a remainder of one row), the
// 16-column blocks (none whole, one, a ragged end), the narrowest planes the
// strips take (8 columns, 2 rows), tiny planes and the frame sizes.
struct Size {
  int w, h;
};
const Size kPlaneSizes[] = {
    {1, 1},   {1, 2},   {1, 40},  {40, 1},   {2, 2},    {3, 3},     {7, 40},
    {8, 3},   {8, 40},  {9, 17},  {15, 17},  {16, 16},  {16, 17},   {16, 18},
    {17, 33}, {17, 34}, {31, 65}, {32, 32},  {33, 3},   {35, 17},   {47, 49},
    {48, 50}, {49, 97}, {64, 33}, {100, 66}, {321, 47}, {384, 288}, {768, 576},
};

void CheckFrames(Checker& c) {
  using frames::detail::Kernels;
  using frames::detail::UnpredictFunction;
  struct Unpredict {
    const char* name;
    UnpredictFunction Kernels::*entry;
    void (*predict)(const uint8_t* plane, uint8_t* residual, int width, int height);
  };
  const Unpredict forms[] = {{"frames.upredict1", &Kernels::upredict1, frames::Predict1},
                             {"frames.upredict2", &Kernels::upredict2, frames::Predict2}};
  static std::mt19937 benchRng(3);
  static const std::vector<uint8_t> res = Input(768 * 576, Pattern::Ramp, benchRng);
  static std::vector<uint8_t> out(res.size());
  for (const Unpredict& u : forms) {
    c.Kernel(
        u.name, frames::detail::KernelsFor, u.entry,
        [&](UnpredictFunction ref, UnpredictFunction form, std::mt19937& rng) -> std::string {
          // A plane is read back while it is written: a run into a plane of
          // exactly its size must give what the guarded run gave.
          const auto one = [&](int w, int h, Pattern p) -> std::string {
            const size_t n = size_t(w) * h;
            // Noise, and the residual of a picture as the encoder makes it.
            std::vector<uint8_t> residuals[2] = {Input(n, p, rng), std::vector<uint8_t>(n)};
            u.predict(Input(n, p, rng).data(), residuals[1].data(), w, h);
            for (const std::vector<uint8_t>& r : residuals) {
              std::vector<uint8_t> exact(n);
              Guarded guarded(n);
              form(r.data(), exact.data(), w, h);
              form(r.data(), guarded.data(), w, h);
              if (!std::equal(exact.begin(), exact.end(), guarded.data()))
                return "the output depends on the bytes around the plane";
              const std::string fault = Compare(
                  ref, form, n, [&](UnpredictFunction f, uint8_t* o) { f(r.data(), o, w, h); });
              if (!fault.empty()) return fault;
            }
            return {};
          };
          for (Pattern p : kPatterns) {
            for (const Size s : kPlaneSizes) {
              const std::string fault = one(s.w, s.h, p);
              if (!fault.empty())
                return Where(fault, std::to_string(s.w) + "x" + std::to_string(s.h), p);
            }
            // Every width past a strip of the widest vector, in strips of
            // several heights.
            for (int w = 1; w <= 70; ++w) {
              const int h = 1 + int(rng() % 40);
              const std::string fault = one(w, h, p);
              if (!fault.empty())
                return Where(fault, std::to_string(w) + "x" + std::to_string(h), p);
            }
          }
          return {};
        },
        [](UnpredictFunction f) { f(res.data(), out.data(), 768, 576); });
  }
}

// The frame record's CRC-32C: every length up to past a few steps of eight,
// at every alignment, from random starting values, and long runs of lengths
// around and past where a form may split its input into parts (lengths of
// a few kilobytes, every remainder of 24).
void CheckRecordKernels(Checker& c) {
  using frames::detail::Crc32cFunction;
  static std::mt19937 benchRng(6);
  static const std::vector<uint8_t> block = Input(1 << 20, Pattern::Random, benchRng);
  c.Kernel(
      "frames.crc32c", frames::detail::KernelsFor, &frames::detail::Kernels::crc32c,
      [](Crc32cFunction ref, Crc32cFunction form, std::mt19937& rng) -> std::string {
        const std::vector<uint8_t> data = Input(4096 + 64, Pattern::Random, rng);
        for (size_t offset = 0; offset < 8; ++offset)
          for (size_t n = 0; n <= 80; ++n) {
            const uint32_t start = uint32_t(rng());
            if (ref(start, data.data() + offset, n) != form(start, data.data() + offset, n))
              return std::to_string(n) + " bytes at offset " + std::to_string(offset);
          }
        if (ref(~0u, data.data(), 4096) != form(~0u, data.data(), 4096)) return "4096 bytes";
        const std::vector<uint8_t> longer = Input(200000, Pattern::Random, rng);
        std::vector<size_t> lengths = {2048, 3072, 6144, 24 * 1000, 199992};
        for (size_t n = 2900; n < 3200; n += 7) lengths.push_back(n);
        for (int k = 0; k < 24; ++k) lengths.push_back(100000 + size_t(k) + 24 * (rng() % 100));
        for (const size_t n : lengths) {
          const size_t offset = rng() % 8;
          const uint32_t start = uint32_t(rng());
          if (ref(start, longer.data() + offset, n) != form(start, longer.data() + offset, n))
            return std::to_string(n) + " bytes at offset " + std::to_string(offset);
        }
        return {};
      },
      [](Crc32cFunction f) {
        static volatile uint32_t sink = 0;
        sink = sink ^ f(~0u, block.data(), block.size());
      });
}

// The encoder's residual rows and input splits: every width from 1 to past
// two of the widest vector steps, the outputs end to end with guard zones
// between them.
void CheckEncodeKernels(Checker& c) {
  using Kernels = frames::detail::EncodeKernels;
  static std::mt19937 benchRng(4);
  static const std::vector<uint8_t> src = Input(8 * 1024, Pattern::Random, benchRng);
  static std::vector<uint8_t> dst(8 * 1024);

  using Subtract = frames::detail::SubtractRowsFunction;
  c.Kernel(
      "frames.subtractRows", frames::detail::EncodeKernelsFor, &Kernels::subtractRows,
      [](Subtract ref, Subtract form, std::mt19937& rng) -> std::string {
        for (Pattern p : kPatterns) {
          for (int w = 1; w <= 70; ++w) {
            const int rows = 1 + int(rng() % 17);
            const ptrdiff_t stride = w + ptrdiff_t(rng() % 5);
            const ptrdiff_t predStride = w + ptrdiff_t(rng() % 40);
            const auto cur = Input(size_t(stride) * (rows - 1) + w, p, rng);
            const auto pred = Input(size_t(predStride) * (rows - 1) + w, p, rng);
            // The bytes between the rows of the output keep their values.
            const std::string fault =
                Compare(ref, form, size_t(stride) * (rows - 1) + w, [&](Subtract f, uint8_t* out) {
                  f(cur.data(), stride, pred.data(), predStride, out, w, rows);
                });
            if (!fault.empty())
              return Where(fault, std::to_string(w) + "x" + std::to_string(rows), p);
          }
        }
        return {};
      },
      [](Subtract f) { f(src.data(), 64, src.data() + 1024, 96, dst.data(), 8, 8); });

  // `planes` outputs of `sizes[i] * n` bytes end to end, each followed by a
  // guard zone: runs `call(outputs)` and checks the zones between them too.
  const auto planes = [](size_t n, const std::vector<size_t>& sizes, auto ref, auto form,
                         auto call) -> std::string {
    std::vector<size_t> at;
    size_t total = 0;
    for (size_t s : sizes) {
      at.push_back(total);
      total += s * n + kGuard;
    }
    bool gapsIntact = true;
    const std::string fault = Compare(ref, form, total - kGuard, [&](auto f, uint8_t* out) {
      for (size_t i = 0; i + 1 < sizes.size(); ++i)
        std::memset(out + at[i] + sizes[i] * n, kGuardByte, kGuard);
      call(f, out, at);
      for (size_t i = 0; i + 1 < sizes.size(); ++i)
        for (size_t g = 0; g < kGuard; ++g)
          gapsIntact &= out[at[i] + sizes[i] * n + g] == kGuardByte;
    });
    return gapsIntact ? fault : "wrote between its outputs";
  };

  using SplitRgb = frames::detail::SplitRgbRowFunction;
  struct RgbForm {
    const char* name;
    SplitRgb Kernels::*entry;
    int bytesPerPixel;
  };
  for (const RgbForm r : {RgbForm{"frames.splitRgb24Row", &Kernels::splitRgb24Row, 3},
                          RgbForm{"frames.splitRgb32Row", &Kernels::splitRgb32Row, 4}}) {
    c.Kernel(
        r.name, frames::detail::EncodeKernelsFor, r.entry,
        [&](SplitRgb ref, SplitRgb form, std::mt19937& rng) -> std::string {
          for (Pattern p : kPatterns) {
            for (int n = 1; n <= kMaxPairs; ++n) {
              const auto in = Input(size_t(r.bytesPerPixel) * n, p, rng);
              const std::string fault =
                  planes(size_t(n), {1, 1, 1, 1}, ref, form,
                         [&](SplitRgb f, uint8_t* out, const std::vector<size_t>& at) {
                           f(in.data(), n, out + at[0], out + at[1], out + at[2], out + at[3]);
                         });
              if (!fault.empty()) return Where(fault, std::to_string(n) + " pixels", p);
            }
          }
          return {};
        },
        [](SplitRgb f) {
          uint8_t* o = dst.data();
          f(src.data(), 1024, o, o + 1024, o + 2048, o + 3072);
        });
  }

  using SplitYuy2 = frames::detail::SplitYuy2Function;
  c.Kernel(
      "frames.splitYuy2", frames::detail::EncodeKernelsFor, &Kernels::splitYuy2,
      [&](SplitYuy2 ref, SplitYuy2 form, std::mt19937& rng) -> std::string {
        for (Pattern p : kPatterns) {
          for (int n = 0; n <= kMaxPairs; ++n) {
            const auto in = Input(4 * size_t(n), p, rng);
            const std::string fault =
                planes(size_t(n), {2, 1, 1}, ref, form,
                       [&](SplitYuy2 f, uint8_t* out, const std::vector<size_t>& at) {
                         f(in.data(), size_t(n), out + at[0], out + at[1], out + at[2]);
                       });
            if (!fault.empty()) return Where(fault, std::to_string(n) + " pairs", p);
          }
        }
        return {};
      },
      [](SplitYuy2 f) {
        uint8_t* o = dst.data();
        f(src.data(), 1024, o, o + 2048, o + 3072);
      });
}

bool ReferenceForced() {
  const char* off = std::getenv("ZRV_NO_SIMD");
  return off && *off && std::strcmp(off, "0") != 0;
}

}  // namespace
}  // namespace zrv

int main(int argc, char** argv) {
  zrv::Checker c;
  const char* env = std::getenv("ZRV_TEST_SEED");
  c.seed = env ? uint32_t(std::strtoul(env, nullptr, 0)) : std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bench") {
      c.bench = true;
    } else if (a == "--seed" && i + 1 < argc) {
      c.seed = uint32_t(std::strtoul(argv[++i], nullptr, 0));
    } else if (a == "--filter" && i + 1 < argc) {
      c.filter = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seed N] [--filter TEXT] [--bench]\n", argv[0]);
      return 2;
    }
  }
  std::printf("forms this processor runs:");
  for (zrv::Isa isa : zrv::kIsas) {
    if (zrv::CpuRuns(isa)) std::printf(" %s", zrv::IsaName(isa));
  }
  std::printf("\n");
  if (!c.bench) std::printf("seed %u (--seed %u repeats this run)\n", c.seed, c.seed);
  if (zrv::ReferenceForced() && zrv::BestIsa() != zrv::Isa::Reference) {
    std::printf("FAIL  ZRV_NO_SIMD is set but SIMD forms are selected\n");
    return 1;
  }

  zrv::CheckPixel(c);
  zrv::CheckMotion(c);
  zrv::CheckFrames(c);
  zrv::CheckEncodeKernels(c);
  zrv::CheckRecordKernels(c);

  if (c.bench) return 0;
  if (c.formsChecked == 0) std::printf("no SIMD form on this processor or with ZRV_NO_SIMD\n");
  std::printf("%d forms checked, %d failed\n", c.formsChecked, c.failures);
  return c.failures ? 1 : 0;
}
