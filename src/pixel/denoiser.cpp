// The denoising pre-filter: a temporal blend with the previous output where
// the two pictures hardly differ, then a 3x3 smoothing that fades out as the
// local variance grows. The floating-point steps are part of the coded result,
// so they keep their order of operations and must not be contracted into
// fused multiply-adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pixel/pixel.h"

namespace zrv::pixel {
namespace {

// A block is the 2x2 luma square at even (x, y) with one sample of each chroma
// plane; only blocks with 2 <= x <= w - 4 and 2 <= y <= h - 4 are processed,
// so every window and neighbour they read lies inside the picture.
int InteriorBlocks(int size) {
  return size >= 6 ? (size - 4) / 2 : 0;
}

bool SpatialStageRuns(double intensity) {
  return std::trunc(intensity) != 0.0;
}

// floor(v) as a byte, for v that should lie in [0, 256); a NaN or an
// out-of-range value from a nonsense intensity must not reach the cast
// (std::min passes a NaN on, std::max turns it into 0).
inline uint8_t FloorToByte(double v) {
  v = std::max(0.0, std::min(v, 255.0));
  return static_cast<uint8_t>(static_cast<int>(v));  // non-negative: truncation is the floor
}

// The most bands of block rows a frame is denoised in.
constexpr int kMaxBands = 32;

struct Planes {
  int w, h, hw;
  ptrdiff_t v, u;  // chroma plane offsets
};

Planes PlanesOf(const Denoiser& d) {
  return {d.width, d.height, d.halfWidth, d.chromaOffsetV, d.chromaOffsetU};
}

// X input, P previous, D destination (holding a copy of X on entry).
// Block rows [byFirst, byEnd): each reads X and P only and writes its own
// samples, so the rows are independent.
void TemporalStage(Denoiser& d, const uint8_t* x, const uint8_t* p, uint8_t* dst, int byFirst,
                   int byEnd) {
  const Planes g = PlanesOf(d);
  const int blocksX = InteriorBlocks(g.w);
  const auto absDiff = ActiveKernels().windowAbsDiff;
  const double threshold = d.threshold;
  for (int by = byFirst; by < byEnd; ++by) {
    const int y = 2 * by;
    uint16_t* diff = d.blockDifference.data() + static_cast<ptrdiff_t>(by) * g.hw + 1;
    const ptrdiff_t windowTop = static_cast<ptrdiff_t>(y - 2) * g.w;
    absDiff(x + windowTop, p + windowTop, g.w, diff, blocksX);
    for (int bx = 1; bx <= blocksX; ++bx) {
      const uint32_t dd = diff[bx - 1];
      if (dd >= d.threshold) continue;
      const double q = dd / threshold;
      const double wc = (1.0 + q) / 2.0;
      const double wp = (1.0 - q) / 2.0;
      auto blend = [&](ptrdiff_t o) { dst[o] = FloorToByte(wc * x[o] + wp * p[o] + 0.5); };
      const ptrdiff_t luma = static_cast<ptrdiff_t>(y) * g.w + 2 * bx;
      blend(luma);
      blend(luma + 1);
      blend(luma + g.w);
      blend(luma + g.w + 1);
      const ptrdiff_t chroma = static_cast<ptrdiff_t>(by) * g.hw + bx;
      blend(g.v + chroma);
      blend(g.u + chroma);
    }
  }
}

struct Weights {
  double k, ka, kb;
};

// Largest local variance: 16 (255 - 0)^2 / 16.
constexpr int kMaxVariance = 255 * 255;

inline Weights WeightsOf(Denoiser& d, double p, int variance) {
  double* w = &d.weights[3 * static_cast<size_t>(variance)];
  if (!d.weightKnown[variance]) {
    const double v = variance;
    const double a = std::exp(p * v);
    const double b = std::exp(p * (2.0 * v));
    w[0] = 1.0 / (1.0 + 4.0 * (a + b));
    w[1] = w[0] * a;
    w[2] = w[0] * b;
    d.weightKnown[variance] = 1;
  }
  return {w[0], w[1], w[2]};
}

// The 3x3 filter of one sample at offset o of a plane with rows `stride` apart.
inline uint8_t Smooth(const uint8_t* s, ptrdiff_t o, ptrdiff_t stride, const Weights& f) {
  const int edges = s[o - 1] + s[o + 1] + s[o - stride] + s[o + stride];
  const int corners = s[o - stride - 1] + s[o - stride + 1] + s[o + stride - 1] + s[o + stride + 1];
  return FloorToByte(f.k * s[o] + 0.5 + f.ka * edges + f.kb * corners);
}

// The weights are for the current intensity; with `all`, every one of them
// is known (bands that run side by side then only read the table).
void PrepareWeights(Denoiser& d, bool all) {
  if (std::memcmp(&d.weightIntensity, &d.intensity, sizeof(double)) != 0) {
    std::fill(d.weightKnown.begin(), d.weightKnown.end(), uint8_t{0});
    d.weightIntensity = d.intensity;
  }
  if (!all) return;
  const double p = -1.0 / d.intensity;
  for (int v = 0; v <= kMaxVariance; ++v) WeightsOf(d, p, v);
}

// S source (temporal result or input), X input, D destination (holding a copy
// of S on entry); block rows [byFirst, byEnd), with window-sum rows of their
// own (`scratch` of them). Each row reads S and X only and writes its own
// samples: D is not S, so no window sees a smoothed sample and the rows are
// independent.
void SpatialStage(Denoiser& d, const uint8_t* s, const uint8_t* x, uint8_t* dst, int byFirst,
                  int byEnd, int scratch) {
  const Planes g = PlanesOf(d);
  const int blocksX = InteriorBlocks(g.w);
  const Kernels& kernels = ActiveKernels();
  const double p = -1.0 / d.intensity;
  uint16_t* sums = d.windowSums.data() + size_t(scratch) * size_t(g.hw);
  uint32_t* squares = d.windowSquares.data() + size_t(scratch) * size_t(g.hw);
  for (int by = byFirst; by < byEnd; ++by) {
    const int y = 2 * by;
    uint16_t* mean = d.blockMean.data() + static_cast<ptrdiff_t>(by) * g.hw + 1;
    // The mean comes from the window below and right of the block in S, the
    // deviations from the window above and left of it in X.
    kernels.windowSum(s + static_cast<ptrdiff_t>(y) * g.w + 2, g.w, mean, blocksX);
    const uint8_t* varianceTop = x + static_cast<ptrdiff_t>(y - 2) * g.w;
    kernels.windowSum(varianceTop, g.w, sums, blocksX);
    kernels.windowSumSquares(varianceTop, g.w, squares, blocksX);
    for (int bx = 1; bx <= blocksX; ++bx) {
      const int m = mean[bx - 1] >> 4;
      mean[bx - 1] = static_cast<uint16_t>(m);
      // sum (X - M)^2 = sum X^2 - 2 M sum X + 16 M^2, exactly.
      const int64_t deviation = static_cast<int64_t>(squares[bx - 1]) -
                                2 * static_cast<int64_t>(m) * sums[bx - 1] +
                                16 * static_cast<int64_t>(m) * m;
      const Weights f = WeightsOf(d, p, static_cast<int>(deviation >> 4));
      const ptrdiff_t luma = static_cast<ptrdiff_t>(y) * g.w + 2 * bx;
      dst[luma] = Smooth(s, luma, g.w, f);
      dst[luma + 1] = Smooth(s, luma + 1, g.w, f);
      dst[luma + g.w] = Smooth(s, luma + g.w, g.w, f);
      dst[luma + g.w + 1] = Smooth(s, luma + g.w + 1, g.w, f);
      const ptrdiff_t chroma = static_cast<ptrdiff_t>(by) * g.hw + bx;
      dst[g.v + chroma] = Smooth(s + g.v, chroma, g.hw, f);
      dst[g.u + chroma] = Smooth(s + g.u, chroma, g.hw, f);
    }
  }
}

// A picture copied in pieces on the pool's threads.
void CopyPicture(uint8_t* dst, const uint8_t* src, size_t bytes, threads::Pool* pool) {
  constexpr size_t kPiece = size_t(1) << 18;
  const int pieces = int(std::min<size_t>((bytes + kPiece - 1) / kPiece, kMaxBands));
  threads::ParallelFor(pool, pieces, [&](int i) {
    const size_t first = bytes * size_t(i) / size_t(pieces);
    const size_t end = bytes * size_t(i + 1) / size_t(pieces);
    std::memcpy(dst + first, src + first, end - first);
  });
}

// Grown buffers start all zero; otherwise the content is kept.
template <class V>
void Resize(V& v, size_t n) {
  if (n > v.size()) {
    v.assign(n, 0);
  } else {
    v.resize(n);
  }
}

}  // namespace

size_t DenoiserPictureBytes(const Denoiser& d) {
  return static_cast<size_t>(d.chromaOffsetU) +
         static_cast<size_t>(d.halfWidth) * static_cast<size_t>(d.halfHeight);
}

void SetupDenoiser(Denoiser& d, int w, int h, uint32_t threshold, double intensity) {
  const int64_t luma = static_cast<int64_t>(w) * h;
  const bool valid = w >= 0 && h >= 0 && luma + luma / 2 <= std::numeric_limits<int32_t>::max();
  if (!valid) w = h = 0;
  d.width = w;
  d.height = h;
  d.halfWidth = w / 2;
  d.halfHeight = h / 2;
  d.lumaSize = w * h;
  d.chromaOffsetV = d.lumaSize;
  d.chromaOffsetU = d.lumaSize + d.halfWidth * d.halfHeight;
  d.threshold = threshold;
  d.intensity = intensity;
  d.bothStages = threshold != 0 && SpatialStageRuns(intensity);
  d.input = nullptr;
  d.output = nullptr;
  const size_t bytes = DenoiserPictureBytes(d);
  Resize(d.previous, bytes);
  Resize(d.inputPicture, bytes);
  if (d.bothStages) Resize(d.intermediate, bytes);
  const size_t blocks = static_cast<size_t>(d.halfWidth) * static_cast<size_t>(d.halfHeight);
  Resize(d.blockDifference, blocks);
  Resize(d.blockMean, blocks);
  Resize(d.windowSums, static_cast<size_t>(d.halfWidth) * kMaxBands);
  Resize(d.windowSquares, static_cast<size_t>(d.halfWidth) * kMaxBands);
  d.weights.resize(3 * (kMaxVariance + 1));
  d.weightKnown.assign(kMaxVariance + 1, 0);
  d.weightIntensity = intensity;
  d.enabled = valid;
}

void DenoiseFrame(Denoiser& d, const uint8_t* input, uint8_t* output, threads::Pool* pool) {
  d.input = input;
  d.output = output;
  const size_t bytes = DenoiserPictureBytes(d);
  const bool temporal = d.threshold != 0;
  const bool spatial = SpatialStageRuns(d.intensity);
  // Fields changed behind SetupDenoiser's back: buffers may not fit.
  const bool sized = d.previous.size() >= bytes &&
                     d.blockDifference.size() >= static_cast<size_t>(d.halfWidth) * d.halfHeight &&
                     d.blockMean.size() >= static_cast<size_t>(d.halfWidth) * d.halfHeight &&
                     d.windowSums.size() >= static_cast<size_t>(d.halfWidth) * kMaxBands &&
                     d.windowSquares.size() >= static_cast<size_t>(d.halfWidth) * kMaxBands &&
                     d.weightKnown.size() == kMaxVariance + 1 &&
                     d.weights.size() == 3 * (kMaxVariance + 1) &&
                     (!(temporal && spatial) || d.intermediate.size() >= bytes);
  if (bytes == 0) return;
  if (!sized || (!temporal && !spatial)) {
    std::memcpy(output, input, bytes);
    if (sized) std::memcpy(d.previous.data(), output, bytes);
    return;
  }
  // Bands of block rows, one scratch row of window sums each.
  const int blockRows = InteriorBlocks(d.height);
  const int bands = std::min({kMaxBands, std::max(blockRows, 1),
                              threads::ConcurrencyOf(pool) <= 1 ? 1 : 4 * pool->Concurrency()});
  const auto byBands = [&](auto stage) {
    threads::ParallelFor(pool, bands, [&](int b) {
      stage(1 + blockRows * b / bands, 1 + blockRows * (b + 1) / bands, b);
    });
  };
  if (spatial) PrepareWeights(d, bands > 1);
  const uint8_t* spatialSource = input;
  if (temporal) {
    uint8_t* dst = spatial ? d.intermediate.data() : output;
    CopyPicture(dst, input, bytes, pool);  // the border and the unblended blocks
    const uint8_t* previous = d.previous.data();
    byBands([&](int first, int end, int) { TemporalStage(d, input, previous, dst, first, end); });
    spatialSource = dst;
  }
  if (spatial) {
    CopyPicture(output, spatialSource, bytes, pool);
    byBands([&](int first, int end, int b) {
      SpatialStage(d, spatialSource, input, output, first, end, b);
    });
  }
  CopyPicture(d.previous.data(), output, bytes, pool);
}

}  // namespace zrv::pixel
