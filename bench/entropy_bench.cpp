// Plane and section coder throughput on residuals of a 768 x 576 picture:
// a smooth synthetic scene with sensor-like noise, predicted by the median
// of left, top and gradient, as key frames do.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "entropy/entropy.h"

namespace {

using zrv::entropy::DecodePlane;
using zrv::entropy::DecodePlaneFreq;
using zrv::entropy::EncodePlane;
using zrv::entropy::EncodePlaneFreq;
using zrv::entropy::FrequencyModelSet;
using zrv::entropy::RangeCoderV;
using zrv::entropy::SectionCoder;

constexpr int kWidth = 768;
constexpr int kHeight = 576;
constexpr int kSamples = kWidth * kHeight;

std::vector<uint8_t> SyntheticPicture(double noise) {
  std::mt19937 rng(1234);
  std::normal_distribution<double> grain(0.0, noise);
  std::vector<uint8_t> p(kSamples);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double v = 90 + 60 * std::sin(x * 0.011) * std::cos(y * 0.017) + 0.08 * x - 0.05 * y;
      if ((x / 96 + y / 96) % 3 == 0) v += 35;  // flat patches with edges
      v += grain(rng);
      p[y * kWidth + x] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
    }
  }
  return p;
}

uint8_t Median(int l, int t, int e) {
  if (l >= t) return static_cast<uint8_t>(l < e ? l : t >= e ? t : e);
  return static_cast<uint8_t>(t < e ? t : l >= e ? l : e);
}

std::vector<uint8_t> MedianResiduals(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> r(kSamples);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int i = y * kWidth + x;
      int prediction;
      if (y == 0) {
        prediction = x ? s[i - 1] : 0;
      } else if (x == 0) {
        prediction = s[i - kWidth];
      } else {
        const int l = s[i - 1], t = s[i - kWidth], tl = s[i - kWidth - 1];
        prediction = Median(l, t, (l + t - tl) & 255);
      }
      r[i] = static_cast<uint8_t>(s[i] - prediction);
    }
  }
  return r;
}

const std::vector<uint8_t>& Residuals(int noise) {
  static const std::vector<uint8_t> planes[3] = {MedianResiduals(SyntheticPicture(0.7)),
                                                 MedianResiduals(SyntheticPicture(2.0)),
                                                 MedianResiduals(SyntheticPicture(6.0))};
  return planes[noise];
}

void Report(benchmark::State& state, size_t streamBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
  state.counters["bits/sample"] = 8.0 * static_cast<double>(streamBytes) / kSamples;
}

void BM_EncodePlane(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(kSamples * 4);
  RangeCoderV set;
  set.init('G');
  size_t bytes = 0;
  for (auto _ : state) {
    set.renew();
    bytes = EncodePlane(set, plane.data(), out.data(), kSamples, kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, bytes);
}

void BM_DecodePlane(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> stream(kSamples * 4), back(kSamples);
  RangeCoderV set;
  set.init('G');
  const size_t bytes = EncodePlane(set, plane.data(), stream.data(), kSamples, kWidth);
  for (auto _ : state) {
    set.renew();
    bool damaged = false;
    benchmark::DoNotOptimize(
        DecodePlane(set, stream.data(), bytes, back.data(), kSamples, kWidth, damaged));
  }
  if (back != plane) state.SkipWithError("decoded plane differs");
  Report(state, bytes);
}

void BM_EncodePlaneFreq(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(kSamples * 4);
  FrequencyModelSet set;
  set.init('G');
  size_t bytes = 0;
  for (auto _ : state) {
    set.renew();
    bytes = EncodePlaneFreq(set, plane.data(), out.data(), kSamples, kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, bytes);
}

void BM_DecodePlaneFreq(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> stream(kSamples * 4), back(kSamples);
  FrequencyModelSet set;
  set.init('G');
  const size_t bytes = EncodePlaneFreq(set, plane.data(), stream.data(), kSamples, kWidth);
  for (auto _ : state) {
    set.renew();
    bool damaged = false;
    benchmark::DoNotOptimize(
        DecodePlaneFreq(set, stream.data(), bytes, back.data(), kSamples, kWidth, damaged));
  }
  if (back != plane) state.SkipWithError("decoded plane differs");
  Report(state, bytes);
}

// A motion-field-like section: mostly zero bytes with small vectors.
std::vector<uint8_t> SectionBytes() {
  std::mt19937 rng(99);
  std::vector<uint8_t> b(3 * 48 * 36 * 4);
  for (uint8_t& x : b) x = rng() % 3 ? 0 : static_cast<uint8_t>(static_cast<int>(rng() % 7) - 3);
  return b;
}

void BM_EncodeSection(benchmark::State& state) {
  const auto bytes = SectionBytes();
  std::vector<uint8_t> out(bytes.size() * 4 + 16);
  SectionCoder coder;
  coder.setup();
  for (auto _ : state) {
    coder.reset();
    benchmark::DoNotOptimize(coder.EncodeSection(bytes.data(), out.data(), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeSection(benchmark::State& state) {
  const auto bytes = SectionBytes();
  std::vector<uint8_t> stream(bytes.size() * 4 + 16), back(bytes.size());
  SectionCoder coder;
  coder.setup();
  const size_t n = coder.EncodeSection(bytes.data(), stream.data(), bytes.size());
  for (auto _ : state) {
    coder.reset();
    bool damaged = false;
    benchmark::DoNotOptimize(
        coder.DecodeSection(stream.data(), n, back.data(), back.size(), damaged));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Argument: noise level 0 (clean), 1 (typical), 2 (grainy).
BENCHMARK(BM_EncodePlane)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlane)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePlaneFreq)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlaneFreq)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
