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
                   kRec = Tag("rec "), kIdx1 = Tag("idx1"), kVids = Tag("vids"), kZrvd = ZRV_FOURCC,
                   kJunk = Tag("JUNK");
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
  // What else the header says of the picture's size: the main header's and
  // the stream header's frame rectangle (0 where absent).
  int mainWidth = 0, mainHeight = 0;
  int frameWidth = 0, frameHeight = 0;
  uint32_t rawRate = 0, rawScale = 0, start = 0;  // as the stream header gives them
};

struct FoundChunk {
  uint64_t at = 0;  // the chunk header
  uint32_t size = 0;
  int stream = -1;  // of a stream other than the video
};

// Bytes between chunks that form no chunk, found before video chunk
// `before` (of Scan::chunks).
struct Gap {
  uint64_t from = 0, to = 0;
  size_t before = 0;
};

// A chunk of the video stream as an index lists it.
struct IndexEntry {
  uint64_t at = 0;  // the chunk header, from the start of the file
  uint32_t size = 0;
  bool key = false;
};

// What walking the file found.
struct Scan {
  VideoHeader video;
  int streams = 0;
  std::vector<FoundChunk> chunks;  // of the video
  std::vector<FoundChunk> others;  // of the other streams
  std::vector<Gap> gaps;
  // Lines of what is dropped; `before` (the video chunk they precede, or
  // SIZE_MAX) numbers the frame they follow.
  std::vector<std::pair<size_t, std::string>> dropped;
  // idx1 offsets may count from the movi list or from the file's start.
  struct Idx1Entry {
    uint32_t offset = 0, size = 0, flags = 0;
  };
  std::vector<Idx1Entry> idx1;
  uint64_t firstMovi = 0;
  std::vector<IndexEntry> chunkIndex;  // from the OpenDML indexes
  bool hadIndex = false;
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
        if (fits && Followed(pos, size)) {
          scan_.chunks.push_back(FoundChunk{pos, size});
          pos = end;
          continue;
        }
        // Cut short, or a damaged size (or a damaged header after it): past
        // a damaged one more chunks follow.
        const uint64_t next = Resync(pos + 8);
        if (!fits && next >= f_.size()) {
          scan_.dropped.emplace_back(
              SIZE_MAX, "frame " + std::to_string(scan_.chunks.size()) +
                            ", cut short: " + std::to_string(f_.size() - pos - 8) + " of " +
                            std::to_string(size) + " bytes");
          cut_ = true;
          break;
        }
        DropBytes(pos, next);
        pos = next;
        continue;
      }
      // Indexes follow the frames of their part: one cut short ends the
      // file, the entries that survive still counting.
      if (!fits && (id == kIdx1 || id == ix_)) {
        std::vector<uint8_t> body(f_.size() - pos - 8);
        f_.Read(pos + 8, body.data(), body.size());
        if (id == kIdx1)
          ReadIdx1(body);
        else
          ReadChunkIndex(body);
        indexCut_ = cut_ = true;
        break;
      }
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
        const int other = OtherStream(id);
        const bool index = id == kIdx1 || (id & 0xffff) == (uint32_t('i') | uint32_t('x') << 8);
        if (scan_.firstMovi && id != kJunk && !index && other < 0)
          scan_.dropped.emplace_back(scan_.chunks.size(),
                                     "a chunk \"" + TagText(id) + "\" of " + std::to_string(size) +
                                         " bytes at byte " + std::to_string(pos));
        if (other >= 0) scan_.others.push_back(FoundChunk{pos, size, other});
        pos = end;
        continue;
      }
      if (!fits && Printable(id) && Resync(pos + 8) >= f_.size()) break;  // a cut index or pad
      const uint64_t next = Resync(pos + 2);
      DropBytes(pos, next);
      pos = next;
    }
    if (pos < f_.size() && pos + 8 > f_.size()) {
      scan_.dropped.emplace_back(SIZE_MAX, "the last " + std::to_string(f_.size() - pos) +
                                               " bytes, the start of a chunk cut short");
      cut_ = true;
    }
    scan_.streams = streams_;
    return std::move(scan_);
  }
  // The file ends inside a chunk; inside an index.
  bool cut() const { return cut_; }
  bool indexCut() const { return indexCut_; }

 private:
  uint32_t StreamTag(const char (&kind)[3]) const {
    const int n = scan_.video.stream;
    return uint32_t('0' + n / 10 % 10) | uint32_t('0' + n % 10) << 8 | uint32_t(kind[0]) << 16 |
           uint32_t(kind[1]) << 24;
  }

  void DropBytes(uint64_t from, uint64_t to) {
    if (to > f_.size()) to = f_.size();
    scan_.gaps.push_back(Gap{from, to, scan_.chunks.size()});
  }

  // The stream of a chunk id "NNxx" of a stream other than the video
  // ("wb", "dc", "db", "tx", "pc"); -1 for any other id.
  int OtherStream(uint32_t id) const {
    const int d0 = int(id & 0xff) - '0', d1 = int(id >> 8 & 0xff) - '0';
    if (d0 < 0 || d0 > 9 || d1 < 0 || d1 > 9) return -1;
    const int n = d0 * 10 + d1;
    const uint32_t kind = id >> 16;
    const bool known = kind == (Tag("00wb") >> 16) || kind == (Tag("00dc") >> 16) ||
                       kind == (Tag("00db") >> 16) || kind == (Tag("00tx") >> 16) ||
                       kind == (Tag("00pc") >> 16);
    return known && n < streams_ && n != scan_.video.stream ? n : -1;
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
    return id == dc_ || id == db_ || (id & 0xffff) == (uint32_t('i') | uint32_t('x') << 8) ||
           id == kIdx1 || id == kList || id == kRiff || OtherStream(id) >= 0;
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
    uint32_t scale = 0, rate = 0, type = 0, start = 0;
    int frameWidth = 0, frameHeight = 0;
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
          streams_ = stream + 1;
          type = 0;
          pos += 12;
          continue;
        }
      } else if (id == Tag("avih") && size >= 40) {
        uint8_t b[40];
        f_.Read(pos + 8, b, 40);
        scan_.video.mainWidth = int(std::min<uint32_t>(Le32(b + 32), 1u << 30));
        scan_.video.mainHeight = int(std::min<uint32_t>(Le32(b + 36), 1u << 30));
      } else if (id == kStrh && size >= 28) {
        uint8_t b[56] = {};
        f_.Read(pos + 8, b, std::min<uint32_t>(size, 56));
        type = Le32(b);
        scale = Le32(b + 20);
        rate = Le32(b + 24);
        start = Le32(b + 28);
        // The frame rectangle: left, top, right, bottom in 16 bits each.
        auto side = [&](int at) { return int(b[at]) | int(b[at + 1]) << 8; };
        frameWidth = size >= 56 ? side(52) - side(48) : 0;
        frameHeight = size >= 56 ? side(54) - side(50) : 0;
      } else if (id == kStrf && type == kVids && size >= 41 && stream >= 0) {
        uint8_t b[41];
        f_.Read(pos + 8, b, 41);
        if (Le32(b + 16) == kZrvd && !scan_.video.found) {
          VideoHeader& v = scan_.video;
          v.found = true;
          v.stream = stream;
          v.width = int(Le32(b + 4));
          // A negative height (a top-down bitmap) names the same pictures
          // for the codec's stream, as info, verify and decode read it.
          v.height = int(Le32(b + 8));
          if (v.height < 0 && v.height != INT32_MIN) v.height = -v.height;
          v.method = b[40];
          v.rawRate = rate;
          v.rawScale = scale;
          v.start = start;
          v.frameWidth = std::max(frameWidth, 0);
          v.frameHeight = std::max(frameHeight, 0);
          if (scale > 0 && rate > 0 && scale <= 0x7fffffff && rate <= 0x7fffffff)
            v.rate = Rate{int(rate), int(scale)};
        }
      }
      pos = end;
    }
  }

  void ReadIdx1(const std::vector<uint8_t>& body) {
    for (size_t i = 0; i + 16 <= body.size(); i += 16) {
      const uint32_t id = Le32(&body[i]);
      if (id != dc_ && id != db_) continue;
      scan_.idx1.push_back(
          Scan::Idx1Entry{Le32(&body[i + 8]), Le32(&body[i + 12]), Le32(&body[i + 4])});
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
      scan_.chunkIndex.push_back(
          IndexEntry{base + offset - 8, size & 0x7fffffffu, !(size & 0x80000000u)});
      scan_.hadIndex = true;
    }
  }

  InputFile& f_;
  std::string name_;
  Scan scan_;
  uint32_t dc_ = 0, db_ = 0, ix_ = 0;
  int streams_ = 0;
  bool cut_ = false, indexCut_ = false;
};

// The video chunks the indexes list, in stream order, at their places in
// the file. idx1 offsets count from the movi list's type or from the file's
// start: whichever lands on more chunks.
std::vector<IndexEntry> IndexEntries(const Scan& s) {
  if (!s.chunkIndex.empty()) {
    std::vector<IndexEntry> e = s.chunkIndex;
    std::stable_sort(e.begin(), e.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.at < b.at; });
    return e;
  }
  std::map<uint64_t, size_t> byOffset;
  for (size_t i = 0; i < s.chunks.size(); ++i) byOffset[s.chunks[i].at] = i;
  size_t fromMovi = 0, fromFile = 0;
  for (const auto& e : s.idx1) {
    fromMovi += byOffset.count(s.firstMovi + e.offset);
    fromFile += byOffset.count(e.offset);
  }
  const uint64_t base = fromMovi >= fromFile ? s.firstMovi : 0;
  std::vector<IndexEntry> entries;
  for (const auto& e : s.idx1)
    entries.push_back(IndexEntry{base + e.offset, e.size, (e.flags & kKeyFlag) != 0});
  return entries;
}

// A frame of the repaired file.
struct Frame {
  enum Kind {
    Found,        // a whole chunk the walk found
    Recovered,    // a chunk whose header is damaged, found by the index or the next header
    Placeholder,  // lost: an empty chunk (a dropped frame) keeps the time of the frames after it
  } kind = Found;
  uint64_t at = 0;  // the chunk header (of a placeholder: where it was)
  uint32_t size = 0;
  int indexFlag = -1;  // the index's key-frame flag: 1 key, 0 delta, -1 not listed
  std::string how;     // of a recovered or lost chunk
  bool sized = false;  // recovered with a size from the next chunk header: the decoder tells
};

// The frames of the file: the chunks the walk found, matched with the index
// entries in order. An entry without a chunk lies in damaged bytes (its
// chunk is recovered from the index, or lost) or was cut out (the chunks
// after it sit earlier by its length: lost). Bytes that form no chunk
// between two frames, where no index entry explains them, are walked again
// for the frames they hold: a whole chunk before a damaged header, one
// whose size field is damaged (the next chunk header gives it), one whose
// name is damaged, or else one frame lost.
std::vector<Frame> Frames(const Scan& s, InputFile& in, uint32_t dc, uint32_t db, int64_t* listed,
                          int64_t* badEntries) {
  const std::vector<IndexEntry> e = IndexEntries(s);
  std::vector<Frame> out;
  std::vector<bool> explained(s.gaps.size(), false);
  auto inGap = [&](uint64_t at) {
    for (size_t g = 0; g < s.gaps.size(); ++g)
      if (at >= s.gaps[g].from && at < s.gaps[g].to) {
        explained[g] = true;
        return true;
      }
    return false;
  };
  auto fits = [&](uint64_t at, uint32_t size) { return at + 8 + uint64_t(size) <= in.size(); };
  auto padded = [](uint32_t size) { return 8 + uint64_t(size) + (size & 1); };
  // Entries [from, to) have no chunk of their own: cut out of the file, or
  // (when `cutOut` is false) lying in the bytes [after, before) where they
  // belong; an entry that points elsewhere is itself damaged.
  uint64_t after = 0;
  auto missing = [&](size_t from, size_t to, int64_t shift, bool cutOut, uint64_t before) {
    for (size_t m = from; m < to; ++m) {
      Frame f;
      f.indexFlag = e[m].key;
      const uint64_t at = uint64_t(int64_t(e[m].at) + shift);
      f.at = at;
      if (!cutOut && (at < after || at >= before)) {
        ++*badEntries;
        continue;
      }
      if (inGap(at) && fits(at, e[m].size)) {
        uint8_t h[8];
        in.Read(at, h, 8);
        // A whole chunk before a damaged header is found as it is.
        const bool named = Le32(h) == dc || Le32(h) == db, sized = Le32(h + 4) == e[m].size;
        f.kind = named && sized ? Frame::Found : Frame::Recovered;
        f.size = e[m].size;
        f.how = named ? "its size field (" + std::to_string(Le32(h + 4)) +
                            ") is damaged; the index gives its size"
                : sized ? std::string("its chunk's name is damaged")
                        : std::string("its chunk header is damaged; the index gives its place");
      } else {
        f.kind = Frame::Placeholder;
        f.how = "its chunk, which the index lists, is missing";
      }
      out.push_back(f);
    }
  };
  // The frames in gap `g`, which no index entry explains.
  auto walkGap = [&](const Gap& gap) {
    for (uint64_t p = gap.from; p + 8 <= gap.to;) {
      uint8_t h[8];
      in.Read(p, h, 8);
      const uint32_t id = Le32(h), size = Le32(h + 4);
      Frame f;
      f.at = p;
      f.kind = Frame::Recovered;
      if ((id == dc || id == db) && p + padded(size) <= gap.to) {
        f.kind = Frame::Found;
        f.size = size;
        out.push_back(f);
        p += padded(size);
        continue;
      }
      if (id == dc || id == db) {
        f.size = uint32_t(gap.to - p - 8);
        f.sized = true;
        f.how = "its size field (" + std::to_string(size) +
                ") is damaged; the next chunk header gives its size";
      } else if (p + padded(size) == gap.to) {
        f.size = size;
        f.how = "its chunk's name is damaged";
      } else {
        // Lost unless the bytes up to the next chunk decode as a frame.
        f.size = uint32_t(gap.to - p - 8);
        f.sized = true;
        f.how = "its chunk header is damaged; the next chunk header gives its size";
      }
      out.push_back(f);
      return;
    }
  };
  constexpr size_t kLookAhead = 256;
  size_t j = 0;
  int64_t shift = 0;
  *listed = 0;
  for (size_t ci = 0; ci < s.chunks.size(); ++ci) {
    const FoundChunk& c = s.chunks[ci];
    Frame f;
    f.at = c.at;
    f.size = c.size;
    const size_t end = std::min(e.size(), j + kLookAhead);
    // At its place at the present shift (entries before it lie in damaged
    // bytes), else where the next entry should be, when the entries before
    // its own take exactly the bytes missing (they were cut out).
    size_t k = j;
    bool cutOut = false;
    while (k < end && (uint64_t(int64_t(e[k].at) + shift) != c.at || e[k].size != c.size)) ++k;
    if (k == end && j < e.size()) {
      uint64_t bytes = 0;
      for (k = j; k < end; bytes += padded(e[k].size), ++k)
        if (e[k].size == c.size && int64_t(e[k].at) + shift - int64_t(c.at) == int64_t(bytes) &&
            k > j)
          break;
      cutOut = k < end;
    }
    if (k < end) {
      missing(j, k, shift, cutOut, c.at);
      shift = int64_t(c.at) - int64_t(e[k].at);
      f.indexFlag = e[k].key;
      ++*listed;
      j = k + 1;
    }
    for (size_t g = 0; g < s.gaps.size(); ++g)
      if (!explained[g] && s.gaps[g].before == ci && s.firstMovi && s.gaps[g].from >= s.firstMovi) {
        explained[g] = true;
        walkGap(s.gaps[g]);
      }
    out.push_back(f);
    after = c.at + padded(c.size);
  }
  // Entries past the last chunk found: recovered where they lie in damaged
  // bytes; the rest were cut off with the end of the file.
  for (; j < e.size() && inGap(uint64_t(int64_t(e[j].at) + shift)); ++j)
    missing(j, j + 1, shift, false, UINT64_MAX);
  return out;
}

// The methods the library knows, ascending (a method is a byte).
const std::vector<int> kMethods = [] {
  std::vector<int> methods;
  for (int m = 0; m < 256; ++m)
    if (zrv_method_known(m)) methods.push_back(m);
  return methods;
}();

bool KnownMethod(int m) {
  return zrv_method_known(m) != 0;
}

bool ValidSize(int w, int h) {
  return w > 0 && h > 0 && w <= api::kMaxPictureSide && h <= api::kMaxPictureSide &&
         int64_t(w) * h <= api::kMaxPictureArea;
}

// How many of the first `tries` chunks decode as key frames with these
// stream parameters, stopping at the first; -1 when they are no stream.
int TrialDecodes(InputFile& in, const Scan& s, int method, int w, int h, size_t tries) {
  if (!KnownMethod(method) || !ValidSize(w, h)) return -1;
  const api::Method m = api::Method(method);
  const api::PixelFormat family = api::FamilyFormat(m);
  std::unique_ptr<api::Decoder> d = api::Decoder::Create(m, w, h, family, nullptr, 1);
  if (!d) return -1;
  d->dropDamagedPictures();
  // Never read, so never cleared: its pages cost nothing until a frame
  // decodes into them.
  std::vector<uint8_t> chunk;
  std::unique_ptr<uint8_t[]> picture(new uint8_t[api::PictureBytes(family, w, h)]);
  for (size_t i = 0; i < s.chunks.size() && i < tries; ++i) {
    chunk.resize(s.chunks[i].size);
    if (chunk.empty()) continue;
    in.Read(s.chunks[i].at + 8, chunk.data(), chunk.size());
    size_t used = 0;
    if (d->Decode(chunk.data(), chunk.size(), true, picture.get(), &used) ==
            api::DecodeResult::Ok &&
        used == chunk.size())
      return 1;
  }
  return 0;
}

// A stream header whose method, width or height cannot be right (no key
// frame decodes with them) is mended from what else the file holds: the
// main header, the stream header's frame rectangle, and trial decodes of
// the first frames with every method. Returns what was mended, for the
// report; throws naming the field when the header's own values are no
// stream and nothing else decodes.
std::string MendHeader(InputFile& in, const std::string& name, Scan& s) {
  VideoHeader& v = s.video;
  const bool valid = TrialDecodes(in, s, v.method, v.width, v.height, 0) == 0;
  if (s.chunks.empty()) {
    if (!KnownMethod(v.method))
      throw Failure(name + ": unknown method " + std::to_string(v.method) +
                    " in the stream header");
    return "";
  }
  if (valid && TrialDecodes(in, s, v.method, v.width, v.height, 400) > 0) return "";
  struct Size {
    int w, h;
    const char* from;
  };
  const Size sizes[] = {{v.width, v.height, "the stream format"},
                        {v.mainWidth, v.mainHeight, "the main header"},
                        {v.frameWidth, v.frameHeight, "the stream header's frame rectangle"},
                        {v.width, v.mainHeight, "the main header"},
                        {v.mainWidth, v.height, "the main header"}};
  int best = 0, bestMethod = 0;
  Size bestSize{0, 0, ""};
  for (size_t i = 0; i < std::size(sizes) && best == 0; ++i) {
    const Size& size = sizes[i];
    bool tried = false;
    for (size_t k = 0; k < i; ++k) tried = tried || (sizes[k].w == size.w && sizes[k].h == size.h);
    if (tried) continue;
    // The header's own method first.
    std::vector<int> methods = {v.method};
    for (int m : kMethods)
      if (m != v.method) methods.push_back(m);
    for (int m : methods) {
      const int good = TrialDecodes(in, s, m, size.w, size.h, 48);
      if (good > best) {
        best = good;
        bestMethod = m;
        bestSize = size;
      }
    }
  }
  if (best == 0 && valid) return "";  // no key frame in sight, but a header that may be right
  if (best == 0) {
    const bool methodBad = !KnownMethod(v.method);
    const bool sizeBad = v.width <= 0 || v.height <= 0 || v.width > api::kMaxPictureSide ||
                         v.height > api::kMaxPictureSide;
    const std::string field =
        methodBad ? "method (" + std::to_string(v.method) + ")"
        : sizeBad
            ? "picture size (" + std::to_string(v.width) + "x" + std::to_string(v.height) + ")"
            : "method or picture size (" + std::to_string(v.method) + ", " +
                  std::to_string(v.width) + "x" + std::to_string(v.height) + ")";
    throw Failure(name + ": the stream header's " + field +
                  " is damaged, and no method and size the file holds decode its frames: "
                  "nothing to recover");
  }
  std::string mended;
  auto add = [&](const std::string& what) { mended += (mended.empty() ? "" : "; ") + what; };
  if (bestMethod != v.method)
    add("the stream header's method " + std::to_string(v.method) + " is " +
        std::to_string(bestMethod) + ", from decoding the frames");
  if (bestSize.w != v.width || bestSize.h != v.height)
    add("the stream header's size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
        " is " + std::to_string(bestSize.w) + "x" + std::to_string(bestSize.h) + ", from " +
        bestSize.from);
  v.method = bestMethod;
  v.width = bestSize.w;
  v.height = bestSize.h;
  return mended;
}

int RepairFile(const RepairOptions& o) {
  OutputFile output(o.output, o.overwrite, {o.input});
  output.RequireSeekable("repair");
  InputFile in(o.input);
  Walker walker(in, o.input);
  Scan scan = walker.Run();
  if (scan.chunks.empty()) throw Failure(o.input + " holds no whole frame to recover");
  const std::string mended = MendHeader(in, o.input, scan);
  const VideoHeader& v = scan.video;
  const api::Method method = api::Method(v.method);
  const api::PixelFormat family = api::FamilyFormat(method);
  std::string error;
  std::unique_ptr<api::Decoder> probe =
      api::Decoder::Create(method, v.width, v.height, family, &error);
  std::unique_ptr<api::Decoder> decoder =
      api::Decoder::Create(method, v.width, v.height, family, &error);
  if (!probe || !decoder)
    throw Failure(o.input + ": cannot decode method " + std::to_string(v.method) + " " +
                  std::to_string(v.width) + "x" + std::to_string(v.height) + ": " + error);
  // Decoding only tells what each chunk is: no picture is ever kept.
  probe->dropDamagedPictures();
  decoder->dropDamagedPictures();

  const auto tag = [&](const char(&kind)[3]) {
    return uint32_t('0' + v.stream / 10 % 10) | uint32_t('0' + v.stream % 10) << 8 |
           uint32_t(kind[0]) << 16 | uint32_t(kind[1]) << 24;
  };
  int64_t listed = 0, badEntries = 0;
  std::vector<Frame> frames = Frames(scan, in, tag("dc"), tag("db"), &listed, &badEntries);

  InitMedia();
  StreamCopy copy;
  copy.from = o.input;
  copy.streams = scan.streams;
  copy.video = v.stream;
  std::unique_ptr<ChunkWriter> writer =
      ChunkWriter::Create(output.Create(), o.output, method, v.width, v.height, v.rate,
                          PictureInfoOf(o.input), scan.streams > 1 ? &copy : nullptr);
  std::map<int, int64_t> copiedChunks, droppedChunks;
  for (const FoundChunk& c : scan.others)
    (std::count(copy.copied.begin(), copy.copied.end(), c.stream) ? copiedChunks
                                                                  : droppedChunks)[c.stream]++;

  std::vector<uint8_t> chunk;
  std::unique_ptr<uint8_t[]> picture(new uint8_t[api::PictureBytes(family, v.width, v.height)]);
  // Frames that all carry intact frame records go in the order of their
  // numbers; numbers no chunk carries are reported.
  std::vector<int64_t> reordered, missingNumbers;
  {
    std::vector<std::pair<uint32_t, size_t>> numbers;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      if (f.kind == Frame::Placeholder || f.size == 0) break;
      chunk.resize(f.size);
      in.Read(f.at + 8, chunk.data(), f.size);
      api::FrameRecordInfo r;
      if (api::CheckFrameRecord(chunk.data(), f.size, &r) != api::RecordCheck::Valid) break;
      numbers.emplace_back(r.number, i);
    }
    if (numbers.size() == frames.size()) {
      std::stable_sort(numbers.begin(), numbers.end());
      std::vector<Frame> sorted;
      for (size_t i = 0; i < numbers.size(); ++i) {
        sorted.push_back(frames[numbers[i].second]);
        if (numbers[i].second != i) reordered.push_back(int64_t(numbers[i].second));
        const uint32_t next = i + 1 < numbers.size() ? numbers[i + 1].first : numbers[i].first + 1;
        for (uint32_t n = numbers[i].first + 1; n < next; ++n) missingNumbers.push_back(n);
      }
      if (!numbers.empty())
        for (uint32_t n = 0; n < numbers[0].first; ++n) missingNumbers.push_back(n);
      std::sort(missingNumbers.begin(), missingNumbers.end());
      std::sort(reordered.begin(), reordered.end());
      frames = std::move(sorted);
    }
  }
  std::vector<int64_t> toDelta, toKey, damaged, dependent, recovered, lost;
  int64_t fromRecords = 0;
  std::vector<std::string> lostHow, recoveredHow;
  int64_t keys = 0, good = 0;
  uint64_t bytes = 0;
  bool broken = false;  // a frame did not decode or is lost: its delta frames cannot
  size_t other = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame& f = frames[i];
    // The other streams' chunks in their places among the frames.
    for (; other < scan.others.size() && scan.others[other].at < f.at; ++other) {
      const FoundChunk& c = scan.others[other];
      if (!copiedChunks.count(c.stream)) continue;
      chunk.resize(c.size);
      in.Read(c.at + 8, chunk.data(), c.size);
      writer->WriteCopy(c.stream, chunk.data(), c.size, true);
    }
    chunk.resize(f.size);
    if (f.kind != Frame::Placeholder) in.Read(f.at + 8, chunk.data(), f.size);
    // A key frame decodes as one and takes exactly its bytes; anything else
    // (an empty chunk repeats the picture before it) is a delta frame of
    // the frame before it. The probe then holds the decoder's state.
    size_t used = 0;
    bool key = false;
    // The size taken from the next chunk header may hold the pad byte.
    auto exact = [&](size_t n) {
      if (f.sized && (n == f.size || (n + 1 == f.size && n % 2 == 1))) {
        f.size = uint32_t(n);
        return true;
      }
      return n == f.size;
    };
    bool ok = false;
    // An intact frame record says the frame's kind: no trial decoding. The
    // frame still goes through the decoder of that kind, so that frames
    // after it without a record are tried against the right pictures.
    api::FrameRecordInfo record;
    const api::RecordCheck recordCheck = f.kind != Frame::Placeholder && f.size > 0
                                             ? api::CheckFrameRecord(chunk.data(), f.size, &record)
                                             : api::RecordCheck::None;
    if (recordCheck != api::RecordCheck::None) {
      key = record.keyFrame;
      if (key) {
        probe->Decode(chunk.data(), f.size, true, picture.get());
        std::swap(probe, decoder);
      } else {
        decoder->Decode(chunk.data(), f.size, false, picture.get());
      }
      if (recordCheck == api::RecordCheck::Valid) {
        ++fromRecords;
        if (key) {
          ok = true;
          broken = false;
        } else if (broken) {
          dependent.push_back(int64_t(i));
        } else {
          ok = true;
        }
      } else {
        damaged.push_back(int64_t(i));
        broken = true;
      }
    } else if (f.kind != Frame::Placeholder && f.size > 0 &&
               probe->Decode(chunk.data(), f.size, true, picture.get(), &used) ==
                   api::DecodeResult::Ok &&
               exact(used)) {
      key = true;
      ok = true;
      std::swap(probe, decoder);
      broken = false;
    } else if (f.kind == Frame::Placeholder) {
      broken = true;
    } else if (broken) {
      dependent.push_back(int64_t(i));
    } else if ((f.size > 0 && (decoder->Decode(chunk.data(), f.size, false, picture.get(), &used) !=
                                   api::DecodeResult::Ok ||
                               !exact(used))) ||
               (f.size == 0 && i == 0)) {
      if (f.kind == Frame::Recovered) {
        // What the index or the next header point at is not this frame.
        f.kind = Frame::Placeholder;
        f.how = "its chunk header is damaged, and no bytes where it lay decode as the frame";
        f.size = 0;
        broken = true;
      } else {
        // Decoding tells nothing of a chunk that decodes neither way: the
        // index's flag, where there is one, is the better guess.
        damaged.push_back(int64_t(i));
        broken = true;
        key = f.indexFlag == 1;
      }
    } else {
      ok = true;
    }
    good += ok;
    if (f.kind == Frame::Placeholder) {
      lost.push_back(int64_t(i));
      lostHow.push_back(f.how);
      writer->Write(chunk.data(), 0, false);
      continue;
    }
    if (f.kind == Frame::Recovered) {
      recovered.push_back(int64_t(i));
      recoveredHow.push_back(f.how);
    }
    writer->Write(chunk.data(), f.size, key);
    keys += key;
    bytes += f.size;
    if (f.indexFlag >= 0 && f.indexFlag != int(key)) (key ? toKey : toDelta).push_back(int64_t(i));
  }
  for (; other < scan.others.size(); ++other) {
    const FoundChunk& c = scan.others[other];
    if (!copiedChunks.count(c.stream)) continue;
    chunk.resize(c.size);
    in.Read(c.at + 8, chunk.data(), c.size);
    writer->WriteCopy(c.stream, chunk.data(), c.size, true);
  }
  if (good == 0)
    throw Failure(o.input + ": none of its " + Count(int64_t(frames.size()), "frame") +
                  " decodes: nothing to recover");
  writer->Finish();
  output.Commit();

  const bool faulty = !damaged.empty() || !lost.empty() || !missingNumbers.empty();
  if (o.quiet) return faulty ? 1 : 0;
  const int64_t total = int64_t(frames.size());
  const int64_t found = int64_t(scan.chunks.size());
  std::printf("repair: %s: %s found; the index %s\n", o.input.c_str(),
              Count(found, "whole frame chunk").c_str(),
              !scan.hadIndex    ? "is missing"
              : listed == found ? "lists every one"
                                : ("lists " + std::to_string(listed) + " of them").c_str());
  if (!mended.empty()) std::printf("mended:     %s\n", mended.c_str());
  std::printf("kept:       %s (%lld key, %lld delta), %llu bytes\n",
              Count(total - int64_t(lost.size()), "frame").c_str(), static_cast<long long>(keys),
              static_cast<long long>(total - int64_t(lost.size()) - keys),
              static_cast<unsigned long long>(bytes));
  for (const auto& [stream, n] : copiedChunks)
    std::printf("kept:       %s of stream %d, byte for byte\n", Count(n, "chunk").c_str(), stream);
  for (size_t i = 0; i < recovered.size(); ++i)
    std::printf("recovered:  frame %lld: %s\n", static_cast<long long>(recovered[i]),
                recoveredHow[i].c_str());
  for (size_t i = 0; i < lost.size(); ++i)
    std::printf(
        "lost:       frame %lld (%s): an empty chunk in its place repeats the frame "
        "before it\n",
        static_cast<long long>(lost[i]), lostHow[i].c_str());
  // Frame numbers of the repaired file, for the lines that name the frame
  // before what they drop.
  std::vector<int64_t> frameOf(scan.chunks.size() + 1, total);
  for (size_t i = 0, c = 0; i < frames.size() && c < scan.chunks.size(); ++i)
    if (frames[i].at == scan.chunks[c].at) frameOf[c++] = int64_t(i);
  auto after = [&](size_t before) {
    const int64_t f = before < frameOf.size() ? frameOf[before] : total;
    return f > 0 ? " (after frame " + std::to_string(f - 1) + ")"
                 : std::string(" (before frame 0)");
  };
  bool droppedAny = false;
  for (const auto& [before, text] : scan.dropped) {
    std::printf("dropped:    %s%s\n", text.c_str(),
                before == SIZE_MAX ? "" : after(before).c_str());
    droppedAny = true;
  }
  for (const Gap& g : scan.gaps) {
    bool used = false;
    for (const Frame& f : frames)
      used = used || (f.kind != Frame::Found && f.at >= g.from && f.at < g.to);
    if (used) continue;
    std::printf("dropped:    %llu bytes from byte %llu that form no whole chunk%s\n",
                static_cast<unsigned long long>(g.to - g.from),
                static_cast<unsigned long long>(g.from), after(g.before).c_str());
    droppedAny = true;
  }
  for (const std::string& r : copy.refused) {
    std::printf("dropped:    %s\n", r.c_str());
    droppedAny = true;
  }
  for (const auto& [stream, n] : droppedChunks) {
    std::printf("dropped:    %s of stream %d\n", Count(n, "chunk").c_str(), stream);
    droppedAny = true;
  }
  if (!droppedAny) std::printf("dropped:    nothing\n");
  if (!toDelta.empty())
    std::printf("re-flagged: %s from key to delta frames\n", FramesText(toDelta).c_str());
  if (!toKey.empty())
    std::printf("re-flagged: %s from delta to key frames\n", FramesText(toKey).c_str());
  if (toDelta.empty() && toKey.empty())
    std::printf("re-flagged: %s\n",
                listed ? "nothing" : "no index to compare with: every flag comes from its frame");
  if (fromRecords > 0)
    std::printf("records:    %s took %s kind from %s frame record, without trial decoding\n",
                Count(fromRecords, "frame").c_str(), fromRecords == 1 ? "its" : "their",
                fromRecords == 1 ? "its" : "their");
  if (!reordered.empty())
    std::printf("reordered:  %s put back in the order of their frame numbers\n",
                FramesText(reordered).c_str());
  if (!missingNumbers.empty())
    std::printf("missing:    frame number%s %s: no chunk carries %s\n",
                missingNumbers.size() == 1 ? "" : "s", Ranges(missingNumbers).c_str(),
                missingNumbers.size() == 1 ? "it" : "them");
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
  else if (!dependent.empty())
    std::printf("unchecked:  %s after a lost frame cannot be checked\n",
                FramesText(dependent).c_str());
  std::printf("wrote:      %s, %s with a new index\n", o.output.c_str(),
              Count(total, "frame").c_str());
  return faulty ? 1 : 0;
}

class ScanReader final : public ChunkReader {
 public:
  ScanReader(const std::string& path, std::vector<std::string>& notes, const PictureInfo& info)
      : in_(path), info_(info) {
    Walker walker(in_, path);
    scan_ = walker.Run();
    const VideoHeader& v = scan_.video;
    if (!KnownMethod(v.method))
      throw Failure(path + ": unknown method " + std::to_string(v.method) +
                    " in the stream header");
    if (!ValidSize(v.width, v.height))
      throw Failure(path + ": the stream header's picture size " + std::to_string(v.width) + "x" +
                    std::to_string(v.height) + " is damaged: zrv repair " + path +
                    " FIXED.avi mends it");
    method_ = api::Method(v.method);
    const auto tag = [&](const char(&kind)[3]) {
      return uint32_t('0' + v.stream / 10 % 10) | uint32_t('0' + v.stream % 10) << 8 |
             uint32_t(kind[0]) << 16 | uint32_t(kind[1]) << 24;
    };
    int64_t listed = 0, badEntries = 0;
    frames_ = Frames(scan_, in_, tag("dc"), tag("db"), &listed, &badEntries);
    const int64_t n = int64_t(frames_.size());
    // Empty chunks (dropped frames) go unlisted by some writers.
    int64_t unlisted = 0;
    for (const Frame& f : frames_)
      unlisted += f.kind != Frame::Placeholder && f.indexFlag < 0 && f.size > 0;
    const std::string repair = ": zrv repair " + path + " FIXED.avi restores it";
    if (!scan_.hadIndex)
      notes.push_back(path + " has no index" + (walker.cut() ? " (the file is cut short)" : "") +
                      repair);
    else if (walker.indexCut())
      notes.push_back(
          path + ": its index is cut short (the file ends inside it); it lists " +
          (listed == n ? "every frame" : std::to_string(listed) + " of " + Count(n, "frame")) +
          repair);
    else if (unlisted > 0 || badEntries > 0)
      notes.push_back(
          path + ": its index is damaged: it lists " + std::to_string(n - unlisted) + " of " +
          Count(n, "frame") +
          (badEntries ? ", " + Count(badEntries, "entry") + " pointing nowhere" : std::string()) +
          repair);
    if (v.rawRate == 0 || v.rawScale == 0 || v.rawRate > 0x7fffffff || v.rawScale > 0x7fffffff)
      notes.push_back(path + ": the stream header's frame rate (" + std::to_string(v.rawRate) +
                      "/" + std::to_string(v.rawScale) + ") is damaged; " +
                      std::to_string(v.rate.num) + "/" + std::to_string(v.rate.den) +
                      " fps assumed");
    if (v.start > in_.size() / 8)
      notes.push_back(path + ": the stream header's start (" + std::to_string(v.start) +
                      " frames in) is damaged");
    for (const auto& [before, text] : scan_.dropped)
      if (before == SIZE_MAX && text.compare(0, 6, "frame ") == 0)
        notes.push_back(path + ": " + text.substr(0, text.find(',')) +
                        " is cut short: the file ends inside it" + text.substr(text.find(':')));
    for (size_t i = 0; i < frames_.size(); ++i)
      if (frames_[i].kind == Frame::Recovered)
        notes.push_back(path + ": frame " + std::to_string(i) + ": " + frames_[i].how);
    // Where the index lists no flag, decoding tells: a key frame decodes as
    // one with exactly its bytes.
    const api::PixelFormat family = api::FamilyFormat(method_);
    std::unique_ptr<api::Decoder> probe =
        api::Decoder::Create(method_, v.width, v.height, family, nullptr, 1);
    if (probe) probe->dropDamagedPictures();
    std::vector<uint8_t> chunk;
    std::unique_ptr<uint8_t[]> picture(new uint8_t[api::PictureBytes(family, v.width, v.height)]);
    for (Frame& f : frames_) {
      if (f.kind == Frame::Placeholder || f.indexFlag >= 0 || !probe) continue;
      chunk.resize(f.size);
      in_.Read(f.at + 8, chunk.data(), f.size);
      size_t used = 0;
      f.indexFlag = f.size > 0 &&
                    probe->Decode(chunk.data(), f.size, true, picture.get(), &used) ==
                        api::DecodeResult::Ok &&
                    (used == f.size || (f.sized && used + 1 == f.size));
      if (f.indexFlag && f.sized) f.size = uint32_t(used);
    }
    for (const Frame& f : frames_) keys_ += f.indexFlag == 1;
  }

  api::Method method() const override { return method_; }
  int width() const override { return scan_.video.width; }
  int height() const override { return scan_.video.height; }
  Rate rate() const override { return scan_.video.rate; }
  PictureInfo info() const override { return info_; }
  int64_t frameCount() const override { return int64_t(frames_.size()); }
  uint64_t fileBytes() const override { return in_.size(); }
  int64_t keyFrameCount() const override { return keys_; }
  int64_t KeyFramesIn(int64_t first, int64_t end) const override {
    int64_t keys = 0;
    for (int64_t i = std::max<int64_t>(first, 0); i < end && i < frameCount(); ++i)
      keys += frames_[size_t(i)].indexFlag == 1;
    return keys;
  }
  bool everyChunkKey() const override { return false; }
  bool Read(Chunk& chunk) override {
    if (next_ >= frames_.size()) return false;
    const Frame& f = frames_[next_];
    chunk.frame = int64_t(next_++);
    chunk.lost = f.kind == Frame::Placeholder;
    chunk.key = f.indexFlag == 1;
    chunk.bytes.resize(chunk.lost ? 0 : f.size);
    if (!chunk.lost) in_.Read(f.at + 8, chunk.bytes.data(), f.size);
    return true;
  }

 private:
  InputFile in_;
  PictureInfo info_;
  Scan scan_;
  std::vector<Frame> frames_;
  api::Method method_ = api::Method::Yv12;
  int64_t keys_ = 0;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<ChunkReader> OpenScanned(const std::string& path, std::vector<std::string>* notes,
                                         const PictureInfo& info) {
  return std::make_unique<ScanReader>(path, *notes, info);
}

int Repair(const RepairOptions& o) {
  return RepairFile(o);
}

}  // namespace zrv::tool
