// Block cost kernels per instruction set, and the searches on a 768 x 576
// textured pair of pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "motion/motion.h"

namespace {

using namespace zrv::motion;

// The extra 96 columns and rows are a 48-sample border on each side, which gives a stride of 864
// and 672 rows.
constexpr int kW = 768, kH = 576, kStride = kW + 96, kRows = kH + 96;

// The kernel is a template argument naming a table member, so one body serves every entry while
// the instruction set is picked at run time.
template <BlockCostFunction CostKernels::*entry>
void BM_Kernel(benchmark::State& state) {
  const CostKernels table = KernelsFor(static_cast<zrv::Isa>(state.range(0)));
  const CostKernels* k = &table;
  std::mt19937 rng(1);
  std::vector<uint8_t> a(kStride * 64), b(kStride * 64);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  int offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize((k->*entry)(a.data() + offset, kStride, b.data() + offset, kStride));
    // The step of 17 is odd, so the offset visits all 512 values and mixes alignments. Even at
    // offset 511 a 16 x 16 block ends at byte 13486, well inside the 55296 bytes.
    offset = (offset + 17) & 511;
  }
}

void KernelSets(benchmark::internal::Benchmark* b) {
  b->ArgName("set");
  for (zrv::Isa isa : zrv::kIsas) {
    if (zrv::CpuRuns(isa)) b->Arg(static_cast<int64_t>(isa));
  }
}

BENCHMARK(BM_Kernel<&CostKernels::sad16>)->Name("Sad16x16")->Apply(KernelSets);
BENCHMARK(BM_Kernel<&CostKernels::sad8>)->Name("Sad8x8")->Apply(KernelSets);
BENCHMARK(BM_Kernel<&CostKernels::roughness16>)->Name("Roughness16x16")->Apply(KernelSets);
BENCHMARK(BM_Kernel<&CostKernels::roughness8>)->Name("Roughness8x8")->Apply(KernelSets);
BENCHMARK(BM_Kernel<&CostKernels::smsad16>)->Name("Smsad16x16")->Apply(KernelSets);
BENCHMARK(BM_Kernel<&CostKernels::smsad8>)->Name("Smsad8x8")->Apply(KernelSets);

// Two pictures of a smooth random texture: the second moved by a smoothly
// varying field of fractional vectors (a pan with some warp), with one region
// moving on its own and sensor-like noise.
struct Scene {
  std::vector<uint8_t> cur, ref[4];
  Scene() {
    // The texture is larger than the picture by 32 samples per side, so displaced reads stay
    // inside it. The vectors reach at most 6.5 samples, and the two outermost rows and columns are
    // left unsmoothed at zero.
    const int margin = 32, bw = kW + 2 * margin, bh = kH + 2 * margin;
    std::mt19937 rng(3);
    std::vector<int> noise(bw * bh), smooth(bw * bh);
    for (int& v : noise) v = static_cast<int>(rng() % 256);
    for (int y = 2; y < bh - 2; ++y) {
      for (int x = 2; x < bw - 2; ++x) {
        int s = 0;
        for (int dy = -2; dy <= 2; ++dy) {
          for (int dx = -2; dx <= 2; ++dx) s += noise[(y + dy) * bw + x + dx];
        }
        // The 5 x 5 average flattens the noise towards 128, so the contrast is tripled around that
        // value: an average of 140 becomes 164.
        smooth[y * bw + x] = std::clamp((s / 25 - 128) * 3 + 128, 0, 255);
      }
    }
    // Bilinear interpolation between the four surrounding samples. With fx = 0.5 and fy = 0 it is
    // the mean of two horizontal neighbours.
    auto sample = [&](double x, double y) {
      const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
      const double fx = x - ix, fy = y - iy;
      auto at = [&](int u, int v) { return smooth[v * bw + u]; };
      return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
             fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
    };
    std::vector<uint8_t> a(kW * kH), b(kW * kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        a[y * kW + x] = static_cast<uint8_t>(smooth[(y + margin) * bw + x + margin]);
        const bool object = x > 200 && x < 400 && y > 150 && y < 300;
        // Outside the object vx runs from -1 to 5 and vy from -3 to 1. Each current pixel is read
        // from its position plus the vector, so the vector points from the current picture into
        // the reference.
        const double vx = object ? -6.5 : 2.0 + 3.0 * std::sin(y / 70.0);
        const double vy = object ? 3.0 : -1.0 + 2.0 * std::cos(x / 90.0);
        const double v = sample(x + margin + vx, y + margin + vy) + static_cast<int>(rng() % 7) - 3;
        b[y * kW + x] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
      }
    }
    cur = Pad(b);
    std::vector<uint8_t> phase[4] = {a, a, a, a};
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // The last column and row repeat themselves as their own neighbour, so the half-sample
        // planes need no data beyond the picture.
        const int x1 = std::min(x + 1, kW - 1), y1 = std::min(y + 1, kH - 1);
        const int p = a[y * kW + x], r = a[y * kW + x1], d = a[y1 * kW + x], rd = a[y1 * kW + x1];
        // The four planes are the whole-sample picture and its half-sample shifts right, down and
        // diagonal, all rounded down: 10 and 13 give 11, and 10, 13, 12 and 14 give 12.
        phase[1][y * kW + x] = static_cast<uint8_t>((p + r) >> 1);
        phase[2][y * kW + x] = static_cast<uint8_t>((p + d) >> 1);
        phase[3][y * kW + x] = static_cast<uint8_t>((p + r + d + rd) >> 2);
      }
    }
    for (int i = 0; i < 4; ++i) ref[i] = Pad(phase[i]);
  }
  // Extends the edge samples into the border by clamping the source position. Picture sample (0,
  // 0) lands at 48 * 864 + 48 = 41520, and callers add the same 48 to reach a block.
  static std::vector<uint8_t> Pad(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> out(kStride * kRows);
    for (int y = 0; y < kRows; ++y) {
      const int sy = std::clamp(y - 48, 0, kH - 1);
      for (int x = 0; x < kStride; ++x)
        out[y * kStride + x] = p[sy * kW + std::clamp(x - 48, 0, kW - 1)];
    }
    return out;
  }
};

// Built on first use and then shared read-only, so the searches all work on identical pictures and
// the costly setup stays outside their loops.
const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

void BM_EstimateMotionSmooth(benchmark::State& state) {
  const Scene& s = TheScene();
  MotionEstimator e;
  // Setup runs once before the timing, so only the search is measured. The item rate is then
  // macroblocks per second.
  e.Setup(kW, kH);
  for (auto _ : state) {
    e.EstimateMotionSmooth(s.cur.data(), s.ref[0].data(), s.ref[1].data(), s.ref[2].data(),
                           s.ref[3].data());
    // The search leaves its results in memory and not in a return value, so the compiler is told
    // that memory may be read here.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * e.macroblockCount);
}
BENCHMARK(BM_EstimateMotionSmooth)->Unit(benchmark::kMillisecond);

void BM_EstimateMotionSad(benchmark::State& state) {
  const Scene& s = TheScene();
  MotionEstimator e;
  e.Setup(kW, kH);
  for (auto _ : state) {
    e.EstimateMotionSad(s.cur.data(), s.ref[0].data(), s.ref[1].data(), s.ref[2].data(),
                        s.ref[3].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * e.macroblockCount);
}
BENCHMARK(BM_EstimateMotionSad)->Unit(benchmark::kMillisecond);

void BM_SearchMacroblockExhaustive(benchmark::State& state) {
  const Scene& s = TheScene();
  const uint8_t* const planes[4] = {s.ref[0].data(), s.ref[1].data(), s.ref[2].data(),
                                    s.ref[3].data()};
  const CostKind kind = state.range(0) ? CostKind::Smsad : CostKind::Sad;
  // The block is packed with 16 bytes per row, unlike the reference planes, so it is copied out
  // row by row; this small copy is part of the measured time.
  uint8_t block[256];
  int mb = 0;
  for (auto _ : state) {
    // The counter maps to a column of 48 and a row of 36: 37 is column 37 of row 0, and 74 is
    // column 26 of row 1.
    const int c = mb % (kW / 16), r = (mb / (kW / 16)) % (kH / 16);
    for (int y = 0; y < 16; ++y) {
      std::copy_n(s.cur.data() + (48 + 16 * r + y) * kStride + 48 + 16 * c, 16, block + 16 * y);
    }
    benchmark::DoNotOptimize(SearchMacroblockExhaustive(planes, block, 48 + 16 * c, 48 + 16 * r, 32,
                                                        kStride, kRows, kind));
    // The step of 37 shares no factor with the 1728 macroblocks, so every block is visited once
    // before any repeats, and the timing averages over object, background and edges.
    mb += 37;
  }
}
BENCHMARK(BM_SearchMacroblockExhaustive)
    ->ArgName("smsad")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
