// The stream is a file format: for given pictures and settings every build
// (any compiler, optimisation level, the reference kernels or the SIMD ones)
// must write the same bytes. These hashes were taken from a GCC -O1 build, a
// GCC -O3 build and a clang build that agreed byte for byte.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/host.h"

namespace zrv::test {
namespace {

uint64_t Fnv1a(const std::vector<Chunk>& chunks) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (const Chunk& c : chunks) {
    mix(c.key ? 1 : 0);
    for (uint8_t b : c.bytes) mix(b);
  }
  return h;
}

struct Golden {
  Raw raw;
  int method, preset, model;
  uint64_t hash;
};

// Street content, 96x80, six frames; presets 1 (full search) and 3 (SAD
// search) besides the default 2 (SMSAD search with the window fallback), and
// 4 for Mode "Smallest files" (preset 1 in the record, Smallest in the
// store), whose choices by estimated bits are as much the stream as any.
const Golden kGolden[] = {
#include "data/golden_streams.inc"
};

TEST(GoldenStreams, EveryBuildWritesTheSameBytes) {
  IsolatedConfig config;
  const int w = 96, h = 80;
  for (const Golden& g : kGolden) {
    Driver d;
    const bool smallest = g.preset == 4;
    settings::SaveSmallest(smallest);
    settings::CodecSettings s = settings::DefaultSettings();
    s.CompPreset = smallest ? settings::kSmallestRecordPreset : g.preset;
    settings::ApplyPreset(s);
    s.ModelNumber = g.model;
    ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 6; ++i) pictures.push_back(FromYv12(g.raw, StreetYv12(w, h, i), w, h));
    const auto chunks = CompressAll(d, g.raw, g.method, w, h, pictures);
    EXPECT_EQ(Fnv1a(chunks), g.hash) << "method " << g.method << " preset " << g.preset << " model "
                                     << g.model << ": 0x" << std::hex << Fnv1a(chunks);
  }
}

}  // namespace
}  // namespace zrv::test
