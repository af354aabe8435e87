// Delta frames through DriverProc: every method with every Mode preset and
// the delta-frame settings, real moving content at awkward and large sizes,
// still and scene-cut sequences, and damaged delta frames.
#include <gtest/gtest.h>

#include <random>

#include "settings/settings.h"
#include "support/host.h"

namespace zrv::test {
namespace {

// Compresses generated pictures through a Driver, decodes the chunks again and requires the same
// pictures back. Most tests go through CheckRoundTrip, which sets up a fresh Driver with
// Configure, checks pictures and due key frames, and returns the chunks so that the caller can add
// its own claims about sizes and key flags. The settings-change and damage tests run their Driver
// by hand, because they need to step in between frames or feed altered chunks. Each test holds an
// IsolatedConfig from before its first Driver, as Configure also saves a setting outside the
// record it sends.
struct Method {
  Raw raw;
  int method;
};
// DeltaSweep's parameter is an index into this table, so a new row joins the sweep and the loops
// below by itself.
const Method kMethods[] = {{Raw::Yuy2, 5},  {Raw::Rgb24, 6}, {Raw::Yuy2, 8},
                           {Raw::Rgb24, 9}, {Raw::Yv12, 12}, {Raw::Yv12, 13}};

// The tests fill this by position, as in {1, model, 1, 0, pp, true}, so the order of the fields
// matters. An empty {} gives delta frames with no key interval.
struct Options {
  int preset = 2, model = 2, pframes = 1, interval = 0, ppframe = 1;
  bool smallest = false;  // Mode "Smallest files" (preset 1 in the record)
};

// The smallest flag is saved on every call, false included, so that an earlier run's true does not
// carry over. The preset is applied before the single fields are set; the other way round it could
// overwrite the values under test.
void Configure(const Driver& d, const Options& o) {
  settings::SaveSmallest(o.smallest);
  settings::CodecSettings s = settings::DefaultSettings();
  s.CompPreset = o.preset;
  settings::ApplyPreset(s);
  s.ModelNumber = o.model;
  s.Pframes = o.pframes;
  s.KeyFramesInterval = o.interval;
  s.PPFrame = o.ppframe;
  // The message answers with the size of the record, pinned here as 88 bytes. A failed ASSERT
  // leaves only this function; the caller carries on.
  ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
}

std::vector<std::vector<uint8_t>> Street(Raw r, int w, int h, int n) {
  std::vector<std::vector<uint8_t>> v;
  for (int i = 0; i < n; ++i) v.push_back(FromYv12(r, StreetYv12(w, h, i), w, h));
  return v;
}

std::vector<Chunk> CheckRoundTrip(const Method& m, const Options& o, int w, int h,
                                  const std::vector<std::vector<uint8_t>>& pictures) {
  SCOPED_TRACE(::testing::Message()
               << "method " << m.method << " preset " << o.preset << " model " << o.model
               << " Pframes " << o.pframes << " interval " << o.interval << " PPFrame " << o.ppframe
               << " " << w << "x" << h);
  Driver d;
  Configure(d, o);
  const auto chunks = CompressAll(d, m.raw, m.method, w, h, pictures);
  const Raw out = m.raw == Raw::Rgb24 ? Raw::Rgb24 : m.raw;
  const auto decoded = DecompressAll(d, m.method, w, h, out, chunks, true);
  for (size_t f = 0; f < decoded.size(); ++f) {
    EXPECT_TRUE(SamePicture(out, decoded[f], pictures[f], w, h)) << "frame " << f;
    // Works in one direction only: a due frame must be a key frame, but a frame that is not due
    // may be one too. With interval 3 and six frames, 0 and 3 are due; if frame 2 already came out
    // as a key frame, nothing is demanded of frame 3.
    const bool keyDue = f == 0 || !o.pframes || o.interval == 1 ||
                        (o.interval > 1 && f % size_t(o.interval) == 0 &&
                         [&] {  // no trial key frame in between restarted the count
                           // The subtraction cannot wrap: f is a nonzero multiple of the interval
                           // here, so g starts at 1 or later.
                           for (size_t g = f - size_t(o.interval) + 1; g < f; ++g)
                             if (chunks[g].key) return false;
                           return true;
                         }());
    if (keyDue) {
      EXPECT_TRUE(chunks[f].key) << "frame " << f;
    }
  }
  return chunks;
}

class DeltaSweep : public ::testing::TestWithParam<int> {
 protected:
  IsolatedConfig config;
};

TEST_P(DeltaSweep, EveryPresetAndDeltaSettingIsBitExact) {
  const Method& m = kMethods[GetParam()];
  const int w = 96, h = 80;
  const auto pictures = Street(m.raw, w, h, 6);
  for (int preset = 0; preset < 4; ++preset)
    for (int model : {1, 2}) {
      // With Pframes 0 every frame counts as due, so this run demands key frames throughout.
      CheckRoundTrip(m, {preset, model, 0, 0, 1}, w, h, pictures);
      for (int interval : {0, 1, 3})
        for (int pp : {0, 1}) {
          const auto chunks = CheckRoundTrip(m, {preset, model, 1, interval, pp}, w, h, pictures);
          // Interval 1 makes every frame a key frame, so the count of deltas is taken where no
          // interval forces any.
          if (interval == 0) {
            int deltas = 0;
            for (const Chunk& c : chunks) deltas += !c.key;
            EXPECT_GT(deltas, 0) << "moving street content codes as delta frames";
          }
        }
    }
}

// Mode "Smallest files" chooses every block's prediction by estimated bits:
// its streams decode exactly with either model kind and reference setting,
// on pictures whose edge macroblocks are cut (178 x 146), and on moving
// content it codes smaller than Mode Max with either model kind.
TEST_P(DeltaSweep, SmallestFilesIsBitExactAndSmallerThanMax) {
  const Method& m = kMethods[GetParam()];
  for (int w : {96, 178}) {
    const int h = w == 96 ? 80 : 146;
    // Interlaced YV12 halves the height for its fields and again for their chroma, so it needs a
    // multiple of 4. 146 leaves 2, and method 13 runs at 96 x 80 only.
    if (m.method == 13 && h % 4) continue;
    const auto pictures = Street(m.raw, w, h, 6);
    for (int model : {1, 2})
      for (int pp : {0, 1}) {
        // Both runs use preset 1 and differ only in the flag, so the size comparison isolates it.
        const auto smallest = CheckRoundTrip(m, {1, model, 1, 0, pp, true}, w, h, pictures);
        const auto max = CheckRoundTrip(m, {1, model, 1, 0, pp, false}, w, h, pictures);
        size_t a = 0, b = 0;
        for (const Chunk& c : smallest) a += c.bytes.size();
        for (const Chunk& c : max) b += c.bytes.size();
        EXPECT_LT(a, b) << "method " << m.method << " model " << model << " " << w << "x" << h
                        << " PPFrame " << pp;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, DeltaSweep, ::testing::Range(0, int(std::size(kMethods))));

TEST(DeltaLarge, RealContentAtAwkwardAndLargeSizes) {
  IsolatedConfig config;
  struct Size {
    int w, h;
  };
  // 642 and 482 are each 2 over a multiple of 16, 854 is 6 over and 1080 is 8 over, so the last
  // macroblocks are cut by different amounts.
  for (Size s : {Size{642, 482}, Size{854, 480}, Size{1920, 1080}})
    for (const Method& m : kMethods) {
      if (m.method == 13 && s.h % 4) continue;
      for (int preset : {2, 3})
        CheckRoundTrip(m, {preset, 2, 1, 0, 1}, s.w, s.h, Street(m.raw, s.w, s.h, 3));
    }
  // The exhaustive search with both references on a picture that is not a
  // multiple of 16.
  for (const Method& m : kMethods)
    if (m.method != 13) CheckRoundTrip(m, {1, 2, 1, 0, 1}, 178, 146, Street(m.raw, 178, 146, 3));
}

TEST(DeltaSequences, StillPicturesCodeAsSmallDeltaFrames) {
  IsolatedConfig config;
  const int w = 176, h = 144;
  for (const Method& m : kMethods) {
    const std::vector<std::vector<uint8_t>> still(4, FromYv12(m.raw, StreetYv12(w, h, 0), w, h));
    const auto chunks = CheckRoundTrip(m, {}, w, h, still);
    for (size_t f = 1; f < chunks.size(); ++f) {
      EXPECT_FALSE(chunks[f].key);
      // Each repeat must stay below a twentieth of the key frame: after a key frame of 100000
      // bytes, at most 4999.
      EXPECT_LT(chunks[f].bytes.size() * 20, chunks[0].bytes.size()) << "method " << m.method;
    }
  }
}

TEST(DeltaSequences, SceneCutBecomesAKeyFrame) {
  IsolatedConfig config;
  const int w = 176, h = 144;
  std::vector<uint8_t> flat(RawBytes(Raw::Yv12, w, h));
  // A gentle ramp in luma, from 60 at the left to 81 at x = 175, with neutral chroma: a poor
  // reference for the street picture that follows.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) flat[size_t(y) * w + x] = uint8_t(60 + x / 8);
  std::fill(flat.begin() + w * h, flat.end(), 128);
  for (const Method& m : kMethods) {
    std::vector<std::vector<uint8_t>> seq(3, FromYv12(m.raw, flat, w, h));
    seq.push_back(FromYv12(m.raw, StreetYv12(w, h, 0), w, h));
    seq.push_back(FromYv12(m.raw, StreetYv12(w, h, 1), w, h));
    const auto chunks = CheckRoundTrip(m, {}, w, h, seq);
    // With interval 0 CheckRoundTrip demands a key frame only at frame 0, so this one is the
    // encoder's own choice at the cut. Frame 4 shows that it returns to delta frames afterwards.
    EXPECT_TRUE(chunks[3].key) << "method " << m.method;
    EXPECT_FALSE(chunks[4].key) << "method " << m.method;
  }
}

TEST(DeltaSequences, SettingsChangedDuringASessionApplyFromTheNextOne) {
  IsolatedConfig config;
  const int w = 96, h = 80;
  const auto pictures = Street(Raw::Yv12, w, h, 6);
  settings::CodecSettings before = settings::DefaultSettings();
  before.Method = 13;  // denoised
  settings::CodecSettings after = before;
  after.Method = 11;
  after.DenThld = 3;
  after.DenParam = 0.5;
  after.ModelNumber = 1;
  after.FullSearch = after.SMSAD = 1;
  after.PPFrame = after.Pframes = 0;
  // Each on a fresh instance: the denoiser carries its last picture over to
  // the instance's next session.
  std::vector<Chunk> undisturbed;
  {
    Driver first;
    ASSERT_EQ(first.Send(ICM_SETSTATE, intptr_t(&before), sizeof before), 88);
    undisturbed = CompressAll(first, Raw::Yv12, 12, w, h, pictures);
  }
  Driver d;
  ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&before), sizeof before), 88);
  BITMAPINFOHEADER in = RawHeader(Raw::Yv12, w, h);
  CompressedHeader proposed{};
  // The callback acts once, at index 2, so most of the session's frames are coded after the new
  // settings are stored. They must still match the undisturbed run byte for byte.
  const auto changed = CompressAll(d, Raw::Yv12, 12, w, h, pictures, [&](size_t f) {
    if (f != 2) return;
    // A host that stores new settings and asks for formats meanwhile.
    ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&after), sizeof after), 88);
    EXPECT_EQ(d.Send(ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&proposed)), ICERR_OK);
  });
  ASSERT_EQ(changed.size(), undisturbed.size());
  for (size_t f = 0; f < changed.size(); ++f) {
    EXPECT_EQ(changed[f].bytes, undisturbed[f].bytes) << "frame " << f;
    EXPECT_EQ(changed[f].key, undisturbed[f].key) << "frame " << f;
  }
  // The next session codes with them: key frames only, of the other model.
  const auto next = CompressAll(d, Raw::Yv12, 12, w, h, pictures);
  for (const Chunk& c : next) {
    EXPECT_TRUE(c.key);
    ASSERT_FALSE(c.bytes.empty());
    // The first byte of a key frame tells the model kind: 1 after the change, 2 in the undisturbed
    // run below.
    EXPECT_EQ(c.bytes[0], 1);
  }
  EXPECT_FALSE(undisturbed[1].key);
  EXPECT_EQ(undisturbed[0].bytes[0], 2);
}

TEST(DeltaDamaged, DamagedDeltaFramesAreRefusedAndTheStreamRecoversAtTheNextKeyFrame) {
  IsolatedConfig config;
  const int w = 96, h = 80;
  for (const Method& m : kMethods) {
    for (int model : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "method " << m.method << " model " << model);
      Driver d;
      Configure(d, {2, model, 1, 0, 1});
      const auto pictures = Street(m.raw, w, h, 4);
      const auto chunks = CompressAll(d, m.raw, m.method, w, h, pictures);
      ASSERT_TRUE(chunks[0].key);
      ASSERT_FALSE(chunks[1].key);
      const Raw out = m.raw;
      const std::vector<uint8_t>& delta = chunks[1].bytes;
      // Tries every length up to 40, then every eleventh: 39, 40, 51, 62. The full length is never
      // reached, so each cut is a real truncation.
      for (size_t len = 0; len < delta.size(); len += len < 40 ? 1 : 11) {
        // Each round starts from the key frame again, since the refused chunk of the round before
        // left the decoder without a reference.
        ASSERT_EQ(DecodeChunk(d, m.method, w, h, out, chunks[0].bytes, true), ICERR_OK);
        std::vector<uint8_t> cut(delta.begin(), delta.begin() + len), shown;
        EXPECT_EQ(DecodeChunk(d, m.method, w, h, out, cut, false, &shown), ICERR_BADFORMAT) << len;
        // A damaged delta frame shows the previous picture (an empty chunk
        // is refused before anything is written)...
        if (len > 0) {
          EXPECT_TRUE(SamePicture(out, shown, pictures[0], w, h)) << len;
        }
        // ...and the next delta frame has no reference left.
        EXPECT_EQ(DecodeChunk(d, m.method, w, h, out, chunks[2].bytes, false), ICERR_BADFORMAT);
      }
      // The seed is fixed for each method and model, so a failing trial repeats exactly.
      std::mt19937 rng(99 + m.method * 3 + model);
      for (int trial = 0; trial < 40; ++trial) {
        ASSERT_EQ(DecodeChunk(d, m.method, w, h, out, chunks[0].bytes, true), ICERR_OK);
        std::vector<uint8_t> bad(delta);
        // Odd trials replace the whole chunk with noise of the same length. Even ones alter up to
        // three bytes; the XOR value runs from 1 to 255, so no single step leaves its byte as it
        // was.
        if (trial % 2) {
          for (auto& b : bad) b = uint8_t(rng());
        } else {
          for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
        }
        const intptr_t r = DecodeChunk(d, m.method, w, h, out, bad, false);
        // Altered bytes may still form a decodable frame, so both results are accepted and the
        // picture is not compared.
        EXPECT_TRUE(r == ICERR_OK || r == ICERR_BADFORMAT);
      }
      // The intact stream still decodes bit-exactly.
      std::vector<uint8_t> pic;
      // Uses the same Driver that took all the damage, so this also shows that a key frame
      // restores it fully.
      ASSERT_EQ(DecodeChunk(d, m.method, w, h, out, chunks[0].bytes, true, &pic), ICERR_OK);
      for (size_t f = 1; f < chunks.size(); ++f) {
        ASSERT_EQ(DecodeChunk(d, m.method, w, h, out, chunks[f].bytes, chunks[f].key, &pic),
                  ICERR_OK);
        EXPECT_TRUE(SamePicture(out, pic, pictures[f], w, h)) << f;
      }
    }
  }
}

}  // namespace
}  // namespace zrv::test
