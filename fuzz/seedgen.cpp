// Writes seed inputs for fuzz_decompress: pictures coded with the library by
// every method, both model kinds and the search settings (the predictive
// search with SMSAD and the second reference, SAD with one reference and a
// key-frame interval, the exhaustive search with both references), in the
// harness's input layout. The pictures are real (raw I420 frames, as
// ffmpeg's yuv420p writes them) or, with --synthetic, a texture moved by
// whole and half samples, in blocks, back to an earlier picture and with
// noise, so that the delta frames use every phase, both references and split
// and whole macroblocks. Prints what the delta frames of the seeds use.
// With --records (the seeds of fuzz_records) the frames carry frame records,
// and each seed is written a second time with records that check but lie:
// a byte of the first stream of a key frame and of a delta frame moved to
// the next stream.
// Usage: fuzz_seedgen [--records] FRAMES.i420 WIDTH HEIGHT COUNT OUTDIR
//        fuzz_seedgen [--records] --synthetic OUTDIR
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "entropy/entropy.h"
#include "frames/frames.h"
#include "instance/instance_internal.h"
#include "stream_recipe.h"

namespace {

using namespace zrv::fuzz;
using zrv::api::Method;

Picture PictureOfI420(const uint8_t* i420, int w, int h) {
  Picture p = BlankPicture(w, h);
  const size_t ys = size_t(w) * h, cw = size_t(w / 2), ch = size_t(h / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const size_t c = std::min(size_t(y / 2), ch - 1) * cw + std::min(size_t(x / 2), cw - 1);
      p.y[i] = i420[i];
      p.u[i] = i420[ys + c];
      p.v[i] = i420[ys + cw * ch + c];
    }
  return p;
}

// A smooth texture with some edges.
Picture Texture(int w, int h) {
  std::mt19937 rng(7);
  Picture p = BlankPicture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      p.y[i] = uint8_t(128 + 60 * ((x / 5 + y / 7) % 3 - 1) + int(rng() % 9) + 2 * x - y);
      p.u[i] = uint8_t(100 + x + int(rng() % 5));
      p.v[i] = uint8_t(150 - y + ((x / 9) & 1) * 20);
    }
  return p;
}

Picture Moved(const Picture& from, int w, int h, int dx, int dy, int hx, int hy) {
  Picture out = BlankPicture(w, h);
  auto at = [&](const std::vector<uint8_t>& p, int x, int y) {
    return int(p[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
  };
  const std::vector<uint8_t>* src[3] = {&from.y, &from.u, &from.v};
  std::vector<uint8_t>* dst[3] = {&out.y, &out.u, &out.v};
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int sx = x - dx, sy = y - dy;
        (*dst[k])[size_t(y) * w + x] =
            uint8_t((at(*src[k], sx, sy) + at(*src[k], sx + hx, sy) + at(*src[k], sx, sy + hy) +
                     at(*src[k], sx + hx, sy + hy) + 2) /
                    4);
      }
  return out;
}

std::vector<Picture> SyntheticFrames(int w, int h) {
  std::vector<Picture> f;
  f.push_back(Texture(w, h));
  f.push_back(Moved(f[0], w, h, 3, -2, 0, 0));
  f.push_back(Moved(f[1], w, h, 1, 0, 1, 0));
  f.push_back(Moved(f[2], w, h, 0, 2, 0, 1));
  f.push_back(Moved(f[3], w, h, -2, 1, 1, 1));
  f.push_back(f[3]);  // best predicted from the picture before the last
  // Blocks of one macroblock moving apart: split macroblocks.
  Picture mixed = f[5];
  const Picture a = Moved(f[5], w, h, 5, 0, 0, 0), b = Moved(f[5], w, h, -4, 3, 1, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const Picture& s = ((x / 8) + (y / 8)) & 1 ? a : b;
      mixed.y[i] = s.y[i];
      mixed.u[i] = s.u[i];
      mixed.v[i] = s.v[i];
    }
  f.push_back(mixed);
  Picture noisy = Moved(mixed, w, h, 0, -1, 0, 1);
  std::mt19937 rng(3);
  for (int y = h / 2; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) noisy.y[size_t(y) * w + x] = uint8_t(rng());
  f.push_back(noisy);
  return f;
}

// What the delta frames of the seeds use: modes (4 * reference + phase)
// and split and whole macroblocks.
struct Tally {
  long modes[8] = {};
  long split = 0, whole = 0, deltas = 0, keys = 0;
};

void Count(Tally& t, Method method, int w, int h, const std::vector<uint8_t>& input) {
  const zrv::detail::Geometry g = zrv::detail::CodedGeometry(int32_t(method), w, h);
  const int n = ((g.width + 15) / 16) * ((g.height + 15) / 16);
  for (const FrameSpan& f : FramesOf(input.data(), input.size())) {
    if (f.key) {
      ++t.keys;
      continue;
    }
    ++t.deltas;
    zrv::entropy::SectionCoder sc;
    sc.setup();
    std::vector<uint8_t> bits(size_t(n + 7) / 8), field(size_t(n) * 12);
    bool damaged = false;
    const uint8_t* in = input.data() + f.offset;
    const size_t used = sc.DecodeSection(in, f.size, bits.data(), bits.size(), damaged);
    int vectors = 0;
    for (int i = 0; i < n; ++i) {
      const bool split = (bits[size_t(i) >> 3] >> (i & 7)) & 1;
      (split ? t.split : t.whole)++;
      vectors += split ? 4 : 1;
    }
    sc.reset();
    if (used < f.size)
      sc.DecodeSection(in + used, f.size - used, field.data(), size_t(vectors) * 3, damaged);
    for (int i = 0; i < vectors; ++i) {
      const int mode = int8_t(field[size_t(i)]);
      if (mode >= 0 && mode < 8) ++t.modes[mode];
    }
  }
}

bool g_records = false;

// The input with the records of its first key frame and its first delta
// frame lying (each checks; a byte of the first stream moved to the next);
// empty when no such record is there.
std::vector<uint8_t> Lying(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out(input.begin(), input.begin() + ptrdiff_t(kHeaderBytes));
  bool lied[2] = {};
  for (const FrameSpan& f : FramesOf(input.data(), input.size())) {
    std::vector<uint8_t> chunk(input.begin() + ptrdiff_t(f.offset),
                               input.begin() + ptrdiff_t(f.offset + f.size));
    zrv::frames::FrameRecord r;
    if (zrv::frames::ReadFrameRecord(chunk.data(), chunk.size(), &r) ==
            zrv::frames::RecordCheck::Valid &&
        !lied[f.key] && r.lengths[0] > 0) {
      lied[f.key] = true;
      --r.lengths[0];
      ++r.lengths[1];
      chunk.resize(r.frameBytes + zrv::frames::kMaxRecordBytes);
      chunk.resize(r.frameBytes + zrv::frames::WriteFrameRecord(chunk.data(), r.frameBytes, r.kind,
                                                                r.number, r.lengths));
    }
    AppendFrame(out, f.key, chunk.data(), chunk.size());
  }
  return lied[0] || lied[1] ? out : std::vector<uint8_t>();
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Profile {
  const char* name;
  bool smsad, ppframe, fullSearch;
  int keyInterval;
};

constexpr Profile kProfiles[] = {
    {"smsad-2ref", true, true, false, 0},
    {"sad-1ref-k3", false, false, false, 3},
    {"full-2ref", true, true, true, 0},
};

int Write(const std::vector<Picture>& pictures, int w, int h, const std::string& outDir,
          const char* tag, Tally& tally, bool few = false) {
  int written = 0;
  for (int index = 0; index < 8; ++index) {
    const Method method = MethodOf(index);
    // Large pictures: one method of the RGB and one of the YV12 family.
    if (few && method != Method::Rgb && method != Method::Yv12) continue;
    int cw = w, ch = h;
    if (!FitSize(method, &cw, &ch)) continue;
    for (int model = 1; model <= 2; ++model) {
      for (const Profile& pr : kProfiles) {
        if (few && pr.fullSearch) continue;
        Recipe r;
        r.methodIndex = index;
        r.outputChoice = written & 3;
        r.explicitBegin = (written >> 2) & 1;
        // One seed in four also decodes with memory running out.
        if (written % 4 == 3) r.starvation = 1 | (written / 4 % 4) << 1;
        r.width = cw;
        r.height = ch;
        r.settings.quality = 11;
        r.settings.mode = 4;
        r.settings.modelNumber = model;
        r.settings.smsad = pr.smsad;
        r.settings.ppframe = pr.ppframe;
        r.settings.fullSearch = pr.fullSearch;
        r.settings.keyFramesInterval = pr.keyInterval;
        r.settings.frameRecord = g_records;
        for (const Picture& p : pictures)
          r.frames.push_back(cw == w && ch == h ? p : Scaled(p, w, h, cw, ch));
        std::vector<uint8_t> input;
        if (!CodeRecipe(r, input, SIZE_MAX)) continue;
        Count(tally, method, cw, ch, input);
        char name[160];
        std::snprintf(name, sizeof name, "/%s-m%d-model%d-%s-%dx%d", tag, int(method), model,
                      pr.name, cw, ch);
        Save(outDir + name, input);
        ++written;
        if (g_records) {
          const std::vector<uint8_t> lying = Lying(input);
          if (!lying.empty()) Save(outDir + name + "-lying", lying);
        }
      }
    }
  }
  return written;
}

void Print(const Tally& t, int written, const std::string& what) {
  std::printf(
      "%d seeds of %s: %ld key, %ld delta frames; macroblocks %ld whole, %ld split;"
      " modes",
      written, what.c_str(), t.keys, t.deltas, t.whole, t.split);
  for (long m : t.modes) std::printf(" %ld", m);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Tally tally;
  const char* program = argv[0];
  if (argc > 1 && std::string(argv[1]) == "--records") {
    g_records = true;
    --argc;
    ++argv;
  }
  if (argc == 3 && std::string(argv[1]) == "--synthetic") {
    int written = Write(SyntheticFrames(48, 48), 48, 48, argv[2], "moving", tally);
    written += Write(SyntheticFrames(40, 36), 40, 36, argv[2], "moving", tally);
    // Pictures as large as the harness takes (long side sections).
    std::vector<Picture> large = SyntheticFrames(kMaxSide, 176);
    large.resize(3);
    written += Write(large, kMaxSide, 176, argv[2], "large", tally, true);
    Print(tally, written, "moving textures");
    return 0;
  }
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: %s [--records] FRAMES.i420 WIDTH HEIGHT COUNT OUTDIR\n"
                 "       %s [--records] --synthetic OUTDIR\n",
                 program, program);
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), count = std::atoi(argv[4]);
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
  const size_t frameBytes = size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
  if (w < 2 || h < 2 || raw.size() < frameBytes * count) {
    std::fprintf(stderr, "%s: need %d frames of %dx%d\n", argv[1], count, w, h);
    return 1;
  }
  std::vector<Picture> pictures;
  for (int i = 0; i < count; ++i)
    pictures.push_back(PictureOfI420(raw.data() + frameBytes * size_t(i), w, h));
  const int written = Write(pictures, w, h, argv[5], "clip", tally);
  Print(tally, written, std::to_string(w) + "x" + std::to_string(h));
  return 0;
}
