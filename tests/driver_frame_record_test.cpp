// The frame record: a stream coded with records, stripped of them, is byte
// for byte the stream coded without (every family, Mode and thread count);
// each record names its frame's kind, number and stream lengths; and the
// checks take an intact record, find every flipped bit and take no random
// tail for one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "frames/frames.h"
#include "settings/settings.h"
#include "support/host.h"

namespace zrv::test {
namespace {

using frames::FrameRecord;
using frames::RecordCheck;

std::vector<Chunk> Code(Raw raw, int method, int preset, int threads, bool records, int w, int h,
                        const std::vector<std::vector<uint8_t>>& pictures) {
  settings::SaveThreads(threads);
  settings::SaveFrameRecord(records);
  Driver d;
  settings::CodecSettings s = settings::DefaultSettings();
  s.CompPreset = preset;
  settings::ApplyPreset(s);
  EXPECT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  return CompressAll(d, raw, method, w, h, pictures);
}

TEST(FrameRecord, StrippedRecordsLeaveTheStreamWithout) {
  IsolatedConfig config;
  const int w = 112, h = 80;
  struct Family {
    Raw raw;
    int method;
  };
  const Family families[] = {{Raw::Yv12, 12}, {Raw::Yuy2, 5}, {Raw::Rgb24, 6}, {Raw::Rgb24, 9}};
  std::mt19937 noise(11);
  for (const Family& f : families) {
    // Cuts to noise, so that trial key frames are both taken and lost.
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 7; ++i) {
      std::vector<uint8_t> yv12 = StreetYv12(w, h, i);
      if (i == 3 || i == 4)
        for (uint8_t& b : yv12) b = uint8_t(noise());
      pictures.push_back(FromYv12(f.raw, yv12, w, h));
    }
    for (int preset = 0; preset < 4; ++preset) {
      const std::vector<Chunk> plain = Code(f.raw, f.method, preset, 1, false, w, h, pictures);
      ASSERT_EQ(plain.size(), pictures.size());
      for (const Chunk& c : plain)
        EXPECT_EQ(frames::ReadFrameRecord(c.bytes.data(), c.bytes.size(), nullptr),
                  RecordCheck::None);
      for (int threads : {1, 2, 3, 8}) {
        const std::vector<Chunk> recorded =
            Code(f.raw, f.method, preset, threads, true, w, h, pictures);
        ASSERT_EQ(recorded.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
          const std::string where = "method " + std::to_string(f.method) + " mode " +
                                    std::to_string(preset) + ", " + std::to_string(threads) +
                                    " threads, frame " + std::to_string(i);
          const std::vector<uint8_t>& bytes = recorded[i].bytes;
          FrameRecord r;
          ASSERT_EQ(frames::ReadFrameRecord(bytes.data(), bytes.size(), &r), RecordCheck::Valid)
              << where;
          EXPECT_EQ(recorded[i].key, plain[i].key) << where;
          EXPECT_EQ(r.kind == frames::FrameKind::Key, plain[i].key) << where;
          EXPECT_EQ(r.number, i) << where;
          EXPECT_EQ(r.recordBytes, frames::RecordBytesOf(r.kind)) << where;
          EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.begin() + r.frameBytes) ==
                      plain[i].bytes)
              << where;
          // The lengths are where the streams end: the first stream of a
          // key frame follows its model byte, and each stream starts with
          // a 0 byte.
          size_t at = r.kind == frames::FrameKind::Key ? 1 : 0;
          for (int k = 0; k < r.count; ++k) {
            ASSERT_LT(at, r.frameBytes) << where;
            EXPECT_EQ(bytes[at], 0) << where << ", stream " << k;
            at += r.lengths[k];
          }
        }
      }
    }
  }
}

// A record that checks but gives other lengths than the streams have (as a
// crafted file may): the streams, each bounded by its length, decode as
// damaged, and the frame is refused.
TEST(FrameRecord, LengthsThatLieGiveADamagedFrame) {
  IsolatedConfig config;
  const int w = 64, h = 48;
  for (const auto& [raw, method] : {std::pair{Raw::Yv12, 12}, {Raw::Yuy2, 5}, {Raw::Rgb24, 6}}) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 3; ++i) pictures.push_back(FromYv12(raw, StreetYv12(w, h, i), w, h));
    std::vector<Chunk> chunks = Code(raw, method, 2, 4, true, w, h, pictures);
    ASSERT_EQ(chunks.size(), 3u);
    for (size_t lied = 0; lied < chunks.size(); ++lied)
      for (int moved = 0; moved < 2; ++moved) {
        std::vector<Chunk> st = chunks;
        std::vector<uint8_t>& b = st[lied].bytes;
        FrameRecord r;
        ASSERT_EQ(frames::ReadFrameRecord(b.data(), b.size(), &r), RecordCheck::Valid);
        // A byte from one stream to the next one.
        r.lengths[moved] -= 1;
        r.lengths[moved + 1] += 1;
        b.resize(r.frameBytes + frames::kMaxRecordBytes);
        b.resize(r.frameBytes +
                 frames::WriteFrameRecord(b.data(), r.frameBytes, r.kind, r.number, r.lengths));
        ASSERT_EQ(frames::ReadFrameRecord(b.data(), b.size(), nullptr), RecordCheck::Valid);
        settings::SaveThreads(4);
        Driver d;
        std::vector<intptr_t> results;
        DecompressAll(d, method, w, h, raw, st, true, &results);
        for (size_t i = 0; i <= lied; ++i)
          EXPECT_EQ(results[i] == ICERR_OK, i < lied) << "method " << method << ", frame " << i;
      }
  }
}

// Every single-bit flip of a key and a delta frame of each family, with
// either model kind, is found by the record's checks alone.
TEST(FrameRecord, EveryFlippedBitOfRealFramesIsFound) {
  IsolatedConfig config;
  const int w = 32, h = 16;
  for (const auto& [raw, method] : {std::pair{Raw::Yv12, 12}, {Raw::Yuy2, 5}, {Raw::Rgb24, 6}})
    for (int preset : {0, 2}) {  // model kind 1, then 2
      std::vector<std::vector<uint8_t>> pictures;
      // The same picture twice: the delta frame wins even the full search's
      // trial.
      for (int i = 0; i < 2; ++i) pictures.push_back(FromYv12(raw, StreetYv12(w, h, 0), w, h));
      const std::vector<Chunk> chunks = Code(raw, method, preset, 1, true, w, h, pictures);
      ASSERT_EQ(chunks.size(), 2u);
      EXPECT_TRUE(chunks[0].key && !chunks[1].key);
      for (const Chunk& c : chunks) {
        std::vector<uint8_t> b = c.bytes;
        for (size_t bit = 0; bit < b.size() * 8; ++bit) {
          b[bit / 8] ^= uint8_t(1 << (bit % 8));
          ASSERT_NE(frames::ReadFrameRecord(b.data(), b.size(), nullptr), RecordCheck::Valid)
              << "method " << method << ", preset " << preset << ", bit " << bit;
          b[bit / 8] ^= uint8_t(1 << (bit % 8));
        }
      }
    }
}

// A chunk of `size` random bytes, a record behind them.
std::vector<uint8_t> Recorded(std::mt19937& rng, size_t size, frames::FrameKind kind,
                              uint32_t number) {
  const int n = kind == frames::FrameKind::Key ? 3 : 5;
  uint32_t lengths[5] = {};
  size_t left = size - (kind == frames::FrameKind::Key ? 1 : 0);
  for (int i = 0; i < n; ++i) {
    lengths[i] = i + 1 < n ? uint32_t(left / 3) : uint32_t(left);
    left -= lengths[i];
  }
  std::vector<uint8_t> chunk(size + frames::kMaxRecordBytes);
  for (size_t i = 0; i < size; ++i) chunk[i] = uint8_t(rng());
  chunk.resize(size + frames::WriteFrameRecord(chunk.data(), size, kind, number, lengths));
  return chunk;
}

TEST(FrameRecord, ChecksFindEveryFlippedBitAndNoRandomTail) {
  // The CRC-32C check value.
  EXPECT_EQ(frames::Crc32c(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xE3069283u);
  std::mt19937 rng(5);
  for (frames::FrameKind kind : {frames::FrameKind::Key, frames::FrameKind::Delta}) {
    const std::vector<uint8_t> chunk = Recorded(rng, 61, kind, 0x01020304);
    FrameRecord r;
    ASSERT_EQ(frames::ReadFrameRecord(chunk.data(), chunk.size(), &r), RecordCheck::Valid);
    EXPECT_EQ(r.kind, kind);
    EXPECT_EQ(r.number, 0x01020304u);
    EXPECT_EQ(r.frameBytes, 61u);
    for (size_t bit = 0; bit < chunk.size() * 8; ++bit) {
      std::vector<uint8_t> flipped = chunk;
      flipped[bit / 8] ^= uint8_t(1 << (bit % 8));
      const RecordCheck got = frames::ReadFrameRecord(flipped.data(), flipped.size(), nullptr);
      EXPECT_EQ(got, bit / 8 < 61 ? RecordCheck::FrameDamaged : RecordCheck::None) << bit;
      if (bit / 8 < 61) {  // the record itself is intact
        EXPECT_EQ(frames::ReadFrameRecord(flipped.data(), flipped.size(), nullptr, false),
                  RecordCheck::Valid);
      }
    }
    // Cut short, or with a byte more at the front: no record adds up.
    for (size_t cut = 1; cut < chunk.size(); ++cut)
      EXPECT_EQ(frames::ReadFrameRecord(chunk.data() + cut, chunk.size() - cut, nullptr),
                RecordCheck::None)
          << cut;
  }
  // Random tails that end like a record, with a fitting length.
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> tail(100);
    for (uint8_t& b : tail) b = uint8_t(rng());
    const uint8_t L = i % 2 ? 36 : 44;
    tail[tail.size() - L] = 1;  // the version, and a kind and count that fit
    tail[tail.size() - L + 1] = L == 36 ? 0 : 1;
    tail[tail.size() - L + 2] = L == 36 ? 3 : 5;
    tail[tail.size() - L + 3] = 0;
    std::memcpy(&tail[tail.size() - 8], "\0\0\0\0ZRVR", 8);
    tail[tail.size() - 8] = L;
    ASSERT_EQ(frames::ReadFrameRecord(tail.data(), tail.size(), nullptr), RecordCheck::None) << i;
  }
  EXPECT_EQ(frames::ReadFrameRecord(nullptr, 0, nullptr), RecordCheck::None);
}

}  // namespace
}  // namespace zrv::test
