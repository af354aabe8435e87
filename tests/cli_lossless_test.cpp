// What `zrv encode` keeps of its source by default: every picture bit for
// bit in the input's own family, judged by ffmpeg's frame hashes of the
// source against those of the decoded output, never by the tool's verdict.
#include <string>
#include <vector>

#include "cli_support.h"

namespace zrv::cli {
namespace {

// `info` lines are "name: value".
std::string InfoValue(const std::string& info, const std::string& name) {
  for (const std::string& line : Lines(info))
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      const size_t v = line.find_first_not_of(' ', name.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  return "";
}

class Lossless : public CliTest {
 protected:
  // ffmpeg's hash of every frame of `clip` as `pixFmt`, one per line.
  std::string FrameMd5s(const std::string& clip, const std::string& pixFmt) const {
    const Result r = Shell("ffmpeg -nostdin -v error -i " + clip + " -pix_fmt " + pixFmt +
                           " -f framemd5 - | grep -v '^#' | sed 's/.* //'");
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
};

// Every layout ffmpeg decodes to, coded with the tool's defaults (or an
// explicit Quality), decoded, and compared with the source in the layout
// that shows what is kept.
TEST_F(Lossless, EveryInputLayoutKeepsItsPicturesOrSaysWhatIsLost) {
  struct Case {
    const char* pixFmt;   // the source's layout
    const char* options;  // encode options beyond the defaults
    const char* family;   // zrv info's family line
    const char* compare;  // the layout both are hashed in
    bool exact;           // the hashes agree
    const char* said;     // on standard error (the summary line where it is lost)
  } cases[] = {
      {"rgb24", "", "RGB24", "rgb24", true, nullptr},
      {"bgr24", "", "RGB24", "bgr24", true, nullptr},
      {"rgba", "", "RGB24", "rgb24", true, "alpha not coded"},
      {"bgra", "", "RGB24", "bgr24", true, "alpha not coded"},
      {"rgb565", "", "RGB24", "bgr24", true, "no value is lost"},
      {"yuv420p", "", "YV12", "yuv420p", true, nullptr},
      {"yuv422p", "", "YUY2", "yuv422p", true, nullptr},
      {"yuyv422", "", "YUY2", "yuyv422", true, nullptr},
      {"uyvy422", "", "YUY2", "uyvy422", true, nullptr},
      {"yuv411p", "", "YUY2", "yuv411p", true, "each chroma sample twice"},
      {"yuv444p", "", "YUY2", "yuv444p", false, "not bit-exact: converted from yuv444p"},
      {"yuva420p", "", "YV12", "yuv420p", true, "alpha not coded"},
      {"nv12", "", "YV12", "nv12", true, nullptr},
      {"nv21", "", "YV12", "nv21", true, nullptr},
      {"gray", "", "YV12", "gray", true, "every chroma sample 128"},
      // Less than every bit only when asked for, and said so.
      {"bgr24", "--quality colorspace", "YV12", "bgr24", false, "not bit-exact: converted to YV12"},
      {"yuyv422", "--quality strong", "YV12", "yuyv422", false,
       "not bit-exact: converted to YV12, denoised"},
      {"yuv420p", "--quality denoise", "YV12", "yuv420p", false, "not bit-exact: denoised"},
      {"yuv420p", "--quality colorspace", "YV12", "yuv420p", true, nullptr},
  };
  // The driver's first-use Quality (colour-space conversion) stays in the
  // store; the tool does not take it.
  MustZrv("config quality colorspace");
  EXPECT_NE(Zrv("config show").out.find("lossless unless --quality"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pixFmt) + " " + c.options + " as " + c.compare);
    const std::string clip = std::string("src-") + c.pixFmt + ".nut";
    if (access(Path(clip).c_str(), F_OK) != 0) MakeClip(clip, c.pixFmt, 96, 80, 4);
    const Result r = Zrv(std::string("encode -y ") + c.options + " " + clip + " coded.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("no loss"), std::string::npos) << r.err;
    if (c.said) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;  // the summary alone
    }
    const std::string summary = Lines(r.err).empty() ? "" : Lines(r.err).back();
    EXPECT_EQ(summary.find("not bit-exact") != std::string::npos,
              c.said && std::string(c.said).find("not bit-exact") == 0)
        << summary;
    EXPECT_EQ(InfoValue(Zrv("info coded.avi").out, "family"), c.family);
    const std::string out = std::string(c.family) == "RGB24" ? "out.avi" : "out.y4m";
    MustZrv("decode -y --quiet coded.avi " + out);
    const std::string want = FrameMd5s(clip, c.compare);
    ASSERT_EQ(Lines(want).size(), 4u);
    EXPECT_EQ(FrameMd5s(out, c.compare) == want, c.exact);
  }
}

// A zrv file coded again keeps its family, its pictures and what its source
// said of them, with delta frames and with key frames only.
TEST_F(Lossless, CodingAZrvFileAgainKeepsItsPictures) {
  for (const char* pixFmt : {"bgr24", "yuyv422", "yuv420p", "gray"}) {
    SCOPED_TRACE(pixFmt);
    MakeClip("src.nut", pixFmt, 96, 80, 5);
    MustZrv("encode -y --quiet src.nut first.avi");
    const std::string family = InfoValue(Zrv("info first.avi").out, "family");
    const std::string md5 = Zrv("decode --md5 first.avi").out;
    ASSERT_EQ(Lines(md5).size(), 5u);
    for (const char* options : {"", "--no-delta --mode speed"}) {
      SCOPED_TRACE(options);
      MustZrv(std::string("encode -y --quiet ") + options + " first.avi again.avi");
      const std::string info = Zrv("info again.avi").out;
      EXPECT_EQ(InfoValue(info, "family"), family);
      EXPECT_EQ(InfoValue(info, "picture"), InfoValue(Zrv("info first.avi").out, "picture"));
      EXPECT_EQ(Zrv("decode --md5 again.avi").out, md5);
    }
  }
}

// What a y4m header says beyond size and rate comes back on y4m output,
// also after coding the file again or repairing it.
TEST_F(Lossless, Y4mPropertiesSurviveTheRoundTrip) {
  struct Case {
    const char* pixFmt;
    const char* tags;  // the source's header after W, H and F
  } cases[] = {
      {"yuv420p", "It A10:11 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=FULL"},
      {"yuv420p", "Ib A16:15 C420paldv XYSCSS=420PALDV XCOLORRANGE=LIMITED"},
      {"yuv420p", "Ip A0:0 C420jpeg XYSCSS=420JPEG"},
      {"yuv422p", "It A4:3 C422 XYSCSS=422"},
      {"yuv411p", "Ib A0:0 C411 XYSCSS=411"},
      {"gray", "Ip A0:0 Cmono"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    MakeClip("plain.y4m", c.pixFmt, 96, 80, 3);
    // ffmpeg writes its own tags: the test's take their place.
    const std::string y4m = ReadFile(Path("plain.y4m"));
    const std::string header = std::string("YUV4MPEG2 W96 H80 F25:1 ") + c.tags + "\n";
    WriteFile(Path("src.y4m"), header + y4m.substr(y4m.find('\n') + 1));
    MustZrv("encode -y --quiet src.y4m coded.avi");
    MustZrv("encode -y --quiet coded.avi again.avi");
    MustZrv("repair -y --quiet coded.avi repaired.avi");
    for (const char* avi : {"coded.avi", "again.avi", "repaired.avi"}) {
      SCOPED_TRACE(avi);
      MustZrv(std::string("decode -y --quiet ") + avi + " out.y4m");
      const std::string out = ReadFile(Path("out.y4m"));
      EXPECT_EQ(out.substr(0, out.find('\n') + 1), header);
      EXPECT_TRUE(out.substr(out.find('\n')) == y4m.substr(y4m.find('\n')));
    }
  }
}

// A source whose time stamps skip places keeps its duration and every
// frame's time: dropped frames (empty chunks) fill the gaps, as ffmpeg's
// fps filter fills them with copies; coding the file again keeps them.
TEST_F(Lossless, GapsBetweenTimeStampsBecomeDroppedFrames) {
  for (const char* clip : {"vfr.mkv", "vfr.mp4"}) {
    SCOPED_TRACE(clip);
    // 8 s at 25 fps: 10 frames of every 50, and the last one.
    const std::string codec = std::string(clip) == "vfr.mkv" ? "ffv1" : "libx264";
    MustRun(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x80:rate=25 -t 8 -vf "
        "\"select='lt(mod(n,50),10)+eq(n,199)'\" -vsync vfr -pix_fmt yuv420p -c:v " +
        codec + " " + clip);
    const Result r = Zrv(std::string("encode -y ") + clip + " coded.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("159 dropped frames"), std::string::npos) << r.err;
    const Result cfr = Shell(std::string("ffmpeg -nostdin -v error -i ") + clip +
                             " -vf fps=25 -f framemd5 - | grep -v '^#' | sed 's/.* //'");
    ASSERT_EQ(Lines(cfr.out).size(), 200u);
    MustZrv("encode -y --quiet coded.avi again.avi");
    for (const char* avi : {"coded.avi", "again.avi"}) {
      SCOPED_TRACE(avi);
      const std::string frames = InfoValue(Zrv(std::string("info ") + avi).out, "frames");
      EXPECT_EQ(frames.rfind("200 (", 0), 0u) << frames;
      EXPECT_NE(frames.find("159 empty"), std::string::npos) << frames;
      EXPECT_EQ(Shell(std::string("'") + tool_ + "' decode --md5 " + avi + " | sed 's/.* //'").out,
                cfr.out);
    }
  }
}

// A frame the source cannot give does not stop encode --keep-going: it is
// named, the picture before stands in for it, every later frame is coded
// and the run fails. Without --keep-going the message points to it.
TEST_F(Lossless, KeepGoingReplacesFramesTheSourceCannotGive) {
  // A zrv file with key frames every 5 and frame 6 damaged: frames 6-9 have
  // no picture, frame 10 starts afresh.
  MakeClip("src.nut", "yuv420p", 96, 80, 20);
  MustZrv("encode -y --quiet --keyint 5 src.nut keys5.avi");
  std::string avi = ReadFile(Path("keys5.avi"));
  size_t chunk = avi.find("movi");
  for (int i = 0; i <= 6; ++i) chunk = avi.find("00dc", chunk + 1);
  for (size_t k = chunk + 20; k < chunk + 60; ++k) avi[k] = char(~avi[k]);
  WriteFile(Path("damaged.avi"), avi);
  // The same file with the size field of frame 2 damaged, and cut inside
  // frame 12 (no index).
  const std::string good = ReadFile(Path("keys5.avi"));
  std::string badSize = good;
  chunk = badSize.find("movi");
  for (int i = 0; i <= 2; ++i) chunk = badSize.find("00dc", chunk + 1);
  badSize.replace(chunk + 4, 4, "\xff\xff\xff\x7f");
  WriteFile(Path("badsize.avi"), badSize);
  chunk = good.find("movi");
  for (int i = 0; i <= 12; ++i) chunk = good.find("00dc", chunk + 1);
  WriteFile(Path("cut.avi"), good.substr(0, chunk + 100));
  // An h264 clip with bytes flipped inside its pictures.
  MustRun(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x80:rate=25 -frames:v 50 "
      "-c:v libx264 -g 10 -pix_fmt yuv420p clip.mp4");
  std::string mp4 = ReadFile(Path("clip.mp4"));
  for (size_t k = mp4.find("mdat") + 3000; k < mp4.find("mdat") + 3400; k += 7) mp4[k] ^= 0x5a;
  WriteFile(Path("damaged.mp4"), mp4);

  struct Case {
    const char* input;
    int frames;
    const char* named;  // the first warning with --keep-going
    const char* last;   // the last line then
  } cases[] = {
      {"damaged.avi", 20, "frame 6 of damaged.avi", "replaced by the picture before"},
      {"damaged.mp4", 50, "frame 1 of damaged.mp4", "replaced by the picture before"},
      {"badsize.avi", 20, "badsize.avi: frame 2: its size field", "its file is damaged"},
      {"cut.avi", 12, "cut.avi has no index", "its file is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::remove(Path("out.avi").c_str());
    Result r = Zrv(std::string("encode -y ") + c.input + " out.avi");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--keep-going"), std::string::npos) << r.err;
    EXPECT_NE(access(Path("out.avi").c_str(), F_OK), 0);
    r = Zrv(std::string("encode -y --keep-going ") + c.input + " out.avi");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(std::string("warning: ") + c.named), std::string::npos) << r.err;
    EXPECT_NE(Lines(r.err).back().find(c.last), std::string::npos) << r.err;
    EXPECT_EQ(Lines(Zrv("decode --md5 out.avi").out).size(), size_t(c.frames));
  }
  // The zrv file's frames: the source's, the picture of frame 5 for 6-9.
  const std::vector<std::string> source = Lines(Zrv("decode --md5 keys5.avi").out);
  const std::vector<std::string> coded = Lines(Zrv("encode -y --quiet --keep-going damaged.avi "
                                                   "again.avi; '" +
                                                   tool_ + "' decode --md5 again.avi")
                                                   .out);
  ASSERT_EQ(coded.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const std::string& want = source[i < 6 || i > 9 ? i : 5];
    EXPECT_EQ(coded[i].substr(coded[i].find(' ')), want.substr(want.find(' '))) << "frame " << i;
  }
}

}  // namespace
}  // namespace zrv::cli
