// zrv repair: recovers every whole frame chunk of a damaged or cut AVI file
// of the codec's stream into a fresh file. The chunks are found by walking
// the file itself, the index is only compared against; each chunk's key-frame
// flag comes from decoding it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "media.h"
#include "output.h"
#include "tool.h"

namespace zrv::tool {
namespace {

constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
  return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

constexpr uint32_t kRiff = Tag("RIFF"), kList = Tag("LIST"), kAvi = Tag("AVI "),
                   kAvix = Tag("AVIX"), kHdrl = Tag("hdrl"), kStrl = Tag("strl"),
                   kStrh = Tag("strh"), kStrf = Tag("strf"), kMovi = Tag("movi"),
                   kRec = Tag("rec "), kIdx1 = Tag("idx1"), kVids = Tag("vids"),
                   kZrvd = Tag("ZRVD"), kJunk = Tag("JUNK");
constexpr uint32_t kKeyFlag = 0x10;  // of an idx1 entry

std::string TagText(uint32_t t) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = char(t >> (8 * i));
    s[size_t(i)] = c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

bool Printable(uint32_t t) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = uint8_t(t >> (8 * i));
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' '))
      return false;
  }
  return true;
}

// "1-3, 5, 7-9".
std::string Ranges(const std::vector<int64_t>& frames) {
  std::string s;
  for (size_t i = 0; i < frames.size();) {
    size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (!s.empty()) s.append(", ");
    s.append(std::to_string(frames[i]));
    if (j > i) s.append("-").append(std::to_string(frames[j]));
    i = j + 1;
  }
  return s;
}

std::string FramesText(const std::vector<int64_t>& frames) {
  return (frames.size() == 1 ? "frame " : "frames ") + Ranges(frames);
}

class InputFile {
 public:
  explicit InputFile(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode))
      throw Failure(path + " is not a regular file");
    size_ = uint64_t(st.st_size);
  }
  ~InputFile() { std::fclose(file_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  uint64_t size() const { return size_; }
  // False when the bytes run past the end of the file.
  bool Read(uint64_t at, void* dst, size_t n) {
    if (at > size_ || n > size_ - at) return false;
    if (fseeko(file_, off_t(at), SEEK_SET) != 0 || std::fread(dst, 1, n, file_) != n)
      throw Failure("cannot read " + path_ + ": " + std::strerror(errno));
    return true;
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

struct VideoHeader {
  bool found = false;
  int stream = 0;  // its number among the streams: chunk ids "NNdc" / "NNdb"
  int method = 0;
  int width = 0, height = 0;
  Rate rate;
};

struct FoundChunk {
  uint64_t at = 0;  // the chunk header
  uint32_t size = 0;
};

// What walking the file found.
struct Scan {
  VideoHeader video;
  std::vector<FoundChunk> chunks;
  std::vector<std::string> dropped;
  // Key-frame flags by chunk offset from each kind of index; idx1 offsets
  // may count from the movi list or from the file's start.
  std::vector<std::pair<uint32_t, uint32_t>> idx1;  // offset, flags
  uint64_t firstMovi = 0;
  std::map<uint64_t, bool> chunkIndex;  // from the OpenDML indexes
  bool hadIndex = false;
  int64_t otherStreamChunks = 0;  // of streams other than the video
};

class Walker {
 public:
  Walker(InputFile& f, const std::string& name) : f_(f), name_(name) {}

  Scan Run() {
    uint8_t head[12];
    if (!f_.Read(0, head, 12) || Le32(head) != kRiff || Le32(head + 8) != kAvi)
      throw Failure(name_ + " is not an AVI file");
    uint64_t pos = 12;
    while (pos + 8 <= f_.size()) {
      uint8_t h[12];
      f_.Read(pos, h, 8);
      const uint32_t id = Le32(h), size = Le32(h + 4);
      const uint64_t end = pos + 8 + size + (size & 1);
      const bool fits = pos + 8 + uint64_t(size) <= f_.size();
      if (id == kList || id == kRiff) {
        if (!f_.Read(pos + 8, h + 8, 4)) break;
        const uint32_t type = Le32(h + 8);
        if ((id == kList && (type == kMovi || type == kRec)) || (id == kRiff && type == kAvix)) {
          if (type == kMovi && !scan_.firstMovi) scan_.firstMovi = pos + 8;
          pos += 12;
          continue;
        }
        if (id == kList && type == kHdrl && !scan_.video.found) {
          if (!fits)
            throw Failure(name_ +
                          ": the file header is cut short, so nothing in it can be "
                          "recovered");
          ReadHeader(pos + 12, pos + 8 + size);
          if (!scan_.video.found) throw Failure(name_ + " holds no ZRVD video stream");
          dc_ = StreamTag("dc");
          db_ = StreamTag("db");
          ix_ = uint32_t('i') | uint32_t('x') << 8 | (dc_ & 0xffff) << 16;
          pos = end;
          continue;
        }
      }
      if (!scan_.video.found)
        throw Failure(name_ + ": no ZRVD stream header before the frames (" + TagText(id) +
                      " at byte " + std::to_string(pos) + ")");
      if (id == dc_ || id == db_) {
        if (fits) {
          scan_.chunks.push_back(FoundChunk{pos, size});
          pos = end;
          continue;
        }
        // Cut short, or a damaged size: past a damaged one more chunks follow.
        const uint64_t next = Resync(pos + 8);
        if (next >= f_.size()) {
          scan_.dropped.push_back("frame " + std::to_string(scan_.chunks.size()) +
                                  ", cut short: " + std::to_string(f_.size() - pos - 8) + " of " +
                                  std::to_string(size) + " bytes");
          break;
        }
        DropBytes(pos, next);
        pos = next;
        continue;
      }
      // Indexes follow the frames of their part: one cut short ends the file.
      if (!fits && (id == kIdx1 || id == ix_)) break;
      if (fits && (id == kIdx1 || id == ix_)) {
        std::vector<uint8_t> body(size);
        f_.Read(pos + 8, body.data(), size);
        if (id == kIdx1)
          ReadIdx1(body);
        else
          ReadChunkIndex(body);
      }
      if (fits && Printable(id)) {
        // Padding and indexes carry no pictures; anything else that sits
        // among the frames is named.
        const bool otherStream = (id & 0xff) >= '0' && (id & 0xff) <= '9' &&
                                 (id >> 8 & 0xff) >= '0' && (id >> 8 & 0xff) <= '9' &&
                                 (id & 0xffff) != (dc_ & 0xffff);
        const bool index = id == kIdx1 || (id & 0xffff) == (uint32_t('i') | uint32_t('x') << 8);
        if (scan_.firstMovi && id != kJunk && !index && !otherStream)
          scan_.dropped.push_back("a chunk \"" + TagText(id) + "\" of " + std::to_string(size) +
                                  " bytes at byte " + std::to_string(pos) + " (after frame " +
                                  LastFrame() + ")");
        if (otherStream) ++scan_.otherStreamChunks;
        pos = end;
        continue;
      }
      if (!fits && Printable(id) && Resync(pos + 8) >= f_.size()) break;  // a cut index or pad
      const uint64_t next = Resync(pos + 2);
      DropBytes(pos, next);
      pos = next;
    }
    if (pos < f_.size() && pos + 8 > f_.size())
      scan_.dropped.push_back("the last " + std::to_string(f_.size() - pos) +
                              " bytes, the start of a chunk cut short");
    return std::move(scan_);
  }

 private:
  uint32_t StreamTag(const char (&kind)[3]) const {
    const int n = scan_.video.stream;
    return uint32_t('0' + n / 10 % 10) | uint32_t('0' + n % 10) << 8 | uint32_t(kind[0]) << 16 |
           uint32_t(kind[1]) << 24;
  }

  void DropBytes(uint64_t from, uint64_t to) {
    if (to > f_.size()) to = f_.size();
    scan_.dropped.push_back(std::to_string(to - from) + " bytes from byte " + std::to_string(from) +
                            " that form no whole chunk (after frame " + LastFrame() + ")");
  }
  std::string LastFrame() const {
    return scan_.chunks.empty() ? std::string("none") : std::to_string(scan_.chunks.size() - 1);
  }

  // The next offset at or after `from` (even, as chunks are) where a chunk
  // of the stream or of the file's structure starts and fits; the file's
  // size when there is none.
  uint64_t Resync(uint64_t from) {
    from += from & 1;
    constexpr size_t kWindow = size_t(1) << 16;
    std::vector<uint8_t> buf(kWindow + 8);
    for (uint64_t at = from; at + 8 <= f_.size(); at += kWindow) {
      const size_t n = size_t(std::min<uint64_t>(kWindow + 8, f_.size() - at));
      f_.Read(at, buf.data(), n);
      for (size_t i = 0; i + 8 <= n && i < kWindow; i += 2) {
        const uint32_t id = Le32(&buf[i]), size = Le32(&buf[i + 4]);
        if (Known(id) && Followed(at + i, size)) return at + i;
      }
    }
    return f_.size();
  }
  bool Known(uint32_t id) const {
    return id == dc_ || id == db_ || id == ix_ || id == kIdx1 || id == kList || id == kRiff;
  }
  // A chunk found by searching must fit and be followed by another chunk
  // header or the end of the file (where a cut may leave part of one): the
  // entries of an index name the stream's chunks too.
  bool Followed(uint64_t at, uint32_t size) {
    const uint64_t next = at + 8 + size + (size & 1);
    if (at + 8 + uint64_t(size) > f_.size()) return false;
    if (next + 8 > f_.size()) return true;
    uint8_t h[4];
    f_.Read(next, h, 4);
    return Known(Le32(h)) || Le32(h) == kJunk;
  }

  void ReadHeader(uint64_t from, uint64_t to) {
    int stream = -1;
    uint32_t scale = 0, rate = 0, type = 0;
    for (uint64_t pos = from; pos + 8 <= to;) {
      uint8_t h[12];
      f_.Read(pos, h, 8);
      const uint32_t id = Le32(h), size = Le32(h + 4);
      if (pos + 8 + uint64_t(size) > to) break;
      const uint64_t end = pos + 8 + size + (size & 1);
      if (id == kList) {
        f_.Read(pos + 8, h + 8, 4);
        if (Le32(h + 8) == kStrl) {
          ++stream;
          type = 0;
          pos += 12;
          continue;
        }
      } else if (id == kStrh && size >= 28) {
        uint8_t b[28];
        f_.Read(pos + 8, b, 28);
        type = Le32(b);
        scale = Le32(b + 20);
        rate = Le32(b + 24);
      } else if (id == kStrf && type == kVids && size >= 41 && stream >= 0) {
        uint8_t b[41];
        f_.Read(pos + 8, b, 41);
        if (Le32(b + 16) == kZrvd) {
          VideoHeader& v = scan_.video;
          v.found = true;
          v.stream = stream;
          v.width = int(Le32(b + 4));
          v.height = int(Le32(b + 8));
          v.method = b[40];
          if (scale > 0 && rate > 0 && scale <= 0x7fffffff && rate <= 0x7fffffff)
            v.rate = Rate{int(rate), int(scale)};
          return;
        }
      }
      pos = end;
    }
  }

  void ReadIdx1(const std::vector<uint8_t>& body) {
    for (size_t i = 0; i + 16 <= body.size(); i += 16) {
      const uint32_t id = Le32(&body[i]);
      if (id != dc_ && id != db_) continue;
      scan_.idx1.emplace_back(Le32(&body[i + 8]), Le32(&body[i + 4]));
      scan_.hadIndex = true;
    }
  }

  // A standard index of chunks: 24 bytes of header, then offset (to the
  // data) and size (top bit: not a key frame) per chunk.
  void ReadChunkIndex(const std::vector<uint8_t>& body) {
    if (body.size() < 24 || body[3] != 1 || Le32(&body[8]) != dc_) return;
    const uint32_t entries = Le32(&body[4]);
    const uint64_t base = Le64(&body[12]);
    for (size_t i = 0; i < entries && 24 + 8 * (i + 1) <= body.size(); ++i) {
      const uint32_t offset = Le32(&body[24 + 8 * i]), size = Le32(&body[28 + 8 * i]);
      if (base + offset < 8) continue;
      scan_.chunkIndex[base + offset - 8] = !(size & 0x80000000u);
      scan_.hadIndex = true;
    }
  }

  InputFile& f_;
  std::string name_;
  Scan scan_;
  uint32_t dc_ = 0, db_ = 0, ix_ = 0;
};

// The index's key-frame flag of each chunk: 1 key, 0 delta, -1 not listed.
std::vector<int> IndexFlags(const Scan& s) {
  std::vector<int> flags(s.chunks.size(), -1);
  std::map<uint64_t, size_t> byOffset;
  for (size_t i = 0; i < s.chunks.size(); ++i) byOffset[s.chunks[i].at] = i;
  for (const auto& [at, key] : s.chunkIndex) {
    const auto it = byOffset.find(at);
    if (it != byOffset.end()) flags[it->second] = key ? 1 : 0;
  }
  // idx1 offsets count from the movi list's type or from the file's start:
  // whichever lands on more chunks.
  size_t fromMovi = 0, fromFile = 0;
  for (const auto& e : s.idx1) {
    fromMovi += byOffset.count(s.firstMovi + e.first);
    fromFile += byOffset.count(e.first);
  }
  const uint64_t base = fromMovi >= fromFile ? s.firstMovi : 0;
  for (const auto& e : s.idx1) {
    const auto it = byOffset.find(base + e.first);
    if (it != byOffset.end() && flags[it->second] < 0)
      flags[it->second] = (e.second & kKeyFlag) ? 1 : 0;
  }
  return flags;
}

int RepairFile(const RepairOptions& o) {
  OutputFile output(o.output, o.overwrite, {o.input});
  output.RequireSeekable("repair");
  InputFile in(o.input);
  Scan scan = Walker(in, o.input).Run();
  const VideoHeader& v = scan.video;
  const int m = v.method;
  if (!(m >= 5 && m <= 10) && m != 12 && m != 13)
    throw Failure(o.input + ": unknown method " + std::to_string(m) + " in the stream header");
  const api::Method method = api::Method(m);
  const api::PixelFormat family = api::FamilyFormat(method);
  std::string error;
  std::unique_ptr<api::Decoder> probe =
      api::Decoder::Create(method, v.width, v.height, family, &error);
  std::unique_ptr<api::Decoder> decoder =
      api::Decoder::Create(method, v.width, v.height, family, &error);
  if (!probe || !decoder)
    throw Failure(o.input + ": cannot decode method " + std::to_string(m) + " " +
                  std::to_string(v.width) + "x" + std::to_string(v.height) + ": " + error);
  if (scan.chunks.empty()) throw Failure(o.input + " holds no whole frame to recover");

  InitMedia();
  std::unique_ptr<ChunkWriter> writer =
      ChunkWriter::Create(output.Create(), o.output, method, v.width, v.height, v.rate);
  const std::vector<int> indexFlags = IndexFlags(scan);
  std::vector<uint8_t> chunk, picture(api::PictureBytes(family, v.width, v.height));
  std::vector<int64_t> toDelta, toKey, damaged, dependent;
  int64_t keys = 0, listed = 0;
  uint64_t bytes = 0;
  bool broken = false;  // a frame did not decode: its delta frames cannot
  for (size_t i = 0; i < scan.chunks.size(); ++i) {
    const FoundChunk& c = scan.chunks[i];
    chunk.resize(c.size);
    in.Read(c.at + 8, chunk.data(), c.size);
    // A key frame decodes as one and takes exactly its bytes; anything else
    // (an empty chunk repeats the picture before it) is a delta frame of
    // the frame before it. The probe then holds the decoder's state.
    size_t used = 0;
    bool key = false;
    if (c.size > 0 &&
        probe->Decode(chunk.data(), c.size, true, picture.data(), &used) == api::DecodeResult::Ok &&
        used == c.size) {
      key = true;
      std::swap(probe, decoder);
      broken = false;
    } else if (broken) {
      dependent.push_back(int64_t(i));
    } else if ((c.size > 0 && (decoder->Decode(chunk.data(), c.size, false, picture.data(),
                                               &used) != api::DecodeResult::Ok ||
                               used != c.size)) ||
               (c.size == 0 && i == 0)) {
      // Decoding tells nothing of a chunk that decodes neither way: the
      // index's flag, where there is one, is the better guess.
      damaged.push_back(int64_t(i));
      broken = true;
      key = indexFlags[i] == 1;
    }
    writer->Write(chunk.data(), c.size, key);
    keys += key;
    bytes += c.size;
    if (indexFlags[i] >= 0) {
      ++listed;
      if (indexFlags[i] != int(key)) (key ? toKey : toDelta).push_back(int64_t(i));
    }
  }
  writer->Finish();
  output.Commit();

  if (o.quiet) return 0;
  const int64_t frames = int64_t(scan.chunks.size());
  std::printf("repair: %s: %s found; the index %s\n", o.input.c_str(),
              Count(frames, "whole frame chunk").c_str(),
              !scan.hadIndex     ? "is missing"
              : listed == frames ? "lists every one"
                                 : ("lists " + std::to_string(listed) + " of them").c_str());
  std::printf("kept:       %s (%lld key, %lld delta), %llu bytes\n", Count(frames, "frame").c_str(),
              static_cast<long long>(keys), static_cast<long long>(frames - keys),
              static_cast<unsigned long long>(bytes));
  for (const std::string& d : scan.dropped) std::printf("dropped:    %s\n", d.c_str());
  if (scan.otherStreamChunks)
    std::printf("dropped:    %s of other streams (repair keeps the video only)\n",
                Count(scan.otherStreamChunks, "chunk").c_str());
  if (scan.dropped.empty() && !scan.otherStreamChunks) std::printf("dropped:    nothing\n");
  if (!toDelta.empty())
    std::printf("re-flagged: %s from key to delta frames\n", FramesText(toDelta).c_str());
  if (!toKey.empty())
    std::printf("re-flagged: %s from delta to key frames\n", FramesText(toKey).c_str());
  if (toDelta.empty() && toKey.empty())
    std::printf("re-flagged: %s\n",
                listed ? "nothing" : "no index to compare with: every flag comes from its frame");
  if (!damaged.empty())
    std::printf(
        "damaged:    %s %s not decode and %s kept%s; decode --keep-going replaces "
        "%s\n",
        FramesText(damaged).c_str(), damaged.size() == 1 ? "does" : "do",
        damaged.size() == 1 ? "is" : "are",
        dependent.empty()
            ? ""
            : (" (" + FramesText(dependent) + " after them cannot be checked)").c_str(),
        damaged.size() + dependent.size() == 1 ? "it" : "them");
  std::printf("wrote:      %s, %s with a new index\n", o.output.c_str(),
              Count(frames, "frame").c_str());
  return 0;
}

}  // namespace

int Repair(const RepairOptions& o) {
  return RepairFile(o);
}

}  // namespace zrv::tool
