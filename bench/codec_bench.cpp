// Whole-codec speed and ratio on a real clip: key-frame-only and preset
// encodes, and their decodes, through the codec instance as a host drives it.
// The clip is raw YV12 (Y, V, U), given by ZRV_BENCH_CLIP with its size in
// ZRV_BENCH_SIZE (default 768x576); bench/compare.sh prepares it from the
// street clip and runs peer codecs in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "settings/settings.h"
#include "support/headers.h"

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
  return zrv::test::RawHeader(zrv::test::Raw::Yv12, w, h);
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
    ICCOMPRESS icc =
        zrv::test::CompressRequest(&in, input.data(), &out.bih, buffer.data(), nullptr, &flags);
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

// ---- Through DriverProc, per family and thread count ---------------------------
//
// The driver library is ZRV_BENCH_DRIVER when set (an older build's, to
// compare in the same run: it ignores the Threads value) or this build's.

using DriverProcFn = intptr_t (*)(uintptr_t, void*, uint32_t, intptr_t, intptr_t);

DriverProcFn TheDriver() {
  static DriverProcFn fn = [] {
    const char* path = std::getenv("ZRV_BENCH_DRIVER");
    void* lib = dlopen(path ? path : ZRV_BENCH_OWN_DRIVER, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<DriverProcFn>(dlsym(lib, "DriverProc")) : nullptr;
  }();
  return fn;
}

enum BenchFamily { kYv12, kYuy2, kRgb };

// The clip in the family's raw layout: YUY2 repeats each chroma row, RGB24
// (bottom-up) takes a plain conversion; only the content matters here.
const std::vector<std::vector<uint8_t>>& FamilyPictures(int family) {
  static std::vector<std::vector<uint8_t>> pictures[3];
  std::vector<std::vector<uint8_t>>& out = pictures[family];
  const Clip& clip = TheClip();
  if (!out.empty() || clip.frames.empty()) return out;
  const int w = clip.w, h = clip.h;
  for (const auto& f : clip.frames) {
    const uint8_t* y = f.data();
    const uint8_t* v = y + size_t(w) * h;
    const uint8_t* u = v + size_t(w / 2) * (h / 2);
    std::vector<uint8_t> p;
    if (family == kYv12) {
      p = f;
    } else if (family == kYuy2) {
      p.resize(size_t(w) * h * 2);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w / 2; ++x) {
          uint8_t* q = &p[(size_t(r) * w + 2 * x) * 2];
          const size_t c = size_t(r / 2) * (w / 2) + x;
          q[0] = y[size_t(r) * w + 2 * x];
          q[1] = u[c];
          q[2] = y[size_t(r) * w + 2 * x + 1];
          q[3] = v[c];
        }
    } else {
      const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
      p.assign(stride * h, 0);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
          const size_t c = size_t(r / 2) * (w / 2) + x / 2;
          const int Y = y[size_t(r) * w + x], U = u[c] - 128, V = v[c] - 128;
          uint8_t* q = &p[size_t(h - 1 - r) * stride + size_t(x) * 3];
          q[0] = uint8_t(std::clamp(Y + 2 * U, 0, 255));
          q[1] = uint8_t(std::clamp(Y - (U + V) / 2, 0, 255));
          q[2] = uint8_t(std::clamp(Y + V + V / 2, 0, 255));
        }
    }
    out.push_back(std::move(p));
  }
  return out;
}

struct DriverSession {
  BITMAPINFOHEADER raw{};
  zrv::CompressedHeader coded;
};

DriverSession FamilySession(int family, const Clip& clip, size_t pictureBytes) {
  DriverSession d;
  using zrv::test::Raw;
  d.raw = zrv::test::RawHeader(family == kYv12   ? Raw::Yv12
                               : family == kYuy2 ? Raw::Yuy2
                                                 : Raw::Rgb24,
                               clip.w, clip.h);
  d.raw.biSizeImage = DWORD(pictureBytes);
  const int method = family == kYv12 ? 12 : family == kYuy2 ? 5 : 6;
  d.coded = zrv::ZrvdHeader(method, clip.w, clip.h);
  return d;
}

// A driver instance with the Mode preset and the store's Threads value. The
// frame-size history belongs to the instance, so every measured session runs
// on a fresh one and codes the same stream.
// ZRV_BENCH_RECORDS=1 sets the store's FrameRecord too (older drivers
// ignore it; decoding, they read the streams and never the records).
uintptr_t OpenDriver(DriverProcFn proc, int preset, int threads) {
  zrv::settings::SaveThreads(threads);
  const char* records = std::getenv("ZRV_BENCH_RECORDS");
  zrv::settings::SaveFrameRecord(records && std::atoi(records) != 0);
  ICOPEN open{};
  open.dwSize = sizeof open;
  open.fccType = zrv::kFourccVidc;
  open.fccHandler = zrv::kFourccZrvd;
  const uintptr_t id = uintptr_t(proc(0, nullptr, DRV_OPEN, 0, intptr_t(&open)));
  zrv::settings::CodecSettings s = zrv::settings::DefaultSettings();
  s.CompPreset = preset;
  zrv::settings::ApplyPreset(s);
  proc(id, nullptr, ICM_SETSTATE, intptr_t(&s), sizeof s);
  return id;
}

// One compression session over the pictures; false when a frame is refused.
bool DriverCompress(DriverProcFn proc, int family, int preset, int threads, Encoded& e) {
  const Clip& clip = TheClip();
  const std::vector<std::vector<uint8_t>>& pictures = FamilyPictures(family);
  DriverSession d = FamilySession(family, clip, pictures[0].size());
  const uintptr_t id = OpenDriver(proc, preset, threads);
  std::vector<uint8_t> buffer(
      size_t(proc(id, nullptr, ICM_COMPRESS_GET_SIZE, intptr_t(&d.raw), intptr_t(&d.coded.bih))));
  bool ok =
      proc(id, nullptr, ICM_COMPRESS_BEGIN, intptr_t(&d.raw), intptr_t(&d.coded.bih)) == ICERR_OK;
  e = {};
  std::vector<uint8_t> input;
  for (size_t i = 0; ok && i < pictures.size(); ++i) {
    input = pictures[i];
    DWORD flags = 0, ckid = 0;
    ICCOMPRESS icc = zrv::test::CompressRequest(&d.raw, input.data(), &d.coded.bih, buffer.data(),
                                                &ckid, &flags, LONG(i));
    ok = proc(id, nullptr, ICM_COMPRESS, intptr_t(&icc), sizeof icc) == ICERR_OK;
    e.chunks.emplace_back(buffer.begin(), buffer.begin() + d.coded.bih.biSizeImage);
    e.keys.push_back(flags & AVIIF_KEYFRAME);
    e.bytes += d.coded.bih.biSizeImage;
  }
  proc(id, nullptr, ICM_COMPRESS_END, 0, 0);
  proc(id, nullptr, DRV_CLOSE, 0, 0);
  return ok;
}

bool DriverReady(benchmark::State& state) {
  if (!TheClip().frames.empty() && TheDriver()) return true;
  state.SkipWithError(
      "set ZRV_BENCH_CLIP to a raw YV12 clip (and ZRV_BENCH_DRIVER, if set, to a driver "
      "library)");
  return false;
}

void DriverReport(benchmark::State& state, int family, const Encoded& e) {
  const std::vector<std::vector<uint8_t>>& pictures = FamilyPictures(family);
  state.counters["fps"] =
      benchmark::Counter(double(pictures.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["ratio"] = double(e.bytes) / (double(pictures[0].size()) * pictures.size());
}

// Arguments: family (0 YV12, 1 YUY2, 2 RGB), Mode preset, threads. Each
// iteration includes the session begin and the first key frame.
void BM_DriverEncode(benchmark::State& state) {
  if (!DriverReady(state)) return;
  const int family = int(state.range(0));
  Encoded e;
  for (auto _ : state)
    if (!DriverCompress(TheDriver(), family, int(state.range(1)), int(state.range(2)), e))
      state.SkipWithError("a frame was refused");
  DriverReport(state, family, e);
}

// The stream is coded once by this build's driver (the bytes do not depend
// on the build); the measured driver decodes it into the family's own layout.
void BM_DriverDecode(benchmark::State& state) {
  if (!DriverReady(state)) return;
  const int family = int(state.range(0));
  static DriverProcFn own = [] {
    void* lib = dlopen(ZRV_BENCH_OWN_DRIVER, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<DriverProcFn>(dlsym(lib, "DriverProc")) : nullptr;
  }();
  Encoded e;
  if (!own || !DriverCompress(own, family, int(state.range(1)), 1, e)) {
    state.SkipWithError("the clip could not be coded");
    return;
  }
  const DriverProcFn proc = TheDriver();
  const std::vector<std::vector<uint8_t>>& pictures = FamilyPictures(family);
  DriverSession d = FamilySession(family, TheClip(), pictures[0].size());
  std::vector<uint8_t> picture(pictures[0].size());
  bool exact = true;
  bool first = true;
  for (auto _ : state) {
    const uintptr_t id = OpenDriver(proc, int(state.range(1)), int(state.range(2)));
    proc(id, nullptr, ICM_DECOMPRESS_BEGIN, intptr_t(&d.coded.bih), intptr_t(&d.raw));
    for (size_t i = 0; i < e.chunks.size(); ++i) {
      d.coded.bih.biSizeImage = DWORD(e.chunks[i].size());
      ICDECOMPRESS icd{};
      icd.dwFlags = e.keys[i] ? 0 : ICDECOMPRESS_NOTKEYFRAME;
      icd.lpbiInput = &d.coded.bih;
      icd.lpInput = const_cast<uint8_t*>(e.chunks[i].data());
      icd.lpbiOutput = &d.raw;
      icd.lpOutput = picture.data();
      exact &= proc(id, nullptr, ICM_DECOMPRESS, intptr_t(&icd), sizeof icd) == ICERR_OK;
      if (first) exact &= picture == pictures[i];
    }
    first = false;
    proc(id, nullptr, ICM_DECOMPRESS_END, 0, 0);
    proc(id, nullptr, DRV_CLOSE, 0, 0);
  }
  if (!exact) state.SkipWithError("decode is not bit-exact");
  DriverReport(state, family, e);
}

// Balanced for each family and the full search Mode for YV12, at 1, 2, 4 and
// 8 threads; meant for a 1080p clip.
BENCHMARK(BM_DriverEncode)
    ->ArgsProduct({{kYv12, kYuy2, kRgb}, {2}, {1, 2, 4, 8}})
    ->ArgsProduct({{kYv12}, {1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DriverDecode)
    ->ArgsProduct({{kYv12, kYuy2, kRgb}, {2}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
