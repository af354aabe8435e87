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

// ---- encode -----------------------------------------------------------------

int Encode(const EncodeOptions& o) {
  OutputFile output(o.output, o.overwrite, {o.input});
  output.RequireSeekable("encode");
  if (!output.inPlace() && !o.formatGiven && !EndsWith(o.output, ".avi"))
    throw UsageError("encode writes an AVI file: name the output .avi (or give -f avi), not " +
                     o.output);
  InitMedia();
  std::unique_ptr<PictureSource> src = PictureSource::Open(o.input, o.threads, false, o.keepGoing);
  const int w = src->width(), h = src->height();
  const api::PixelFormat format = src->format();
  std::string error;
  std::unique_ptr<api::Encoder> probe = api::Encoder::Create(format, w, h, o.settings, &error);
  if (!probe) {
    if (w > api::kMaxPictureSide || h > api::kMaxPictureSide ||
        int64_t(w) * h > api::kMaxPictureArea)
      throw Failure("the picture size " + SizeText(w, h) + " of " + o.input +
                    " is beyond the codec's limits: at most " +
                    std::to_string(api::kMaxPictureSide) + " on a side and " +
                    std::to_string(api::kMaxPictureArea) + " pixels");
    const bool rgbIn = format == api::PixelFormat::Rgb24 || format == api::PixelFormat::Rgb32;
    const bool yuy2 = format == api::PixelFormat::Yuy2 || format == api::PixelFormat::Uyvy;
    // Cropped to even sides where that leaves a picture; a side of one
    // pixel is padded instead.
    const int evenH = yuy2 ? h : h & ~1;
    const std::string resize =
        (w & ~1) > 0 && evenH > 0
            ? "crop it to an even size (ffmpeg -vf crop=" + std::to_string(w & ~1) + ":" +
                  std::to_string(evenH) + ":0:0)"
            : "pad it to an even size (ffmpeg -vf pad=" + std::to_string(w + w % 2) + ":" +
                  std::to_string(yuy2 ? h : h + h % 2) + ")";
    // RGB keeps any size; an RGB input loses it only to a --quality that
    // converts.
    const std::string rgb = rgbIn ? "keep the RGB pictures with --quality lossless, or "
                                  : "give the pictures as RGB (any size codes), or ";
    if (yuy2 && w % 2)
      throw Failure(std::string(FormatName(format)) + " pictures must have an even width, not " +
                    SizeText(w, h) + ": " + rgb + resize);
    if (!yuy2 && (w % 2 || h % 2))
      throw Failure("YV12 pictures must have an even width and height, not " + SizeText(w, h) +
                    ": " + rgb + resize);
    throw Failure("cannot code " + SizeText(w, h) + " " + FormatName(format) +
                  " pictures: " + error);
  }
  if (!src->conversion().empty()) Note(src->conversion());
  const api::Method method = probe->method();
  const api::PixelFormat family = api::FamilyFormat(method);
  probe.reset();

  const bool sameFamily = family == format ||
                          (family == api::PixelFormat::Yuy2 && format == api::PixelFormat::Uyvy) ||
                          (family == api::PixelFormat::Rgb24 && format == api::PixelFormat::Rgb32);
  std::string loss;
  if (!sameFamily)
    loss = std::string("the ") + FormatName(format) + " pictures are converted to " +
           FormatName(family) + " (quality " + QualityName(o.settings.quality) + ")";
  if (o.settings.quality > 12)
    loss += std::string(loss.empty() ? "the pictures" : ", then") +
            " are denoised before coding (quality " + QualityName(o.settings.quality) + ")";
  if (!loss.empty())
    Note(loss + ": decoding gives those pictures, not a bit-exact copy of the source");
  if (src->hasAlpha())
    Note("the alpha channel of the " + src->sourceFormatName() + " pictures is not coded");
  // What the source says of its pictures, where the coded ones still fit it.
  PictureInfo info = src->info();
  if (!sameFamily || o.settings.quality > 12) info.layout.clear();
  if (!sameFamily) info.range.clear();
  if (family != api::PixelFormat::Yv12 || !sameFamily) info.chroma.clear();
  // The summary's last word on what the stream keeps of the source.
  std::string kept;
  if (!sameFamily || !src->exact())
    kept = std::string("not bit-exact: ") + (src->exact()
                                                 ? std::string("converted to ") + FormatName(family)
                                                 : "converted from " + src->sourceFormatName());
  if (o.settings.quality > 12) kept += kept.empty() ? "not bit-exact: denoised" : ", denoised";
  if (src->hasAlpha()) kept += kept.empty() ? "alpha not coded" : ", alpha not coded";

  const size_t inBytes = api::PictureBytes(format, w, h);
  const size_t codedBytes = api::PictureBytes(family, w, h);
  int64_t frames = src->frameCountHint();
  if (frames > 0) frames = std::max<int64_t>(frames - o.start, 0);
  if (o.frames >= 0 && (frames < 0 || o.frames < frames)) frames = o.frames;
  const int segment = o.segment;
  // Segments coded at once: no more than there are, nor than --memory holds.
  const size_t coderBytes = CoderBytes(family, w, h, true, o.verify);
  const int threads =
      segment > 0
          ? SideBySide(Workers(o.threads, frames > 0 ? (frames + segment - 1) / segment : -1),
                       o.memory, coderBytes, inBytes)
          : 1;
  // A source of whole frames at places of their own (a y4m file) is read by
  // the coder of each segment, so that every segment starts at once and no
  // picture waits in memory; any other is read in order.
  const int64_t random = threads > 1 ? src->RandomAccessFrames() : 0;

  // --start: the pictures before it are read and left.
  if (random > 0) {
    if (o.start > random)
      throw Failure("--start " + std::to_string(o.start) + ": " + o.input + " holds only " +
                    Count(random, "frame"));
  } else {
    std::vector<uint8_t> skipped;
    for (int64_t i = 0; i < o.start; ++i)
      if (!src->Read(skipped))
        throw Failure(
            "--start " + std::to_string(o.start) + ": " + o.input +
            (i == 0 ? std::string(" holds no frames") : " holds only " + Count(i, "frame")));
  }
  std::unique_ptr<ChunkWriter> writer =
      ChunkWriter::Create(output.Create(), o.output, method, w, h, src->rate(), info);
  Progress progress(!o.quiet, "encode", frames, double(codedBytes),
                    src->frameCountEstimated() && frames != o.frames);

  SourceBuffers buffers(inBytes);
  struct Picture {
    SourceBuffers::Picture bytes;  // null: the coder reads the frame itself
    int64_t frame = 0;
    bool dropped = false;  // the picture before again: an empty chunk
    uint32_t number = 0;   // its frame record's number: the pictures coded before it
  };
  struct Coded {
    std::vector<uint8_t> chunk;
    bool key = false;
  };
  int64_t read = 0, numbered = 0;
  // --threads is the total: the segments coded at once share it, each
  // encoder's frames taking what the segments leave.
  ThreadShares shares(o.threads, threads);
  const bool verify = o.verify;
  PictureSource* source = src.get();
  auto newEncoder = [&] {
    struct Coder {
      std::shared_ptr<ThreadShares::Share> threads;
      std::unique_ptr<api::Encoder> enc;
      std::unique_ptr<api::Decoder> dec;
      std::vector<uint8_t> scratch, check, picture;
    };
    auto c = std::make_shared<Coder>();
    c->threads = shares.Take();
    api::Settings settings = o.settings;
    settings.threads = c->threads->threads();
    std::string why;
    c->enc = api::Encoder::Create(format, w, h, settings, &why, &method);
    if (!c->enc) throw CoderRefused("cannot start the encoder: " + why);
    c->scratch.resize(c->enc->maxChunkBytes());
    if (verify) {
      c->dec = api::Decoder::Create(method, w, h, family, &why, settings.threads);
      if (!c->dec) throw CoderRefused("--verify: cannot start the decoder: " + why);
      c->check.resize(codedBytes);
    }
    return [c, codedBytes, source](Picture& p, Coded& out) {
      if (p.dropped) {
        // A dropped frame, as hosts write them: an empty delta chunk, which
        // decoders show as the picture before; the coder's state moves not.
        p.bytes.reset();
        out.chunk.clear();
        out.key = false;
        return;
      }
      uint8_t* picture = nullptr;
      if (p.bytes) {
        picture = p.bytes->data();
      } else {
        source->ReadAt(p.frame, c->picture);
        picture = c->picture.data();
      }
      bool key = false;
      c->enc->setFrameNumber(p.number);
      const size_t size = c->enc->Encode(picture, c->scratch.data(), &key);
      if (size == 0) throw Failure(FrameText(p.frame) + " could not be coded");
      p.bytes.reset();  // back to the free pictures
      out.chunk.assign(c->scratch.begin(), c->scratch.begin() + ptrdiff_t(size));
      out.key = key;
      if (c->dec) {
        const bool ok =
            c->dec->Decode(out.chunk.data(), size, key, c->check.data()) == api::DecodeResult::Ok;
        const uint8_t* coded = c->enc->codedPicture();
        if (!ok || !coded || std::memcmp(coded, c->check.data(), codedBytes) != 0)
          throw Failure("--verify: " + FrameText(p.frame) +
                        " does not decode to the picture that was coded");
      }
    };
  };
  RunSegments<Picture, Coded>(
      threads,
      [&](int n) {
        const size_t wanted = size_t(std::max(segment, 1)) * size_t(n) + size_t(n);
        PipelineLimits l = Limits(InFlight(n, inBytes, wanted, o.memory, coderBytes));
        // Frame numbers alone wait for the coders: every segment may start.
        if (random > 0) l.maxInputs = std::max(l.maxInputs, wanted);
        return l;
      },
      [&](Picture& p) {
        if (o.frames >= 0 && read >= o.frames) return false;
        if (random > 0) {
          if (o.start + read >= random) return false;
        } else {
          p.bytes = buffers.Take();
          if (!src->Read(*p.bytes)) return false;
          // The first frame coded is a whole picture even where it repeats.
          p.dropped = src->repeated() && read > 0;
        }
        p.frame = o.start + read++;
        if (!p.dropped) p.number = uint32_t(numbered++);
        return true;
      },
      [segment](const Picture&, int64_t i) { return segment > 0 && i % segment == 0; }, newEncoder,
      [&](Coded& c) {
        writer->Write(c.chunk.data(), c.chunk.size(), c.key);
        progress.Frame(c.chunk.size());
      });
  writer->Finish();
  if (progress.frames() == 0)
    throw Failure((o.input == "-" ? std::string("standard input") : o.input) +
                  (o.start > 0
                       ? " holds no pictures from --start " + std::to_string(o.start) + " on"
                   : src->y4m() ? " holds a y4m header and no frames"
                                : " holds no pictures"));
  output.Commit();
  if (src->droppedFrames() > 0)
    Note(Count(src->droppedFrames(), "dropped frame") + " (empty chunks that repeat the picture " +
         "before) fill the gaps between the time stamps of " + o.input + ", so that every frame " +
         "keeps its time at " + std::to_string(src->rate().num) + "/" +
         std::to_string(src->rate().den) + " fps");
  if (src->crowdedFrames() > 0)
    std::fprintf(stderr,
                 "zrv: warning: %s of %s came sooner than one frame at %d/%d fps after the one "
                 "before, and each was moved to the next frame's place\n",
                 Count(src->crowdedFrames(), "frame").c_str(), o.input.c_str(), src->rate().num,
                 src->rate().den);
  progress.Summary(kept);
  // --keep-going: the frames the source could not give were named as they
  // came; the run still fails.
  const int64_t replaced = src->replacedFrames();
  if (replaced > 0 || src->endedEarly() || src->structureFaults() > 0) {
    std::string what;
    if (replaced > 0)
      what = Count(replaced, "frame") + " could not be read and " +
             (replaced == 1 ? "was" : "were") + " replaced by the picture before";
    if (src->endedEarly()) what += std::string(what.empty() ? "" : "; ") + "it ends early";
    if (src->structureFaults() > 0)
      what += std::string(what.empty() ? "" : "; ") + "its file is damaged (" +
              Count(src->structureFaults(), "fault") + " named above)";
    std::fprintf(stderr, "zrv: %s: %s; %s holds %s\n", o.input.c_str(), what.c_str(),
                 o.output.c_str(), Count(progress.frames(), "frame").c_str());
    return 1;
  }
  return 0;
}

}  // namespace zrv::tool
