// What the plane coders of both model kinds share: round trips that leave
// the encoder's and the decoder's sets alike, statistics carried from call to
// call, streams back to back, one-sample-wide planes and damaged input.
#include "entropy_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy::plane_tests {
namespace {

constexpr char kLetters[3] = {'G', 'R', 'U'};

template <class Kind>
class Planes : public ::testing::Test {
 protected:
  using Set = typename Kind::Set;
  using State = typename Kind::State;
  static Bytes Encode(Set& set, const Bytes& plane, int w) {
    return plane_tests::Encode<Kind>(set, plane, w);
  }
  static size_t Decode(Set& set, const Bytes& in, uint8_t* plane, int n, int w, bool& damaged) {
    return Kind::Decode(set, in.data(), in.size(), plane, n, w, damaged);
  }
};

struct KindNames {
  template <class Kind>
  static std::string GetName(int) {
    return std::is_same_v<Kind, BinaryModels> ? "Binary" : "Frequency";
  }
};
using Kinds = ::testing::Types<BinaryModels, FrequencyModels>;
TYPED_TEST_SUITE(Planes, Kinds, KindNames);

TYPED_TEST(Planes, RoundTripsAndLeavesEqualSets) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u (ZRV_TEST_SEED repeats it)\n", seed);
  std::mt19937 rng(seed);
  for (char letter : kLetters) {
    typename TestFixture::Set enc, dec;
    enc.init(letter);
    dec.init(letter);
    // One set pair for all planes: statistics carry from call to call.
    for (const Geometry& g : kGeometries) {
      for (int style = 0; style < 4; ++style) {
        const Bytes plane = MakePlane(rng, g.n, style);
        const Bytes stream = this->Encode(enc, plane, g.w);
        EXPECT_LE(stream.size(), TypeParam::MaxBytes(g.n));
        Bytes decoded(g.n + 8, 0xA5);  // guard bytes after the plane
        bool damaged = false;
        ASSERT_EQ(this->Decode(dec, stream, decoded.data(), g.n, g.w, damaged), stream.size());
        EXPECT_FALSE(damaged);
        EXPECT_TRUE(std::equal(plane.begin(), plane.end(), decoded.begin()));
        EXPECT_TRUE(
            std::all_of(decoded.begin() + g.n, decoded.end(), [](uint8_t b) { return b == 0xA5; }));
        ASSERT_TRUE(typename TestFixture::State(enc) == typename TestFixture::State(dec))
            << letter << " n " << g.n << " w " << g.w;
      }
    }
  }
}

TYPED_TEST(Planes, StatisticsCarryOverBetweenCalls) {
  std::mt19937 rng(5);
  const Bytes first = MakePlane(rng, 2000, 0), second = MakePlane(rng, 2000, 0);
  typename TestFixture::Set enc;
  enc.init('G');
  const Bytes a = this->Encode(enc, first, 40), b = this->Encode(enc, second, 40);

  typename TestFixture::Set fresh;
  fresh.init('G');
  EXPECT_NE(this->Encode(fresh, second, 40), b);  // the second plane used learned statistics

  typename TestFixture::Set dec;
  dec.init('G');
  Bytes out(2000);
  bool damaged = false;
  this->Decode(dec, a, out.data(), 2000, 40, damaged);
  dec.renew();  // the encoder did not renew here
  this->Decode(dec, b, out.data(), 2000, 40, damaged);
  EXPECT_NE(out, second);
}

TYPED_TEST(Planes, BackToBackStreams) {
  std::mt19937 rng(9);
  const Geometry geometries[3] = {{800, 40}, {200, 20}, {201, 20}};
  for (char second : {'R', 'U'}) {
    Bytes planes[3];
    typename TestFixture::Set enc[2], dec[2];
    for (int k = 0; k < 2; ++k) {
      enc[k].init(k ? second : 'G');
      dec[k].init(k ? second : 'G');
    }
    Bytes frame;
    size_t lengths[3];
    for (int k = 0; k < 3; ++k) {
      planes[k] = MakePlane(rng, geometries[k].n, k);
      const Bytes stream = this->Encode(enc[k > 0], planes[k], geometries[k].w);
      lengths[k] = stream.size();
      frame.insert(frame.end(), stream.begin(), stream.end());
    }
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
      const Bytes rest(frame.begin() + at, frame.end());
      Bytes out(geometries[k].n);
      bool damaged = false;
      const size_t used =
          this->Decode(dec[k > 0], rest, out.data(), geometries[k].n, geometries[k].w, damaged);
      EXPECT_EQ(used, lengths[k]) << second << " plane " << k;
      EXPECT_EQ(out, planes[k]) << second << " plane " << k;
      EXPECT_FALSE(damaged);
      at += used;
    }
    EXPECT_EQ(at, frame.size());
  }
}

TYPED_TEST(Planes, OneSampleWidePlanesStaySafe) {
  // Not a size the frame coders use; here the sample ahead is left out of
  // the context, which keeps the stream decodable.
  std::mt19937 rng(13);
  for (char letter : kLetters) {
    for (int n : {1, 2, 3, 4, 5, 50}) {
      const Bytes plane = MakePlane(rng, n, 0);
      typename TestFixture::Set enc, dec;
      enc.init(letter);
      dec.init(letter);
      const Bytes stream = this->Encode(enc, plane, 1);
      Bytes out(n);
      bool damaged = false;
      EXPECT_EQ(this->Decode(dec, stream, out.data(), n, 1, damaged), stream.size());
      EXPECT_EQ(out, plane) << letter << " n " << n;
    }
  }
}

TYPED_TEST(Planes, DamagedInputStaysInBounds) {
  const uint32_t seed = TestSeed();
  std::printf("seed %u (ZRV_TEST_SEED repeats it)\n", seed);
  std::mt19937 rng(seed);
  for (int style : {0, 1, 3}) {
    const int n = 150, w = 15;
    const Bytes plane = MakePlane(rng, n, style);
    typename TestFixture::Set enc;
    enc.init('G');
    const Bytes stream = this->Encode(enc, plane, w);
    // Cut short at every length: exact-size copies, so any read past the
    // end is a sanitizer error.
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      const Bytes input(stream.begin(), stream.begin() + cut);
      typename TestFixture::Set dec;
      dec.init('G');
      Bytes out(n);
      bool damaged = false;
      this->Decode(dec, input, out.data(), n, w, damaged);
      EXPECT_TRUE(damaged) << "style " << style << " cut at " << cut;
    }
  }
  // Short and long random input, and long runs of 0x00 and 0xFF, into a set
  // of each letter that keeps what the damaged streams before left in it.
  for (char letter : kLetters) {
    typename TestFixture::Set dec;
    dec.init(letter);
    for (int round = 0; round < 200; ++round) {
      const int style = round % 4;
      Bytes input(style == 0 ? rng() % 80 : 4096, style == 3 ? 0xFF : 0x00);
      if (style < 2) {
        for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
      }
      const int rn = static_cast<int>(rng() % 300), rw = 2 + static_cast<int>(rng() % 20);
      Bytes out(rn);
      bool damaged = false;
      this->Decode(dec, input, out.data(), rn, rw, damaged);
      // Arbitrary bytes end in the state of an intact stream only by a 2^-32
      // chance.
      EXPECT_TRUE(damaged) << letter << " round " << round;
    }
  }
}

// A stream far shorter than its plane claims costs a few rows, not the
// plane: the decoder stops soon after reading past the input and leaves the
// rest of the plane as it was.
TYPED_TEST(Planes, InputRunningOutStopsTheDecoder) {
  const int w = 1000, n = 1000 * w;
  Bytes out(n, 0xAA);
  for (const Bytes& input : {Bytes{}, Bytes{0}, Bytes{0, 0, 0, 0, 1, 0x37}}) {
    typename TestFixture::Set dec;
    dec.init('G');
    bool damaged = false;
    // The band of rows it ran out in, and the next, at most.
    EXPECT_LE(this->Decode(dec, input, out.data(), n, w, damaged),
              input.size() + TypeParam::MaxBytes(2 * StopRows(w) * w));
    EXPECT_TRUE(damaged);
    EXPECT_EQ(std::count(out.begin() + n / 2, out.end(), 0xAA), n / 2);
  }
}

}  // namespace
}  // namespace zrv::entropy::plane_tests
