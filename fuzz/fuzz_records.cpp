// Decodes sessions whose frames carry frame records, through the decoder that
// reads them (the library's and the tool's): an intact record's lengths let a
// frame's streams decode side by side. The input reads like
// fuzz_decompress's (fuzz_input.h, the output choice in bits 0-1 of byte 1;
// its seeds are coded with records). Beside fuzz_decompress's mutations,
// which code the sessions again with records, the mutator writes records
// that pass their checks but lie: bytes moved from one stream to another, a
// stream emptied, two swapped, the lengths split anew, the streams changed
// under a record made to match them, bytes after the streams that a length
// takes, a record of the other kind, with the key flag of either. Each session is decoded three
// times, and
// - on three threads, and on one without building the pictures of damaged
//   frames, the results and the pictures that decode are the same;
// - beside a decoder that reads no records (as long as their results agree):
//   a frame whose intact record is of the kind the container names decodes
//   exactly when the record tells the truth (its lengths are those of the
//   streams decoded without it), to the same picture; a record over bytes
//   that fail its checksum makes the frame damaged; any other frame decodes
//   as without.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frames/frames.h"
#include "session/session.h"
#include "session_mutator.h"

namespace {

using namespace zrv;
using namespace zrv::fuzz;
using frames::DecodeStatus;
using frames::FrameKind;
using frames::FrameRecord;
using frames::RecordCheck;

int32_t OutputFor(int method, int choice) {
  switch (method) {
    case 5:
    case 8:
      return choice & 1 ? FormatRgb24 : FormatYuy2;
    case 7:
    case 10:
      return FormatRgb32;
    case 12:
    case 13:
      return choice & 1 ? FormatRgb24 : FormatYv12;
    default:
      return FormatRgb24;
  }
}

// `count` lengths that add up to `total`, cut anywhere.
std::vector<uint32_t> Split(uint32_t total, int count, Rng& rng) {
  std::vector<uint32_t> cuts{0, total};
  for (int i = 1; i < count; ++i)
    cuts.push_back(Between(rng, 0, 3) ? uint32_t(Between(rng, 0, int(total)))
                                      : (Between(rng, 0, 1) ? 0 : total));
  std::sort(cuts.begin(), cuts.end());
  std::vector<uint32_t> lengths;
  for (int i = 0; i < count; ++i) lengths.push_back(cuts[size_t(i) + 1] - cuts[size_t(i)]);
  return lengths;
}

// The bytes a record's lengths add up to: all before it but a key frame's
// model byte.
uint32_t StreamBytes(FrameKind kind, size_t frameBytes) {
  return uint32_t(kind == FrameKind::Key ? frameBytes - 1 : frameBytes);
}

// One chunk whose record passes its own check gets a record that lies, and
// checks (its CRCs written again over the frame as it now is).
size_t LieInOneRecord(uint8_t* data, size_t size, size_t maxSize, Rng& rng) {
  const std::vector<FrameSpan> spans = FramesOf(data, size);
  std::vector<size_t> recorded;
  for (size_t i = 0; i < spans.size(); ++i)
    if (frames::ReadFrameRecord(data + spans[i].offset, spans[i].size, nullptr, false) !=
        RecordCheck::None)
      recorded.push_back(i);
  if (recorded.empty()) return MutateSession(data, size, maxSize, unsigned(rng()), true);
  const size_t target = recorded[size_t(Between(rng, 0, int(recorded.size()) - 1))];
  std::vector<uint8_t> out(data, data + kHeaderBytes);
  for (size_t i = 0; i < spans.size(); ++i) {
    const FrameSpan& f = spans[i];
    std::vector<uint8_t> chunk(data + f.offset, data + f.offset + f.size);
    bool key = f.key;
    if (i == target) {
      FrameRecord r;
      frames::ReadFrameRecord(chunk.data(), chunk.size(), &r, false);
      chunk.resize(r.frameBytes);
      FrameKind kind = r.kind;
      std::vector<uint32_t> lengths(r.lengths, r.lengths + r.count);
      const int a = Between(rng, 0, r.count - 1);
      const int b = (a + Between(rng, 1, r.count - 1)) % r.count;
      switch (Between(rng, 0, 7)) {
        case 0:
        case 1: {  // bytes moved from one stream to another
          const uint32_t n = Between(rng, 0, 2)
                                 ? std::min<uint32_t>(lengths[size_t(a)], 1 + rng() % 4)
                                 : uint32_t(Between(rng, 0, int(lengths[size_t(a)])));
          lengths[size_t(a)] -= n;
          lengths[size_t(b)] += n;
          break;
        }
        case 2:  // a stream emptied into another
          lengths[size_t(b)] += lengths[size_t(a)];
          lengths[size_t(a)] = 0;
          break;
        case 3:
          std::swap(lengths[size_t(a)], lengths[size_t(b)]);
          break;
        case 4:
          lengths = Split(StreamBytes(kind, chunk.size()), r.count, rng);
          break;
        case 5: {  // the streams changed; the last lengths take the difference
          const size_t room = std::min<size_t>(0xff00, chunk.size() + 64);
          const size_t before = chunk.size();
          chunk.resize(room);
          chunk.resize(LLVMFuzzerMutate(chunk.data(), before, room));
          if (kind == FrameKind::Key && chunk.empty()) chunk.push_back(2);
          int64_t change = int64_t(chunk.size()) - int64_t(before);
          for (int k = r.count - 1; k >= 0 && change != 0; --k) {
            const int64_t taken = std::max<int64_t>(change, -int64_t(lengths[size_t(k)]));
            lengths[size_t(k)] = uint32_t(int64_t(lengths[size_t(k)]) + taken);
            change -= taken;
          }
          break;
        }
        case 6: {  // bytes after the streams, which the last length or another takes
          const int n = Between(rng, 1, 8);
          for (int k = 0; k < n; ++k) chunk.push_back(uint8_t(rng()));
          lengths[size_t(Between(rng, 0, 1) ? r.count - 1 : a)] += uint32_t(n);
          break;
        }
        default:  // a record of the other kind, the container's flag either way
          if (kind == FrameKind::Delta && chunk.empty()) break;
          kind = kind == FrameKind::Key ? FrameKind::Delta : FrameKind::Key;
          lengths = Split(StreamBytes(kind, chunk.size()), kind == FrameKind::Key ? 3 : 5, rng);
          if (Between(rng, 0, 1)) key = kind == FrameKind::Key;
          break;
      }
      const size_t frameBytes = chunk.size();
      chunk.resize(frameBytes + frames::kMaxRecordBytes);
      chunk.resize(frameBytes + frames::WriteFrameRecord(chunk.data(), frameBytes, kind, r.number,
                                                         lengths.data()));
    }
    if (chunk.size() > 0xffff) return LLVMFuzzerMutate(data, size, maxSize);
    AppendFrame(out, key, chunk.data(), chunk.size());
  }
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(out.begin(), out.end(), data);
  return out.size();
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  Rng rng(seed);
  if (Between(rng, 0, 1)) return LieInOneRecord(data, size, maxSize, rng);
  const size_t n = MutateSession(data, size, maxSize, unsigned(rng()), true);
  return Between(rng, 0, 2) ? n : LieInOneRecord(data, n, maxSize, rng);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const int method = fuzz::kMethods[data[0] % 8];
  const int32_t format = OutputFor(method, data[1] & 3);
  const int w = 1 + Le16(data + 2) % kMaxSide, h = 1 + Le16(data + 4) % kMaxSide;
  if (!session::SizeFits(method, w, h)) return 0;
  struct Frame {
    bool key;
    std::unique_ptr<uint8_t[]> bytes;  // exactly the chunk's: ASan sees a read past it
    size_t size;
  };
  std::vector<Frame> frames;
  for (const FrameSpan& f : FramesOf(data, size)) {
    frames.push_back({f.key, std::make_unique<uint8_t[]>(std::max<size_t>(f.size, 1)), f.size});
    if (f.size) std::memcpy(frames.back().bytes.get(), data + f.offset, f.size);
  }
  if (frames.empty()) return 0;

  session::Decompressor side, alone, plain;
  if (!side.Begin(method, format, w, h, 3) || !alone.Begin(method, format, w, h, 1) ||
      !plain.Begin(method, format, w, h, 1))
    std::abort();
  plain.coder().decoder.readRecords = false;
  const size_t pictureBytes = session::RawPictureBytes(format, w, h);
  std::vector<uint8_t> sidePicture(pictureBytes), alonePicture(pictureBytes),
      plainPicture(pictureBytes);
  bool agree = true;
  for (const Frame& f : frames) {
    const uint8_t* chunk = f.bytes.get();
    const DecodeStatus s = side.Decode(chunk, f.size, f.key, sidePicture.data());
    const DecodeStatus a =
        alone.Decode(chunk, f.size, f.key, alonePicture.data(), /*rebuildDamaged=*/false);
    const DecodeStatus p = plain.Decode(chunk, f.size, f.key, plainPicture.data());
    if (s != a || (s == DecodeStatus::Ok && sidePicture != alonePicture)) std::abort();
    if (!agree) continue;
    FrameRecord r;
    const RecordCheck check = frames::ReadFrameRecord(chunk, f.size, &r);
    if (check == RecordCheck::Valid && (r.kind == FrameKind::Key) == f.key) {
      bool truthful = p == DecodeStatus::Ok && plain.decodedBytes() == r.frameBytes;
      for (int k = 0; truthful && k < r.count; ++k)
        truthful = plain.coder().decoder.decodedLengths[k] == r.lengths[k];
      if (truthful != (s == DecodeStatus::Ok)) std::abort();
      if (truthful && (sidePicture != plainPicture || side.decodedBytes() != f.size)) std::abort();
    } else if (check == RecordCheck::FrameDamaged) {
      if (s == DecodeStatus::Ok) std::abort();
    } else if (s != p || (s == DecodeStatus::Ok && sidePicture != plainPicture)) {
      std::abort();
    }
    // A frame one decodes and the other does not parts their states.
    agree = s == p;
  }
  return 0;
}
