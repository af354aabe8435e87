// Key-frame unprediction per kernel set on a luma (768 x 576) and a chroma
// (384 x 288) plane of predicted picture-like content.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frames/frames.h"
#include "frames/kernels.h"

namespace {

using zrv::frames::detail::Kernels;

// Smooth gradients with noise, predicted the way the encoder does.
std::vector<uint8_t> Residual(int w, int h, bool copyEdges) {
  // The fixed seed gives every kernel set the same residuals for a given plane size.
  std::mt19937 rng(5);
  std::vector<uint8_t> plane(size_t(w) * h), res(plane.size());
  for (int y = 0; y < h; ++y) {
    // The sum wraps on larger planes: at x = 767, y = 575 it is 255 + 287 plus noise, so 542 is
    // stored as 30. The gradient therefore contains sharp jumps as well as smooth runs.
    for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] = uint8_t(x / 3 + y / 2 + rng() % 9);
  }
  if (copyEdges)
    zrv::frames::Predict1(plane.data(), res.data(), w, h);
  else
    zrv::frames::Predict2(plane.data(), res.data(), w, h);
  return res;
}

template <bool kCopyEdges>
void BM_Upredict(benchmark::State& state) {
  const zrv::Isa isa = static_cast<zrv::Isa>(state.range(0));
  const Kernels k = zrv::frames::detail::KernelsFor(isa);
  const int w = int(state.range(1)), h = int(state.range(2));
  const std::vector<uint8_t> res = Residual(w, h, kCopyEdges);
  std::vector<uint8_t> plane(res.size());
  // The function is chosen before the loop and matches the predictor used in Residual(), so each
  // inverse gets the residuals of its own forward step.
  const zrv::frames::detail::UnpredictFunction f = kCopyEdges ? k.upredict1 : k.upredict2;
  for (auto _ : state) {
    f(res.data(), plane.data(), w, h);
    benchmark::DoNotOptimize(plane.data());
    // Forces the stores into the plane to be treated as visible, so they cannot be dropped between
    // passes.
    benchmark::ClobberMemory();
  }
  state.SetLabel(zrv::IsaName(isa));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(res.size()));
  // The pixel count is scaled by the iterations, divided by time and inverted, giving seconds per
  // pixel.
  state.counters["s/px"] =
      benchmark::Counter(double(res.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

void Planes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"set", "w", "h"});
  for (zrv::Isa isa : zrv::kIsas) {
    // Sets this processor cannot execute are not registered, as running them would stop the
    // program with an illegal instruction.
    if (!zrv::CpuRuns(isa)) continue;
    b->Args({int64_t(isa), 768, 576});
    b->Args({int64_t(isa), 384, 288});
  }
}

BENCHMARK(BM_Upredict<false>)->Name("Upredict2")->Apply(Planes);
BENCHMARK(BM_Upredict<true>)->Name("Upredict1")->Apply(Planes);

}  // namespace

BENCHMARK_MAIN();
