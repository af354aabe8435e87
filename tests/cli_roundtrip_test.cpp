// Every input pixel format under every Quality and Mode, through the tool:
// the decoded pictures are the source itself where the coding is lossless,
// and in every case what the codec library gives for the same pictures.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "zrv/zrv.h"

namespace zrv::cli {
namespace {

using api::PixelFormat;

struct Input {
  const char* pixFmt;  // the clip's pixel format
  PixelFormat codec;   // the layout the tool hands the codec
};

const Input kInputs[] = {
    {"yuv420p", PixelFormat::Yv12}, {"yuyv422", PixelFormat::Yuy2}, {"uyvy422", PixelFormat::Uyvy},
    {"bgr24", PixelFormat::Rgb24},  {"bgra", PixelFormat::Rgb32},   {"bgr0", PixelFormat::Rgb32},
};
const char* const kQualities[] = {"lossless", "colorspace", "denoise", "strong"};
const char* const kModes[] = {"max-slow", "max", "balanced", "speed"};
constexpr int kW = 96, kH = 80, kFrames = 5;

// The source pictures in the codec's layout, from ffmpeg's raw form of them.
std::vector<std::vector<uint8_t>> CodecPictures(const std::string& raw, PixelFormat f) {
  std::vector<std::vector<uint8_t>> pictures;
  const size_t bytes = api::PictureBytes(f, kW, kH);
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(raw.data()) + at;
    std::vector<uint8_t> p(bytes);
    if (f == PixelFormat::Yv12) {
      const size_t y = size_t(kW) * kH, c = y / 4;
      std::memcpy(p.data(), src, y);
      std::memcpy(p.data() + y, src + y + c, c);  // V first
      std::memcpy(p.data() + y + c, src + y, c);
    } else if (f == PixelFormat::Rgb24 || f == PixelFormat::Rgb32) {
      const size_t row = bytes / kH;
      for (int r = 0; r < kH; ++r) std::memcpy(&p[r * row], src + (kH - 1 - r) * row, row);
    } else {
      std::memcpy(p.data(), src, bytes);
    }
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// What the decoder of `method` gives, turned into the tool's raw output
// layout (.yuv: yuv420p or yuyv422; .rgb: top-down bgr24).
std::string AsRawOutput(const std::vector<uint8_t>& p, PixelFormat family) {
  std::string out;
  if (family == PixelFormat::Yv12) {
    const size_t y = size_t(kW) * kH, c = y / 4;
    out.append(reinterpret_cast<const char*>(p.data()), y);
    out.append(reinterpret_cast<const char*>(p.data()) + y + c, c);
    out.append(reinterpret_cast<const char*>(p.data()) + y, c);
  } else if (family == PixelFormat::Rgb24) {
    const size_t row = p.size() / kH;
    for (int r = kH - 1; r >= 0; --r)
      out.append(reinterpret_cast<const char*>(p.data()) + r * row, size_t(kW) * 3);
  } else {
    out.assign(reinterpret_cast<const char*>(p.data()), p.size());
  }
  return out;
}

int QualityCode(int i) {
  return 11 + i;
}

class RoundTrip : public CliTest, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  // Each clip is made once for all Qualities.
  static void SetUpTestSuite() { clips_ = new std::map<std::string, std::string>; }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  // Writes the clip; returns its pictures raw in `rawFmt`.
  std::string Clip(const std::string& clip, const char* pixFmt, const char* rawFmt) {
    std::string& bytes = (*clips_)[pixFmt];
    if (bytes.empty()) {
      MakeClip(clip, pixFmt, kW, kH, kFrames);
      bytes = ReadFile(Path(clip));
    } else {
      WriteFile(Path(clip), bytes);
    }
    std::string& raw = (*clips_)[std::string(pixFmt) + "/" + rawFmt];
    if (raw.empty()) raw = RawOf(clip, rawFmt);
    return raw;
  }
  static std::map<std::string, std::string>* clips_;
};
std::map<std::string, std::string>* RoundTrip::clips_ = nullptr;

TEST_P(RoundTrip, DecodesToTheCodedPictures) {
  const Input& in = kInputs[std::get<0>(GetParam())];
  const int q = std::get<1>(GetParam());
  const std::string clip = std::string("src-") + in.pixFmt + ".nut";
  const std::vector<std::vector<uint8_t>> source =
      CodecPictures(Clip(clip, in.pixFmt, in.pixFmt), in.codec);
  ASSERT_EQ(source.size(), size_t(kFrames));

  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(std::string(in.pixFmt) + " " + kQualities[q] + " " + kModes[m]);
    // The library on the same pictures with the same settings.
    api::Settings s;
    s.quality = QualityCode(q);
    s.mode = m;
    api::ApplyPresets(s);
    std::string error;
    auto enc = api::Encoder::Create(in.codec, kW, kH, s, &error);
    ASSERT_TRUE(enc) << error;
    const api::Method method = enc->method();
    const PixelFormat family = api::FamilyFormat(method);
    auto dec = api::Decoder::Create(method, kW, kH, family, &error);
    ASSERT_TRUE(dec) << error;
    std::vector<uint8_t> chunk(enc->maxChunkBytes()), picture(api::PictureBytes(family, kW, kH));
    std::string expected;
    for (const auto& src : source) {
      std::vector<uint8_t> copy = src;
      bool key = false;
      const size_t n = enc->Encode(copy.data(), chunk.data(), &key);
      ASSERT_GT(n, 0u);
      ASSERT_EQ(dec->Decode(chunk.data(), n, key, picture.data()), api::DecodeResult::Ok);
      expected += AsRawOutput(picture, family);
    }

    const std::string avi = "coded.avi";
    MustZrv(std::string("encode -y --quiet --verify --quality ") + kQualities[q] + " --mode " +
            kModes[m] + " " + clip + " " + avi);
    const bool rgb = family == PixelFormat::Rgb24;
    const std::string out = rgb ? "out.rgb" : "out.yuv";
    MustZrv("decode -y --quiet " + avi + " " + out);
    const std::string decoded = ReadFile(Path(out));
    EXPECT_TRUE(decoded == expected) << "the tool's pictures differ from the library's";

    const bool lossless = q == 0 || (q == 1 && in.codec == PixelFormat::Yv12);
    if (lossless) {
      const char* rawFmt = family == PixelFormat::Yv12   ? "yuv420p"
                           : family == PixelFormat::Yuy2 ? "yuyv422"
                                                         : "bgr24";
      EXPECT_TRUE(decoded == Clip(clip, in.pixFmt, rawFmt)) << "not bit-exact to the source";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip,
                         ::testing::Combine(::testing::Range(0, int(std::size(kInputs))),
                                            ::testing::Range(0, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                           return std::string(kInputs[std::get<0>(i.param)].pixFmt) + "_" +
                                  kQualities[std::get<1>(i.param)];
                         });

// Pixel formats the tool cannot bring into the codec's layouts itself go
// through libswscale, and the tool says so; the coded result is still what
// was handed to the codec.
class Converted : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Converted, SaysSoAndStillVerifies) {
  const std::string clip = std::string("src-") + GetParam() + ".nut";
  MakeClip(clip, GetParam(), kW, kH, 3);
  const Result r = Zrv("encode -y --verify --quality lossless " + clip + " coded.avi");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(std::string("pixel format ") + GetParam()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("libswscale"), std::string::npos) << r.err;
  MustZrv("verify --quiet coded.avi");
}

INSTANTIATE_TEST_SUITE_P(Formats, Converted,
                         ::testing::Values("yuv444p", "yuv420p10le", "yuv440p"));

// y4m through standard input and output.
TEST_F(CliTest, Y4mThroughPipes) {
  MakeClip("src.y4m", "yuv420p", kW, kH, 4);
  MustRun("cat src.y4m | '" + tool_ + "' encode --quiet - coded.avi");
  MustRun("'" + tool_ + "' decode --quiet coded.avi - > out.y4m");
  EXPECT_TRUE(RawOf("out.y4m", "yuv420p") == RawOf("src.y4m", "yuv420p"));
}

// A YUY2 stream decodes to y4m as 4:2:2 and to an uncompressed AVI, both
// exact; an RGB stream to an uncompressed AVI and to raw .rgb.
TEST_F(CliTest, UncompressedOutputsAreExact) {
  struct Case {
    const char* pixFmt;
    const char* output;
    const char* compareAs;
  } cases[] = {{"yuyv422", "out.y4m", "yuyv422"},
               {"yuyv422", "out.avi", "yuyv422"},
               {"yuv420p", "out.avi", "yuv420p"},
               {"bgr24", "out.avi", "bgr24"},
               {"bgra", "out.rgb", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pixFmt) + " -> " + c.output);
    const std::string clip = std::string("src-") + c.pixFmt + ".nut";
    MakeClip(clip, c.pixFmt, kW, kH, 3);
    MustZrv("encode -y --quiet --quality lossless " + clip + " coded.avi");
    MustZrv(std::string("decode -y --quiet coded.avi ") + c.output);
    const std::string decoded =
        c.compareAs ? RawOf(c.output, c.compareAs) : ReadFile(Path(c.output));
    EXPECT_TRUE(decoded == RawOf(clip, c.compareAs ? c.compareAs : "bgr24"));
  }
}

// Real content: the street fixture, in three pixel formats.
TEST_F(CliTest, StreetClipInEveryFamily) {
  const int w = 176, h = 144;
  const std::string yv12 = ReadFile(std::string(ZRV_TEST_DATA_DIR) + "/street-176x144.yv12");
  const size_t y = size_t(w) * h, c = y / 4;
  ASSERT_EQ(yv12.size() % (y + 2 * c), 0u);
  std::string y4m = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n";
  for (size_t at = 0; at < yv12.size(); at += y + 2 * c)
    y4m += "FRAME\n" + yv12.substr(at, y) + yv12.substr(at + y + c, c) + yv12.substr(at + y, c);
  WriteFile(Path("street.y4m"), y4m);
  struct Case {
    const char* pixFmt;
    const char* output;
  } cases[] = {{"yuv420p", "out.yuv"}, {"yuyv422", "out.yuv"}, {"bgr24", "out.rgb"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pixFmt);
    const std::string clip = std::string("street-") + k.pixFmt + ".nut";
    MustRun(std::string("ffmpeg -nostdin -v error -y -i street.y4m -pix_fmt ") + k.pixFmt +
            " -c:v rawvideo " + clip);
    MustZrv("encode -y --quiet --verify --quality lossless " + clip + " coded.avi");
    MustZrv(std::string("decode -y --quiet coded.avi ") + k.output);
    EXPECT_TRUE(ReadFile(Path(k.output)) == RawOf(clip, k.pixFmt));
  }
}

}  // namespace
}  // namespace zrv::cli
