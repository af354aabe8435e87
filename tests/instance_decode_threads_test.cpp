// The decoder spreads a frame over the session's threads: every thread
// count gives the same pictures and the same results, frame by frame, also
// across damaged frames, refused delta frames and the key frame that ends
// them. A stream with frame records, whose streams then decode side by
// side, gives the pictures of the stream without, with the records read or
// not.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "support/host.h"

namespace zrv::test {
namespace {

struct Case {
  Raw input;
  int method;
  Raw output;
};

// Every family, its interlaced forms and the decoders' conversions to RGB.
const Case kCases[] = {
    {Raw::Rgb24, 6, Raw::Rgb24}, {Raw::Rgb24, 9, Raw::Rgb24}, {Raw::Yuy2, 5, Raw::Yuy2},
    {Raw::Yuy2, 8, Raw::Rgb24},  {Raw::Yv12, 12, Raw::Yv12},  {Raw::Yv12, 13, Raw::Rgb24},
    {Raw::Yv12, 12, Raw::Rgb24},
};

struct Stream {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> keys;
};

// The pictures are the street scene's, or `pictures` (raw in `r`) when given.
Stream Compress(Raw r, int method, int w, int h, int preset, int frames, bool records = false,
                const std::vector<std::vector<uint8_t>>* pictures = nullptr) {
  CodecInst inst;
  settings::CodecSettings s = settings::DefaultSettings();
  s.Method = 11;
  s.CompPreset = preset;
  settings::ApplyPreset(s);
  s.KeyFramesInterval = 6;
  inst.FixSettings(&s, 1, records);
  BITMAPINFOHEADER in = RawHeader(r, w, h);
  CompressedHeader out = ZrvdHeader(method, w, h);
  EXPECT_EQ(inst.CompressBegin(&in, &out.bih), ICERR_OK);
  std::vector<uint8_t> buffer(size_t(inst.CompressGetSize(&in)));
  Stream st;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> picture =
        pictures ? (*pictures)[size_t(f) % pictures->size()]
                 : FromYv12(r, StreetYv12(w, h, f % 10 < 6 ? f % 10 : 10 - f % 10), w, h);
    DWORD ckid = 0, flags = 0;
    ICCOMPRESS icc = CompressRequest(&in, picture.data(), &out.bih, buffer.data(), &ckid, &flags);
    EXPECT_EQ(inst.Compress(&icc), ICERR_OK);
    st.chunks.emplace_back(buffer.begin(), buffer.begin() + out.bih.biSizeImage);
    st.keys.push_back((flags & AVIIF_KEYFRAME) != 0);
  }
  inst.CompressEnd();
  return st;
}

struct Decoded {
  std::vector<LRESULT> results;
  int intactRecords = 0;
  std::vector<std::vector<uint8_t>> pictures;
};

// Decodes the whole stream in one session with `threads` threads; each
// picture buffer starts out filled with a pattern, so that a frame that
// writes nothing shows it.
Decoded Decompress(const Case& c, int w, int h, const Stream& st, int threads,
                   bool readRecords = true) {
  CodecInst inst;
  const settings::CodecSettings s = settings::DefaultSettings();
  inst.FixSettings(&s, threads);
  CompressedHeader in = ZrvdHeader(c.method, w, h);
  BITMAPINFOHEADER out = RawHeader(c.output, w, h);
  EXPECT_EQ(inst.DecompressBegin(&in.bih, &out), ICERR_OK);
  inst.decompression.coder().decoder.readRecords = readRecords;
  Decoded d;
  for (size_t i = 0; i < st.chunks.size(); ++i) {
    std::vector<uint8_t> picture(RawBytes(c.output, w, h), 0xA5);
    std::vector<uint8_t> chunk = st.chunks[i];
    in.bih.biSizeImage = DWORD(chunk.size());
    ICDECOMPRESS icd{};
    icd.dwFlags = st.keys[i] ? 0 : ICDECOMPRESS_NOTKEYFRAME;
    icd.lpbiInput = &in.bih;
    icd.lpInput = chunk.data();
    icd.lpbiOutput = &out;
    icd.lpOutput = picture.data();
    d.results.push_back(inst.Decompress(&icd));
    d.intactRecords += inst.decompression.coder().decoder.lastRecord == frames::RecordCheck::Valid;
    d.pictures.push_back(std::move(picture));
  }
  inst.DecompressEnd();
  return d;
}

// Damage in the middle of the stream: the first delta frame that another
// follows is cut short (the delta frames after it are refused until a key
// frame), the first delta frame after that key frame gets flipped bytes in
// its residuals, and so does a later key frame.
Stream Damage(Stream st) {
  auto flip = [](std::vector<uint8_t>& b, size_t from) {
    for (size_t i = from; i < b.size(); i += 7) b[i] ^= 0x5A;
  };
  const size_t n = st.chunks.size();
  size_t f = 1;
  while (f + 1 < n && (st.keys[f] || st.keys[f + 1])) ++f;
  EXPECT_LT(f + 1, n) << "no two delta frames in a row";
  st.chunks[f].resize(st.chunks[f].size() / 2);
  while (f < n && !st.keys[f]) ++f;
  while (f < n && st.keys[f]) ++f;
  EXPECT_LT(f, n) << "no delta frame after a key frame";
  if (f < n) flip(st.chunks[f], st.chunks[f].size() / 2);
  while (f < n && !st.keys[f]) ++f;
  EXPECT_LT(f, n) << "no later key frame";
  if (f < n) flip(st.chunks[f], st.chunks[f].size() / 3);
  return st;
}

TEST(DecodeThreads, EveryThreadCountGivesTheSamePicturesAndResults) {
  const int w = 96, h = 80, frames = 16;
  for (const Case& c : kCases)
    for (const int preset : {2, 3}) {
      SCOPED_TRACE(std::string(RawName(c.input)) + " method " + std::to_string(c.method) +
                   " into " + RawName(c.output) + ", preset " + std::to_string(preset));
      const Stream intact = Compress(c.input, c.method, w, h, preset, frames);
      const Stream damaged = Damage(intact);
      const Stream recorded = Compress(c.input, c.method, w, h, preset, frames, true);
      const Stream recordedDamaged = Damage(recorded);
      const Decoded plain = Decompress(c, w, h, intact, 1);
      for (const int threads : {1, 2, 3, 8})
        for (const bool read : {true, false}) {
          const Decoded d = Decompress(c, w, h, recorded, threads, read);
          EXPECT_EQ(d.intactRecords, read ? frames : 0);
          for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(d.results[f], ICERR_OK) << threads << " threads, frame " << f;
            EXPECT_TRUE(d.pictures[f] == plain.pictures[f])
                << threads << " threads, records " << (read ? "read" : "not read") << ", frame "
                << f;
          }
        }
      for (const Stream* st : {&intact, &damaged, &recordedDamaged}) {
        const Decoded one = Decompress(c, w, h, *st, 1);
        if (st == &intact) {
          for (LRESULT r : one.results) EXPECT_EQ(r, ICERR_OK);
        } else {
          // With records, the frames whose bytes were changed are damaged
          // whatever their decoding made of them.
          EXPECT_EQ(std::count(one.results.begin(), one.results.end(), ICERR_OK) <
                        frames - (st == &recordedDamaged ? 2 : 0),
                    true);
        }
        for (const int threads : {2, 3, 8}) {
          const Decoded many = Decompress(c, w, h, *st, threads);
          for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(many.results[f], one.results[f]) << threads << " threads, frame " << f;
            EXPECT_TRUE(many.pictures[f] == one.pictures[f])
                << threads << " threads, frame " << f << (st != &intact ? " (damaged)" : "");
          }
        }
      }
    }
}

// Pictures whose first plane (luma, or G) is flat and whose other planes
// are noise: with records, that plane's stream ends long before the others,
// and the picture is still made whole, whichever thread finishes last.
TEST(DecodeThreads, PlanesThatOutlastTheFirstStillMakeThePicture) {
  const int w = 96, h = 80, frames = 4;
  std::mt19937 rng(7);
  for (const Case& c : {kCases[0], kCases[2]}) {
    SCOPED_TRACE(std::string(RawName(c.input)) + " method " + std::to_string(c.method));
    std::vector<std::vector<uint8_t>> pictures;
    for (int f = 0; f < frames; ++f) {
      std::vector<uint8_t> p(RawBytes(c.input, w, h));
      for (size_t i = 0; i < p.size(); ++i) {
        // YUY2 is Y U Y V; BGR24 rows are B G R (padded to 4 bytes: 96 * 3 is).
        const bool flat = c.input == Raw::Yuy2 ? i % 2 == 0 : i % 3 == 1;
        p[i] = flat ? 100 : uint8_t(rng());
      }
      pictures.push_back(std::move(p));
    }
    const Stream recorded = Compress(c.input, c.method, w, h, 2, frames, true, &pictures);
    for (const int threads : {1, 2, 4, 8}) {
      const Decoded d = Decompress(c, w, h, recorded, threads);
      EXPECT_EQ(d.intactRecords, frames);
      for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(d.results[f], ICERR_OK) << threads << " threads, frame " << f;
        EXPECT_TRUE(d.pictures[f] == pictures[size_t(f)]) << threads << " threads, frame " << f;
      }
    }
  }
}

}  // namespace
}  // namespace zrv::test
