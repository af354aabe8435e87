#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "media.h"
#include "output.h"
#include "pipeline.h"
#include "segments.h"
#include "sinks.h"
#include "tool.h"

namespace zrv::tool {
namespace {

// How a frame came out of the decoder.
enum class FrameState {
  Good,
  Damaged,       // its own bytes do not decode
  NewerVersion,  // a key frame of a later version of the codec
  Dependent,     // a delta frame after a frame that did not decode
  Lost,          // its chunk cannot be found in the file
  FlaggedDelta,  // a key frame the index flags as a delta frame (decoded well)
  FlaggedKey,    // a delta frame the index flags as a key frame (decoded well)
};

// The picture of the frame is right.
bool Decodes(FrameState s) {
  return s == FrameState::Good || s == FrameState::FlaggedDelta || s == FrameState::FlaggedKey;
}

// The decoder of each segment as it ended, by the segment's last frame: a
// segment whose first chunk is flagged as a key frame but is a delta frame
// continues it. Every segment leaves its state (its coder's end, also on a
// failure) unless the next one has said it needs none.
class Handoff {
 public:
  struct State {
    std::shared_ptr<api::Decoder> decoder;
    std::shared_ptr<PictureBytes> last;  // the last picture, null after a failure
    int64_t failed = -1;
  };
  void Put(int64_t lastFrame, State s) {
    std::lock_guard<std::mutex> lock(m_);
    if (unwanted_.erase(lastFrame)) return;
    ended_[lastFrame] = std::move(s);
    cv_.notify_all();
  }
  State Take(int64_t lastFrame) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return ended_.count(lastFrame) > 0; });
    State s = std::move(ended_[lastFrame]);
    ended_.erase(lastFrame);
    return s;
  }
  void Unwanted(int64_t lastFrame) {
    std::lock_guard<std::mutex> lock(m_);
    if (!ended_.erase(lastFrame)) unwanted_.insert(lastFrame);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<int64_t, State> ended_;
  std::set<int64_t> unwanted_;
};

struct Decoded {
  PictureBuffers::Picture picture;
  int64_t frame = 0;
  size_t chunkBytes = 0;
  FrameState state = FrameState::Good;
  int64_t dependsOn = -1;  // Dependent: the frame that did not decode
};

std::string RangeText(int64_t first, int64_t last) {
  return first == last ? "frame " + std::to_string(first)
                       : "frames " + std::to_string(first) + "-" + std::to_string(last);
}

// Decodes every chunk of `reader` into `format`, in parallel between key
// frames; `take` receives the pictures in order. The delta frames after a
// frame that does not decode continue its entropy models and its picture:
// they are not decoded but marked as depending on it, up to the next key
// frame.
// The file cannot be read on (not a frame that does not decode).
struct ReadFailure : Failure {
  using Failure::Failure;
};

// A decoder for DecodeAll: nothing shows the picture of a frame that does not
// decode, so none is built (a few bytes that claim the largest pictures cost
// their decoding only).
std::shared_ptr<api::Decoder> OpenDecoder(api::Method method, int w, int h, api::PixelFormat format,
                                          int threads, std::string* error = nullptr) {
  std::shared_ptr<api::Decoder> d = api::Decoder::Create(method, w, h, format, error, threads);
  if (d) d->dropDamagedPictures();
  return d;
}

// Frames [start, start + count) of a file; count -1: to the end.
struct FrameRange {
  int64_t start = 0;
  int64_t count = -1;
};

// Decodes every chunk of `reader` in `range`, and the chunks before it from
// the last key frame on, which it depends on.
template <class Take>
void DecodeAll(ChunkReader& reader, api::PixelFormat format, int threads, size_t memory, Take take,
               FrameRange range = {}) {
  const api::Method method = reader.method();
  const int w = reader.width(), h = reader.height();
  const size_t pictureBytes = api::PictureBytes(format, w, h);
  PictureBuffers buffers(pictureBytes);
  // --threads is the total: the segments decoded side by side share it, each
  // decoder's frames taking what the segments leave.
  // The segments of the range: its key frames, and the run from the key
  // frame before its start.
  const int64_t end = range.count < 0 ? INT64_MAX : range.start + range.count;
  const int64_t keys = reader.KeyFramesIn(range.start, end);
  const size_t coderBytes = CoderBytes(format, w, h, false);
  const int segments =
      SideBySide(Workers(threads, keys < 0 ? -1 : keys + (range.start > 0 ? 1 : 0)), memory,
                 coderBytes, pictureBytes);
  ThreadShares shares(threads, segments);
  // The decoder that shows the stream can be decoded at all is the first
  // segment's, with the threads of the first share (a decoder of the
  // largest pictures is not made twice).
  std::string error;
  std::shared_ptr<api::Decoder> probe =
      OpenDecoder(method, w, h, format, shares.nextThreads(), &error);
  if (!probe)
    throw Failure(std::string("cannot decode method ") + std::to_string(int(method)) + " (" +
                  api::MethodName(method) + ") " + SizeText(w, h) + " into " + FormatName(format) +
                  ": " + error);
  // A few bytes of file may declare pictures of hundreds of megabytes: one
  // decoder runs until a frame has decoded, then the others join it.
  std::atomic<bool> decodedOne{false};
  // The first frame of the run has no segment before it.
  auto runStart = std::make_shared<std::atomic<int64_t>>(-1);
  auto handoff = std::make_shared<Handoff>();
  // A segment's decoder waits for the next segment's first frame only where
  // --memory holds two (whatever the threads, so that the frames and the
  // lines stay the same): with less, a delta frame flagged as a key frame
  // at a segment's start is damaged.
  const bool handOver = memory / 2 >= coderBytes + 2 * pictureBytes;
  // Decoders that decoded no delta frame have rotated no reference: they
  // decode a key frame and all after it as a fresh decoder would, and wait
  // here (with their thread counts, as many as segments run side by side)
  // for the next segment or key-frame trial. Else a file of one-byte key
  // frames claiming the largest pictures would make and free a decoder of
  // that size for every byte.
  struct Idle {
    std::mutex m;
    size_t room = 1;
    std::vector<std::pair<int, std::shared_ptr<api::Decoder>>> decoders;
    std::shared_ptr<api::Decoder> Get(int t) {
      const std::lock_guard<std::mutex> lock(m);
      for (auto it = decoders.begin(); it != decoders.end(); ++it)
        if (it->first == t) {
          std::shared_ptr<api::Decoder> d = std::move(it->second);
          decoders.erase(it);
          return d;
        }
      return nullptr;
    }
    void Put(int t, std::shared_ptr<api::Decoder> d) {
      const std::lock_guard<std::mutex> lock(m);
      if (decoders.size() >= room) decoders.erase(decoders.begin());
      decoders.emplace_back(t, std::move(d));
    }
  };
  auto idle = std::make_shared<Idle>();
  idle->room = size_t(std::max(segments, 1));
  idle->Put(shares.nextThreads(), std::move(probe));
  auto newDecoder = [&, runStart, handoff, idle] {
    struct Segment {
      std::shared_ptr<ThreadShares::Share> threads;
      std::shared_ptr<api::Decoder> d;
      PictureBuffers::Picture last;  // the last picture decoded
      int64_t failed = -1;           // the frame that did not decode, while its delta frames last
      int64_t first = -1, lastFrame = -1;
      std::shared_ptr<Handoff> handoff;
      bool handOver = false;
      std::shared_ptr<Idle> idle;
      bool unrotated = true;  // d decoded no delta frame
      // A segment that ended on a frame that did not decode leaves nothing
      // to continue, and frees its decoder at once (or keeps it idle).
      ~Segment() {
        const bool usable = lastFrame >= 0 && failed < 0 && last && handOver;
        if (lastFrame >= 0)
          handoff->Put(lastFrame,
                       Handoff::State{usable ? d : nullptr, usable ? last : nullptr, failed});
        if (!usable && unrotated && d) idle->Put(threads->threads(), std::move(d));
      }
    };
    auto seg = std::make_shared<Segment>();
    seg->threads = shares.Take();
    seg->handoff = handoff;
    seg->handOver = handOver;
    seg->idle = idle;
    seg->d = idle->Get(seg->threads->threads());
    if (!seg->d) seg->d = OpenDecoder(method, w, h, format, seg->threads->threads());
    if (!seg->d) throw CoderRefused("out of memory");
    return [seg, &buffers, &decodedOne, method, w, h, format, runStart](Chunk& c, Decoded& out) {
      out.frame = c.frame;
      out.chunkBytes = c.bytes.size();
      out.dependsOn = -1;
      out.picture.reset();
      const bool first = seg->first < 0;
      if (first) seg->first = c.frame;
      seg->lastFrame = c.frame;
      auto fresh = [&] {
        std::shared_ptr<api::Decoder> d = seg->idle->Get(seg->threads->threads());
        if (!d) d = OpenDecoder(method, w, h, format, seg->threads->threads());
        if (!d) throw Failure("out of memory");
        return d;
      };
      // A chunk the index flags as a delta frame that decodes as a key frame
      // with exactly its bytes is one; the segment goes on from it.
      auto asKey = [&](const std::shared_ptr<PictureBytes>& picture) {
        if (c.bytes.empty()) return false;
        std::shared_ptr<api::Decoder> d = fresh();
        size_t used = 0;
        if (d->Decode(c.bytes.data(), c.bytes.size(), true, picture->data(), &used) !=
                api::DecodeResult::Ok ||
            used != c.bytes.size()) {
          seg->idle->Put(seg->threads->threads(), std::move(d));
          return false;
        }
        if (seg->unrotated && seg->d) seg->idle->Put(seg->threads->threads(), std::move(seg->d));
        seg->d = d;
        seg->unrotated = true;
        return true;
      };
      if (c.lost) {
        out.state = FrameState::Lost;
      } else if (c.key) {
        out.picture = buffers.Take();
        size_t used = 0;
        const api::DecodeResult r =
            seg->d->Decode(c.bytes.data(), c.bytes.size(), true, out.picture->data(), &used);
        out.state = r == api::DecodeResult::Ok             ? FrameState::Good
                    : r == api::DecodeResult::NewerVersion ? FrameState::NewerVersion
                                                           : FrameState::Damaged;
        seg->failed = -1;
        const bool before = first && c.frame > runStart->load();
        if (before && out.state == FrameState::Good && used == c.bytes.size())
          seg->handoff->Unwanted(c.frame - 1);
        if (before && (out.state == FrameState::Damaged ||
                       (out.state == FrameState::Good && used != c.bytes.size()))) {
          // Flagged as a key frame: a delta frame of the segment before?
          Handoff::State prev = seg->handoff->Take(c.frame - 1);
          // After a frame that did not decode it stays damaged, as flagged.
          if (prev.failed < 0 && prev.decoder && prev.last) {
            auto picture = buffers.Take();
            if (prev.decoder->Decode(c.bytes.data(), c.bytes.size(), false, picture->data(),
                                     &used) == api::DecodeResult::Ok &&
                used == c.bytes.size()) {
              out.state = FrameState::FlaggedKey;
              out.picture = picture;
              if (seg->unrotated) seg->idle->Put(seg->threads->threads(), std::move(seg->d));
              seg->d = prev.decoder;
              seg->unrotated = false;
            }
          }
        }
      } else if (seg->failed >= 0) {
        // A delta frame after one that did not decode, unless it is a key
        // frame flagged wrongly.
        auto picture = buffers.Take();
        if (asKey(picture)) {
          out.state = FrameState::FlaggedDelta;
          out.picture = picture;
        } else {
          out.state = FrameState::Dependent;
          out.dependsOn = seg->failed;
        }
      } else if (c.bytes.empty()) {
        // An empty delta chunk is a dropped frame, as hosts write them: it
        // repeats the picture before it, which it shares.
        out.state = seg->last ? FrameState::Good : FrameState::Damaged;
        out.picture = seg->last;
      } else {
        out.picture = buffers.Take();
        size_t used = 0;
        const api::DecodeResult r =
            seg->d->Decode(c.bytes.data(), c.bytes.size(), false, out.picture->data(), &used);
        if (r == api::DecodeResult::Ok) seg->unrotated = false;
        out.state = r == api::DecodeResult::Ok             ? FrameState::Good
                    : r == api::DecodeResult::NewerVersion ? FrameState::NewerVersion
                                                           : FrameState::Damaged;
        if (out.state != FrameState::NewerVersion &&
            (r != api::DecodeResult::Ok || used != c.bytes.size())) {
          auto picture = buffers.Take();
          if (asKey(picture)) {
            out.state = FrameState::FlaggedDelta;
            out.picture = picture;
          }
        }
      }
      if (Decodes(out.state)) {
        seg->last = out.picture;
        seg->failed = -1;
        decodedOne.store(true);
      } else {
        // Nothing shows a picture that did not decode: its buffer is free
        // again at once.
        if (out.state != FrameState::Dependent)
          seg->failed = c.frame;
        else if (seg->failed < 0)
          seg->failed = out.dependsOn;
        seg->last.reset();
        out.picture.reset();
      }
    };
  };
  std::exception_ptr readError;
  std::deque<Chunk> held;
  if (range.start > 0) {
    for (int64_t seen = 0;; ++seen) {
      Chunk c;
      if (!reader.Read(c))
        throw Failure("--start " + std::to_string(range.start) + ": the file holds only " +
                      Count(seen, "frame"));
      if (c.key) held.clear();
      const bool last = c.frame >= range.start;
      held.push_back(std::move(c));
      if (last) break;
    }
    if (range.count == 0) held.clear();
  }
  RunSegments<Chunk, Decoded>(
      segments,
      [&](int n) {
        // Every segment decoding at once may run to its end while the
        // pictures of the oldest are written, memory allowing.
        const int64_t frames = reader.frameCount(), fileKeys = reader.keyFrameCount();
        const size_t perSegment =
            frames > 0 && fileKeys > 0 ? size_t((frames + fileKeys - 1) / fileKeys) : 64;
        PipelineLimits l =
            Limits(InFlight(n, pictureBytes, (perSegment + 1) * size_t(n), memory, coderBytes));
        l.coders = [&decodedOne] { return decodedOne.load() ? INT32_MAX : 1; };
        return l;
      },
      [&](Chunk& c) {
        if (!held.empty()) {
          c = std::move(held.front());
          held.pop_front();
        } else {
          // A file that cannot be read on ends the run after the frames
          // before the fault, the same for every thread count.
          try {
            if (!reader.Read(c) || (range.count >= 0 && c.frame >= range.start + range.count))
              return false;
          } catch (const Failure&) {
            readError = std::current_exception();
            return false;
          }
        }
        if (runStart->load() < 0) runStart->store(c.frame);
        return true;
      },
      [](const Chunk& c, int64_t) { return c.key; }, newDecoder, take);
  if (readError) {
    try {
      std::rethrow_exception(readError);
    } catch (const Failure& f) {
      throw ReadFailure(f.what());
    }
  }
}

// Lines printed while the progress line shows start on a clean line.
void ClearProgressLine(bool quiet) {
  if (!quiet && isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
}

// The reader of a file to decode; with `recover` (decode --keep-going,
// verify) a file whose structure the demuxer refuses (no index, a partial
// or damaged one, a damaged chunk header) is read as zrv repair reads it,
// `notes` saying what is wrong.
std::unique_ptr<ChunkReader> OpenChunks(const std::string& input, bool recover,
                                        std::vector<std::string>& notes) {
  std::unique_ptr<ChunkReader> demuxed;
  std::string refused;
  try {
    demuxed = ChunkReader::Open(input);
  } catch (const Failure& f) {
    if (!recover) throw;
    refused = f.what();
  }
  if (!recover) return demuxed;
  std::unique_ptr<ChunkReader> r =
      OpenScanned(input, &notes, demuxed ? demuxed->info() : PictureInfo{});
  // What the demuxer found wrong, where walking the chunks finds nothing.
  if (!refused.empty() && notes.empty()) notes.push_back(refused);
  return r;
}

// What a decode found: the report lines of frames that do not decode, one
// line per run of frames depending on the same one, and the counts.
class DamageReport {
 public:
  // Appends the lines that `d` completes.
  void Add(const Decoded& d, std::vector<std::string>& lines) {
    if (d.state != flagged_ || d.frame != flagLast_ + 1) CloseFlags(lines);
    if (d.state != FrameState::Dependent || d.dependsOn != dependsOn_) CloseDependents(lines);
    switch (d.state) {
      case FrameState::Good:
        break;
      case FrameState::Damaged:
        ++damaged_;
        lines.push_back(FrameText(d.frame) + " is damaged");
        break;
      case FrameState::Lost:
        ++damaged_;
        lines.push_back(FrameText(d.frame) + " is missing: its chunk cannot be found in the file");
        break;
      case FrameState::NewerVersion:
        ++damaged_;
        lines.push_back(FrameText(d.frame) +
                        " is a key frame of a newer version of the codec, which this one cannot "
                        "decode");
        break;
      case FrameState::Dependent:
        ++dependent_;
        if (dependsOn_ < 0) first_ = d.frame;
        dependsOn_ = d.dependsOn;
        last_ = d.frame;
        break;
      case FrameState::FlaggedDelta:
      case FrameState::FlaggedKey:
        ++wrongFlags_;
        if (flagged_ != d.state) flagFirst_ = d.frame;
        flagged_ = d.state;
        flagLast_ = d.frame;
        break;
    }
  }
  void Close(std::vector<std::string>& lines) {
    CloseFlags(lines);
    CloseDependents(lines);
  }
  int64_t damaged() const { return damaged_; }
  int64_t dependent() const { return dependent_; }
  // Frames that decode well as the other kind of frame than their flag says.
  int64_t wrongFlags() const { return wrongFlags_; }

 private:
  void CloseDependents(std::vector<std::string>& lines) {
    if (dependsOn_ < 0) return;
    lines.push_back(first_ == last_
                        ? FrameText(first_) + " cannot be checked: it depends on " +
                              FrameText(dependsOn_)
                        : RangeText(first_, last_) + " cannot be checked: they depend on " +
                              FrameText(dependsOn_));
    dependsOn_ = -1;
  }
  void CloseFlags(std::vector<std::string>& lines) {
    if (flagged_ == FrameState::Good) return;
    const bool one = flagFirst_ == flagLast_;
    const bool delta = flagged_ == FrameState::FlaggedDelta;
    lines.push_back(RangeText(flagFirst_, flagLast_) +
                    (one ? " is flagged as a " : " are flagged as ") + (delta ? "delta" : "key") +
                    (one ? " frame but is a " : " frames but are ") + (delta ? "key" : "delta") +
                    (one ? " frame" : " frames") + ": zrv repair restores the flags");
    flagged_ = FrameState::Good;
  }
  int64_t damaged_ = 0, dependent_ = 0, wrongFlags_ = 0;
  int64_t first_ = -1, last_ = -1, dependsOn_ = -1;
  FrameState flagged_ = FrameState::Good;
  int64_t flagFirst_ = -1, flagLast_ = -2;
};

}  // namespace

// ---- decode, verify ---------------------------------------------------------------

int Decode(const DecodeOptions& o) {
  std::optional<OutputFile> output;
  if (!o.output.empty() && !o.md5)
    output.emplace(o.output, o.overwrite, std::vector<std::string>{o.input});
  InitMedia();
  std::vector<std::string> notes;
  std::unique_ptr<ChunkReader> reader = OpenChunks(o.input, o.keepGoing, notes);
  for (const std::string& n : notes) std::fprintf(stderr, "zrv: %s\n", n.c_str());
  const api::Method method = reader->method();
  const api::PixelFormat family = api::FamilyFormat(method);
  const bool rgbFamily = family == api::PixelFormat::Rgb24 || family == api::PixelFormat::Rgb32;
  const int w = reader->width(), h = reader->height();
  const std::string& out = o.output;
  const std::string methodText =
      "method " + std::to_string(int(method)) + " (" + api::MethodName(method) + ")";
  const PictureInfo info = reader->info();

  api::PixelFormat format = family;
  Layout layout = Layout::Codec;
  std::unique_ptr<PictureSink> sink;
  enum class Kind { Y4m, Avi, Yuv, Rgb, None } kind = Kind::None;
  if (!o.format.empty()) {
    // Named by the option, whatever the output is called.
    kind = o.format == "y4m"   ? Kind::Y4m
           : o.format == "yuv" ? Kind::Yuv
           : o.format == "rgb" ? Kind::Rgb
                               : Kind::Avi;
    if (out.empty() && !o.md5) throw UsageError("decode needs an output (or --md5)");
    if (out == "-" && !o.md5 && isatty(1))
      throw Failure("standard output is a terminal: redirect it, or name an output file");
    if (kind == Kind::Avi && output) output->RequireSeekable("decode");
  } else if (out.empty()) {
    if (!o.md5) throw UsageError("decode needs an output (or --md5)");
  } else if (out == "-" || EndsWith(out, ".y4m")) {
    if (out == "-" && !o.md5 && isatty(1))
      throw Failure("standard output is a terminal: redirect it, or name an output file");
    kind = Kind::Y4m;
  } else if (EndsWith(out, ".avi")) {
    kind = Kind::Avi;
    if (output) output->RequireSeekable("decode");
  } else if (EndsWith(out, ".yuv")) {
    kind = Kind::Yuv;
  } else if (EndsWith(out, ".rgb")) {
    kind = Kind::Rgb;
  } else if (output && output->inPlace()) {
    kind = Kind::Y4m;  // a pipe or a device without a type of its own: /dev/null
  } else {
    throw UsageError("cannot tell the output type of " + out +
                     ": name it .y4m (or - for standard output), .avi, .yuv or .rgb");
  }
  if (o.rgb && kind != Kind::Avi && kind != Kind::Rgb)
    throw UsageError(std::string("--rgb asks for RGB pictures, which ") +
                     (kind == Kind::Y4m   ? "y4m"
                      : kind == Kind::Yuv ? ".yuv"
                                          : "--md5 of YUV pictures") +
                     " cannot hold: decode to .avi (or .rgb, -f avi, -f rgb)");
  if ((kind == Kind::Y4m || kind == Kind::Yuv) && rgbFamily)
    throw Failure(o.input + " holds an RGB stream (" + methodText + "); " +
                  (kind == Kind::Y4m ? "y4m" : ".yuv") +
                  " holds only YUV pictures: decode to .avi or .rgb instead (or -f rgb)");
  if (kind == Kind::Rgb || (kind == Kind::Avi && o.rgb))
    format = family == api::PixelFormat::Rgb32 ? api::PixelFormat::Rgb32 : api::PixelFormat::Rgb24;
  switch (kind) {
    case Kind::Y4m:
      // A gray or 4:1:1 source comes back as it was.
      layout = family == api::PixelFormat::Yv12 ? Layout::I420 : Layout::Yuv422p;
      if (layout == Layout::I420 && info.layout == "gray") layout = Layout::Mono;
      if (layout == Layout::Yuv422p && info.layout == "yuv411p") layout = Layout::Yuv411p;
      break;
    case Kind::Yuv:
      layout = family == api::PixelFormat::Yv12 ? Layout::I420 : Layout::Codec;
      break;
    case Kind::Rgb:
      layout = Layout::TopDown;
      break;
    case Kind::None:
      layout = family == api::PixelFormat::Yv12 ? Layout::I420
               : rgbFamily                      ? Layout::TopDown
                                                : Layout::Codec;
      break;
    case Kind::Avi:
      break;
  }
  if (o.md5)
    sink = Md5SinkFor(layout, format, w, h);
  else if (kind == Kind::Avi)
    sink = AviSinkFor(output->Create(), out, format, w, h, reader->rate());
  else
    sink = FileSinkFor(
        output->Create(), out, layout, format, w, h,
        kind == Kind::Y4m ? Y4mHeader(layout, w, h, reader->rate(), info) : std::string());

  int64_t total = reader->frameCount();
  if (total > 0) total = std::max<int64_t>(total - o.start, 0);
  if (o.frames >= 0 && (total < 0 || o.frames < total)) total = o.frames;
  Progress progress(!o.quiet, "decode", total, double(api::PictureBytes(family, w, h)));
  // With --keep-going a frame that does not decode shows the last good
  // picture, black before the first.
  PictureBuffers::Picture lastGood;
  int64_t replaced = 0, runFirst = -1, runLast = -1, runShows = -1;
  auto closeRun = [&] {
    if (runFirst < 0) return;
    ClearProgressLine(o.quiet);
    std::fprintf(
        stderr, "zrv: %s of %s %s not decode: replaced by %s\n",
        RangeText(runFirst, runLast).c_str(), o.input.c_str(), runFirst == runLast ? "does" : "do",
        runShows < 0 ? "black pictures" : ("the picture of " + FrameText(runShows)).c_str());
    runFirst = -1;
  };
  int64_t lastGoodFrame = -1;
  // Frames flagged as the wrong kind decode well and are named.
  DamageReport flags;
  std::vector<std::string> flagLines;
  auto sayFlags = [&] {
    for (const std::string& line : flagLines) {
      ClearProgressLine(o.quiet);
      std::fprintf(stderr, "zrv: %s: %s\n", o.input.c_str(), line.c_str());
    }
    flagLines.clear();
  };
  std::string readError;
  try {
    DecodeAll(
        *reader, format, o.threads, o.memory,
        [&](Decoded& d) {
          if (d.frame < o.start) {
            // Decoded only for the frames after it.
            if (o.keepGoing && Decodes(d.state)) {
              lastGood = d.picture;
              lastGoodFrame = d.frame;
            }
            return;
          }
          // Any other frame ends a run of wrong flags.
          flags.Add(Decodes(d.state) ? d : Decoded{}, flagLines);
          sayFlags();
          if (Decodes(d.state)) {
            closeRun();
            sink->Write(d.frame, d.picture->data());
            if (o.keepGoing) {
              lastGood = d.picture;
              lastGoodFrame = d.frame;
            }
          } else {
            if (!o.keepGoing) {
              std::vector<std::string> lines;
              DamageReport report;
              report.Add(d, lines);
              throw Failure(o.input + ": " + lines.front() +
                            " (decode --keep-going writes every frame, replacing those that do not "
                            "decode)");
            }
            if (runFirst < 0) {
              runFirst = d.frame;
              runShows = lastGoodFrame;
            }
            runLast = d.frame;
            ++replaced;
            if (!lastGood) {
              const std::vector<uint8_t> black = BlackPicture(format, w, h);
              lastGood = std::make_shared<PictureBytes>(black.begin(), black.end());
            }
            sink->Write(d.frame, lastGood->data());
          }
          progress.Frame(d.chunkBytes);
        },
        FrameRange{o.start, o.frames});
  } catch (const ReadFailure& f) {
    // A file that cannot be read on: --keep-going keeps the frames before.
    if (!o.keepGoing) throw;
    readError = f.what();
  }
  flags.Close(flagLines);
  sayFlags();
  closeRun();
  if (!readError.empty()) {
    ClearProgressLine(o.quiet);
    std::fprintf(stderr, "zrv: %s; --keep-going: the frames before it are kept\n",
                 readError.c_str());
  }
  if (progress.frames() == 0 && !readError.empty()) throw Failure(o.input + ": no frame decodes");
  sink->Finish();
  if (output) output->Commit();
  progress.Summary();
  if (replaced > 0) {
    std::fprintf(stderr, "zrv: %s: %lld of %s %s not decode and %s replaced%s\n", o.input.c_str(),
                 static_cast<long long>(replaced), Count(progress.frames(), "frame").c_str(),
                 replaced == 1 ? "does" : "do", replaced == 1 ? "was" : "were",
                 o.md5 || out == "-" ? "" : ("; " + out + " holds every frame").c_str());
    return 1;
  }
  return readError.empty() && notes.empty() ? 0 : 1;
}

namespace {

// What the frame records of a file say, read without decoding: frames whose
// bytes fail their record's checksum, whose record's kind disagrees with the
// container's key flag, that have no intact record in a file that carries
// records, and frame numbers that are missing, repeated or out of order.
class RecordReport {
 public:
  void Add(const Chunk& c) {
    ++frames_;
    if (c.bytes.empty()) return;  // a dropped frame: an empty chunk has no record
    api::FrameRecordInfo r;
    const api::RecordCheck check = api::CheckFrameRecord(c.bytes.data(), c.bytes.size(), &r);
    if (check == api::RecordCheck::None) {
      without_.push_back(c.frame);
      return;
    }
    ++recorded_;
    const std::string name = FrameText(c.frame);
    if (check == api::RecordCheck::FrameDamaged) {
      ++damaged_;
      Line(c.frame, name + " is damaged: its bytes fail the checksum of its frame record", true);
    }
    if (r.keyFrame != c.key) {
      ++kinds_;
      Line(c.frame, name + " is a " + (r.keyFrame ? "key" : "delta") +
                        " frame by its record, but the container flags it a " +
                        (c.key ? "key" : "delta") + " frame");
    }
    if (r.number < seen_.size() && seen_[r.number]) {
      ++numbers_;
      Line(c.frame, name + " repeats frame number " + std::to_string(r.number));
    } else if (recorded_ > 1 && r.number < last_) {
      ++numbers_;
      Line(c.frame, name + " is out of order: its record numbers it " + std::to_string(r.number) +
                        ", after number " + std::to_string(last_));
    }
    if (r.number >= seen_.size()) {
      seen_.resize(size_t(r.number) + 1, false);
      chunkOf_.resize(size_t(r.number) + 1, -1);
    }
    seen_[r.number] = true;
    chunkOf_[r.number] = c.frame;
    last_ = r.number;
  }
  // Frames without a record (only in a file that has records) and the
  // missing numbers; then every line in frame order. `decoded`: the frames
  // were decoded too, and those the decoder found damaged are named by its
  // report already (as is every frame that fails its checksum).
  std::vector<std::string> Finish(const std::vector<int64_t>* decoded = nullptr) {
    if (recorded_ > 0) {
      for (int64_t f : without_) Line(f, FrameText(f) + " has no intact frame record", true);
      int64_t from = -1;
      for (size_t n = 0; n <= seen_.size(); ++n) {
        const bool gap = n < seen_.size() && !seen_[n] && !Explained(n);
        if (gap && from < 0) from = int64_t(n);
        if (!gap && from >= 0) {
          const int64_t to = int64_t(n) - 1;
          missing_ += to - from + 1;
          Line(FrameOfNumber(from),
               (from == to
                    ? "frame number " + std::to_string(from) + " is"
                    : "frame numbers " + std::to_string(from) + "-" + std::to_string(to) + " are") +
                   " missing: no chunk carries " + (from == to ? "it" : "them"));
          from = -1;
        }
      }
    }
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const Entry& a, const Entry& b) { return a.frame < b.frame; });
    std::vector<std::string> out;
    for (Entry& l : lines_)
      if (!decoded || !l.damage || !std::binary_search(decoded->begin(), decoded->end(), l.frame))
        if (!(decoded && l.damage && l.text.find("checksum") != std::string::npos))
          out.push_back(std::move(l.text));
    return out;
  }
  bool any() const { return recorded_ > 0; }
  int64_t frames() const { return frames_; }
  int64_t recorded() const { return recorded_; }
  int64_t faults() const {
    return damaged_ + kinds_ + numbers_ + missing_ + (recorded_ > 0 ? int64_t(without_.size()) : 0);
  }
  std::string Summary() const {
    std::string s;
    auto add = [&](int64_t n, const std::string& what) {
      if (n) s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(damaged_, "fail their checksum");
    add(kinds_, "disagree with the container's key flag");
    add(int64_t(without_.size()), "have no intact record");
    add(numbers_, "repeated or out of order");
    add(missing_, "missing");
    return s;
  }

 private:
  struct Entry {
    int64_t frame;
    std::string text;
    bool damage;  // the frame's bytes are damaged, or its record is
  };
  void Line(int64_t frame, std::string text, bool damage = false) {
    lines_.push_back({frame, std::move(text), damage});
  }
  // Where a missing number would have stood (for the order of the lines).
  int64_t FrameOfNumber(int64_t) const { return frames_; }
  // A number no record carries may be that of a frame whose record is not
  // intact (named already): one between the chunks of the numbers around it.
  bool Explained(size_t n) const {
    int64_t before = -1, after = frames_;
    for (size_t k = n; k-- > 0;)
      if (seen_[k]) {
        before = chunkOf_[k];
        break;
      }
    for (size_t k = n + 1; k < seen_.size(); ++k)
      if (seen_[k]) {
        after = chunkOf_[k];
        break;
      }
    for (int64_t f : without_)
      if (f > std::min(before, after) && f < std::max(before, after)) return true;
    return false;
  }
  int64_t frames_ = 0, recorded_ = 0, damaged_ = 0, kinds_ = 0, numbers_ = 0, missing_ = 0;
  uint32_t last_ = 0;
  std::vector<bool> seen_;
  std::vector<int64_t> chunkOf_;  // by number: the chunk that carries it
  std::vector<int64_t> without_;
  std::vector<Entry> lines_;
};

}  // namespace

// Hands every chunk read to a RecordReport on its way.
class RecordingReader : public ChunkReader {
 public:
  RecordingReader(std::unique_ptr<ChunkReader> reader, RecordReport& report)
      : r_(std::move(reader)), report_(report) {}
  api::Method method() const override { return r_->method(); }
  int width() const override { return r_->width(); }
  int height() const override { return r_->height(); }
  Rate rate() const override { return r_->rate(); }
  PictureInfo info() const override { return r_->info(); }
  int64_t frameCount() const override { return r_->frameCount(); }
  uint64_t fileBytes() const override { return r_->fileBytes(); }
  int64_t keyFrameCount() const override { return r_->keyFrameCount(); }
  int64_t KeyFramesIn(int64_t first, int64_t end) const override {
    return r_->KeyFramesIn(first, end);
  }
  bool everyChunkKey() const override { return r_->everyChunkKey(); }
  bool Read(Chunk& chunk) override {
    if (!r_->Read(chunk)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    report_.Add(chunk);
    return true;
  }

 private:
  std::unique_ptr<ChunkReader> r_;
  RecordReport& report_;
  std::mutex mutex_;
};

// The records alone: at disk speed, no decoding.
int VerifyQuick(const DecodeOptions& o) {
  std::unique_ptr<ChunkReader> reader = ChunkReader::Open(o.input);
  RecordReport report;
  Chunk c;
  while (reader->Read(c)) report.Add(c);
  for (const std::string& line : report.Finish()) std::printf("%s\n", line.c_str());
  if (!report.any())
    throw Failure(o.input +
                  " carries no frame records: nothing to check without decoding "
                  "(zrv verify without --quick decodes every frame)");
  if (report.faults())
    throw Failure(o.input + ": " + Count(report.frames(), "frame") + ": " + report.Summary());
  if (!o.quiet)
    std::printf("%s: %s, every frame record and checksum intact\n", o.input.c_str(),
                Count(report.frames(), "frame").c_str());
  return 0;
}

int Verify(const DecodeOptions& o) {
  InitMedia();
  if (o.quick) return VerifyQuick(o);
  std::vector<std::string> lines;
  // The records are checked as the decoder reads the chunks (what they say
  // beyond the decoder's report comes after it).
  RecordReport records;
  std::unique_ptr<ChunkReader> reader =
      std::make_unique<RecordingReader>(OpenChunks(o.input, true, lines), records);
  std::vector<int64_t> damagedFrames;
  const api::PixelFormat family = api::FamilyFormat(reader->method());
  Progress progress(!o.quiet, "verify", reader->frameCount(),
                    double(api::PictureBytes(family, reader->width(), reader->height())));
  DamageReport report;
  auto print = [&] {
    ClearProgressLine(o.quiet);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    lines.clear();
  };
  const bool structure = !lines.empty();
  print();
  std::string readError;
  try {
    DecodeAll(*reader, family, o.threads, o.memory, [&](Decoded& d) {
      if (!Decodes(d.state)) damagedFrames.push_back(d.frame);
      report.Add(d, lines);
      if (!lines.empty()) print();
      progress.Frame(d.chunkBytes);
    });
  } catch (const ReadFailure& f) {
    readError = f.what();
  }
  report.Close(lines);
  if (!readError.empty()) lines.push_back(readError);
  std::sort(damagedFrames.begin(), damagedFrames.end());
  const std::vector<std::string> recordLines = records.Finish(&damagedFrames);
  lines.insert(lines.end(), recordLines.begin(), recordLines.end());
  print();
  progress.Finish();
  const int64_t frames = progress.frames();
  const std::string recordFaults =
      recordLines.empty() ? "" : "; frame records: " + records.Summary();
  const int64_t bad = report.damaged() + report.dependent();
  if (bad || report.wrongFlags() || structure || !readError.empty()) {
    throw Failure(o.input + ": " + Count(frames, "frame") + ": " +
                  std::to_string(report.damaged()) + " damaged, " +
                  std::to_string(report.dependent()) + " cannot be checked, " +
                  (report.wrongFlags()
                       ? std::to_string(report.wrongFlags()) + " with a wrong key-frame flag, "
                       : std::string()) +
                  std::to_string(frames - bad) + " decode without damage" +
                  (!readError.empty() ? " before the file cannot be read on"
                   : structure        ? " (the file's structure is damaged: see above)"
                                      : "") +
                  recordFaults);
  }
  if (!recordLines.empty())
    throw Failure(o.input + ": " + Count(frames, "frame") +
                  " decode, but frame records: " + records.Summary());
  if (!o.quiet)
    std::printf("%s: %s without damage\n", o.input.c_str(),
                (Count(frames, "frame") + (frames == 1 ? " decodes" : " decode")).c_str());
  return 0;
}

}  // namespace zrv::tool
