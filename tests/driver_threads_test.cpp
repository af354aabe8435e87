// Threads never change a byte: every family and Mode, coded through the
// driver with the store's Threads at 2, 3 and 8 (Smallest files too), writes exactly the stream
// that one thread writes (CI runs this with and without ZRV_NO_SIMD). The
// clip cuts to noise twice in a row, so trial key frames are taken as well
// as lost, and a delta frame after one that tried codes its trial beside it.
#include <gtest/gtest.h>

#include <random>

#include "settings/settings.h"
#include "support/host.h"

namespace zrv::test {
namespace {

struct Family {
  Raw raw;
  int method;
};

// Preset 4 stands for Mode "Smallest files".
std::vector<Chunk> Code(Raw raw, int method, int preset, int threads, int w, int h,
                        const std::vector<std::vector<uint8_t>>& pictures) {
  settings::SaveThreads(threads);
  settings::SaveSmallest(preset == 4);
  Driver d;
  settings::CodecSettings s = settings::DefaultSettings();
  s.CompPreset = preset == 4 ? settings::kSmallestRecordPreset : preset;
  settings::ApplyPreset(s);
  EXPECT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  return CompressAll(d, raw, method, w, h, pictures);
}

TEST(DriverThreads, EveryThreadCountWritesTheSameStream) {
  IsolatedConfig config;
  // Five macroblock rows and seven columns: enough for a wavefront.
  const int w = 112, h = 80;
  const Family families[] = {{Raw::Yv12, 12}, {Raw::Yuy2, 5}, {Raw::Rgb24, 6}, {Raw::Rgb24, 9}};
  std::mt19937 noise(7);
  for (const Family& f : families) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> yv12 = StreetYv12(w, h, i);
      if (i == 3 || i == 4)  // a cut to a picture no motion predicts
        for (uint8_t& b : yv12) b = uint8_t(noise());
      pictures.push_back(FromYv12(f.raw, yv12, w, h));
    }
    for (int preset = 0; preset < 5; ++preset) {
      const std::vector<Chunk> one = Code(f.raw, f.method, preset, 1, w, h, pictures);
      ASSERT_EQ(one.size(), pictures.size());
      for (int threads : {2, 3, 8}) {
        const std::vector<Chunk> many = Code(f.raw, f.method, preset, threads, w, h, pictures);
        ASSERT_EQ(many.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
          EXPECT_EQ(many[i].key, one[i].key);
          EXPECT_TRUE(many[i].bytes == one[i].bytes)
              << "method " << f.method << " mode " << preset << ", " << threads
              << " threads: frame " << i << " differs";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zrv::test
