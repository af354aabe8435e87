// Streams written by an independent implementation of the format, with the
// pictures they code and the settings that wrote them: through DriverProc,
// each stream decodes to its pictures exactly, and compressing the pictures
// with the case's settings writes the stream byte for byte (sizes, key flags
// and bytes). The folder lives outside the repository (ZRV_CONFORMANCE_DIR in
// the environment overrides where the build looks); without it the tests are
// skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "frames/frames.h"
#include "instance/instance.h"
#include "settings/settings.h"
#include "support/host.h"
#include "zrv/zrv.h"

namespace zrv::test {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string stream, picture;
  Raw raw = Raw::Yv12;
  int width = 0, height = 0, method = 0;
  // Settings (a decode-only case has none).
  int modelNumber = 2, fullSearch = 0, smsad = 1, ppFrame = 1, pframes = 1, keyInterval = 0;
};

struct Stream {
  int method = 0, width = 0, height = 0;
  std::vector<Chunk> chunks;
};

fs::path Folder() {
  const char* env = std::getenv("ZRV_CONFORMANCE_DIR");
  return env && *env ? fs::path(env) : fs::path(ZRV_CONFORMANCE_DIR);
}

bool ReadFile(const fs::path& p, std::vector<uint8_t>& out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool RawOf(const std::string& name, Raw& r) {
  if (name == "yv12")
    r = Raw::Yv12;
  else if (name == "yuy2")
    r = Raw::Yuy2;
  else if (name == "rgb24")
    r = Raw::Rgb24;
  else
    return false;
  return true;
}

// A tab-separated case list with a header line; `withSettings` for the
// lists that also give the encoder's settings.
std::vector<Case> ReadCases(const fs::path& p, bool withSettings) {
  std::vector<Case> cases;
  std::ifstream f(p);
  if (!f) {
    ADD_FAILURE() << "cannot read " << p;
    return cases;
  }
  std::string line;
  std::getline(f, line);  // column names
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    std::istringstream in(line);
    Case c;
    std::string format;
    in >> c.stream >> c.picture >> format >> c.width >> c.height >> c.method;
    if (withSettings)
      in >> c.modelNumber >> c.fullSearch >> c.smsad >> c.ppFrame >> c.pframes >> c.keyInterval;
    if (in.fail() || !RawOf(format, c.raw)) {
      ADD_FAILURE() << p.filename() << ": cannot read the line \"" << line << "\"";
      continue;
    }
    cases.push_back(c);
  }
  if (cases.empty()) ADD_FAILURE() << p << " lists no case";
  return cases;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// "ZRVS", method, width, height and frame count (uint32 each), then per
// frame a key byte, a uint32 size and the frame's bytes.
bool ReadStream(const fs::path& p, Stream& s) {
  std::vector<uint8_t> b;
  if (!ReadFile(p, b) || b.size() < 20 || std::string(b.begin(), b.begin() + 4) != "ZRVS")
    return false;
  s.method = int(Le32(b, 4));
  s.width = int(Le32(b, 8));
  s.height = int(Le32(b, 12));
  const uint32_t frames = Le32(b, 16);
  size_t at = 20;
  for (uint32_t i = 0; i < frames; ++i) {
    if (b.size() - at < 5) return false;
    Chunk c;
    c.key = b[at] == 1;
    const uint32_t size = Le32(b, at + 1);
    at += 5;
    if (b.size() - at < size) return false;
    c.bytes.assign(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + size));
    at += size;
    s.chunks.push_back(std::move(c));
  }
  return at == b.size();
}

// The case's stream and pictures, checked against each other and the list.
bool Load(const Case& c, Stream& s, std::vector<std::vector<uint8_t>>& pictures) {
  const fs::path dir = Folder();
  if (!ReadStream(dir / c.stream, s)) {
    ADD_FAILURE() << c.stream << ": missing or not a well-formed stream file";
    return false;
  }
  if (s.method != c.method || s.width != c.width || s.height != c.height) {
    ADD_FAILURE() << c.stream << ": the stream's header does not match its line";
    return false;
  }
  std::vector<uint8_t> raw;
  const size_t bytes = RawBytes(c.raw, c.width, c.height);
  if (!ReadFile(dir / c.picture, raw) || raw.size() < bytes * s.chunks.size()) {
    ADD_FAILURE() << c.picture << ": missing or shorter than " << s.chunks.size() << " pictures";
    return false;
  }
  for (size_t i = 0; i < s.chunks.size(); ++i)
    pictures.emplace_back(raw.begin() + ptrdiff_t(i * bytes),
                          raw.begin() + ptrdiff_t((i + 1) * bytes));
  return true;
}

std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::ostringstream os;
  os << "sizes " << a.size() << " and " << b.size();
  if (i < a.size() && i < b.size())
    os << ", first difference at byte " << i << " (" << int(a[i]) << " against " << int(b[i])
       << ")";
  else if (a.size() != b.size())
    os << ", equal up to the shorter";
  return os.str();
}

void Decodes(const Case& c) {
  SCOPED_TRACE(c.stream);
  Stream s;
  std::vector<std::vector<uint8_t>> pictures;
  if (!Load(c, s, pictures)) return;
  Driver d;
  std::vector<intptr_t> results;
  const auto decoded =
      DecompressAll(d, c.method, c.width, c.height, c.raw, s.chunks, true, &results);
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(results[i], ICERR_OK) << "frame " << i;
    EXPECT_TRUE(decoded[i] == pictures[i])
        << "frame " << i
        << " decodes to another picture: " << FirstDifference(decoded[i], pictures[i]);
  }
}

// Each frame of the stream with a frame record added (the stream lengths
// as a decoder that reads no record took them): through a decoder that
// reads records, on four threads, every record is taken and every frame
// decodes to its picture.
void DecodesWithRecordsAdded(const Case& c) {
  SCOPED_TRACE(c.stream + ", records added");
  Stream s;
  std::vector<std::vector<uint8_t>> pictures;
  if (!Load(c, s, pictures)) return;
  CodecInst plain, recorded;
  const settings::CodecSettings defaults = settings::DefaultSettings();
  plain.FixSettings(&defaults, 4);
  recorded.FixSettings(&defaults, 4);
  CompressedHeader in = ZrvdHeader(c.method, c.width, c.height);
  BITMAPINFOHEADER out = RawHeader(c.raw, c.width, c.height);
  ASSERT_EQ(plain.DecompressBegin(&in.bih, &out), ICERR_OK);
  ASSERT_EQ(recorded.DecompressBegin(&in.bih, &out), ICERR_OK);
  plain.decompression.coder().decoder.readRecords = false;
  auto decode = [&](CodecInst& inst, std::vector<uint8_t> chunk, bool key) {
    std::vector<uint8_t> picture(RawBytes(c.raw, c.width, c.height));
    in.bih.biSizeImage = DWORD(chunk.size());
    ICDECOMPRESS icd{};
    icd.dwFlags = key ? 0 : ICDECOMPRESS_NOTKEYFRAME;
    icd.lpbiInput = &in.bih;
    icd.lpInput = chunk.data();
    icd.lpbiOutput = &out;
    icd.lpOutput = picture.data();
    EXPECT_EQ(inst.Decompress(&icd), ICERR_OK);
    return picture;
  };
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    const Chunk& ch = s.chunks[i];
    decode(plain, ch.bytes, ch.key);
    const frames::FrameCoder& p = plain.decompression.coder();
    // Only the streams' bytes: the record follows the last of them.
    std::vector<uint8_t> chunk(ch.bytes.begin(),
                               ch.bytes.begin() + ptrdiff_t(p.decoder.decodedBytes));
    chunk.resize(p.decoder.decodedBytes + frames::kMaxRecordBytes);
    chunk.resize(
        p.decoder.decodedBytes +
        frames::WriteFrameRecord(chunk.data(), p.decoder.decodedBytes,
                                 ch.key ? frames::FrameKind::Key : frames::FrameKind::Delta,
                                 uint32_t(i), p.decoder.decodedLengths));
    const std::vector<uint8_t> picture = decode(recorded, chunk, ch.key);
    EXPECT_EQ(recorded.decompression.coder().decoder.lastRecord, frames::RecordCheck::Valid)
        << "frame " << i;
    EXPECT_TRUE(picture == pictures[i])
        << "frame " << i
        << " decodes to another picture: " << FirstDifference(picture, pictures[i]);
  }
}

class ConformanceStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::is_directory(Folder())) return;
    // CI sets ZRV_REQUIRE_CONFORMANCE: there a missing folder is a failure,
    // not a reason to skip.
    if (std::getenv("ZRV_REQUIRE_CONFORMANCE")) FAIL() << "no conformance streams at " << Folder();
    GTEST_SKIP() << "no conformance streams at " << Folder()
                 << " (set ZRV_CONFORMANCE_DIR to their folder)";
  }
  IsolatedConfig config_;
};

TEST_F(ConformanceStreams, DecodeToTheirPicturesExactly) {
  for (const Case& c : ReadCases(Folder() / "cases.tsv", true)) {
    Decodes(c);
    DecodesWithRecordsAdded(c);
  }
}

// Streams that no encoder writes but every decoder reads alike.
TEST_F(ConformanceStreams, DecoderOnlyStreamsDecodeExactly) {
  for (const Case& c : ReadCases(Folder() / "decode-only.tsv", false)) {
    Decodes(c);
    DecodesWithRecordsAdded(c);
  }
}

TEST_F(ConformanceStreams, CompressingTheirPicturesWritesTheSameBytes) {
  for (const Case& c : ReadCases(Folder() / "cases.tsv", true)) {
    SCOPED_TRACE(c.stream);
    Stream s;
    std::vector<std::vector<uint8_t>> pictures;
    if (!Load(c, s, pictures)) continue;
    Driver d;
    settings::CodecSettings st = settings::DefaultSettings();
    st.Method = 11;  // lossless, in the input's own family
    st.Interlaced = c.method == 8 || c.method == 9 || c.method == 13;
    st.CompPreset = 4;  // the fields below, not a preset's
    st.ModelNumber = c.modelNumber;
    st.FullSearch = c.fullSearch;
    st.SMSAD = c.smsad;
    st.PPFrame = c.ppFrame;
    st.Pframes = c.pframes;
    st.KeyFramesInterval = c.keyInterval;
    ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&st), sizeof st), intptr_t(sizeof st));
    const auto chunks = CompressAll(d, c.raw, c.method, c.width, c.height, pictures);
    ASSERT_EQ(chunks.size(), s.chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].key, s.chunks[i].key) << "frame " << i;
      EXPECT_TRUE(chunks[i].bytes == s.chunks[i].bytes)
          << "frame " << i << ": " << FirstDifference(chunks[i].bytes, s.chunks[i].bytes);
    }
  }
}

// A frame stores no lengths: its streams take exactly its chunk's bytes, and
// only a key frame decodes as one with none to spare. Recovering the flags
// of a file whose index is lost relies on both.
TEST_F(ConformanceStreams, FramesTakeExactlyTheirBytesAndOnlyKeyFramesDecodeAsKey) {
  for (const char* list : {"cases.tsv", "decode-only.tsv"})
    for (const Case& c : ReadCases(Folder() / list, list[0] == 'c')) {
      SCOPED_TRACE(c.stream);
      Stream s;
      std::vector<std::vector<uint8_t>> pictures;
      if (!Load(c, s, pictures)) continue;
      const api::Method method = api::Method(c.method);
      const api::PixelFormat family = api::FamilyFormat(method);
      auto decoder = api::Decoder::Create(method, c.width, c.height, family, nullptr);
      auto probe = api::Decoder::Create(method, c.width, c.height, family, nullptr);
      ASSERT_TRUE(decoder && probe);
      std::vector<uint8_t> picture(api::PictureBytes(family, c.width, c.height));
      for (size_t i = 0; i < s.chunks.size(); ++i) {
        const std::vector<uint8_t>& b = s.chunks[i].bytes;
        size_t used = 0, probed = 0;
        EXPECT_EQ(decoder->Decode(b.data(), b.size(), s.chunks[i].key, picture.data(), &used),
                  api::DecodeResult::Ok)
            << "frame " << i;
        EXPECT_EQ(used, b.size()) << "frame " << i;
        const bool asKey = probe->Decode(b.data(), b.size(), true, picture.data(), &probed) ==
                               api::DecodeResult::Ok &&
                           probed == b.size();
        EXPECT_EQ(asKey, s.chunks[i].key) << "frame " << i;
      }
    }
}

}  // namespace
}  // namespace zrv::test
