// The tool's commands end to end: the AVI it writes, info, md5, threads and
// segments, and the settings store through `zrv config` and encode options.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"

namespace zrv::cli {
namespace {

// Drives the `zrv` program through command lines and judges it by its exit status, the text on its
// two outputs and the bytes of the files it leaves. Many tests make a small clip, encode it and
// check the AVI byte by byte, through `info`, or against the hashes and raw pictures ffmpeg gives
// for the same source. The small readers turn files and printed text into values to compare, and
// PutLe32 patches a finished AVI into an unusual one. Cases of one test often share output names
// and the settings store, so some tables depend on their order and some loops remove the last
// output first.
uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The key-frame flags of the idx1 entries of an AVI file.
std::vector<bool> IndexKeyFlags(const std::string& avi) {
  // Stays empty when the file has no idx1 chunk, so a test should check the count before it relies
  // on the flags.
  std::vector<bool> keys;
  // Searched from the end because the index follows the frame data, whose compressed bytes could
  // hold the same four letters by chance.
  const size_t idx = avi.rfind("idx1");
  if (idx == std::string::npos) return keys;
  const uint32_t size = Le32(avi, idx + 4);
  // An entry is 16 bytes: chunk id, flags, offset and size, four bytes each. The loop stops at the
  // chunk's stated size or at the end of the file, whichever comes first, so a truncated index is
  // not read past its end.
  for (size_t e = idx + 8; e + 16 <= idx + 8 + size && e + 16 <= avi.size(); e += 16)
    if (avi.compare(e + 2, 2, "dc") == 0) keys.push_back((Le32(avi, e + 4) & 0x10) != 0);
  return keys;
}

// `info` lines are "name: value".
std::string InfoValue(const std::string& info, const std::string& name) {
  // The colon is part of the comparison, so asking for "frame" cannot match a "frames:" line. The
  // first match wins.
  for (const std::string& line : Lines(info))
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      // Skips the padding that lines up the values; a line with nothing after the colon gives an
      // empty string.
      const size_t v = line.find_first_not_of(' ', name.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  // A missing line and a blank value look the same to the caller; either fails a comparison with
  // non-empty text.
  return "";
}

TEST_F(CliTest, WritesTheCodecsStreamHeaderAndKeyFlags) {
  // Six frames with an interval of 3 put the key frames at 0 and 3, which the index check and the
  // "2 key, 4 delta" line both rely on.
  MakeClip("src.nut", "yuv420p", 96, 80, 6);
  MustZrv("encode --quiet --quality lossless --keyint 3 src.nut coded.avi");
  const std::string avi = ReadFile(Path("coded.avi"));
  const size_t strf = avi.find("strf");
  // An assertion rather than an expectation: the offsets below are all counted from this position
  // and would be meaningless without it.
  ASSERT_NE(strf, std::string::npos);
  // The 40 bytes of a BITMAPINFOHEADER and 4 bytes of the codec's own after them, the first of
  // which is read at offset 40 below.
  EXPECT_EQ(Le32(avi, strf + 4), 44u);  // chunk size
  const size_t bih = strf + 8;
  EXPECT_EQ(Le32(avi, bih), 44u);         // biSize
  EXPECT_EQ(Le32(avi, bih + 4), 96u);     // biWidth
  EXPECT_EQ(Le32(avi, bih + 8), 80u);     // biHeight
  EXPECT_EQ(uint8_t(avi[bih + 14]), 24);  // biBitCount
  EXPECT_EQ(avi.substr(bih + 16, 4), "ZRVD");
  EXPECT_EQ(uint8_t(avi[bih + 40]), 12);                    // the YV12 method
  // From the "strh" id, 4 bytes of id, 4 of size and 4 of stream type come before the handler
  // code, hence 12.
  EXPECT_EQ(avi.substr(avi.find("strh") + 12, 4), "ZRVD");  // fccHandler

  const std::vector<bool> keys = IndexKeyFlags(avi);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, false}));

  const Result info = Zrv("info coded.avi");
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(InfoValue(info.out, "method"), "12 (YV12)");
  EXPECT_EQ(InfoValue(info.out, "frames"), "6 (2 key, 4 delta)");
  EXPECT_EQ(InfoValue(info.out, "size").substr(0, 6), "96x80,");

  // A second reader's view of the header, so that the checks do not rest on the tool's own `info`
  // alone.
  const Result probe =
      Shell("ffprobe -v error -show_entries stream=codec_tag_string,width -of csv=p=0 coded.avi");
  EXPECT_EQ(probe.out, "ZRVD,96\n") << probe.err;
  // A stream copy by ffmpeg stays decodable to the same pictures.
  MustRun("ffmpeg -nostdin -v error -y -i coded.avi -c copy copy.avi");
  MustZrv("decode --quiet copy.avi out.yuv");
  // Compared inside EXPECT_TRUE so that a mismatch does not print whole files of binary picture
  // data.
  EXPECT_TRUE(ReadFile(Path("out.yuv")) == RawOf("src.nut", "yuv420p"));
}

TEST_F(CliTest, Md5MatchesFfmpegsFrameHashes) {
  MakeClip("src.y4m", "yuv420p", 96, 80, 4);
  MustZrv("encode --quiet src.y4m coded.avi");
  const Result md5 = Zrv("decode --md5 coded.avi");
  ASSERT_EQ(md5.code, 0) << md5.err;
  const Result ref = Shell("ffmpeg -nostdin -v error -i src.y4m -f framemd5 -");
  // The framemd5 output has '#' header lines and then one line a frame whose last field is the
  // hash. The size of the vector before the push is the frame number, so the entries become "0
  // hash", "1 hash" and so on, the form `--md5` prints.
  std::vector<std::string> expected;
  for (const std::string& line : Lines(ref.out))
    if (!line.empty() && line[0] != '#')
      expected.push_back(std::to_string(expected.size()) + " " + line.substr(line.rfind(' ') + 1));
  // Holds only if the encode with default settings gives back the source pictures exactly, since
  // the hashes on the right come from the source.
  EXPECT_EQ(Lines(md5.out), expected);
}

// -f names the output's format whatever the output is called: RGB pictures
// to standard output, any format to /dev/null, a file of any name.
TEST_F(CliTest, TheFormatOptionDecidesWhateverTheName) {
  MakeClip("src.y4m", "yuv420p", 64, 48, 3);
  MakeClip("rgb.avi", "bgr24", 64, 48, 3);
  MustZrv("encode --quiet src.y4m yuv.avi");
  MustZrv("encode --quiet --quality lossless rgb.avi rgbz.avi");
  // Reference pictures from the sources, not from the encoded files. The RGB stream is encoded
  // with lossless quality so that its decode can equal them byte for byte.
  const std::string yuv = RawOf("src.y4m", "yuv420p"), rgb = RawOf("rgb.avi", "bgr24");
  struct Case {
    const char* args;  // writing out.bin when it names no output of its own
    int code;
    // Null together with `begins` means that only the exit status is checked.
    const std::string* bytes;  // what standard output or out.bin holds
    const char* begins;        // or how it begins
  } cases[] = {
      {"decode -f rgb rgbz.avi - >out.bin", 0, &rgb, nullptr},
      {"decode --format=yuv yuv.avi - >out.bin", 0, &yuv, nullptr},
      {"decode -f yuv yuv.avi out.bin", 0, &yuv, nullptr},
      {"decode -f y4m yuv.avi out.bin", 0, nullptr, "YUV4MPEG2 W64 H48"},
      {"decode -f avi rgbz.avi out.bin", 0, nullptr, "RIFF"},
      {"encode -f avi src.y4m out.bin", 0, nullptr, "RIFF"},
      {"decode -f avi rgbz.avi /dev/null", 0, nullptr, nullptr},
      {"decode -f rgb yuv.avi /dev/null", 0, nullptr, nullptr},
      {"decode -f y4m yuv.avi /dev/null", 0, nullptr, nullptr},
      {"decode -f avi yuv.avi - >out.bin", 2, nullptr, nullptr},
      {"decode -f y4m rgbz.avi - >out.bin", 1, nullptr, nullptr},
      {"decode -f png yuv.avi out.bin", 2, nullptr, nullptr},
      {"encode -f y4m src.y4m out.bin", 2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Without this a case that writes nothing could be judged by the output of the case before it.
    std::remove(Path("out.bin").c_str());
    std::string args = c.args;
    // The option goes in at the first space, right after the command word: "decode -f yuv ..."
    // becomes "decode --quiet -f yuv ...". Each entry of the table therefore needs a space after
    // its command.
    const Result r = Zrv(args.insert(args.find(' '), " --quiet"));
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string out = ReadFile(Path("out.bin"));
    if (c.bytes) {
      EXPECT_TRUE(out == *c.bytes) << out.size() << " bytes";
    }
    if (c.begins) {
      // Only the opening bytes are compared, because the rest of a container or y4m header is not
      // fixed by this test.
      EXPECT_EQ(out.compare(0, std::strlen(c.begins), c.begins), 0);
    }
  }
}

// Segments make the stream; the number of threads never changes a byte.
TEST_F(CliTest, ThreadsNeverChangeTheBytes) {
  // Fourteen frames in segments of 4 start at 0, 4, 8 and 12. Those are the 4 key frames expected
  // from `info`, and the last segment is a short one of 2 frames.
  MakeClip("src.y4m", "yuv420p", 96, 80, 14);
  MustZrv("encode --quiet --segment 4 --threads 1 src.y4m one.avi");
  MustZrv("encode --quiet --segment 4 --threads 3 src.y4m three.avi");
  // More threads than there are segments; the surplus must not alter the stream, nor must the
  // extra checking of --verify.
  MustZrv("encode --quiet --segment 4 --threads 8 --verify src.y4m eight.avi");
  // 0, as no --threads at all: one per processor core.
  MustZrv("encode --quiet --segment 4 --threads 0 src.y4m auto.avi");
  MustZrv("encode --quiet --segment 4 src.y4m default.avi");
  // The single-threaded file is the reference for all the others.
  const std::string one = ReadFile(Path("one.avi"));
  EXPECT_TRUE(one == ReadFile(Path("three.avi")));
  EXPECT_TRUE(one == ReadFile(Path("eight.avi")));
  EXPECT_TRUE(one == ReadFile(Path("auto.avi")));
  EXPECT_TRUE(one == ReadFile(Path("default.avi")));
  const Result info = Zrv("info one.avi");
  EXPECT_EQ(InfoValue(info.out, "frames").substr(0, 9), "14 (4 key") << info.out;

  MustZrv("decode --quiet --threads 1 one.avi one.y4m");
  MustZrv("decode --quiet --threads 4 one.avi four.y4m");
  // The two decodes agree with each other here, and the next check ties them to the source
  // pictures, so a mistake common to both would still show.
  EXPECT_TRUE(ReadFile(Path("one.y4m")) == ReadFile(Path("four.y4m")));
  EXPECT_TRUE(RawOf("one.y4m", "yuv420p") == RawOf("src.y4m", "yuv420p"));
  const Result a = Zrv("decode --md5 --threads 1 one.avi"),
               b = Zrv("decode --md5 --threads 5 one.avi"),
               c = Zrv("decode --md5 --threads 0 one.avi");
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.out, c.out);
  // Guards the two comparisons above, which would also pass if all three runs printed nothing.
  EXPECT_EQ(Lines(a.out).size(), 14u);

  // Without segments the stream is one session's, as the driver writes it.
  MustZrv("encode --quiet --segment none --threads 8 src.y4m whole.avi");
  // One session over all 14 frames starts with one key frame and needs no other, unlike the 4 of
  // the segmented run.
  EXPECT_EQ(InfoValue(Zrv("info whole.avi").out, "frames").substr(0, 9), "14 (1 key");
}

// A y4m file of bare frames is read by each segment at its frames' places;
// standard input, frame parameters and other containers are read in order.
// Every way gives the same stream, also from --start on.
TEST_F(CliTest, EveryWayOfReadingY4mGivesTheSameStream) {
  MakeClip("src.y4m", "yuv420p", 96, 80, 14);
  MustRun("ffmpeg -nostdin -v error -i src.y4m -c:v rawvideo src.nut");
  const std::string y4m = ReadFile(Path("src.y4m"));
  // The header length includes its newline, so it is also the offset of the first FRAME line. A
  // 4:2:0 picture of 96x80 takes 96 * 80 * 3 / 2 = 11520 bytes.
  const size_t header = y4m.find('\n') + 1, frame = 96 * 80 * 3 / 2;
  std::string params = y4m.substr(0, header);
  // Each step passes the 6 bytes of "FRAME\n" and one picture, which works because the source has
  // bare frame lines. The copy gets longer frame lines, so its pictures no longer lie at the
  // places a fixed stride would give.
  for (size_t at = header; at < y4m.size(); at += 6 + frame)
    params += "FRAME Ip XNOTE=x\n" + y4m.substr(at + 6, frame);
  WriteFile(Path("params.y4m"), params);
  const std::string opts = "encode --quiet --segment 4 --start 2 --frames 9 ";
  // The reference comes from the same pictures in a NUT file, read in order with one thread.
  MustZrv(opts + "--threads 1 src.nut ref.avi");
  const std::string ref = ReadFile(Path("ref.avi"));
  // Nine frames from frame 2 on make segments of 4, 4 and 1, so 3 key frames: segments are counted
  // from the first frame taken, not from the start of the file.
  EXPECT_EQ(InfoValue(Zrv("info ref.avi").out, "frames").substr(0, 8), "9 (3 key");
  for (const char* run : {"--threads 1 src.y4m", "--threads 3 src.y4m", "--threads 3 - <src.y4m",
                          "--threads 3 params.y4m"}) {
    SCOPED_TRACE(run);
    MustZrv(opts + run + " out.avi");
    EXPECT_TRUE(ReadFile(Path("out.avi")) == ref);
    // The next run has to make its own file; a run that wrote nothing would otherwise be compared
    // with this one.
    std::remove(Path("out.avi").c_str());
  }
}

// The inverse of Le32: overwrites four bytes in place, lowest byte first. The string must already
// reach to at + 4, as nothing is inserted and later offsets do not move.
void PutLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}

// A capture host writes a dropped frame as an empty delta chunk: it shows
// the picture before it again. Made here from frame 2 of a stream whose
// frame 3 is a key frame, so nothing after it depended on frame 2.
TEST_F(CliTest, EmptyDeltaChunksRepeatThePictureBefore) {
  MakeClip("src.y4m", "yuv420p", 96, 80, 5);
  // An interval of 3 over five frames puts key frames at 0 and 3, so the frame 2 emptied below is
  // the last delta of the first group.
  MustZrv("encode --quiet --keyint 3 --no-ppframe src.y4m coded.avi");
  std::string avi = ReadFile(Path("coded.avi"));
  std::vector<size_t> chunks;
  // Walks the chunks from just behind the "movi" tag and notes where each frame's header starts.
  // It ends only when five frames are found, so the clip's length and this count must be changed
  // together.
  for (size_t at = avi.find("movi") + 4; chunks.size() < 5;) {
    const uint32_t size = Le32(avi, at + 4);
    if (avi.compare(at, 4, "00dc") == 0) chunks.push_back(at);
    // Eight bytes of header, the data, and one pad byte when the size is odd, since RIFF chunks
    // start at even offsets.
    at += 8 + size + (size & 1);
  }
  // With a second index in the file, patching idx1 alone would leave the two in disagreement.
  ASSERT_EQ(avi.find("ix00"), std::string::npos) << "a small file has only idx1";
  const size_t chunk = chunks[2], size = Le32(avi, chunk + 4);
  // The frame becomes a chunk of no bytes, and the first 8 bytes of its old data become the header
  // of a JUNK chunk over the rest. The room taken stays the same: 8 + 0 + 8 + (size - 8) = 8 +
  // size. So the later frames and their index offsets need no change. It needs a frame of at least
  // 8 bytes.
  PutLe32(avi, chunk + 4, 0);
  avi.replace(chunk + 8, 4, "JUNK");
  PutLe32(avi, chunk + 12, uint32_t(size - 8));
  // Skips the index's 8-byte header and two 16-byte entries to reach the entry of frame 2.
  const size_t entry = avi.rfind("idx1") + 8 + 2 * 16;
  ASSERT_EQ(avi.substr(entry, 4), "00dc");
  // Clears the key-frame bit, as an empty chunk must count as a delta. The offset at entry + 8 is
  // still right and stays.
  PutLe32(avi, entry + 4, 0);   // flags
  PutLe32(avi, entry + 12, 0);  // size
  WriteFile(Path("dropped.avi"), avi);

  std::vector<std::string> source;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i src.y4m -f framemd5 -").out))
    if (!line.empty() && line[0] != '#') source.push_back(line.substr(line.rfind(' ') + 1));
  ASSERT_EQ(source.size(), 5u);
  // The number still counts up for the dropped frame, but its hash is that of frame 1. Frames 3
  // and 4 are unaffected because 3 is a key frame.
  const std::vector<std::string> expected = {"0 " + source[0], "1 " + source[1], "2 " + source[1],
                                             "3 " + source[3], "4 " + source[4]};
  // With several threads too, the repeated picture must be the one just before it in the stream.
  for (const char* threads : {"1", "3"}) {
    const Result r = Zrv(std::string("decode --md5 --threads ") + threads + " dropped.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.out), expected);
  }
  // The empty chunk is counted among the deltas as well: 2 + 3 is already the 5 frames.
  EXPECT_EQ(InfoValue(Zrv("info dropped.avi").out, "frames"), "5 (2 key, 3 delta, 1 empty)");
}

TEST_F(CliTest, RgbStreamsRefuseYuvOutputs) {
  MakeClip("src.nut", "bgr24", 96, 80, 2);
  MustZrv("encode --quiet --quality lossless src.nut coded.avi");
  // A y4m file, standard output without a format, and a raw YUV file: none can take RGB pictures,
  // and the single error line has to name both kinds of output that can.
  for (const char* out : {"out.y4m", "-", "out.yuv"}) {
    const Result r = Zrv(std::string("decode --quiet coded.avi ") + out);
    EXPECT_NE(r.code, 0) << out;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(".avi"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".rgb"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, HelpOnEveryCommandAndTheVersion) {
  for (const char* command : {"encode", "decode", "verify", "repair", "info", "config"}) {
    SCOPED_TRACE(command);
    const Result r = Zrv(std::string(command) + " --help");
    EXPECT_EQ(r.code, 0) << r.err;
    // A search from the right that may start only at position 0 is a test for a prefix; the same
    // form is used for prefixes throughout these tests.
    EXPECT_EQ(r.out.rfind(std::string("usage: zrv ") + command, 0), 0u) << r.out;
    // Help wins over the file arguments wherever it stands: neither x nor y exists, and the text
    // must still be that of --help.
    EXPECT_EQ(Zrv(std::string(command) + " x y -h").out, r.out);
  }
  EXPECT_NE(Zrv("--help").out.find("--start N"), std::string::npos);
  const Result v = Zrv("--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("zrv ", 0), 0u);
  EXPECT_EQ(Lines(v.out).size(), 1u);
}

// --start and --frames pick frames by their number in the file; a decode
// from a delta frame decodes the frames it depends on first.
TEST_F(CliTest, StartAndFramesPickARange) {
  MakeClip("src.y4m", "yuv420p", 64, 48, 10);
  // Key frames fall at 0, 4 and 8, so a decode from frame 6 or frame 3 begins inside a group.
  MustZrv("encode --quiet --keyint 4 src.y4m all.avi");
  const std::vector<std::string> all = Lines(Zrv("decode --md5 all.avi").out);
  ASSERT_EQ(all.size(), 10u);
  // The printed numbers stay those of the file, 6 to 8, which is why a slice of the full listing
  // can be compared as it is.
  EXPECT_EQ(Lines(Zrv("decode --md5 --start 6 --frames 3 all.avi").out),
            std::vector<std::string>(all.begin() + 6, all.begin() + 9));
  EXPECT_EQ(Lines(Zrv("decode --md5 --threads 3 --start 3 all.avi").out),
            std::vector<std::string>(all.begin() + 3, all.end()));
  MustZrv("decode --quiet --start 2 --frames 5 all.avi part.yuv");
  MustZrv("decode --quiet all.avi all.yuv");
  // A 64x48 picture in 4:2:0 is 64 * 48 * 3 / 2 = 4608 bytes; frames 2 to 6 are five of them from
  // byte 9216 on.
  EXPECT_TRUE(ReadFile(Path("part.yuv")) == ReadFile(Path("all.yuv")).substr(2 * 4608, 5 * 4608));

  MustZrv("encode --quiet --start 3 --frames 4 src.y4m part.avi");
  const std::vector<std::string> part = Lines(Zrv("decode --md5 part.avi").out);
  ASSERT_EQ(part.size(), 4u);
  // The new file numbers its frames from 0 again, so only the hash, from the space on, is
  // compared: frame 0 here is frame 3 of the source.
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(part[i].substr(part[i].find(' ')), all[3 + i].substr(all[3 + i].find(' ')));
  // Ten frames are numbered 0 to 9, so 10 is the first start beyond the end.
  const Result r = Zrv("encode --start 10 src.y4m none.avi");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--start 10"), std::string::npos) << r.err;
}

// Encode and decode end with one summary line, also when standard error is
// no terminal; --quiet leaves it out.
TEST_F(CliTest, ASummaryLineEndsEncodeAndDecode) {
  MakeClip("src.y4m", "yuv420p", 64, 48, 5);
  // The order matters: the decode reads the coded.avi that the encode has just written.
  for (const char* verb : {"encode", "decode"}) {
    SCOPED_TRACE(verb);
    const std::string args =
        std::string(verb) == "encode" ? "encode src.y4m coded.avi" : "decode coded.avi out.y4m";
    // Each command runs twice onto the same output, so it is allowed to overwrite.
    const Result r = Zrv(args + " -y");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    const std::string line = Lines(r.err)[0];
    EXPECT_EQ(line.rfind(std::string("zrv: ") + verb + ": 5 frames in ", 0), 0u) << line;
    // Both directions give compressed size over raw size, so the ratio starts with "0." for the
    // decode as well.
    EXPECT_NE(line.find(" fps), ratio 0."), std::string::npos) << line;
    EXPECT_EQ(Zrv(args + " -y --quiet").err, "");
  }
}

// Each refusal names what is wrong in one line, before any output exists.
TEST_F(CliTest, RefusalsSayWhatIsWrong) {
  // Writes a header, one FRAME line and a picture of the given number of grey bytes. The count
  // need not fit the header: the oversized and invalid headers get only 100 bytes, as they have to
  // be refused on the header alone.
  auto y4m = [&](const char* name, const std::string& header, size_t frameBytes) {
    WriteFile(Path(name),
              "YUV4MPEG2 " + header + " F25:1\n" + "FRAME\n" + std::string(frameBytes, '\x80'));
  };
  y4m("huge.y4m", "W100000 H100000 C420jpeg", 100);
  // Only the side limit is passed here, by the smallest even step over 16384; 16386 * 2 = 32772
  // pixels are far below the pixel limit.
  y4m("wide.y4m", "W16386 H2 C420jpeg", 100);
  y4m("negative.y4m", "W-320 H240 C420jpeg", 100);
  y4m("zero.y4m", "W0 H0 C420jpeg", 100);
  // The chroma planes round up: 97x81 has chroma of 49x41, so the picture is complete and only its
  // odd size can be the reason to refuse it. The crop the tool suggests for it is 96x80.
  y4m("odd.y4m", "W97 H81 C420jpeg", 97 * 81 + 2 * 49 * 41);
  // 4:2:2 halves only the width, so an even height would not help here and the message must speak
  // of the width alone.
  y4m("odd422.y4m", "W97 H8 C422", 97 * 8 + 2 * 49 * 8);
  // One pixel wide: cropping to an even width would leave nothing, so the advice has to be padding
  // to 2.
  y4m("thin.y4m", "W1 H16 C420jpeg", 16 + 2 * 8);
  WriteFile(Path("bare.y4m"), "YUV4MPEG2 W64 H48 F25:1 C420jpeg\n");
  WriteFile(Path("empty.y4m"), "");
  WriteFile(Path("empty.mkv"), "");
  WriteFile(Path("empty.avi"), "");
  MakeClip("src.y4m", "yuv420p", 64, 48, 2);
  MustZrv("encode --quiet src.y4m coded.avi");
  const char kLimits[] = "beyond the codec's limits: at most 16384 on a side and 67108864 pixels";
  // Status 2 for a command line that is wrong before any file is read.
  struct Case {
    const char* args;
    const char* message;
    // Cases that leave the status out expect 1; the command-line errors at the end of the table
    // give 2 themselves.
    int code = 1;
  } cases[] = {
      {"encode huge.y4m out.avi", "the picture size 100000x100000 is beyond the codec's limits"},
      {"encode - out.avi <huge.y4m", "the picture size 100000x100000 is beyond the codec's limits"},
      {"encode wide.y4m out.avi", "16386x2"},
      {"encode negative.y4m out.avi", "no valid picture size (W-320 H240)"},
      {"encode - out.avi <zero.y4m", "no valid picture size (W0 H0)"},
      {"encode empty.y4m out.avi", "empty.y4m is empty"},
      {"encode empty.mkv out.avi", "empty.mkv is empty"},
      {"encode - out.avi </dev/null", "standard input is empty"},
      {"decode empty.avi out.y4m", "empty.avi is empty"},
      {"info empty.avi", "empty.avi is empty"},
      {"encode odd.y4m out.avi", "YV12 pictures must have an even width and height, not 97x81"},
      {"encode odd.y4m out.avi", "give the pictures as RGB"},
      {"encode thin.y4m out.avi", "or pad it to an even size (ffmpeg -vf pad=2:16)"},
      {"encode bare.y4m out.avi", "bare.y4m holds a y4m header and no frames"},
      {"encode - out.avi <bare.y4m", "standard input holds a y4m header and no frames"},
      {"encode --start 3 bare.y4m out.avi", "bare.y4m holds no frames"},
      {"encode odd.y4m out.avi", "crop=96:80:0:0"},
      {"encode odd422.y4m out.avi", "YUY2 pictures must have an even width, not 97x8"},
      {"encode src.y4m out.mp4", "name the output .avi", 2},
      {"encode src.y4m -", "standard output cannot take", 2},
      {"decode --rgb coded.avi out.y4m", "--rgb", 2},
      {"decode --rgb coded.avi out.yuv", "--rgb", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Zrv(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // out.avi must not exist after any case, so the refused encodes leave no partial file. It also
    // keeps a leftover from one case from influencing the next.
    EXPECT_NE(access(Path("out.avi").c_str(), F_OK), 0);
  }
  EXPECT_NE(Zrv("encode huge.y4m out.avi").err.find(kLimits), std::string::npos);
}

// 0 success, 1 failure or damage found, 2 a command line the tool cannot
// take; what standard output holds comes before the last word on standard
// error, also in one file.
TEST_F(CliTest, OneSchemeOfExitStatus) {
  MakeClip("src.y4m", "yuv420p", 64, 48, 4);
  // Key frames at 0 and 2 make two groups of two frames, so damage to the first leaves the second
  // whole.
  MustZrv("encode --quiet --keyint 2 src.y4m good.avi");
  std::string bad = ReadFile(Path("good.avi"));
  // The first frame chunk after "movi", past its 8-byte header: the start of the first key frame's
  // data.
  const size_t chunk = bad.find("00dc", bad.find("movi")) + 8;
  // Inverting bits changes every one of the 40 bytes, whatever they were. Frame 0 is then damaged,
  // frame 1 depends on it and cannot be checked, and frames 2 and 3 decode, which gives the counts
  // in the table.
  for (size_t i = 0; i < 40; ++i) bad[chunk + 8 + i] = char(~bad[chunk + 8 + i]);
  WriteFile(Path("bad.avi"), bad);
  struct Case {
    const char* args;
    int code;
    const char* says;  // in the last line of both outputs together
  } cases[] = {
      {"", 2, "exit status:"},
      {"frob", 2, "unknown command"},
      {"encode --frob src.y4m out.avi", 2, "unknown encode option --frob"},
      {"decode --threads x good.avi out.y4m", 2, "--threads must be a whole number"},
      {"decode good.avi", 2, "usage: zrv decode"},
      {"verify --keyint 2 good.avi", 2, "unknown verify option"},
      {"repair good.avi", 2, "usage: zrv repair"},
      {"config set nonsense=1", 2, "unknown setting"},
      {"encode --quality", 2, "--quality needs a value"},
      {"verify missing.avi", 1, "cannot open missing.avi"},
      {"verify bad.avi", 1, "4 frames: 1 damaged, 1 cannot be checked, 2 decode"},
      {"decode --keep-going bad.avi out.y4m", 1, "2 of 4 frames do not decode"},
      {"decode --md5 good.avi", 0, "zrv: decode: 4 frames"},
      {"verify good.avi", 0, "4 frames decode without damage"},
      {"--help", 0, "exit status: 0 success, 1 failure or damage found, 2 usage error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Both outputs go into one stream, so the order in which the tool writes them can be checked;
    // Zrv keeps them apart.
    const Result r = Shell("'" + tool_ + "' " + c.args + " 2>&1");
    EXPECT_EQ(r.code, c.code) << r.out;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // For failures, and for the decode that prints hashes, the message must be in the very last
    // line. For the other successes it is enough that it appears somewhere.
    if (c.code != 0 || std::string(c.args).find("md5") != std::string::npos) {
      EXPECT_NE(lines.back().find(c.says), std::string::npos) << r.out;
    }
  }
}

TEST_F(CliTest, ACountOfOneIsSingular) {
  // The repair cases use the same fixed.avi one after the other, which is why the second carries
  // -y.
  MakeClip("one.y4m", "yuv420p", 64, 48, 1);
  MustZrv("encode --quiet one.y4m one.avi");
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"verify one.avi", "one.avi: 1 frame decodes without damage"},
      {"decode --md5 one.avi", "zrv: decode: 1 frame in"},
      {"repair one.avi fixed.avi", "1 whole frame chunk found"},
      {"repair -y one.avi fixed.avi", "kept:       1 frame (1 key, 0 delta)"},
      {"decode --start 3 one.avi out.y4m", "the file holds only 1 frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Shell("'" + tool_ + "' " + c.args + " 2>&1");
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // The leading space keeps a number such as 11 from matching.
    EXPECT_EQ(r.out.find(" 1 frames"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" 1 chunks"), std::string::npos) << r.out;
  }
}

// The store is a file here, not the registry the settings code was written
// for: its troubles are told in those words, once each.
// A negative height in the stream header (a top-down bitmap's) names the
// same pictures for every command, repair included.
TEST_F(CliTest, ATopDownHeightReadsAlikeEverywhere) {
  MakeClip("src.y4m", "yuv420p", 64, 48, 3);
  MustZrv("encode --quiet src.y4m up.avi");
  std::string avi = ReadFile(Path("up.avi"));
  // Past the chunk's id and size, then past biSize and biWidth, to biHeight.
  const size_t height = avi.find("strf") + 8 + 8;
  // As two's complement this is 0xFFFFFFD0, stored as the bytes D0 FF FF FF; the magnitude stays
  // 48.
  const uint32_t minus48 = uint32_t(-48);
  for (int i = 0; i < 4; ++i) avi[height + i] = char(minus48 >> (8 * i));
  WriteFile(Path("down.avi"), avi);
  // The unpatched file gives the reference hashes. Only the sign in the header differs, so the
  // pictures must not come out flipped.
  const std::string md5 = Zrv("decode --md5 up.avi").out;
  EXPECT_EQ(InfoValue(Zrv("info down.avi").out, "size").substr(0, 5), "64x48");
  EXPECT_EQ(Zrv("verify --quiet down.avi").code, 0);
  EXPECT_EQ(Zrv("decode --md5 down.avi").out, md5);
  const Result r = Zrv("repair down.avi fixed.avi");
  EXPECT_EQ(r.code, 0) << r.err;
  // A negative height is valid, so repair must not count it as something it had to correct.
  EXPECT_EQ(r.out.find("mended"), std::string::npos) << r.out;
  EXPECT_EQ(Zrv("decode --md5 fixed.avi").out, md5);
}

// A segment starts with a key frame: an interval sets the segments (a
// multiple of it), and where --segment says otherwise the tool says what
// that does to the interval.
TEST_F(CliTest, TheKeyFrameIntervalAndSegments) {
  // Just longer than one segment of 120 frames, so the default segment length adds a second key
  // frame at 120 and an interval of 200 adds none.
  MakeClip("src.y4m", "yuv420p", 32, 32, 130);
  struct Case {
    const char* options;
    const char* keys;  // in zrv info's frames line
    const char* note;  // nullptr: none
  } cases[] = {
      {"--keyint 50", "130 (3 key", nullptr},  // 0, 50, 100
      {"--keyint 200", "130 (1 key", nullptr},
      {"--keyint 200 --segment 120", "130 (2 key", "key frames come every 120 frames"},
      {"--keyint 0", "130 (2 key", "each segment (--segment 120) starts with one"},
      {"--keyint 0 --segment none", "130 (1 key", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // --quiet removes the summary line but not the notes, so standard error holds just the note or
    // nothing at all.
    const Result r = Zrv(std::string("encode -y --quiet ") + c.options + " src.y4m out.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    // Compares only as much of the line as the table gives, leaving the number of deltas open.
    EXPECT_EQ(InfoValue(Zrv("info out.avi").out, "frames").substr(0, std::strlen(c.keys)), c.keys);
    if (c.note) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(CliTest, StoreTroublesSpeakOfTheSettingsFile) {
  MakeClip("src.y4m", "yuv420p", 32, 32, 1);
  struct Case {
    const char* setup;
    const char* says;
  } cases[] = {
      {"rm -rf config && mkdir config && : >config/zrv",
       "cannot open the settings folder config/zrv: Not a directory; the default settings are "
       "used"},
      {"rm -rf config && mkdir -p config/zrv && echo ModelNumber=2 >config/zrv/ZRV_lvc060",
       "the settings file config/zrv/ZRV_lvc060 has no Method line; the stored Quality is taken as "
       "12"},
      {"rm -rf config && mkdir -p config/zrv && echo Method=x >config/zrv/ZRV_lvc060",
       "the settings file config/zrv/ZRV_lvc060 has a damaged Method line"},
  };
  // Both a command that shows the settings and one that merely uses them must give the warning.
  // The setup runs again before each, so neither sees what the other may have left in the store.
  for (const Case& c : cases)
    for (const char* args : {"config show", "encode -y --quiet src.y4m out.avi"}) {
      SCOPED_TRACE(std::string(c.setup) + "; " + args);
      MustRun(c.setup);
      const Result r = Zrv(args);
      // A store that cannot be read is a warning, not a failure: the command goes on with the
      // settings it falls back to.
      EXPECT_EQ(r.code, 0) << r.err;
      const std::vector<std::string> lines = Lines(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      std::string says = c.says;
      // The table uses relative paths while the tool prints full ones, so the one "config/" in
      // each message gets the test's directory in front.
      says.replace(says.find("config/"), 7, dir_ + "/config/");
      // Only the beginning is compared, so an entry of the table may leave out the end of a
      // message.
      EXPECT_EQ(lines[0].rfind("zrv: warning: " + says, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find("HKEY"), std::string::npos);
      EXPECT_EQ(r.err.find("registry"), std::string::npos);
    }
}

// A store that cannot take the settings fails the command, naming the file;
// the setting is not silently lost.
TEST_F(CliTest, AStoreThatCannotBeWrittenFailsTheSave) {
  // In order: a file far larger than any settings, a pipe on which a plain open could wait for
  // ever, a folder in the file's place, a link to an endless device, two links that point at each
  // other, and a file where the folder should be. The command must end with an error in each case
  // and not hang.
  const char* const setups[] = {
      "mkdir -p config/zrv && head -c 1100000 /dev/zero | tr '\\0' x >config/zrv/ZRV_lvc060",
      "mkdir -p config/zrv && mkfifo config/zrv/ZRV_lvc060",
      "mkdir -p config/zrv/ZRV_lvc060",
      "mkdir -p config/zrv && ln -s /dev/zero config/zrv/ZRV_lvc060",
      "mkdir -p config/zrv && ln -s loop config/zrv/ZRV_lvc060 && ln -s ZRV_lvc060 config/zrv/loop",
      "mkdir config && : >config/zrv",
  };
  for (const char* setup : setups) {
    SCOPED_TRACE(setup);
    // Each setup builds the config folder from nothing, so the last one has to go first.
    MustRun(std::string("rm -rf config && ") + setup);
    const Result r = Zrv("config set keyint=7");
    EXPECT_EQ(r.code, 1) << r.err;
    // The path named is the store's own, even where the obstacle is its folder or the target of a
    // link.
    EXPECT_NE(r.err.find("not saved: " + dir_ + "/config/zrv/ZRV_lvc060"), std::string::npos)
        << r.err;
  }
}

// A store that is a symbolic link is rewritten where the link leads, and
// stays a link.
TEST_F(CliTest, AStoreBehindALinkIsWrittenThroughIt) {
  // The link is relative to the folder it lies in, hence the two steps up from config/zrv.
  MustRun(
      "mkdir -p config/zrv dotfiles && echo Mine=1 >dotfiles/zrv.conf && "
      "ln -s ../../dotfiles/zrv.conf config/zrv/ZRV_lvc060");
  MustZrv("config set keyint=7");
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report a regular file either way.
  ASSERT_EQ(lstat(Path("config/zrv/ZRV_lvc060").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string kept = ReadFile(Path("dotfiles/zrv.conf"));
  // A line the tool does not know keeps its place at the top while the new setting is added.
  EXPECT_EQ(kept.rfind("Mine=1\n", 0), 0u) << kept;
  EXPECT_NE(kept.find("KeyFramesInterval=7\n"), std::string::npos) << kept;
  EXPECT_EQ(Shell("ls -A dotfiles").out, "zrv.conf\n");  // no temporary left beside it
}

TEST_F(CliTest, SaysWhenTheQualityConvertsOrDenoises) {
  // A YUY2 source, which lossless quality can keep as it is, so a conversion to YV12 comes only
  // from the quality chosen.
  MakeClip("src.nut", "yuyv422", 96, 80, 2);
  struct Case {
    const char* quality;
    bool converts, denoises;
  } cases[] = {{"lossless", false, false},
               {"colorspace", true, false},
               {"denoise", true, true},
               {"strong", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    const Result r =
        Zrv(std::string("encode -y --quiet --quality ") + c.quality + " src.nut x.avi");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("converted to YV12") != std::string::npos, c.converts) << r.err;
    EXPECT_EQ(r.err.find("denoised") != std::string::npos, c.denoises) << r.err;
    // Where the pictures are both converted and denoised, one line has to say both.
    EXPECT_LE(Lines(r.err).size(), 1u) << r.err;
  }
}

// ---- settings -----------------------------------------------------------------------

std::string StoredValue(const std::string& store, const std::string& name) {
  // The equals sign is part of the comparison, so a name that begins another name does not match
  // it. The first match is returned, and an absent name gives an empty string.
  for (const std::string& line : Lines(store))
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
  return "";
}

TEST_F(CliTest, ConfigAppliesThePresetsAndTheAdvancedRules) {
  const std::string store = Path("config/zrv/ZRV_lvc060");
  // The steps build on one another, since each command changes the store the last one left; moving
  // a row can change what later rows should find. A command stands again where a second stored
  // value is checked. Names may be the tool's own, such as always-rgb, or the stored ones, such as
  // Interlaced.
  struct Step {
    const char* args;
    const char* name;  // a stored value afterwards
    const char* value;
  } steps[] = {
      {"config quality strong", "DenParam", "200000"},
      {"config quality strong", "DenThld", "50"},
      {"config mode max-slow", "ModelNumber", "1"},
      {"config mode max-slow", "FullSearch", "1"},
      {"config mode speed", "SMSAD", "0"},
      {"config set delta=off", "CompPreset", "3"},  // not a preset's setting
      {"config set keyint=25", "KeyFramesInterval", "25"},
      {"config set keyint=25", "CompPreset", "3"},
      {"config set ppframe=off", "CompPreset", "4"},  // manual tuning now
      {"config set den-threshold=77 den-intensity=2.5", "DenThld", "77"},
      {"config set den-intensity=2.5", "DenParam", "25000"},
      {"config quality denoise", "DenThld", "77"},  // manual mode keeps them
      {"config set mode=balanced quality=colorspace", "Method", "12"},
      {"config set mode=balanced", "PPFrame", "1"},
      {"config set always-rgb=on Interlaced=1", "AlwaysRGB", "1"},
      {"config set always-rgb=on Interlaced=1", "Interlaced", "1"},
      {"config set motion=max-dvd", "FullSearch", "1"},
      {"config set motion=max-dvd", "SMSAD", "1"},
      // Beside the record: the driver's sessions end every frame with a
      // record.
      {"config set frame-record=on", "FrameRecord", "1"},
      {"config set FrameRecord=off threads=3", "FrameRecord", "0"},
      {"config set threads=3", "Threads", "3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    const Result r = Zrv(s.args);
    // A failed step ends the test, because the later values depend on it.
    ASSERT_EQ(r.code, 0) << r.err;
    // Values are compared as stored, not as typed: an intensity of 2.5 is kept as 2.5 * 10000 =
    // 25000.
    EXPECT_EQ(StoredValue(ReadFile(store), s.name), s.value);
  }
  // Checks that "yes" is taken as "on", which is how `config show` then prints it.
  MustZrv("config set frame-record=yes");
  const Result show = Zrv("config show");
  EXPECT_NE(show.out.find("Maximum Compression After DVD"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nframe-record     on "), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nthreads          3 "), std::string::npos) << show.out;
}

TEST_F(CliTest, RefusedValuesKeepTheStoreAndSayWhy) {
  // Puts a real store in place first, so the comparison at the end can show that it was left
  // untouched.
  MustZrv("config quality denoise");
  const std::string before = ReadFile(Path("config/zrv/ZRV_lvc060"));
  const char kThreshold[] = "Treshold should be an integer value between 1 and 9999.";
  const char kIntensity[] = "Intensity must be a positive real number";
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"config set den-threshold=", kThreshold},
      {"config set den-threshold=0", kThreshold},
      {"config set den-threshold=10000", kThreshold},
      {"config set den-threshold=x", kThreshold},
      {"config set den-intensity=0", kIntensity},
      {"config set den-intensity=abc", kIntensity},
      {"config set den-intensity=-1", kIntensity},
      // Decimal only, and a stored form (x 10000 in 32 bits) that neither
      // rounds to 0 nor wraps.
      {"config set den-intensity=0x10", kIntensity},
      {"config set den-intensity=1e1", kIntensity},
      {"config set den-intensity=inf", kIntensity},
      {"config set den-intensity=0.00009", "0.0001 to 429496.7295"},
      {"config set den-intensity=429496.7296", "0.0001 to 429496.7295"},
      {"config set den-threshold=0x10", kThreshold},
      {"config set keyint=0x10", "keyint"},
      {"encode --den-intensity 0.00000001 a.y4m b.avi", "0.0001"},
      {"config set model=3", "model"},
      {"config set frame-record=maybe", "frame-record takes on or off, not \"maybe\""},
      {"config set delta=", "delta takes on or off"},
      {"encode --no-keyint 3 a.y4m b.avi", "unknown encode option --no-keyint"},
      {"encode --always-rgb a.y4m b.avi", "unknown encode option --always-rgb"},
      {"config set nonsense=1", "nonsense"},
      {"config quality best", "quality"},
      {"encode --den-threshold 0 a.y4m b.avi", kThreshold},
      {"encode --den-intensity 0 a.y4m b.avi", kIntensity},
      {"encode --mode manual a.y4m b.avi", "mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The encode cases name input files that do not exist, so their values must be refused before
    // any input is opened; otherwise the message would be about the file.
    const Result r = Zrv(c.args);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // One check after the whole table is enough: a write by any of the refused commands that changed
  // the contents would show here.
  EXPECT_EQ(ReadFile(Path("config/zrv/ZRV_lvc060")), before);
  // Accepted extremes, stored as they read back.
  MustZrv("config set den-threshold=9999 den-intensity=0.0001");
  // The smallest step: 0.0001 * 10000 = 1.
  EXPECT_EQ(StoredValue(ReadFile(Path("config/zrv/ZRV_lvc060")), "DenParam"), "1");
  MustZrv("config set den-intensity=429496.7295");
  // The largest 32-bit value. One step more, 429496.7296, would be 4294967296 and wrap to 0, which
  // is why the table above refuses it.
  EXPECT_EQ(StoredValue(ReadFile(Path("config/zrv/ZRV_lvc060")), "DenParam"), "4294967295");
}

TEST_F(CliTest, EncodeTakesTheStoredSettingsAndLeavesThemAlone) {
  MakeClip("src.nut", "bgr24", 96, 80, 3);
  MustZrv("config quality lossless");
  const std::string before = ReadFile(Path("config/zrv/ZRV_lvc060"));
  MustZrv("encode --quiet src.nut stored.avi");
  // An RGB method although the command line names no quality, so the choice came from the store.
  EXPECT_EQ(InfoValue(Zrv("info stored.avi").out, "method"), "6 (RGB)");
  MustZrv("encode --quiet --quality colorspace --mode speed --no-delta src.nut run.avi");
  const std::string info = Zrv("info run.avi").out;
  EXPECT_EQ(InfoValue(info, "method"), "12 (YV12)");
  // Without delta frames each of the three frames is a key frame.
  EXPECT_EQ(InfoValue(info, "frames"), "3 (3 key, 0 delta)");
  // Options given to one encode are not written back, so the file is the same byte for byte.
  EXPECT_EQ(ReadFile(Path("config/zrv/ZRV_lvc060")), before);
  MustZrv("encode --quiet --interlaced src.nut interlaced.avi");
  // Still RGB: the stored lossless quality applies again after the run that overrode it, and the
  // option adds only the interlacing.
  EXPECT_EQ(InfoValue(Zrv("info interlaced.avi").out, "method"), "9 (RGB interlaced)");
}

}  // namespace
}  // namespace zrv::cli
