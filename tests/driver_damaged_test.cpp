// Damaged, truncated and random chunks never make the decoder read or write
// outside its buffers; damage is reported as ICERR_BADFORMAT.
#include <gtest/gtest.h>

#include <random>

#include "support/host.h"

namespace zrv::test {
namespace {

// Compresses one small picture for each pairing of a case and a model, then decodes cut, flipped
// and random variants of that key frame on the same driver instance. A cut has to be refused,
// while other damage may happen to decode as well. A separate test sends a key frame flagged as a
// delta frame to a decoder that holds no picture yet.
struct Case {
  Raw input;
  int method;
  Raw output;
};

// Where output differs from input, decoding also converts colours, as methods 8 and 13 do here to
// RGB24.
const Case kCases[] = {
    {Raw::Rgb24, 6, Raw::Rgb24}, {Raw::Rgb24, 9, Raw::Rgb24}, {Raw::Yuy2, 5, Raw::Yuy2},
    {Raw::Yuy2, 8, Raw::Rgb24},  {Raw::Yv12, 12, Raw::Yv12},  {Raw::Yv12, 13, Raw::Rgb24},
};

class Damaged : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  IsolatedConfig config;
};

TEST_P(Damaged, TruncatedAndRandomKeyFrames) {
  const auto [index, model] = GetParam();
  const Case& c = kCases[index];
  const int w = 40, h = 24;
  Driver d;
  SetState(d, model);
  const auto chunks =
      CompressAll(d, c.input, c.method, w, h, {FromYv12(c.input, StreetYv12(w, h, 0), w, h)});
  const std::vector<uint8_t>& good = chunks[0].bytes;
  EXPECT_EQ(DecodeChunk(d, c.method, w, h, c.output, good, true), ICERR_OK);
  // Every cut of an intact frame runs out of input somewhere.
  for (size_t len = 0; len < good.size(); len += len < 64 ? 1 : 13) {
    // Lengths run one by one up to 64 and then in steps of 13, starting with the empty chunk.
    std::vector<uint8_t> cut(good.begin(), good.begin() + len);
    EXPECT_EQ(DecodeChunk(d, c.method, w, h, c.output, cut, true), ICERR_BADFORMAT) << len;
  }
  // The stream decodes again after the damage.
  EXPECT_EQ(DecodeChunk(d, c.method, w, h, c.output, good, true), ICERR_OK);
  std::mt19937 rng(1234 + index * 10 + model);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<uint8_t> bytes(good);
    if (trial % 2) {
      bytes.resize(rng() % (good.size() * 2));
      for (auto& b : bytes) b = uint8_t(rng());
      // Byte 0 follows the model number, so the noise keeps a 1 or 2 there.
      if (!bytes.empty()) bytes[0] = uint8_t(1 + rng() % 2);
    } else {
      // XOR with 1 to 255 changes the byte it hits, and byte 0 is spared.
      for (int flips = 0; flips < 4; ++flips)
        bytes[1 + rng() % (bytes.size() - 1)] ^= uint8_t(1 + rng() % 255);
    }
    const intptr_t r = DecodeChunk(d, c.method, w, h, c.output, bytes, true);
    EXPECT_TRUE(r == ICERR_OK || r == ICERR_BADFORMAT) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(AllMethods, Damaged,
                         ::testing::Combine(::testing::Range(0, int(std::size(kCases))),
                                            ::testing::Values(1, 2)));

TEST(Damaged, DeltaFrameWithoutKeyFrameIsRefused) {
  IsolatedConfig config;
  Driver d;
  const int w = 32, h = 32;
  const auto chunks = CompressAll(d, Raw::Yv12, 12, w, h, {SyntheticYv12(w, h, 0, 2)});
  EXPECT_EQ(DecodeChunk(d, 12, w, h, Raw::Yv12, chunks[0].bytes, false), ICERR_BADFORMAT);
  // The same bytes decode once flagged as a key frame, so the flag alone caused the refusal.
  EXPECT_EQ(DecodeChunk(d, 12, w, h, Raw::Yv12, chunks[0].bytes, true), ICERR_OK);
}

}  // namespace
}  // namespace zrv::test
