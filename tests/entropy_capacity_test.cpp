// An encoder given less room than its stream needs writes nothing past it and
// still reports the stream's full length.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "entropy/entropy.h"

namespace zrv::entropy {
namespace {

TEST(EncoderCapacity, PlaneAndSectionCodersStopAtTheEnd) {
  std::mt19937 rng(5);
  std::vector<uint8_t> plane(4000);
  // The subtraction wraps, so the bytes stand for -3 to 3 in two's complement.
  for (auto& b : plane) b = uint8_t(rng() % 7 - 3);
  for (int kind : {1, 2}) {
    ModelSets m;
    m.modelNumber = uint8_t(kind);
    InitRC(m);
    std::vector<uint8_t> full(40000);
    // Encoding adapts the models, so the set is renewed before every run; without that the later
    // streams would differ from the full one in bytes and length.
    RenewSet(m, 0);
    const size_t n = EncodePlaneWith(m, 0, plane.data(), full.data(), 4000, 80);
    for (size_t room : {size_t(0), size_t(3), n / 2, n - 1, n}) {
      // The fill value marks untouched bytes, and the 16 spare ones catch writes even when the
      // room is exactly n.
      std::vector<uint8_t> out(n + 16, 0xEE);
      RenewSet(m, 0);
      EXPECT_EQ(EncodePlaneWith(m, 0, plane.data(), out.data(), 4000, 80, room), n) << room;
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < room ? full[i] : 0xEE) << "kind " << kind << " room " << room;
    }
    FreeModels(m);
  }
  SectionCoder sc;
  sc.setup();
  std::vector<uint8_t> bytes(300), full(2000), out(2000, 0xEE);
  for (auto& b : bytes) b = uint8_t(rng() % 5);
  sc.reset();
  const size_t n = sc.EncodeSection(bytes.data(), full.data(), bytes.size());
  sc.reset();
  // The coder was reset just before, so this run repeats the first one and its opening 10 bytes
  // can be compared.
  EXPECT_EQ(sc.EncodeSection(bytes.data(), out.data(), bytes.size(), 10), n);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 10 ? full[i] : 0xEE) << i;
}

}  // namespace
}  // namespace zrv::entropy
