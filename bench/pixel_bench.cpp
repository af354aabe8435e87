// Conversions and the denoiser on a 768x576 picture: whole pictures with the
// active kernels, and the row kernels of every available kernel set.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pixel/pixel.h"

namespace zrv::pixel {
namespace {

// Times whole-picture conversions through the BM_ functions, and single row kernels through
// benchmarks that the initializer of `registered` adds before main runs. Buffers are filled
// outside the timed loops, from fixed seeds, so successive runs work on the same bytes. Each loop
// passes its result to DoNotOptimize so the work isn't dropped, and Frames then sets the counters
// alike for all, which makes the rates comparable across formats.
constexpr int kWidth = 768;
constexpr int kHeight = 576;
constexpr int kPixels = kWidth * kHeight;

// Both bounds are inclusive and must stay within 0 to 255, or the cast wraps. The distribution
// draws int because the standard doesn't allow it a byte type.
std::vector<uint8_t> Random(size_t n, uint32_t seed, int low = 0, int high = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(low, high);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(byte(rng));
  return v;
}

void Frames(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  // Each iteration counts 442368 whatever the format's bytes per pixel. Call this after the loop,
  // when the iteration count is final.
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels});  // pixels, as bytes
}

void BM_Yuy2ToRgb24(benchmark::State& state) {
  const auto yuy2 = Random(2 * kPixels, 1);
  std::vector<uint8_t> rgb(3 * kPixels);
  for (auto _ : state) {
    ConvertYuy2ToRgb(yuy2.data(), kWidth, kHeight, rgb.data(), 3 * kWidth, 24);
    benchmark::DoNotOptimize(rgb.data());
  }
  Frames(state);
}
BENCHMARK(BM_Yuy2ToRgb24);

void BM_Yv12ToRgb24(benchmark::State& state) {
  // One full plane and two quarter planes: 442368 + 2 * 110592 = 663552 bytes.
  const auto yv12 = Random(kPixels * 3 / 2, 2);
  std::vector<uint8_t> rgb(3 * kPixels), scratch(2 * kPixels);
  for (auto _ : state) {
    ConvertYv12ToRgb24(yv12.data(), rgb.data(), 3 * kWidth, scratch.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(rgb.data());
  }
  Frames(state);
}
BENCHMARK(BM_Yv12ToRgb24);

void BM_Rgb24ToYv12(benchmark::State& state) {
  const auto rgb = Random(3 * kPixels, 3);
  std::vector<uint8_t> yuy2(2 * kPixels), yv12(kPixels * 3 / 2);
  for (auto _ : state) {
    // The picture goes by way of YUY2, so the time covers both steps.
    ConvertRgb24ToYuy2(rgb.data(), 3 * kWidth, kWidth, kHeight, yuy2.data());
    ConvertYuy2ToYv12(yuy2.data(), kWidth, kHeight, yv12.data());
    benchmark::DoNotOptimize(yv12.data());
  }
  Frames(state);
}
BENCHMARK(BM_Rgb24ToYv12);

// Arguments: threshold, intensity x 10.
void BM_Denoise(benchmark::State& state) {
  Denoiser d;
  SetupDenoiser(d, kWidth, kHeight, static_cast<uint32_t>(state.range(0)),
                static_cast<double>(state.range(1)) / 10.0);
  // A still, lightly noisy picture: most blocks blend and smooth.
  const auto a = Random(kPixels * 3 / 2, 4, 96, 112);
  // Same range, other seed: samples of successive frames differ by at most 16.
  const auto b = Random(kPixels * 3 / 2, 5, 96, 112);
  std::vector<uint8_t> out(a.size());
  bool odd = false;
  for (auto _ : state) {
    DenoiseFrame(d, (odd ? b : a).data(), out.data());
    odd = !odd;
    benchmark::DoNotOptimize(out.data());
  }
  Frames(state);
}
// Args{40, 30} means threshold 40 and intensity 3.0.
BENCHMARK(BM_Denoise)->Args({40, 30})->Args({0, 30})->Args({400, 0})->ArgNames({"thr", "int10"});

// Row kernels of each kernel set over a whole picture.
template <class Fill>
void RegisterPerSet(const std::string& name, Fill run) {
  for (zrv::Isa isa : zrv::kIsas) {
    // Running a set the CPU lacks could stop the whole program on an illegal instruction.
    if (!zrv::CpuRuns(isa)) continue;
    benchmark::RegisterBenchmark((name + "/" + zrv::IsaName(isa)).c_str(),
                                 [run, k = KernelsFor(isa)](benchmark::State& state) {
                                   // `run` and `k` are held by value, since the benchmark runs
                                   // long after RegisterPerSet has returned.
                                   for (auto _ : state) run(k);
                                   Frames(state);
                                 });
  }
}

// The buffers are static because the kernels run after this lambda has ended; it also lets the
// inner lambdas use them without a capture.
const bool registered = [] {
  static const auto yuy2 = Random(2 * kPixels, 6);
  static const auto yv12 = Random(kPixels * 3 / 2, 7);
  static const auto rgb = Random(3 * kPixels, 8);
  // Shared by the row benchmarks and sized for the largest output, RGB32 at 4 bytes per pixel.
  static std::vector<uint8_t> out(4 * kPixels);
  static std::vector<uint16_t> sums(kWidth / 2);
  RegisterPerSet("Rows/Yuy2ToRgb24", [](const Kernels& k) {
    for (int r = 0; r < kHeight; ++r) {
      k.yuy2RowToRgb24(&yuy2[2 * kWidth * r], &out[3 * kWidth * r], kWidth / 2);
    }
    benchmark::DoNotOptimize(out.data());
  });
  RegisterPerSet("Rows/Yuy2ToRgb32", [](const Kernels& k) {
    for (int r = 0; r < kHeight; ++r) {
      k.yuy2RowToRgb32(&yuy2[2 * kWidth * r], &out[4 * kWidth * r], kWidth / 2);
    }
    benchmark::DoNotOptimize(out.data());
  });
  RegisterPerSet("Rows/Yv12ToYuy2", [](const Kernels& k) {
    const uint8_t* u = &yv12[kPixels];
    for (int r = 0; r < kHeight; ++r) {
      // Two picture rows share a chroma row: rows 574 and 575 both use row 287, the plane's last.
      const uint8_t* c = u + (r / 2) * (kWidth / 2);
      k.yv12RowToYuy2(&yv12[kWidth * r], c, c, c, c, &out[2 * kWidth * r], kWidth / 2);
    }
    benchmark::DoNotOptimize(out.data());
  });
  RegisterPerSet("Rows/Rgb24ToYuy2", [](const Kernels& k) {
    for (int r = 0; r < kHeight; ++r) {
      k.rgb24RowToYuy2(&rgb[3 * kWidth * r], &out[2 * kWidth * r], kWidth / 2);
    }
    benchmark::DoNotOptimize(out.data());
  });
  RegisterPerSet("Rows/Yuy2ToYv12", [](const Kernels& k) {
    for (int r = 0; r < kHeight; r += 2) {
      const uint8_t* row = &yuy2[2 * kWidth * r];
      uint8_t* y = &out[kWidth * r];
      // The chroma planes follow the 442368 luma bytes, the second 110592 bytes after the first.
      uint8_t* v = &out[kPixels + (r / 2) * (kWidth / 2)];
      k.yuy2RowsToYv12(row, row + 2 * kWidth, y, y + kWidth, v, v + kPixels / 4, kWidth / 2);
    }
    benchmark::DoNotOptimize(out.data());
  });
  RegisterPerSet("Rows/WindowAbsDiff", [](const Kernels& k) {
    // Stops at r = 572, so that four rows from r on still lie inside the picture.
    for (int r = 0; r + 4 <= kHeight; r += 2) {
      k.windowAbsDiff(&yuy2[kWidth * r], &rgb[kWidth * r], kWidth, sums.data(), kWidth / 2 - 2);
    }
    benchmark::DoNotOptimize(sums.data());
  });
  return true;
}();

}  // namespace
}  // namespace zrv::pixel

BENCHMARK_MAIN();
