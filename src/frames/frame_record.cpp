// The frame record: its CRC-32C, and writing and checking it.
#include <cstring>

#include "frames/frames.h"
#include "frames/kernels.h"

namespace zrv::frames {
namespace detail {
namespace {

// Writes a checksummed record behind a frame's bytes and finds it again from the end of a chunk.
// Both directions take their checksums from Crc32c, which wraps the active kernel's raw register
// update in the inversions. Reading goes from the closing tag to the length, then to the header
// and the record's own CRC, and compares the frame's CRC last.
constexpr uint32_t kCastagnoli = 0x82F63B78u;

// t[0][i] is the register after byte i, and t[s][i] is that moved past s more zero bytes, so eight
// bytes can be looked up independently and XORed.
struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kCastagnoli : c >> 1;
      t[0][i] = c;
    }
    for (int s = 1; s < 8; ++s)
      for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

const CrcTables& Tables() {
  static const CrcTables tables;
  return tables;
}

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Eight bytes a step through eight tables.
uint32_t Crc32cReference(uint32_t crc, const uint8_t* p, size_t n) {
  const CrcTables& T = Tables();
  for (; n >= 8; n -= 8, p += 8) {
    // The register reaches only the first four bytes. The first byte has seven behind it and so
    // uses t[7]; the last uses t[0].
    const uint32_t a = crc ^ Load32(p), b = Load32(p + 4);
    crc = T.t[7][a & 0xFF] ^ T.t[6][(a >> 8) & 0xFF] ^ T.t[5][(a >> 16) & 0xFF] ^ T.t[4][a >> 24] ^
          T.t[3][b & 0xFF] ^ T.t[2][(b >> 8) & 0xFF] ^ T.t[1][(b >> 16) & 0xFF] ^ T.t[0][b >> 24];
  }
  for (; n > 0; --n, ++p) crc = (crc >> 8) ^ T.t[0][(crc ^ *p) & 0xFF];
  return crc;
}

}  // namespace detail

// The inversions cancel between calls, so one result can be passed as the next call's crc; 0
// starts from all ones.
uint32_t Crc32c(const uint8_t* data, size_t n, uint32_t crc) {
  return ~detail::ActiveKernels().crc32c(~crc, data, n);
}

size_t WriteFrameRecord(uint8_t* chunk, size_t frameBytes, FrameKind kind, uint32_t number,
                        const uint32_t* lengths) {
  const int n = kind == FrameKind::Key ? 3 : 5;
  const size_t L = RecordBytesOf(kind);
  const uint32_t frameCrc = Crc32c(chunk, frameBytes);
  uint8_t* r = chunk + frameBytes;
  r[0] = kRecordVersion;
  r[1] = uint8_t(kind);
  r[2] = uint8_t(n);
  r[3] = 0;
  detail::Store32(r + 4, number);
  for (int i = 0; i < n; ++i) detail::Store32(r + 8 + 4 * i, lengths[i]);
  detail::Store32(r + 8 + 4 * n, frameCrc);
  // Covers the frame CRC too, so it must follow that store. For a key frame it covers bytes 0 to
  // 23 and lands at 24.
  detail::Store32(r + 12 + 4 * n, Crc32c(r, 12 + 4 * size_t(n)));
  detail::Store32(r + 16 + 4 * n, uint32_t(L));
  std::memcpy(r + 20 + 4 * n, "ZRVR", 4);
  return L;
}

RecordCheck ReadFrameRecord(const uint8_t* chunk, size_t size, FrameRecord* record, bool frame) {
  // The size test comes first because the tag and length are read backwards from the end.
  if (!chunk || size < kKeyRecordBytes || std::memcmp(chunk + size - 4, "ZRVR", 4) != 0)
    return RecordCheck::None;
  const size_t L = detail::Load32(chunk + size - 8);
  if (L != kKeyRecordBytes && L != kDeltaRecordBytes) return RecordCheck::None;
  // A 40-byte chunk claiming a 44-byte record would put r before the chunk.
  if (L > size) return RecordCheck::None;
  const uint8_t* r = chunk + size - L;
  const FrameKind kind = L == kKeyRecordBytes ? FrameKind::Key : FrameKind::Delta;
  const int n = kind == FrameKind::Key ? 3 : 5;
  if (r[0] != kRecordVersion || r[1] != uint8_t(kind) || r[2] != n || r[3] != 0)
    return RecordCheck::None;
  if (detail::Load32(r + 12 + 4 * n) != Crc32c(r, 12 + 4 * size_t(n))) return RecordCheck::None;
  FrameRecord rec;
  rec.kind = kind;
  rec.number = detail::Load32(r + 4);
  rec.count = n;
  // Starts at 1 for the model byte: key lengths 10, 20 and 30 need 61 frame bytes. 64 bits keep
  // the sum from wrapping.
  uint64_t sum = kind == FrameKind::Key ? 1 : 0;
  for (int i = 0; i < n; ++i) sum += rec.lengths[i] = detail::Load32(r + 8 + 4 * i);
  rec.frameCrc = detail::Load32(r + 8 + 4 * n);
  rec.recordBytes = L;
  rec.frameBytes = size - L;
  if (sum != rec.frameBytes) return RecordCheck::None;
  // Filled before the frame's CRC is compared, so FrameDamaged still delivers the fields.
  if (record) *record = rec;
  if (frame && Crc32c(chunk, rec.frameBytes) != rec.frameCrc) return RecordCheck::FrameDamaged;
  return RecordCheck::Valid;
}

}  // namespace zrv::frames
