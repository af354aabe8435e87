// zrv AVI files through libzrv-avi: chunks written with their key flags
// (and a dropped frame) read back in any order with the same bytes, flags
// and timing; files cut short, without a zrv stream or missing are refused
// with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zrv/avi.h"

namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/zrv_avi_" + std::to_string(getpid()) + "_" +
         name;
}

// What went into the file, by frame number. A dropped frame has an empty chunk and a false key
// flag, which is also how the reader must report it.
struct Written {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> keys;
};

// Codes `frames` YV12 pictures and writes them, frame `dropAt` as a dropped
// (empty) frame.
Written WriteFile(const std::string& path, int frames, int dropAt) {
  const int w = 32, h = 16;
  Written out;
  zrv_encoder* e = nullptr;
  zrv_settings s;
  zrv_settings_default(&s);
  // A short interval puts several key frames into a ten-frame file, so the key lookups have more
  // than one answer.
  s.key_frame_interval = 3;
  // EXPECT rather than ASSERT throughout, because ASSERT returns without a value and this function
  // returns one.
  EXPECT_EQ(zrv_encoder_open(&e, ZRV_FORMAT_YV12, w, h, 0, &s), ZRV_OK);
  zrv_avi_writer* wr = nullptr;
  EXPECT_EQ(zrv_avi_create(&wr, path.c_str(), zrv_encoder_method(e), w, h, 30000, 1001), ZRV_OK);
  std::vector<uint8_t> picture(zrv_picture_bytes(ZRV_FORMAT_YV12, w, h));
  std::vector<uint8_t> chunk(zrv_encoder_max_chunk_bytes(e));
  for (int i = 0; i < frames; ++i) {
    // Still content with a small change a frame: delta frames pay.
    for (size_t j = 0; j < picture.size(); ++j)
      picture[j] = uint8_t(j * 3 + j / 50 + (j == size_t(i)));
    zrv_picture p;
    zrv_picture_fill(&p, ZRV_FORMAT_YV12, w, h, picture.data());
    size_t n = 0;
    unsigned flags = 0;
    // The encoder does not see this picture, and `flags` stays 0. A `dropAt` of -1 matches no
    // frame, so nothing is dropped.
    if (i == dropAt) {
      n = 0;
    } else {
      EXPECT_EQ(zrv_encode(e, &p, 0, chunk.data(), chunk.size(), &n, &flags), ZRV_OK);
    }
    // For the dropped frame `chunk` still holds the bytes of the frame before, but with a size of
    // 0 none of them are written.
    EXPECT_EQ(zrv_avi_write(wr, chunk.data(), n, flags), ZRV_OK);
    out.chunks.emplace_back(chunk.begin(), chunk.begin() + ptrdiff_t(n));
    out.keys.push_back(flags & ZRV_FRAME_KEY);
  }
  EXPECT_EQ(zrv_avi_finish(wr), ZRV_OK);
  // A finished writer must refuse more chunks; this one has a byte, so the refusal cannot come
  // from its being empty.
  EXPECT_EQ(zrv_avi_write(wr, chunk.data(), 1, 0), ZRV_ERROR_INVALID_ARGUMENT);
  zrv_avi_writer_close(wr);
  zrv_encoder_close(e);
  return out;
}

TEST(AviFiles, ChunksReadBackInAnyOrder) {
  const std::string path = TempPath("roundtrip.avi");
  const int frames = 10, dropAt = 4;
  const Written written = WriteFile(path, frames, dropAt);
  zrv_avi_reader* r = nullptr;
  ASSERT_EQ(zrv_avi_open(&r, path.c_str()), ZRV_OK) << zrv_avi_error_message();
  zrv_avi_info info;
  ASSERT_EQ(zrv_avi_get_info(r, &info), ZRV_OK);
  EXPECT_EQ(info.method, ZRV_METHOD_YV12);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 16);
  // Compared by cross products, so that an equal rate in other terms, such as 60000/2002, passes
  // as well.
  EXPECT_EQ(info.rate_num * 1001LL, info.rate_den * 30000LL);
  // The dropped frame 4 has no index entry but still counts, because the last entry is frame 9.
  EXPECT_EQ(info.frames, frames);
  int keys = 0;
  for (bool k : written.keys) keys += k;
  EXPECT_EQ(info.key_frames, keys);
  // At most 7 keys leave at least 3 other frames. One of them is the dropped one, so at least 2
  // real delta chunks are tested.
  ASSERT_LT(keys, frames - 2);
  uint8_t record[ZRV_FORMAT_RECORD_SIZE];
  int method = 0, w = 0, h = 0;
  ASSERT_EQ(zrv_avi_format_record(r, record, sizeof record), sizeof record);
  EXPECT_EQ(zrv_parse_format_record(record, sizeof record, &method, &w, &h), ZRV_OK);
  EXPECT_EQ(method, ZRV_METHOD_YV12);

  std::vector<uint8_t> buffer(64 * 1024);
  // Backwards, then forwards: every chunk as written.
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass goes from 9 down to 0, so each entry needs a seek. The second seeks back to
    // the start once and then reads on, also across the gap at frame 4.
    for (int k = 0; k < frames; ++k) {
      const int i = pass == 0 ? frames - 1 - k : k;
      size_t n = 0, indexed = 0;
      unsigned flags = 0, indexedFlags = 0;
      ASSERT_EQ(zrv_avi_read(r, i, buffer.data(), buffer.size(), &n, &flags), ZRV_OK)
          << zrv_avi_error_message();
      ASSERT_EQ(zrv_avi_frame(r, i, &indexed, &indexedFlags), ZRV_OK);
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + ptrdiff_t(n)),
                written.chunks[size_t(i)])
          << "frame " << i;
      EXPECT_EQ((flags & ZRV_FRAME_KEY) != 0, written.keys[size_t(i)]) << "frame " << i;
      EXPECT_EQ(indexed, n);
      EXPECT_EQ(indexedFlags, flags);
    }
  }
  // `last` is the expected answer worked out from the written flags. The dropped frame 4 must give
  // the same key as frame 3.
  for (int i = 0, last = -1; i < frames; ++i) {
    if (written.keys[size_t(i)]) last = i;
    EXPECT_EQ(zrv_avi_key_frame_at(r, i), last) << "frame " << i;
  }
  size_t n = 0;
  // Three bytes are too few for the first chunk, yet its full size must come back, so that the
  // caller can try again with a larger buffer.
  EXPECT_EQ(zrv_avi_read(r, 0, buffer.data(), 3, &n, nullptr), ZRV_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, written.chunks[0].size());
  EXPECT_EQ(zrv_avi_read(r, frames, buffer.data(), buffer.size(), &n, nullptr),
            ZRV_ERROR_INVALID_ARGUMENT);
  zrv_avi_close(r);
  std::remove(path.c_str());
}

TEST(AviFiles, RefusalsNameTheirReason) {
  const std::string path = TempPath("whole.avi");
  WriteFile(path, 6, -1);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string cut = TempPath("cut.avi"), noIndex = TempPath("noindex.avi"),
                    other = TempPath("other.avi");
  std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() * 2 / 3));
  // Taking 40 bytes off the end leaves the frames and damages the index behind them, so this case
  // expects only the repair hint and not "cut short".
  std::ofstream(noIndex, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() - 40));
  // The same file with its stream's FourCC changed is no zrv file.
  std::vector<char> renamed = bytes;
  // Replaces each occurrence, as the FourCC can stand in more than one header of the same stream.
  for (size_t i = 0; i + 4 <= renamed.size(); ++i)
    if (std::string(&renamed[i], 4) == "ZRVD") renamed[i] = 'X';
  std::ofstream(other, std::ios::binary).write(renamed.data(), std::streamsize(renamed.size()));

  const struct {
    std::string path;
    zrv_error error;
    const char* says;
  } cases[] = {
      {cut, ZRV_ERROR_DAMAGED, "cut short"},
      {noIndex, ZRV_ERROR_DAMAGED, "zrv repair"},
      {other, ZRV_ERROR_NOT_ZRV_FILE, "no ZRVD video stream"},
      {TempPath("missing.avi"), ZRV_ERROR_IO, "cannot open"},
  };
  for (const auto& c : cases) {
    zrv_avi_reader* r = nullptr;
    EXPECT_EQ(zrv_avi_open(&r, c.path.c_str()), c.error) << c.path;
    // A failed open must leave the handle null, so there is nothing to close here.
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(std::string(zrv_avi_error_message()).find(c.says), std::string::npos)
        << zrv_avi_error_message();
  }
  zrv_avi_writer* w = nullptr;
  // 11 is no known method. The call is refused before a file is created, so bad.avi needs no
  // removal below.
  EXPECT_EQ(zrv_avi_create(&w, TempPath("bad.avi").c_str(), 11, 32, 16, 25, 1),
            ZRV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrv_avi_create(&w, "/nonexistent/dir/x.avi", ZRV_METHOD_YV12, 32, 16, 25, 1),
            ZRV_ERROR_IO);
  for (const std::string& p : {path, cut, noIndex, other}) std::remove(p.c_str());
}

}  // namespace
