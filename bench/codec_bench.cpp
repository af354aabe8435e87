// Whole-codec speed and ratio on a real clip: key-frame-only and preset
// encodes, and their decodes, through the codec instance as a host drives it.
// The clip is raw YV12 (Y, V, U), given by ZRV_BENCH_CLIP with its size in
// ZRV_BENCH_SIZE (default 768x576); bench/compare.sh prepares it from the
// street clip and runs peer codecs in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "instance/instance.h"

namespace {

struct Clip {
  int w = 768, h = 576;
  std::vector<std::vector<uint8_t>> frames;
};

const Clip& TheClip() {
  static Clip clip = [] {
    Clip c;
    if (const char* s = std::getenv("ZRV_BENCH_SIZE")) std::sscanf(s, "%dx%d", &c.w, &c.h);
    const char* path = std::getenv("ZRV_BENCH_CLIP");
    if (!path) return c;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return c;
    const size_t n = size_t(c.w) * c.h * 3 / 2;
    std::vector<uint8_t> frame(n);
    while (std::fread(frame.data(), 1, n, f) == n) c.frames.push_back(frame);
    std::fclose(f);
    return c;
  }();
  return clip;
}

struct Encoded {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> keys;
  size_t bytes = 0;
};

BITMAPINFOHEADER Yv12Header(int w, int h) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = 12;
  b.biCompression = zrv::kFourccYv12;
  b.biSizeImage = DWORD(w * h * 3 / 2);
  return b;
}

// Mode preset 0..3, or key frames only: -1 with model number 2 (the default),
// -2 with model number 1; Quality 12 (plain) or 13 and 14 (denoised).
Encoded Encode(zrv::CodecInst& inst, const Clip& clip, int preset, int quality = 12) {
  zrv::settings::CodecSettings s = zrv::settings::DefaultSettings();
  s.Method = quality;
  if (preset < 0) {
    s.Pframes = 0;
    s.ModelNumber = preset == -2 ? 1 : 2;
  } else {
    s.CompPreset = preset;
    zrv::settings::ApplyPreset(s);
  }
  inst.SetState(&s, sizeof s);
  BITMAPINFOHEADER in = Yv12Header(clip.w, clip.h);
  zrv::CompressedHeader out = zrv::ZrvdHeader(12, clip.w, clip.h);
  inst.CompressBegin(&in, &out.bih);
  std::vector<uint8_t> buffer(size_t(inst.CompressGetSize(&in)));
  Encoded e;
  for (const auto& f : clip.frames) {
    std::vector<uint8_t> input = f;
    DWORD flags = 0;
    ICCOMPRESS icc{};
    icc.lpbiInput = &in;
    icc.lpInput = input.data();
    icc.lpbiOutput = &out.bih;
    icc.lpOutput = buffer.data();
    icc.lpdwFlags = &flags;
    inst.Compress(&icc);
    e.chunks.emplace_back(buffer.begin(), buffer.begin() + out.bih.biSizeImage);
    e.keys.push_back(flags & AVIIF_KEYFRAME);
    e.bytes += out.bih.biSizeImage;
  }
  inst.CompressEnd();
  return e;
}

bool Decode(zrv::CodecInst& inst, const Clip& clip, const Encoded& e, bool check) {
  zrv::CompressedHeader in = zrv::ZrvdHeader(12, clip.w, clip.h);
  BITMAPINFOHEADER out = Yv12Header(clip.w, clip.h);
  std::vector<uint8_t> picture(out.biSizeImage);
  inst.DecompressBegin(&in.bih, &out);
  bool exact = true;
  for (size_t i = 0; i < e.chunks.size(); ++i) {
    in.bih.biSizeImage = DWORD(e.chunks[i].size());
    ICDECOMPRESS icd{};
    icd.dwFlags = e.keys[i] ? 0 : ICDECOMPRESS_NOTKEYFRAME;
    icd.lpbiInput = &in.bih;
    icd.lpInput = const_cast<uint8_t*>(e.chunks[i].data());
    icd.lpbiOutput = &out;
    icd.lpOutput = picture.data();
    exact &= inst.Decompress(&icd) == ICERR_OK;
    if (check) exact &= picture == clip.frames[i];
  }
  inst.DecompressEnd();
  return exact;
}

void Report(benchmark::State& state, const Clip& clip, const Encoded& e) {
  const double raw = double(clip.w) * clip.h * 1.5 * clip.frames.size();
  state.counters["ratio"] = double(e.bytes) / raw;
  state.counters["fps"] = benchmark::Counter(double(clip.frames.size()) * state.iterations(),
                                             benchmark::Counter::kIsRate);
  int keys = 0;
  for (bool k : e.keys) keys += k;
  state.counters["keys"] = keys;
}

void BM_Encode(benchmark::State& state) {
  const Clip& clip = TheClip();
  if (clip.frames.empty()) {
    state.SkipWithError("set ZRV_BENCH_CLIP to a raw YV12 clip");
    return;
  }
  zrv::CodecInst inst;
  Encoded e;
  for (auto _ : state) e = Encode(inst, clip, int(state.range(0)));
  Report(state, clip, e);
}

void BM_Decode(benchmark::State& state) {
  const Clip& clip = TheClip();
  if (clip.frames.empty()) {
    state.SkipWithError("set ZRV_BENCH_CLIP to a raw YV12 clip");
    return;
  }
  zrv::CodecInst inst;
  const Encoded e = Encode(inst, clip, int(state.range(0)));
  if (!Decode(inst, clip, e, true)) state.SkipWithError("decode is not bit-exact");
  for (auto _ : state) Decode(inst, clip, e, false);
  Report(state, clip, e);
}

// The Balanced preset with the two denoising Quality settings.
void BM_EncodeDenoised(benchmark::State& state) {
  const Clip& clip = TheClip();
  if (clip.frames.empty()) {
    state.SkipWithError("set ZRV_BENCH_CLIP to a raw YV12 clip");
    return;
  }
  zrv::CodecInst inst;
  Encoded e;
  for (auto _ : state) e = Encode(inst, clip, 2, int(state.range(0)));
  Report(state, clip, e);
}
BENCHMARK(BM_EncodeDenoised)->DenseRange(13, 14)->Unit(benchmark::kMillisecond)->UseRealTime();

// -1: key frames only; 0..3: the Mode presets.
BENCHMARK(BM_Encode)->DenseRange(-2, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode)->DenseRange(-2, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The benchmark chooses settings through the codec's store; keep it away
  // from the user's.
  std::string dir = (std::filesystem::temp_directory_path() / "zrv-bench-XXXXXX").string();
  if (mkdtemp(dir.data())) setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
