// The C API: pictures in any layout of planes and strides code to the same
// chunks as the packed layout and are never written to; key frames on
// request; settings records of other versions; and the reasons of refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "frames/frames.h"
#include "support/pictures.h"
#include "zrv/zrv.h"

namespace zrv::test {
namespace {

// Both sizes are even, as half-size chroma planes and two equal fields require. A YV12 picture has
// 48 * 32 luma bytes and two planes of 24 * 16, 2304 bytes in all.
constexpr int kW = 48, kH = 32, kFrames = 4;

// Entry i of both lists belongs to picture i. The key flags are kept because the decoder has to be
// told them with each chunk.
struct Encoded {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> keys;
};

// Codes all pictures in order with one encoder, so delta frames build on the pictures before them.
// The default forceKeyAt is larger than any index used here and so requests nothing.
Encoded EncodeAll(zrv_format format, int method, const std::vector<zrv_picture>& pictures,
                  unsigned forceKeyAt = ~0u, bool records = false) {
  Encoded out;
  zrv_settings s;
  zrv_settings_default(&s);
  s.quality = 11;
  s.frame_record = records ? 1 : 0;
  zrv_encoder* e = nullptr;
  EXPECT_EQ(zrv_encoder_open(&e, format, kW, kH, method, &s), ZRV_OK);
  // A failed EXPECT does not stop the function, and ASSERT cannot be used where a value is
  // returned, so the null encoder is caught here.
  if (!e) return out;
  std::vector<uint8_t> chunk(zrv_encoder_max_chunk_bytes(e));
  for (size_t i = 0; i < pictures.size(); ++i) {
    size_t n = 0;
    unsigned flags = 0;
    EXPECT_EQ(zrv_encode(e, &pictures[i], i == forceKeyAt ? ZRV_FRAME_KEY : 0, chunk.data(),
                         chunk.size(), &n, &flags),
              ZRV_OK);
    // The buffer has the worst-case size and is reused; only the n bytes of this frame are kept.
    out.chunks.emplace_back(chunk.begin(), chunk.begin() + ptrdiff_t(n));
    // Taken from the encoder's answer and not from the request, since the encoder also makes key
    // frames unasked, such as the first.
    out.keys.push_back((flags & ZRV_FRAME_KEY) != 0);
  }
  zrv_encoder_close(e);
  return out;
}

// A copy of a packed picture with every row `pad` bytes longer, planes apart
// and RGB rows top-down.
struct Strided {
  // The plane pointers of the picture point into these vectors. Moving a Strided keeps them valid,
  // since the heap buffers move along; a copy would still point into the original.
  std::vector<uint8_t> bytes[3];
  zrv_picture picture{};
};

// Planes after the first have half the rows and half the width. With pad 7, YV12 rows of 48 and 24
// bytes get strides of 55 and 31, so no row starts where a packed one would. YV12 pictures must be
// kW wide, because the row length is taken from it.
Strided Restride(zrv_picture packed, int pad) {
  Strided s;
  s.picture = packed;
  const int planes = packed.format == ZRV_FORMAT_YV12 ? 3 : 1;
  for (int i = 0; i < planes; ++i) {
    const int rows = i ? packed.height / 2 : packed.height;
    // Bottom-up RGB has a negative stride, so its size is the row length. The copy below steps by
    // the signed stride, which turns the rows top-down.
    const size_t row = packed.format == ZRV_FORMAT_YV12
                           ? size_t(i ? kW / 2 : kW)
                           : size_t(packed.strides[0] < 0 ? -packed.strides[0] : packed.strides[0]);
    const ptrdiff_t stride = ptrdiff_t(row) + pad;
    // The padding gets a fixed value, so comparing whole buffers of two Strided pictures also
    // shows whether something wrote between the rows.
    s.bytes[i].assign(size_t(stride) * rows, 0xEE);
    for (int y = 0; y < rows; ++y)
      std::memcpy(&s.bytes[i][size_t(stride) * y], packed.planes[i] + packed.strides[i] * y, row);
    s.picture.planes[i] = s.bytes[i].data();
    s.picture.strides[i] = stride;
  }
  return s;
}

struct LayoutCase {
  Raw raw;
  zrv_format format;
  int method;
};

// One entry per picture family, with progressive and interlaced methods mixed so that both kinds
// meet padded rows.
const LayoutCase kLayouts[] = {
    {Raw::Yv12, ZRV_FORMAT_YV12, ZRV_METHOD_YV12},
    {Raw::Yuy2, ZRV_FORMAT_YUY2, ZRV_METHOD_YUY2_INTERLACED},
    {Raw::Rgb24, ZRV_FORMAT_RGB24, ZRV_METHOD_RGB},
    {Raw::Rgb32, ZRV_FORMAT_RGB32, ZRV_METHOD_RGB_INTERLACED},
};

TEST(CApi, PicturesOfAnyLayoutCodeAndDecodeAsThePackedOnes) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(RawName(c.raw));
    std::vector<std::vector<uint8_t>> frames;
    std::vector<zrv_picture> packed, strided;
    std::vector<Strided> copies;
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(c.raw == Raw::Rgb24 || c.raw == Raw::Rgb32
                           ? SyntheticRgb(c.raw, kW, kH, i, 3)
                           : FromYv12(c.raw, SyntheticYv12(kW, kH, i, 3), kW, kH));
      zrv_picture p;
      // The picture points into the frame's heap buffer, which stays in place when the outer
      // vector grows and moves its elements.
      ASSERT_EQ(zrv_picture_fill(&p, c.format, kW, kH, frames.back().data()), frames.back().size());
      packed.push_back(p);
    }
    for (const zrv_picture& p : packed) copies.push_back(Restride(p, 7));
    // Taken only after all copies exist. These pictures borrow the memory of the copies, which
    // must outlive the encoding.
    for (const Strided& s : copies) strided.push_back(s.picture);
    const std::vector<std::vector<uint8_t>> before = frames;
    const Encoded a = EncodeAll(c.format, c.method, packed);
    const Encoded b = EncodeAll(c.format, c.method, strided);
    EXPECT_EQ(a.chunks, b.chunks);
    // The packed frames must be unchanged after both encodings: the encoder reads its input and
    // does not convert it in place.
    EXPECT_EQ(frames, before);

    // Decoded into padded rows, each picture equals the packed decode.
    const zrv_format family = zrv_format(zrv_method_format(c.method));
    // Each decoder keeps its own reference picture, so both have to be given every chunk in order.
    zrv_decoder *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(zrv_decoder_open(&d1, c.method, kW, kH, family, 1), ZRV_OK);
    ASSERT_EQ(zrv_decoder_open(&d2, c.method, kW, kH, family, 1), ZRV_OK);
    std::vector<uint8_t> buffer(zrv_picture_bytes(family, kW, kH));
    zrv_picture out;
    zrv_picture_fill(&out, family, kW, kH, buffer.data());
    for (size_t i = 0; i < a.chunks.size(); ++i) {
      const unsigned key = a.keys[i] ? ZRV_FRAME_KEY : 0;
      ASSERT_EQ(zrv_decode(d1, a.chunks[i].data(), a.chunks[i].size(), key, &out, nullptr), ZRV_OK);
      // Gives the second decoder the same picture layout with 5 spare bytes per row.
      Strided padded = Restride(out, 5);
      ASSERT_EQ(
          zrv_decode(d2, a.chunks[i].data(), a.chunks[i].size(), key, &padded.picture, nullptr),
          ZRV_OK);
      // Restriding the packed result with the same pad gives the same layout and fill, so padding
      // is compared too. For formats with one plane the third buffer is empty on both sides.
      EXPECT_EQ(Restride(out, 5).bytes[0], padded.bytes[0]);
      EXPECT_EQ(Restride(out, 5).bytes[2], padded.bytes[2]);
    }
    zrv_decoder_close(d1);
    zrv_decoder_close(d2);
  }
}

// A chunk whose frame record checks but moves a byte from its first stream
// to the next (as a crafted file may).
std::vector<uint8_t> LyingRecord(std::vector<uint8_t> b) {
  frames::FrameRecord r;
  // A chunk without a valid record comes back unchanged.
  if (frames::ReadFrameRecord(b.data(), b.size(), &r) != frames::RecordCheck::Valid) return b;
  // The sum stays the same: lengths of 100 and 50 would become 99 and 51. Only the boundary
  // between the two streams is wrong, which a check of the total cannot notice.
  r.lengths[0] -= 1;
  r.lengths[1] += 1;
  // Makes room for the largest record first. The new one is written where the frame ends, and the
  // chunk is then cut to the record's actual size.
  b.resize(r.frameBytes + frames::kMaxRecordBytes);
  b.resize(r.frameBytes +
           frames::WriteFrameRecord(b.data(), r.frameBytes, r.kind, r.number, r.lengths));
  return b;
}

// A caller that drops the pictures of damaged chunks gets the same result
// for every chunk, and the same picture of every chunk that decodes: each
// family, with frame records and without, into its own format and RGB24,
// after key and delta frames cut, emptied, flipped or with lying records.
TEST(CApi, DroppingDamagedPicturesChangesNoChunkThatDecodes) {
  for (const LayoutCase& c : kLayouts) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<zrv_picture> pictures;
    for (int i = 0; i < 8; ++i)
      frames.push_back(c.raw == Raw::Rgb24 || c.raw == Raw::Rgb32
                           ? SyntheticRgb(c.raw, kW, kH, i, 3)
                           : FromYv12(c.raw, SyntheticYv12(kW, kH, i, 3), kW, kH));
    for (std::vector<uint8_t>& f : frames) {
      zrv_picture p;
      zrv_picture_fill(&p, c.format, kW, kH, f.data());
      pictures.push_back(p);
    }
    for (bool records : {false, true}) {
      // The forced key frame at 4 gives the sequence below a second place to restart from, besides
      // frame 0.
      const Encoded e = EncodeAll(c.format, c.method, pictures, 4, records);
      ASSERT_EQ(e.chunks.size(), frames.size());
      ASSERT_TRUE(e.keys[0] && e.keys[4]);
      auto cut = [&](size_t i, size_t n) {
        return std::vector<uint8_t>(e.chunks[i].begin(), e.chunks[i].begin() + ptrdiff_t(n));
      };
      // Changes the bytes from one third to one half and keeps the size: of 600 bytes, 200 to 299.
      // XOR with a nonzero value alters each byte it touches.
      auto flipped = [&](size_t i) {
        std::vector<uint8_t> b = e.chunks[i];
        for (size_t k = b.size() / 3; k < b.size() / 2; ++k) b[k] ^= 0x5a;
        return b;
      };
      // Chunks in the order they are decoded, each with the key flag the caller claims. A damaged
      // delta and its orphaned successor come first, then an empty, a cut and a flipped key frame,
      // a restart at frame 4, damage to a delta and to a key frame, and a second restart at frame
      // 0.
      const std::vector<std::pair<std::vector<uint8_t>, bool>> steps = {
          {e.chunks[0], true},
          {e.chunks[1], e.keys[1]},
          {flipped(2), false},
          {e.chunks[3], false},
          {{}, true},
          {e.chunks[5], false},
          {cut(4, e.chunks[4].size() / 2), true},
          {flipped(4), true},
          {e.chunks[4], true},
          {e.chunks[5], e.keys[5]},
          {records ? LyingRecord(e.chunks[6]) : cut(6, e.chunks[6].size() * 2 / 3), false},
          {records ? LyingRecord(e.chunks[0]) : flipped(0), true},
          {e.chunks[0], true},
          {e.chunks[1], e.keys[1]},
      };
      std::vector<zrv_format> outputs = {zrv_format(zrv_method_format(c.method))};
      // The RGB methods already put out RGB; only the others get a second run that includes the
      // colour conversion.
      if (outputs[0] != ZRV_FORMAT_RGB24 && outputs[0] != ZRV_FORMAT_RGB32)
        outputs.push_back(ZRV_FORMAT_RGB24);
      for (zrv_format out : outputs) {
        SCOPED_TRACE(std::string(RawName(c.raw)) + (records ? " with records" : "") +
                     " into format " + std::to_string(out));
        // Both decoders see the same chunks and flags, except that the second is also told to drop
        // damaged pictures.
        zrv_decoder *kept = nullptr, *dropped = nullptr;
        ASSERT_EQ(zrv_decoder_open(&kept, c.method, kW, kH, out, 2), ZRV_OK);
        ASSERT_EQ(zrv_decoder_open(&dropped, c.method, kW, kH, out, 2), ZRV_OK);
        std::vector<uint8_t> buffer(zrv_picture_bytes(out, kW, kH));
        zrv_picture whole;
        zrv_picture_fill(&whole, out, kW, kH, buffer.data());
        // The dropping decoder writes padded rows, through the library's copy.
        Strided padded = Restride(whole, 3);
        std::vector<zrv_error> results;
        for (size_t i = 0; i < steps.size(); ++i) {
          const auto& [bytes, key] = steps[i];
          const unsigned flags = key ? ZRV_FRAME_KEY : 0;
          const zrv_error a = zrv_decode(kept, bytes.data(), bytes.size(), flags, &whole, nullptr);
          const zrv_error b = zrv_decode(dropped, bytes.data(), bytes.size(),
                                         flags | ZRV_FRAME_DROP_DAMAGED, &padded.picture, nullptr);
          EXPECT_EQ(a, b) << "step " << i;
          // Pictures are compared only where both calls succeed; for a refused chunk just the
          // error code has to agree.
          if (a == ZRV_OK && b == ZRV_OK) {
            const Strided expected = Restride(whole, 3);
            for (int k = 0; k < 3; ++k)
              EXPECT_EQ(expected.bytes[k], padded.bytes[k]) << "step " << i;
          }
          results.push_back(a);
        }
        // The damage is seen, and the stream decodes again from a key frame.
        EXPECT_EQ(results[2], ZRV_ERROR_DAMAGED);
        // This chunk is intact. It is refused because step 2 lost the picture it builds on.
        EXPECT_EQ(results[3], ZRV_ERROR_NO_REFERENCE);
        // An empty chunk marked as a key frame counts as damage and not as a missing reference.
        EXPECT_EQ(results[4], ZRV_ERROR_DAMAGED);
        EXPECT_EQ(results[6], ZRV_ERROR_DAMAGED);
        EXPECT_EQ(results[8], ZRV_OK);
        EXPECT_EQ(results[10], ZRV_ERROR_DAMAGED);
        EXPECT_EQ(results[11], ZRV_ERROR_DAMAGED);
        EXPECT_EQ(results[12], ZRV_OK);
        zrv_decoder_close(kept);
        zrv_decoder_close(dropped);
      }
    }
  }
}

// UYVY holds the same samples as YUY2 in another byte order. Both inputs come from one YV12
// picture, so equal chunks show that the reordering is exact.
TEST(CApi, UyvyInputIsCopiedNotRewritten) {
  std::vector<zrv_picture> uyvy, yuy2;
  std::vector<std::vector<uint8_t>> a, b;
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> yv12 = SyntheticYv12(kW, kH, i, 5);
    a.push_back(FromYv12(Raw::Uyvy, yv12, kW, kH));
    b.push_back(FromYv12(Raw::Yuy2, yv12, kW, kH));
  }
  const std::vector<std::vector<uint8_t>> before = a;
  for (int i = 0; i < kFrames; ++i) {
    zrv_picture p;
    zrv_picture_fill(&p, ZRV_FORMAT_UYVY, kW, kH, a[size_t(i)].data());
    uyvy.push_back(p);
    zrv_picture_fill(&p, ZRV_FORMAT_YUY2, kW, kH, b[size_t(i)].data());
    yuy2.push_back(p);
  }
  // Covers coding in the packed format and the path that converts to YV12 first. The input is
  // checked after each, since either could have reordered it in place.
  for (int method : {ZRV_METHOD_YUY2, ZRV_METHOD_YV12}) {
    EXPECT_EQ(EncodeAll(ZRV_FORMAT_UYVY, method, uyvy).chunks,
              EncodeAll(ZRV_FORMAT_YUY2, method, yuy2).chunks);
    EXPECT_EQ(a, before);
  }
}

TEST(CApi, KeyFrameOnRequest) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<zrv_picture> pictures;
  for (int i = 0; i < kFrames; ++i) frames.push_back(SyntheticYv12(kW, kH, i, 9));
  for (auto& f : frames) {
    zrv_picture p;
    zrv_picture_fill(&p, ZRV_FORMAT_YV12, kW, kH, f.data());
    pictures.push_back(p);
  }
  const Encoded plain = EncodeAll(ZRV_FORMAT_YV12, ZRV_METHOD_YV12, pictures);
  const Encoded forced = EncodeAll(ZRV_FORMAT_YV12, ZRV_METHOD_YV12, pictures, 2);
  // Without a request only the first frame is a key frame, so the one at index 2 below can only
  // come from the request.
  ASSERT_EQ(plain.keys, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(forced.keys, (std::vector<bool>{true, false, true, false}));
  // Frame 1 lies before the request and must not be affected by it.
  EXPECT_EQ(forced.chunks[1], plain.chunks[1]);
  // The forced key frame is one a decoder can start from.
  zrv_decoder* d = nullptr;
  ASSERT_EQ(zrv_decoder_open(&d, ZRV_METHOD_YV12, kW, kH, ZRV_FORMAT_YV12, 1), ZRV_OK);
  std::vector<uint8_t> buffer(frames[0].size());
  zrv_picture out;
  zrv_picture_fill(&out, ZRV_FORMAT_YV12, kW, kH, buffer.data());
  // The new decoder never sees frames 0 and 1. Frame 3 is a delta and decodes only if the forced
  // key frame left a complete reference.
  for (int i = 2; i < kFrames; ++i) {
    EXPECT_EQ(zrv_decode(d, forced.chunks[size_t(i)].data(), forced.chunks[size_t(i)].size(),
                         forced.keys[size_t(i)] ? ZRV_FRAME_KEY : 0, &out, nullptr),
              ZRV_OK);
    // Quality 11 is lossless here, so the output equals the source byte for byte.
    EXPECT_EQ(buffer, frames[size_t(i)]);
  }
  zrv_decoder_close(d);
}

TEST(CApi, SettingsOfOtherVersions) {
  // Plays a caller built against a later header: its record is longer and its size says so.
  struct Newer {
    zrv_settings s;
    int later;
  } newer{};
  zrv_settings_default(&newer.s);
  newer.s.size = sizeof newer;
  zrv_encoder* e = nullptr;
  // Accepted, because the unknown tail is all zero and so asks for nothing. Method 0 leaves the
  // choice to the encoder, which goes by the picture format.
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, kW, kH, 0, &newer.s), ZRV_OK);
  EXPECT_EQ(zrv_encoder_method(e), ZRV_METHOD_YV12);
  zrv_encoder_close(e);
  // A nonzero unknown field asks for something this library cannot do; it is refused and not
  // silently ignored.
  newer.later = 1;
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, kW, kH, 0, &newer.s),
            ZRV_ERROR_UNSUPPORTED_SETTING);
  // The variable still held the closed encoder, so null shows that a failed open clears it.
  EXPECT_EQ(e, nullptr);

  // An older caller's record ends before the later fields: they keep their
  // defaults, whatever lies past its size.
  zrv_settings older;
  std::memset(&older, 0x55, sizeof older);
  zrv_settings_default(&older);
  older.quality = 11;
  // The record now ends just before threads. The two values set next lie outside it and must not
  // be read.
  older.size = offsetof(zrv_settings, threads);
  older.threads = 3;
  older.frame_record = 1;
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_RGB24, kW, kH, 0, &older), ZRV_OK);
  EXPECT_EQ(zrv_encoder_method(e), ZRV_METHOD_RGB);
  zrv_encoder_close(e);
  // Settings given back fill only the fields the caller's size covers.
  older.mode = 0;
  EXPECT_EQ(zrv_settings_apply_presets(&older), ZRV_OK);
  EXPECT_EQ(older.size, offsetof(zrv_settings, threads));
  EXPECT_EQ(older.threads, 3);
  EXPECT_EQ(older.frame_record, 1);

  zrv_settings s;
  zrv_settings_default(&s);
  // The same value inside a full-size record is read and accepted.
  s.frame_record = 1;
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, kW, kH, 0, &s), ZRV_OK);
  zrv_encoder_close(e);
  s.frame_record = 0;
  // Too short to be a settings record of any version, so it is an invalid argument and not an
  // older caller.
  s.size = 2;
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, kW, kH, 0, &s), ZRV_ERROR_INVALID_ARGUMENT);
}

// Mode 5, "Smallest files", is stored as Mode Max with the store's Smallest
// value, and reads back as 5 only beside Mode Max: a writer that stores
// another Mode without knowing the value turns it off.
TEST(CApi, SmallestFilesModeInTheStore) {
  const std::string root = ::testing::TempDir() + "zrv-api-smallest";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // Points the store at a scratch directory, so the test neither reads nor changes the user's own
  // settings.
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  zrv_settings s;
  zrv_settings_default(&s);
  s.mode = 5;
  EXPECT_EQ(zrv_settings_apply_presets(&s), ZRV_OK);
  EXPECT_EQ(s.mode, 5);
  EXPECT_EQ(s.model_number, 2);
  EXPECT_EQ(zrv_settings_save_stored(&s, 1), ZRV_OK);
  zrv_settings back;
  zrv_settings_default(&back);
  EXPECT_EQ(zrv_settings_load_stored(&back), ZRV_OK);
  EXPECT_EQ(back.mode, 5);
  std::string store;
  {
    // The inner scope closes the file before it is rewritten below.
    std::ifstream in(root + "/zrv/ZRV_lvc060");
    store.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(store.find("CompPreset=1\n"), std::string::npos);
  EXPECT_NE(store.find("Smallest=1\n"), std::string::npos);
  // Another writer's Mode Balanced beside the value.
  const size_t at = store.find("CompPreset=1");
  // Replaces exactly the 12 characters of the old entry, so the Smallest=1 line stays in the file
  // beside the new Mode.
  store.replace(at, 12, "CompPreset=2");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next load.
  std::ofstream(root + "/zrv/ZRV_lvc060") << store;
  EXPECT_EQ(zrv_settings_load_stored(&back), ZRV_OK);
  // Smallest=1 is still stored, but it counts only beside CompPreset=1; the Mode reads back as the
  // plain 2.
  EXPECT_EQ(back.mode, 2);
  zrv_encoder* e = nullptr;
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, kW, kH, 0, &s), ZRV_OK);
  zrv_encoder_close(e);
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(root);
}

TEST(CApi, RefusalsNameTheirReason) {
  zrv_encoder* e = nullptr;
  zrv_decoder* d = nullptr;
  EXPECT_EQ(zrv_encoder_open(&e, zrv_format(9), kW, kH, 0, nullptr), ZRV_ERROR_UNSUPPORTED_PICTURE);
  // YUY2 shares chroma between two neighbouring pixels, so a width of 47 is refused.
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YUY2, 47, kH, 0, nullptr),
            ZRV_ERROR_UNSUPPORTED_PICTURE);
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, kW, kH, ZRV_METHOD_RGB, nullptr),
            ZRV_ERROR_UNSUPPORTED_METHOD);
  // 31 rows cannot be split into two equal fields, so the interlaced method is refused although
  // the picture itself is a valid RGB one.
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_RGB24, kW, 31, ZRV_METHOD_RGB_INTERLACED, nullptr),
            ZRV_ERROR_UNSUPPORTED_METHOD);
  EXPECT_EQ(zrv_decoder_open(&d, ZRV_METHOD_RGB, kW, kH, ZRV_FORMAT_YV12, 1),
            ZRV_ERROR_UNSUPPORTED_OUTPUT);
  EXPECT_EQ(zrv_decoder_open(&d, 11, kW, kH, ZRV_FORMAT_YV12, 1), ZRV_ERROR_UNSUPPORTED_METHOD);
  // None of the refused calls may leave a handle behind.
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(d, nullptr);

  std::vector<uint8_t> frame = SyntheticYv12(kW, kH, 0, 1);
  zrv_picture p, small;
  zrv_picture_fill(&p, ZRV_FORMAT_YV12, kW, kH, frame.data());
  zrv_picture_fill(&small, ZRV_FORMAT_YV12, kW - 2, kH, frame.data());
  ASSERT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, kW, kH, 0, nullptr), ZRV_OK);
  std::vector<uint8_t> chunk(zrv_encoder_max_chunk_bytes(e));
  // Starts at 1 so that the zero checked below shows that a refused call resets it.
  size_t n = 1;
  // One byte below the stated maximum is refused at once, even if this frame would have needed far
  // less.
  EXPECT_EQ(zrv_encode(e, &p, 0, chunk.data(), chunk.size() - 1, &n, nullptr),
            ZRV_ERROR_BUFFER_TOO_SMALL);
  // The picture is 46 wide and the encoder was opened for 48.
  EXPECT_EQ(zrv_encode(e, &small, 0, chunk.data(), chunk.size(), &n, nullptr),
            ZRV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(n, 0u);
  uint8_t record[ZRV_FORMAT_RECORD_SIZE];
  ASSERT_EQ(zrv_encoder_format_record(e, record, sizeof record), sizeof record);
  int method = 0, w = 0, h = 0;
  EXPECT_EQ(zrv_parse_format_record(record, sizeof record, &method, &w, &h), ZRV_OK);
  EXPECT_EQ(method, ZRV_METHOD_YV12);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  EXPECT_EQ(zrv_parse_format_record(record, sizeof record - 1, &method, &w, &h),
            ZRV_ERROR_INVALID_ARGUMENT);
  unsigned flags = 0;
  // Still succeeds after the two refusals, and as the encoder's first frame it is a key frame,
  // which the decoder checks below rely on.
  ASSERT_EQ(zrv_encode(e, &p, 0, chunk.data(), chunk.size(), &n, &flags), ZRV_OK);
  zrv_encoder_close(e);

  ASSERT_EQ(zrv_decoder_open(&d, ZRV_METHOD_YV12, kW, kH, ZRV_FORMAT_YV12, 1), ZRV_OK);
  // The same chunk goes in three times: without its key flag the fresh decoder has no reference,
  // cut in half it is damaged, and whole it decodes. The refusals must not spoil the last call.
  EXPECT_EQ(zrv_decode(d, chunk.data(), n, 0, &p, nullptr), ZRV_ERROR_NO_REFERENCE);
  EXPECT_EQ(zrv_decode(d, chunk.data(), n / 2, ZRV_FRAME_KEY, &p, nullptr), ZRV_ERROR_DAMAGED);
  size_t used = 0;
  EXPECT_EQ(zrv_decode(d, chunk.data(), n, ZRV_FRAME_KEY, &p, &used), ZRV_OK);
  // The whole chunk is consumed; nothing follows the frame.
  EXPECT_EQ(used, n);
  zrv_decoder_close(d);
  // Expects the codes to run without gaps from 0 to ZRV_ERROR_NOT_ZRV_FILE, each with a text. A
  // code added after that one needs a new upper bound here.
  for (int code = 0; code <= ZRV_ERROR_NOT_ZRV_FILE; ++code)
    EXPECT_STRNE(zrv_error_string(zrv_error(code)), "unknown error");
}

}  // namespace
}  // namespace zrv::test
