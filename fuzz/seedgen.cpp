// Writes seed inputs for fuzz_decompress: real pictures (raw I420 frames, as
// ffmpeg's yuv420p writes them) coded with the facade by every method, both
// model kinds and a few session shapes, in the harness's input layout.
// Usage: fuzz_seedgen FRAMES.i420 WIDTH HEIGHT COUNT OUTDIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "zrv/zrv.h"

namespace {

using namespace zrv::api;
using zrv::fuzz::AppendFrame;
using zrv::fuzz::AppendHeader;

uint8_t Clamp(int v) {
  return uint8_t(std::clamp(v, 0, 255));
}

// YV12 (Y, V, U) from I420 (Y, U, V).
std::vector<uint8_t> Yv12Of(const uint8_t* i420, int w, int h) {
  const size_t y = size_t(w) * h, c = size_t(w / 2) * (h / 2);
  std::vector<uint8_t> out(i420, i420 + y);
  out.insert(out.end(), i420 + y + c, i420 + y + 2 * c);
  out.insert(out.end(), i420 + y, i420 + y + c);
  return out;
}

void Sample(const uint8_t* i420, int w, int h, int x, int yy, int* Y, int* U, int* V) {
  const size_t ys = size_t(w) * h, cw = size_t(w / 2);
  const size_t c =
      std::min(size_t(yy / 2), size_t(h / 2 - 1)) * cw + std::min(size_t(x / 2), cw - 1);
  *Y = i420[size_t(yy) * w + x];
  *U = i420[ys + c];
  *V = i420[ys + cw * (h / 2) + c];
}

std::vector<uint8_t> Yuy2Of(const uint8_t* i420, int w, int h) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      int Y0, Y1, U, V;
      Sample(i420, w, h, x, y, &Y0, &U, &V);
      Sample(i420, w, h, x + 1, y, &Y1, &U, &V);
      out.insert(out.end(), {uint8_t(Y0), uint8_t(U), uint8_t(Y1), uint8_t(V)});
    }
  return out;
}

// Bottom-up RGB24 with rows padded to 4 bytes.
std::vector<uint8_t> Rgb24Of(const uint8_t* i420, int w, int h) {
  const size_t stride = size_t(w * 3 + 3) / 4 * 4;
  std::vector<uint8_t> out(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int Y, U, V;
      Sample(i420, w, h, x, y, &Y, &U, &V);
      const int c = Y - 16, d = U - 128, e = V - 128;
      uint8_t* p = &out[size_t(h - 1 - y) * stride + size_t(x) * 3];
      p[0] = Clamp((298 * c + 516 * d + 128) >> 8);
      p[1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
      p[2] = Clamp((298 * c + 409 * e + 128) >> 8);
    }
  return out;
}

int MethodIndex(Method m) {
  for (int i = 0; i < 8; ++i)
    if (zrv::fuzz::kMethods[i] == int(m)) return i;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s FRAMES.i420 WIDTH HEIGHT COUNT OUTDIR\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), count = std::atoi(argv[4]);
  const std::string outDir = argv[5];
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
  const size_t frameBytes = size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  if (w < 2 || h < 2 || raw.size() < frameBytes * count) {
    std::fprintf(stderr, "%s: need %d frames of %dx%d\n", argv[1], count, w, h);
    return 1;
  }

  struct Job {
    Method method;
    PixelFormat input;
    int quality;
  };
  const Job jobs[] = {
      {Method::Yuy2, PixelFormat::Yuy2, 11}, {Method::Yuy2Interlaced, PixelFormat::Yuy2, 11},
      {Method::Rgb, PixelFormat::Rgb24, 11}, {Method::RgbInterlaced, PixelFormat::Rgb24, 11},
      {Method::Yv12, PixelFormat::Yv12, 12}, {Method::Yv12Interlaced, PixelFormat::Yv12, 12},
      {Method::Yv12, PixelFormat::Yv12, 13},
  };
  int written = 0;
  for (const Job& job : jobs) {
    for (int model = 1; model <= 2; ++model) {
      for (int keyInterval : {0, 3}) {
        Settings s;
        s.quality = job.quality;
        s.mode = 4;
        s.modelNumber = model;
        s.keyFramesInterval = keyInterval;
        s.fullSearch = keyInterval != 0;
        std::string error;
        std::unique_ptr<Encoder> enc = Encoder::Create(job.input, w, h, s, &error, &job.method);
        if (!enc) continue;  // a size this method does not take
        std::vector<uint8_t> chunk(enc->maxChunkBytes());
        std::vector<std::pair<bool, std::vector<uint8_t>>> frames;
        for (int i = 0; i < count; ++i) {
          const uint8_t* i420 = raw.data() + frameBytes * size_t(i);
          std::vector<uint8_t> picture = job.input == PixelFormat::Yv12   ? Yv12Of(i420, w, h)
                                         : job.input == PixelFormat::Yuy2 ? Yuy2Of(i420, w, h)
                                                                          : Rgb24Of(i420, w, h);
          bool key = false;
          const size_t n = enc->Encode(picture.data(), chunk.data(), &key);
          if (n == 0 || n > 0xffff) break;
          frames.emplace_back(key, std::vector<uint8_t>(chunk.begin(), chunk.begin() + long(n)));
        }
        // The RGB streams also stand for the RGBA methods, whose frames the
        // same decoder reads.
        std::vector<int> indices = {MethodIndex(job.method)};
        if (job.method == Method::Rgb) indices.push_back(MethodIndex(Method::Rgba));
        if (job.method == Method::RgbInterlaced)
          indices.push_back(MethodIndex(Method::RgbaInterlaced));
        for (int index : indices) {
          for (int output = 0; output < 2; ++output) {
            std::vector<uint8_t> seed;
            AppendHeader(seed, index, output, (written & 1) != 0, w, h);
            for (const auto& [key, bytes] : frames)
              AppendFrame(seed, key, bytes.data(), bytes.size());
            char name[128];
            std::snprintf(name, sizeof name, "/m%d-q%d-model%d-k%d-out%d-%dx%d",
                          zrv::fuzz::kMethods[index], job.quality, model, keyInterval, output, w,
                          h);
            std::ofstream(outDir + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            ++written;
          }
        }
      }
    }
  }
  std::printf("%d seeds of %dx%d in %s\n", written, w, h, outDir.c_str());
  return 0;
}
