// Plane and section coder throughput. BM_EncodePlane* and BM_DecodePlane*
// run on residuals of a 768 x 576 picture: a smooth synthetic scene with
// sensor-like noise, predicted by the median of left, top and gradient, as
// key frames do. BM_DecodeResidual runs on the residual planes the frame
// coder makes of a real clip: raw YV12 (Y, V, U) in ZRV_BENCH_CLIP, its size
// in ZRV_BENCH_SIZE (default 768x576), as for codec_bench. BM_EstimateBlockBits*
// price the first residuals block by block.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "entropy/entropy.h"
#include "frames/frames.h"
#include "frames/frames_internal.h"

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

// The generator has a fixed seed, so a given noise value yields the same picture on every run and
// results stay comparable between runs.
std::vector<uint8_t> SyntheticPicture(double noise) {
  std::mt19937 rng(1234);
  std::normal_distribution<double> grain(0.0, noise);
  std::vector<uint8_t> p(kSamples);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double v = 90 + 60 * std::sin(x * 0.011) * std::cos(y * 0.017) + 0.08 * x - 0.05 * y;
      // The test brightens every third 96 x 96 tile along each row and shifts the pattern by one
      // tile per tile row. Of the 8 x 6 tiles, 16 are raised, which gives the predictor hard edges
      // to miss.
      if ((x / 96 + y / 96) % 3 == 0) v += 35;  // flat patches with edges
      v += grain(rng);
      // The clamp comes before the cast because noise can push the value outside 0..255, and a
      // wrapped sample would become an isolated spike in the residuals.
      p[y * kWidth + x] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
    }
  }
  return p;
}

// Picks the middle of three values with at most three comparisons. For l = 10, t = 20, e = 15 the
// second line applies: t < e and l >= e both fail, so the result is e = 15. For l = 50, t = 20, e
// = 60 the first line returns l = 50.
uint8_t Median(int l, int t, int e) {
  if (l >= t) return static_cast<uint8_t>(l < e ? l : t >= e ? t : e);
  return static_cast<uint8_t>(t < e ? t : l >= e ? l : e);
}

// Predicts from the source samples themselves, which is valid because the coding is lossless and a
// decoder would have the same neighbours at each position.
std::vector<uint8_t> MedianResiduals(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> r(kSamples);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int i = y * kWidth + x;
      int prediction;
      if (y == 0) {
        // The top row has nothing above it, so it predicts from the left, and the very first
        // sample is predicted as 0 and kept as it is.
        prediction = x ? s[i - 1] : 0;
      } else if (x == 0) {
        prediction = s[i - kWidth];
      } else {
        const int l = s[i - 1], t = s[i - kWidth], tl = s[i - kWidth - 1];
        // The gradient wraps modulo 256 instead of being clamped. With l = 250, t = 240 and tl =
        // 200 it is 290, which becomes 34, and the median is then 240.
        prediction = Median(l, t, (l + t - tl) & 255);
      }
      // The difference also wraps, so each residual fits in one byte and adding the prediction
      // modulo 256 restores the sample: 5 predicted as 250 gives 11, and 250 + 11 = 261 wraps back
      // to 5.
      r[i] = static_cast<uint8_t>(s[i] - prediction);
    }
  }
  return r;
}

// The argument is an index from 0 to 2, not a noise strength; it selects a standard deviation of
// 0.7, 2.0 or 6.0. All three planes are built on the first call, which the benchmarks make before
// their timed loops.
const std::vector<uint8_t>& Residuals(int noise) {
  static const std::vector<uint8_t> planes[3] = {MedianResiduals(SyntheticPicture(0.7)),
                                                 MedianResiduals(SyntheticPicture(2.0)),
                                                 MedianResiduals(SyntheticPicture(6.0))};
  return planes[noise];
}

// Throughput counts uncoded samples of one byte each, so it does not depend on how well the plane
// compresses. A stream of 221184 bytes for the 442368 samples reports 4 bits per sample.
void Report(benchmark::State& state, size_t streamBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
  state.counters["bits/sample"] = 8.0 * static_cast<double>(streamBytes) / kSamples;
}

void BM_EncodePlane(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  // EncodePlane receives no capacity, so the buffer must be large enough beforehand; it gets four
  // bytes per sample.
  std::vector<uint8_t> out(kSamples * 4);
  RangeCoderV set;
  set.init('G');
  size_t bytes = 0;
  for (auto _ : state) {
    // Renewing inside the loop makes each pass start afresh instead of continuing with statistics
    // learned from the same plane, and its cost is part of the measured time.
    set.renew();
    bytes = EncodePlane(set, plane.data(), out.data(), kSamples, kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, bytes);
}

// The same plane with the model stage on this thread and the coding stage on
// a worker: the time is the longer of the two stages' chains.
void BM_EncodePlaneStaged(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(kSamples * 4);
  zrv::entropy::ModelSets sets;
  zrv::entropy::InitRC(sets);
  zrv::entropy::StagedPlaneEncoder staged;
  staged.Allocate();
  zrv::threads::Pool pool;
  pool.Start(1);
  // The lambda refers to the encoder by reference and is declared outside the loop, so it outlives
  // each group that runs it.
  auto code = [&] { staged.Code(); };
  for (auto _ : state) {
    zrv::entropy::RenewSet(sets, 0);
    // Start() must come before either stage, since it hands the encoder its set, input and output
    // for this pass. Code() is then queued on the worker while Model() runs here.
    staged.Start(sets, 0, plane.data(), out.data(), kSamples, kWidth);
    zrv::threads::Group g(&pool);
    g.Run(code);
    staged.Model();
    // Both stages share the encoder and the output buffer, so the worker has to finish before the
    // next pass restarts them and before Length() is read after the loop.
    g.Wait();
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, staged.Length());
}

void BM_DecodePlane(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> stream(kSamples * 4), back(kSamples);
  RangeCoderV set;
  set.init('G');
  // The stream is made once, outside the timing, from a set that has just been initialised.
  // Decoding depends on renew() bringing the set back to that same starting state.
  const size_t bytes = EncodePlane(set, plane.data(), stream.data(), kSamples, kWidth);
  for (auto _ : state) {
    set.renew();
    bool damaged = false;
    benchmark::DoNotOptimize(
        DecodePlane(set, stream.data(), bytes, back.data(), kSamples, kWidth, damaged));
  }
  // The comparison stays outside the timed loop and so checks the picture left by the last pass. A
  // mismatch turns the result into an error instead of a timing.
  if (back != plane) state.SkipWithError("decoded plane differs");
  Report(state, bytes);
}

// Uses the same planes, buffer size and renewal as BM_EncodePlane, so the two model kinds can be
// compared directly.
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
  // Two thirds of the bytes are zero from the first draw; the others take -3..3, stored modulo
  // 256, so -3 becomes 253. As that range includes zero too, about 71% of the 20736 bytes are
  // zero.
  for (uint8_t& x : b) x = rng() % 3 ? 0 : static_cast<uint8_t>(static_cast<int>(rng() % 7) - 3);
  return b;
}

// The bit pricers of Mode "Smallest files": every 16 x 16 block of the
// plane (its neighbours read around it in the plane) priced with the models
// as coding the whole plane left them, the frequency models through prices
// made from their counts.
template <class Price>
void PriceBlocks(benchmark::State& state, const std::vector<uint8_t>& plane, Price price) {
  uint64_t bits = 0;
  for (auto _ : state) {
    for (int y = 16; y + 16 <= kHeight; y += 16)
      for (int x = 16; x + 17 <= kWidth; x += 16) bits += price(plane.data() + y * kWidth + x);
    benchmark::DoNotOptimize(bits);
  }
  const int64_t blocks = int64_t(kHeight / 16 - 1) * (kWidth / 16 - 2);
  state.SetItemsProcessed(int64_t(state.iterations()) * blocks * 256);
}

void BM_EstimateBlockBits(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(kSamples * 4);
  RangeCoderV set;
  set.init('G');
  EncodePlane(set, plane.data(), out.data(), kSamples, kWidth);
  PriceBlocks(state, plane, [&](const uint8_t* block) {
    return zrv::entropy::EstimateBlockBits(set, block, kWidth, 16, 16);
  });
}

void BM_EstimateBlockBitsFreq(benchmark::State& state) {
  const auto& plane = Residuals(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(kSamples * 4);
  FrequencyModelSet set;
  set.init('G');
  EncodePlaneFreq(set, plane.data(), out.data(), kSamples, kWidth);
  zrv::entropy::FrequencyPrices prices;
  prices.Allocate();
  prices.Prepare(set);
  PriceBlocks(state, plane, [&](const uint8_t* block) {
    return zrv::entropy::EstimateBlockBitsFreq(set, prices, block, kWidth, 16, 16);
  });
}

void BM_EncodeSection(benchmark::State& state) {
  const auto bytes = SectionBytes();
  std::vector<uint8_t> out(bytes.size() * 4 + 16);
  SectionCoder coder;
  coder.setup();
  for (auto _ : state) {
    // The coder is reset for each pass so that every iteration codes the section from the same
    // state.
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
  // This encode directly follows setup(), while each decode follows reset(), so both must leave
  // the coder in the same state for the stream to decode.
  const size_t n = coder.EncodeSection(bytes.data(), stream.data(), bytes.size());
  for (auto _ : state) {
    coder.reset();
    bool damaged = false;
    benchmark::DoNotOptimize(
        coder.DecodeSection(stream.data(), n, back.data(), back.size(), damaged));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// ---- Residual planes of a real clip -------------------------------------------

// One residual plane as the frame coder hands it to the plane coders, with
// the model set that codes it.
struct ResidualPlane {
  // Holds its own copy, because the coder's working buffers are released before the planes are
  // used.
  std::vector<uint8_t> samples;
  int w = 0, h = 0;
  int set = 0;
};

// The residuals of the clip's first frame (a key frame: the luma's
// prediction residual on set 0, the first chroma plane's on set 1) and of its
// fourth (a delta frame: the luma on set 2, the first chroma plane on set 3).
std::vector<ResidualPlane> ClipResiduals() {
  int w = 768, h = 576;
  if (const char* s = std::getenv("ZRV_BENCH_SIZE")) std::sscanf(s, "%dx%d", &w, &h);
  const char* path = std::getenv("ZRV_BENCH_CLIP");
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return {};
  const size_t pictureBytes = size_t(w) * h * 3 / 2;
  std::vector<uint8_t> picture(pictureBytes);
  std::vector<ResidualPlane> planes;
  zrv::frames::FrameCoder coder;
  coder.AllocateWorkingBuffers(w, h, zrv::frames::Family::Yv12, zrv::frames::CoderSettings{});
  std::vector<uint8_t> out(coder.MaxFrameBytes());
  const zrv::frames::detail::Layout layout = zrv::frames::detail::LayoutOf(coder);
  auto take = [&](int plane, int set) {
    const auto& p = layout.planes[plane];
    const uint8_t* r = coder.residual[p.residual];
    planes.push_back({{r, r + size_t(p.w) * p.h}, p.w, p.h, set});
  };
  for (int frame = 0; frame < 4 && std::fread(picture.data(), 1, pictureBytes, f) == pictureBytes;
       ++frame) {
    int isDelta = 0;
    coder.CompressFrameYV12(picture.data(), out.data(), out.size(), &isDelta);
    if (frame == 0 && !isDelta) {
      take(0, 0);
      take(1, 1);
    }
    if (frame == 3 && isDelta) {
      take(0, 2);
      take(1, 3);
    }
  }
  std::fclose(f);
  coder.ReleaseWorkingBuffers();
  if (planes.size() != 4) return {};
  return planes;
}

// Argument 0: the model kind (1 frequency, 2 binary); argument 1: the plane
// (0 key-frame luma, 1 key-frame chroma, 2 delta-frame luma, 3 delta-frame
// chroma).
void BM_DecodeResidual(benchmark::State& state) {
  // The clip is coded once and shared by all eight argument combinations.
  static const std::vector<ResidualPlane> planes = ClipResiduals();
  if (planes.empty()) {
    state.SkipWithError("set ZRV_BENCH_CLIP to a raw YV12 clip of at least 4 frames");
    return;
  }
  const ResidualPlane& plane = planes[static_cast<size_t>(state.range(1))];
  const int n = plane.w * plane.h;
  zrv::entropy::ModelSets sets;
  // The model number and plane kind are set before InitRC, which receives them through the same
  // structure.
  sets.modelNumber = static_cast<uint8_t>(state.range(0));
  sets.planeKind = 'Y';
  zrv::entropy::InitRC(sets);
  const size_t samples = static_cast<size_t>(n);
  std::vector<uint8_t> stream(zrv::entropy::MaxPlaneBytes(samples)), back(samples);
  // The set is renewed before the encode and again before every decode, so both sides adapt from
  // the same state.
  zrv::entropy::RenewSet(sets, plane.set);
  const size_t bytes = zrv::entropy::EncodePlaneWith(sets, plane.set, plane.samples.data(),
                                                     stream.data(), n, plane.w);
  bool damaged = false;
  for (auto _ : state) {
    zrv::entropy::RenewSet(sets, plane.set);
    benchmark::DoNotOptimize(zrv::entropy::DecodePlaneWith(sets, plane.set, stream.data(), bytes,
                                                           back.data(), n, plane.w, damaged));
  }
  zrv::entropy::FreeModels(sets);
  if (damaged || back != plane.samples) state.SkipWithError("decoded plane differs");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  // The inverted rate is in seconds per sample, which the console prints with a unit prefix:
  // 442368 samples in 2 ms show as about 4.52n.
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bits/sample"] = 8.0 * static_cast<double>(bytes) / n;
}

// Argument: noise level 0 (clean), 1 (typical), 2 (grainy).
BENCHMARK(BM_EncodePlane)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePlaneStaged)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePlane)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePlaneFreq)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlaneFreq)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeResidual)->ArgsProduct({{1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateBlockBits)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateBlockBitsFreq)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
