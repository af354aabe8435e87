// The VLC module driven in-process through its own entry points, as VLC
// calls them: open for a format, decode blocks with VLC's flags and time
// stamps, flush, close. Streams come from the codec's encoder; every picture
// must be the coded one, laid out in the family's VLC chroma.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_decoder_host.h"
#include "support/pictures.h"
#include "zrv/zrv.h"

namespace {

using zrv::api::Method;
using zrv::api::PixelFormat;
using zrv::vlctest::FakeDecoderHost;

constexpr vlc_fourcc_t kZrvd = VLC_FOURCC('Z', 'R', 'V', 'D');

struct Clip {
  Method method;
  int w, h;
  PixelFormat layout;  // the family's raw layout
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> keys;
  std::vector<std::vector<uint8_t>> vlcPictures;  // what VLC must get, packed planes
};

// The codec's picture relaid as VLC holds it: I420 (Y, U, V) for YV12 (Y, V,
// U), RGB rows top-down without the bitmap's padding.
std::vector<uint8_t> VlcLayout(PixelFormat f, const uint8_t* p, int w, int h) {
  std::vector<uint8_t> out;
  const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
  switch (f) {
    case PixelFormat::Yv12:
      out.assign(p, p + luma);
      out.insert(out.end(), p + luma + chroma, p + luma + 2 * chroma);
      out.insert(out.end(), p + luma, p + luma + chroma);
      break;
    case PixelFormat::Yuy2:
      out.assign(p, p + luma * 2);
      break;
    default: {
      const int bpp = f == PixelFormat::Rgb24 ? 3 : 4;
      const size_t stride = (size_t(w) * bpp + 3) / 4 * 4;
      for (int y = h - 1; y >= 0; --y)
        out.insert(out.end(), p + y * stride, p + y * stride + w * bpp);
    }
  }
  return out;
}

std::vector<uint8_t> SourcePicture(PixelFormat f, int w, int h, int index) {
  using zrv::test::Raw;
  switch (f) {
    case PixelFormat::Yv12:
      return zrv::test::SyntheticYv12(w, h, index, 7);
    case PixelFormat::Yuy2:
      return zrv::test::FromYv12(Raw::Yuy2, zrv::test::SyntheticYv12(w, h, index, 7), w, h);
    case PixelFormat::Rgb24:
      return zrv::test::SyntheticRgb(Raw::Rgb24, w, h, index, 7);
    default:
      return zrv::test::SyntheticRgb(Raw::Rgb32, w, h, index, 7);
  }
}

// No compressor writes the RGBA methods (7, 10): their frames are those of the
// RGB family decoded into 32-bit pictures, so RGB frames stand in for them.
Method CoderOf(Method m) {
  return m == Method::Rgba || m == Method::RgbaInterlaced ? Method::Rgb : m;
}

// A clip coded by the codec's encoder; what VLC must get is the codec's own
// decoder's picture in VLC's layout, and for the methods a compressor writes
// that is the coded picture itself.
Clip MakeClip(Method m, int w, int h, int frames, int keyInterval, bool frameRecord = false) {
  Clip c{m, w, h, zrv::api::FamilyFormat(m), {}, {}, {}};
  Method coder = CoderOf(m);
  const PixelFormat input = zrv::api::FamilyFormat(coder);
  zrv::api::Settings s;
  s.quality = 11;
  s.keyFramesInterval = keyInterval;
  s.frameRecord = frameRecord;
  std::string error;
  auto enc = zrv::api::Encoder::Create(input, w, h, s, &error, &coder);
  auto dec = zrv::api::Decoder::Create(m, w, h, c.layout, &error);
  EXPECT_TRUE(enc && dec) << error;
  if (!enc || !dec) return c;
  std::vector<uint8_t> chunk(enc->maxChunkBytes());
  std::vector<uint8_t> decoded(zrv::api::PictureBytes(c.layout, w, h));
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> pic = SourcePicture(input, w, h, i);
    bool key = false;
    const size_t n = enc->Encode(pic.data(), chunk.data(), &key);
    EXPECT_GT(n, 0u);
    c.chunks.emplace_back(chunk.begin(), chunk.begin() + n);
    c.keys.push_back(key);
    EXPECT_EQ(dec->Decode(chunk.data(), n, key, decoded.data()), zrv::api::DecodeResult::Ok);
    if (coder == m) {
      const uint8_t* coded = enc->codedPicture();
      EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), coded)) << "frame " << i;
    }
    c.vlcPictures.push_back(VlcLayout(c.layout, decoded.data(), w, h));
  }
  return c;
}

vlc_tick_t DateOf(int frame) {
  return VLC_TS_0 + vlc_tick_t(frame) * 40000;
}

// Feeds frame `i` as VLC's AVI reader hands it: key frames flagged I,
// others PB, the time stamp in the dts.
void Feed(FakeDecoderHost& host, const Clip& c, int i, uint32_t extraFlags = 0) {
  host.Decode(c.chunks[i].data(), c.chunks[i].size(),
              (c.keys[i] ? BLOCK_FLAG_TYPE_I : BLOCK_FLAG_TYPE_PB) | extraFlags, DateOf(i));
}

bool OpenFor(FakeDecoderHost& host, const Clip& c) {
  return host.Open(kZrvd, unsigned(c.w), unsigned(c.h), {uint8_t(c.method), 0, 0, 0});
}

// The pictures the host got are exactly the frames `expected`, in order.
// The module decodes ahead and may hand a picture over after later blocks:
// a drain (VLC's at the end of a stream) hands over the rest.
void ExpectFrames(FakeDecoderHost& host, const Clip& c, const std::vector<int>& expected) {
  host.Drain();
  ASSERT_EQ(host.pictures.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const int i = expected[k];
    EXPECT_EQ(host.pictures[k].date, DateOf(i)) << "picture " << k;
    EXPECT_TRUE(host.pictures[k].bytes == c.vlcPictures[i])
        << "picture " << k << " is not frame " << i;
  }
}

// The first key frame at or after `i`.
int NextKey(const Clip& c, int i) {
  while (i < int(c.keys.size()) && !c.keys[i]) ++i;
  return i;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i < to; ++i) r.push_back(i);
  return r;
}

TEST(VlcModule, DescriptorDeclaresAVideoDecoder) {
  const zrv::vlctest::ModuleInfo m = zrv::vlctest::DescribeModule();
  EXPECT_EQ(m.name, "zrv");
  EXPECT_EQ(m.capability, "video decoder");
  EXPECT_GT(m.score, 0);
  EXPECT_NE(m.open, nullptr);
  EXPECT_NE(m.close, nullptr);
}

TEST(VlcModule, OpensOnlyForZrvStreamsOfAKnownMethod) {
  struct Case {
    const char* what;
    vlc_fourcc_t codec;
    unsigned w, h;
    std::vector<uint8_t> extra;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"the 4 bytes past the 40-byte header", kZrvd, 64, 48, {12, 0, 0, 0}, true},
      {"only the method byte", kZrvd, 64, 48, {6}, true},
      {"lower-case FourCC", VLC_FOURCC('z', 'r', 'v', 'd'), 64, 48, {5, 0, 0, 0}, true},
      {"no bytes past the header", kZrvd, 64, 48, {}, false},
      {"method 0", kZrvd, 64, 48, {0, 0, 0, 0}, false},
      {"method 11", kZrvd, 64, 48, {11, 0, 0, 0}, false},
      {"method 255", kZrvd, 64, 48, {255, 0, 0, 0}, false},
      {"another FourCC", VLC_FOURCC('Y', 'V', '1', '2'), 64, 48, {12, 0, 0, 0}, false},
      {"no width", kZrvd, 0, 48, {12, 0, 0, 0}, false},
      {"no height", kZrvd, 64, 0, {12, 0, 0, 0}, false},
      {"an odd width for YV12", kZrvd, 37, 22, {12, 0, 0, 0}, false},
      {"too wide for the codec", kZrvd, 70000, 16, {6, 0, 0, 0}, false},
      {"too large for the codec", kZrvd, 16384, 16384, {6, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    FakeDecoderHost host;
    EXPECT_EQ(host.Open(c.codec, c.w, c.h, c.extra), c.opens) << c.what;
  }
  // VLC's AVI reader passes a negative width on as it is: the refusal names
  // it as the file has it.
  FakeDecoderHost host;
  EXPECT_FALSE(host.Open(kZrvd, unsigned(-64), 48, {12, 0, 0, 0}));
  EXPECT_EQ(host.CountLog(VLC_MSG_ERR, "-64x48"), 1u);
}

TEST(VlcModule, EveryMethodDecodesBitExactInItsFamilysChromaWithVlcTimeStamps) {
  struct Case {
    Method method;
    int w, h;
    vlc_fourcc_t chroma;
  };
  const Case cases[] = {
      {Method::Yv12, 40, 24, VLC_CODEC_I420},  {Method::Yv12Interlaced, 40, 24, VLC_CODEC_I420},
      {Method::Yuy2, 42, 20, VLC_CODEC_YUYV},  {Method::Yuy2Interlaced, 42, 20, VLC_CODEC_YUYV},
      {Method::Rgb, 37, 21, VLC_CODEC_RGB24},  {Method::RgbInterlaced, 37, 22, VLC_CODEC_RGB24},
      {Method::Rgba, 37, 21, VLC_CODEC_RGB32}, {Method::RgbaInterlaced, 37, 22, VLC_CODEC_RGB32},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(zrv::api::MethodName(k.method));
    const Clip c = MakeClip(k.method, k.w, k.h, 6, 4);
    FakeDecoderHost host;
    ASSERT_TRUE(OpenFor(host, c));
    EXPECT_EQ(host.outputFormat().i_chroma, k.chroma);
    EXPECT_EQ(host.outputFormat().i_visible_width, unsigned(k.w));
    EXPECT_EQ(host.outputFormat().i_visible_height, unsigned(k.h));
    for (int i = 0; i < 6; ++i) Feed(host, c, i);
    host.Drain();
    ExpectFrames(host, c, Range(0, 6));
    for (const auto& p : host.pictures) EXPECT_EQ(p.chroma, k.chroma);
    EXPECT_EQ(host.decodeErrors, 0);
    // A demuxer that sets presentation times: pictures carry those.
    FakeDecoderHost timed;
    ASSERT_TRUE(OpenFor(timed, c));
    timed.Decode(c.chunks[0].data(), c.chunks[0].size(), BLOCK_FLAG_TYPE_I, DateOf(0), DateOf(9));
    timed.Drain();
    ASSERT_EQ(timed.pictures.size(), 1u);
    EXPECT_EQ(timed.pictures[0].date, DateOf(9));
  }
}

TEST(VlcModule, AfterAFlushOrADiscontinuityPlayResumesAtAKeyFrame) {
  // Without and with frame records after the frames.
  for (const bool record : {false, true}) {
    SCOPED_TRACE(record ? "frame records" : "no frame records");
    const Clip c = MakeClip(Method::Yv12, 48, 32, 12, 4, record);
    ASSERT_EQ(c.keys, (std::vector<bool>{true, false, false, false, true, false, false, false, true,
                                         false, false, false}));
    // Blocks after frames 0 to 2: their frame, flags (-1: as the index has
    // them), and whether a flush comes first. VLC's AVI reader steps back to
    // the key frame before a seek's target and sends it flagged only
    // DISCONTINUITY|PREROLL, the frames up to the target PREROLL.
    constexpr uint32_t kIndex = ~0u;
    constexpr uint32_t kSeek = BLOCK_FLAG_DISCONTINUITY | BLOCK_FLAG_PREROLL;
    struct Block {
      int frame;
      uint32_t flags;
    };
    struct Case {
      const char* what;
      bool flush;
      std::vector<Block> blocks;
      std::vector<int> shown;
    };
    const std::vector<Case> cases = {
        {"a seek to frame 6 as VLC's AVI reader does it",
         true,
         {{4, kSeek},
          {5, BLOCK_FLAG_TYPE_PB | BLOCK_FLAG_PREROLL},
          {6, kIndex},
          {7, kIndex},
          {8, kIndex}},
         {0, 1, 2, 6, 7, 8}},
        // 6 and 7 refer to frame 5, which this session never saw; decoded
        // against frame 2 they would be wrong.
        {"a seek that resumes on a delta frame, flagged",
         true,
         {{6, kIndex}, {7, kIndex}, {8, kIndex}, {9, kIndex}},
         {0, 1, 2, 8, 9}},
        {"a seek that resumes on a delta frame, unflagged",
         true,
         {{6, kSeek}, {7, kIndex}, {8, kIndex}, {9, kIndex}},
         {0, 1, 2, 8, 9}},
        {"frames lost on the way, a key frame next",
         false,
         {{4, BLOCK_FLAG_DISCONTINUITY}, {5, kIndex}},
         {0, 1, 2, 4, 5}},
        {"frames lost on the way, a delta frame next",
         false,
         {{6, BLOCK_FLAG_DISCONTINUITY | BLOCK_FLAG_TYPE_PB}, {7, kIndex}, {8, kIndex}},
         {0, 1, 2, 8}},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      FakeDecoderHost host;
      ASSERT_TRUE(OpenFor(host, c));
      for (int i : {0, 1, 2}) Feed(host, c, i);
      if (k.flush) {
        host.Drain();
        host.Flush();
      }
      for (const Block& b : k.blocks) {
        if (b.flags == kIndex)
          Feed(host, c, b.frame);
        else
          host.Decode(c.chunks[b.frame].data(), c.chunks[b.frame].size(), b.flags, DateOf(b.frame));
      }
      ExpectFrames(host, c, k.shown);
      // Delta frames are dropped unread or recognised, never found damaged.
      EXPECT_EQ(host.CountLog(VLC_MSG_WARN, "damaged"), 0u);
    }

    // A stream that starts on delta frames waits the same way.
    FakeDecoderHost late;
    ASSERT_TRUE(OpenFor(late, c));
    for (int i = 5; i < 12; ++i) Feed(late, c, i);
    ExpectFrames(late, c, {8, 9, 10, 11});
    EXPECT_EQ(late.CountLog(VLC_MSG_WARN, "damaged"), 0u);
  }
}

TEST(VlcModule, RunsDecodedSideBySideComeOutExactAndInOrderAcrossFlushes) {
  // Short runs, so that several decode at once; flushes while they do.
  const Clip c = MakeClip(Method::Rgb, 64, 36, 40, 3);
  ASSERT_TRUE(c.keys[21]);
  FakeDecoderHost host;
  ASSERT_TRUE(OpenFor(host, c));
  for (int i = 0; i < 40; ++i) Feed(host, c, i);
  ExpectFrames(host, c, Range(0, 40));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    host.pictures.clear();
    for (int i = 0; i < 20; ++i) Feed(host, c, i);
    // What was handed over before the flush is the first frames, in order.
    host.Flush();
    const size_t before = host.pictures.size();
    ASSERT_LE(before, 20u);
    for (size_t k = 0; k < before; ++k)
      EXPECT_TRUE(host.pictures[k].bytes == c.vlcPictures[k]) << "picture " << k;
    host.pictures.clear();
    for (int i = 21; i < 40; ++i) Feed(host, c, i);
    ExpectFrames(host, c, Range(21, 40));
  }
}

TEST(VlcModule, ADamagedFrameIsDroppedWithAWarningAndPlayResumesAtTheNextKeyFrame) {
  const Clip c = MakeClip(Method::Rgb, 37, 21, 12, 4);
  // Chunks cut short: delta frames, key frames, an empty key frame.
  struct Case {
    int frame;
    size_t keep;  // bytes of the chunk that reach the decoder
  };
  for (const Case& k : {Case{5, 3}, Case{6, 1}, Case{4, 0}, Case{4, 10}, Case{0, 40}}) {
    SCOPED_TRACE("frame " + std::to_string(k.frame) + " cut to " + std::to_string(k.keep));
    ASSERT_LT(k.keep, c.chunks[k.frame].size());
    FakeDecoderHost host;
    ASSERT_TRUE(OpenFor(host, c));
    for (int i = 0; i < 12; ++i) {
      if (i == k.frame)
        host.Decode(c.chunks[i].data(), k.keep, c.keys[i] ? BLOCK_FLAG_TYPE_I : BLOCK_FLAG_TYPE_PB,
                    DateOf(i));
      else
        Feed(host, c, i);
    }
    std::vector<int> expected = Range(0, k.frame);
    for (int i : Range(NextKey(c, k.frame + 1), 12)) expected.push_back(i);
    ExpectFrames(host, c, expected);
    EXPECT_EQ(host.CountLog(VLC_MSG_WARN, "damaged"), 1u);
    EXPECT_EQ(host.decodeErrors, 0);
  }
}

TEST(VlcModule, BlockFlagsAndEmptyChunks) {
  const Clip c = MakeClip(Method::Yuy2, 42, 20, 8, 4);
  {
    // An empty delta chunk is a dropped frame: the last picture again, at
    // the chunk's time.
    FakeDecoderHost host;
    ASSERT_TRUE(OpenFor(host, c));
    Feed(host, c, 0);
    Feed(host, c, 1);
    host.Decode(nullptr, 0, BLOCK_FLAG_TYPE_PB, DateOf(2));
    host.Drain();
    ASSERT_EQ(host.pictures.size(), 3u);
    EXPECT_EQ(host.pictures[2].date, DateOf(2));
    EXPECT_TRUE(host.pictures[2].bytes == c.vlcPictures[1]);
  }
  {
    // Preroll (before a seek's target): decoded, not shown.
    FakeDecoderHost host;
    ASSERT_TRUE(OpenFor(host, c));
    Feed(host, c, 0, BLOCK_FLAG_PREROLL);
    Feed(host, c, 1, BLOCK_FLAG_PREROLL);
    Feed(host, c, 2);
    Feed(host, c, 3);
    ExpectFrames(host, c, {2, 3});
  }
  {
    // A block the demuxer marks corrupted is not decoded; play resumes at
    // the next key frame.
    FakeDecoderHost host;
    ASSERT_TRUE(OpenFor(host, c));
    for (int i = 0; i < 8; ++i) Feed(host, c, i, i == 2 ? BLOCK_FLAG_CORRUPTED : 0);
    std::vector<int> expected = {0, 1};
    for (int i : Range(NextKey(c, 3), 8)) expected.push_back(i);
    ExpectFrames(host, c, expected);
    EXPECT_EQ(host.CountLog(VLC_MSG_WARN, "corrupted"), 1u);
  }
  {
    // Closing and opening again on the same host, mid-stream.
    FakeDecoderHost host;
    ASSERT_TRUE(OpenFor(host, c));
    Feed(host, c, 0);
    host.Drain();
    host.Close();
    ASSERT_TRUE(OpenFor(host, c));
    Feed(host, c, 1);
    Feed(host, c, 4);
    ExpectFrames(host, c, c.keys[1] ? std::vector<int>{0, 1, 4} : std::vector<int>{0, 4});
  }
}

}  // namespace
