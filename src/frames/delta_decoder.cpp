// Delta frames, the decoder: the side sections and residuals of a delta frame
// read from bytes that may be damaged or hostile, every block's mode and
// vector checked against the planes before any prediction reads them, and
// the planes and the picture rebuilt.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "frames/delta_blocks.h"
#include "frames/kernels.h"

namespace zrv::frames::detail {

namespace {

// Checks every block's mode and vector against the planes.
bool MotionFieldValid(FrameCoder& c, const Layout& layout) {
  motion::MotionEstimator& m0 = c.motion[0];
  for (int y = 0; y < c.frameHeight; y += 8)
    for (int x = 0; x < c.frameWidth; x += 8) {
      MacroblockMotion& r = m0.curMotion[(y / 16) * m0.macroblockColumns + x / 16];
      const Entry e = EntryOf(r, BlockIndex(x, y));
      if (*e.mode < 0 || *e.mode > 7) return false;
      for (const CodedPlane& p : layout.planes)
        if (!SpanInside(p, SpanOf(p, x, y, 8, *e.mvX, *e.mvY))) return false;
    }
  return true;
}

// The motion field read from its decoded section into the records, and
// whether every block's mode and vector fit the planes, on the pool while the
// first plane decodes; `valid` may be read once `checked` is published.
struct FieldCheck {
  FrameCoder* c;
  const Layout* layout;
  bool valid = false;
  threads::Progress checked;
  void operator()() {
    motion::ReadMotionField(c->motion[0], c->vectorBytes);
    valid = MotionFieldValid(*c, *layout);
    checked.Publish(1);
  }
};

// The prediction of one plane of a delta frame: every block of the motion
// field taken from its reference plane at its phase, computed from the plane
// itself (the decoder builds no phase or padded planes), into the current
// plane, once the field is known to fit the planes. Reads the references'
// planes and the motion field; writes the current plane.
void PredictFromField(FrameCoder& c, const CodedPlane& p) {
  const uint8_t* const references[2] = {c.reference[0].plane[p.kind], c.reference[1].plane[p.kind]};
  uint8_t* const current = Cur(c, p.kind);
  motion::MotionEstimator& m0 = c.motion[0];
  for (int y = 0; y < c.frameHeight; y += 8)
    for (int x = 0; x < c.frameWidth; x += 8) {
      MacroblockMotion& r = m0.curMotion[(y / 16) * m0.macroblockColumns + x / 16];
      const Entry e = EntryOf(r, BlockIndex(x, y));
      const BlockSpan s = SpanOf(p, x, y, 8, *e.mvX, *e.mvY);
      if (s.bw <= 0 || s.bh <= 0) continue;
      PhaseBlock(references[*e.mode >> 2], p.w, p.h, p.isSigned, *e.mode & 3, s.px + s.dx,
                 s.py + s.dy, s.bw, s.bh, current + size_t(s.py) * p.w + s.px, p.w);
    }
}

struct PredictionJob {
  FrameCoder* c;
  const CodedPlane* plane;
  const FieldCheck* check;
  threads::Progress* done;
  void operator()() const {
    check->checked.WaitFor(1);
    if (check->valid) PredictFromField(*c, *plane);
    done->Publish(1);
  }
};

// plane += residual over n samples, the sums also to `out` when not null.
void AddResidual(const uint8_t* __restrict residual, uint8_t* __restrict plane,
                 uint8_t* __restrict out, size_t n) {
  if (out) {
    for (size_t i = 0; i < n; ++i) out[i] = plane[i] = uint8_t(plane[i] + residual[i]);
  } else {
    for (size_t i = 0; i < n; ++i) plane[i] = uint8_t(plane[i] + residual[i]);
  }
}

// Picture rows [rowBegin, rowEnd) made from the three rebuilt planes (the RGB
// and YUY2 pictures, whose planes all have the frame's rows).
struct PictureRows {
  void (*merge)(const void* context, int rowBegin, int rowEnd);
  const void* context;
};

constexpr int kMaxBands = 16;

// The residual added to rows [rowBegin, rowEnd) of a predicted plane, once
// its prediction is done; the sums also go to `out` (the picture's copy of
// the plane) when not null. The band of the last plane then makes the same
// rows of the picture, once the other planes' bands of them are done.
struct ResidualJob {
  const CodedPlane* plane;
  const uint8_t* residual;
  uint8_t* current;
  uint8_t* out;
  int rowBegin, rowEnd;
  const threads::Progress* predicted;
  threads::Progress* added;  // this band's
  const PictureRows* picture;
  const threads::Progress* others[2];  // the same band of the other planes
  const FieldCheck* check;
  void operator()() const {
    predicted->WaitFor(1);
    if (!check->valid) return added->Publish(1);
    const size_t begin = size_t(rowBegin) * plane->w, n = size_t(rowEnd - rowBegin) * plane->w;
    AddResidual(residual + begin, current + begin, out ? out + begin : nullptr, n);
    if (picture) {
      others[0]->WaitFor(1);
      others[1]->WaitFor(1);
      picture->merge(picture->context, rowBegin, rowEnd);
    }
    added->Publish(1);
  }
};

// Decodes the sections and residuals, checks every block's mode and vector,
// and rebuilds the current planes. The entropy decoding is one chain, on the
// calling thread; once the motion field is decoded, its check and the
// prediction of every plane run on the pool beside it, and each plane takes its residual in
// bands of rows as soon as its stream is decoded, while the next one
// decodes. `planeOut[i]`, when not null, receives plane i as rebuilt; with
// `picture`, the bands of the last plane make the picture's rows as they
// finish. On damage nothing is delivered and the current planes are left
// unfinished.
DecodeStatus DecompressPFrame(FrameCoder& c, const uint8_t* frame, size_t size,
                              uint8_t* const (&planeOut)[3], const PictureRows* picture) {
  const Layout layout = LayoutOf(c);
  motion::MotionEstimator& m0 = c.motion[0];
  const int N = m0.macroblockCount;
  ChunkReader rd{frame, size, 0, false, c.decoder.decodedLengths};
  c.sectionCoder.reset();
  rd.advance(c.sectionCoder.DecodeSection(rd.here(), rd.avail(), c.splitBitmap, size_t(N + 7) / 8,
                                          rd.damaged));
  const int32_t fieldLength = motion::ReadSplitFlags(m0, c.splitBitmap);
  c.sectionCoder.reset();
  rd.advance(c.sectionCoder.DecodeSection(rd.here(), rd.avail(), c.vectorBytes, size_t(fieldLength),
                                          rd.damaged));
  const bool rebuild = !rd.damaged;

  const int bands = std::min(kMaxBands, 2 * threads::ConcurrencyOf(c.pool));
  FieldCheck check{&c, &layout, false, {}};
  threads::Progress predicted[3];
  threads::Progress added[3][kMaxBands];
  PredictionJob prediction[3];
  ResidualJob residual[3][kMaxBands];
  threads::Group group(c.pool);
  if (rebuild) group.Run(check);
  for (int i = 0; rebuild && i < 3; ++i) {
    prediction[i] = {&c, &layout.planes[i], &check, &predicted[i]};
    group.Run(prediction[i]);
  }
  // Without a picture of a damaged frame wanted, the first damage ends it.
  for (int i = 0; i < 3 && !rd.exhausted() && (c.decoder.rebuildDamaged || !rd.damaged); ++i) {
    const CodedPlane& p = layout.planes[i];
    rd.advance(entropy::DecodePlaneWith(c.models, 2 + i, rd.here(), rd.avail(),
                                        c.residual[p.residual], p.w * p.h, p.w, rd.damaged));
    if (!rebuild || rd.damaged) continue;
    const bool last = i == 2 && picture;
    for (int b = 0; b < bands; ++b) {
      residual[i][b] = {&p,
                        c.residual[p.residual],
                        Cur(c, p.kind),
                        planeOut[i],
                        int(int64_t(p.h) * b / bands),
                        int(int64_t(p.h) * (b + 1) / bands),
                        &predicted[i],
                        &added[i][b],
                        last ? picture : nullptr,
                        {&added[0][b], &added[1][b]},
                        &check};
      group.Run(residual[i][b]);
    }
  }
  c.decoder.decodedBytes = rd.pos;
  group.Wait();
  return rebuild && check.valid && !rd.damaged ? DecodeStatus::Ok : DecodeStatus::Damaged;
}

// ---- Decoding with a frame record ---------------------------------------------
//
// The record gives each stream's bytes, and the three residual streams have
// model sets of their own, so they decode side by side: the second and
// third and the side sections on the pool from the start, the first on the
// calling thread. The side sections (with the check of the motion field)
// and each plane's prediction are jobs that whichever thread needs them
// first runs, when no other thread has taken them: so no thread waits for
// a job still queued. The thread that decoded a plane's stream then adds
// its residual, in bands on the pool. The first stream is the longest: the
// bands of its plane also make the RGB and YUY2 pictures' rows, the other
// planes being finished by then (those that are not are made at the end).

// Runs `body` once, on the first thread that asks; the others wait for it.
struct Once {
  std::atomic<bool> claimed{false};
  threads::Progress done;
  template <class Body>
  void Run(Body&& body) {
    if (claimed.exchange(true)) return;
    body();
    done.Publish(1);
  }
  template <class Body>
  void Need(Body&& body) {
    Run(body);
    done.WaitFor(1);
  }
};

struct RecordedFrame;

struct RecordedPlane {
  RecordedFrame* frame;
  const CodedPlane* plane;
  int index;
  const uint8_t* in;
  size_t length;
  uint8_t* out;
  Once prediction;
  bool damaged = false;
  // 1 once the plane is rebuilt or given up (damage); published either way.
  threads::Progress finished;

  void Predict();
  // The stream, then (when the field fits) the prediction and the residual,
  // whose bands make their rows of `picture` (may be null) when the other
  // planes are finished; `merged[b]` says whether band b of Bands() did.
  void Decode(const PictureRows* picture = nullptr, bool* merged = nullptr);
  static int Bands(const CodedPlane& p) { return std::min(p.h, kMaxBands); }
};

struct RecordedFrame {
  FrameCoder& c;
  const Layout& layout;
  const uint8_t* data;
  const FrameRecord& record;
  threads::Group& group;
  RecordedPlane planes[3];
  Once sections;
  bool fieldValid = false;

  // The split flags and the motion field, the field's check, and the
  // predictions offered to the pool.
  void DecodeSections() {
    motion::MotionEstimator& m0 = c.motion[0];
    const int N = m0.macroblockCount;
    const uint32_t* lengths = record.lengths;
    bool damaged = false;
    c.sectionCoder.reset();
    if (c.sectionCoder.DecodeSection(data, lengths[0], c.splitBitmap, size_t(N + 7) / 8, damaged) !=
        lengths[0])
      damaged = true;
    const int32_t fieldLength = motion::ReadSplitFlags(m0, c.splitBitmap);
    c.sectionCoder.reset();
    if (c.sectionCoder.DecodeSection(data + lengths[0], lengths[1], c.vectorBytes,
                                     size_t(fieldLength), damaged) != lengths[1])
      damaged = true;
    if (damaged) return;
    motion::ReadMotionField(m0, c.vectorBytes);
    fieldValid = MotionFieldValid(c, layout);
    if (!fieldValid) return;
    for (RecordedPlane& p : planes) (void)group.Offer(predictJob[p.index]);
  }
  void NeedSections() {
    sections.Need([this] { DecodeSections(); });
  }

  struct PredictJob {
    RecordedPlane* plane;
    void operator()() const { plane->Predict(); }
  } predictJob[3];
};

void RecordedPlane::Predict() {
  prediction.Run([this] { PredictFromField(frame->c, *plane); });
}

void RecordedPlane::Decode(const PictureRows* picture, bool* merged) {
  FrameCoder& c = frame->c;
  const CodedPlane& p = *plane;
  uint8_t* const residual = c.residual[p.residual];
  const size_t used =
      entropy::DecodePlaneWith(c.models, 2 + index, in, length, residual, p.w * p.h, p.w, damaged);
  if (used != length) damaged = true;
  frame->NeedSections();
  if (!damaged && frame->fieldValid) {
    prediction.Need([this] { PredictFromField(frame->c, *plane); });
    // In bands, which threads that are done with their own planes help with.
    const int bands = Bands(p);
    uint8_t* const current = Cur(c, p.kind);
    const RecordedPlane* planes = frame->planes;
    threads::ParallelFor(c.pool, bands, [&](int b) {
      const int rowBegin = int(int64_t(p.h) * b / bands),
                rowEnd = int(int64_t(p.h) * (b + 1) / bands);
      const size_t begin = size_t(rowBegin) * size_t(p.w), end = size_t(rowEnd) * size_t(p.w);
      AddResidual(residual + begin, current + begin, out ? out + begin : nullptr, end - begin);
      if (picture && planes[1].finished.Get() != 0 && planes[2].finished.Get() != 0) {
        picture->merge(picture->context, rowBegin, rowEnd);
        merged[b] = true;
      }
    });
  }
  finished.Publish(1);
}

DecodeStatus DecompressPFrameRecorded(FrameCoder& c, const uint8_t* frame, const FrameRecord& r,
                                      uint8_t* const (&planeOut)[3], const PictureRows* picture) {
  const Layout layout = LayoutOf(c);
  threads::Group group(c.pool);
  RecordedFrame f{c, layout, frame, r, group, {}, {}, false, {}};
  size_t at = r.lengths[0] + size_t(r.lengths[1]);
  for (int i = 0; i < 3; ++i) {
    RecordedPlane& p = f.planes[i];
    p.frame = &f;
    p.plane = &layout.planes[i];
    p.index = i;
    p.in = frame + at;
    p.length = r.lengths[2 + i];
    p.out = planeOut[i];
    at += p.length;
    f.predictJob[i] = {&p};
  }
  auto decode1 = [&] { f.planes[1].Decode(); };
  auto decode2 = [&] { f.planes[2].Decode(); };
  auto sections = [&] { f.NeedSections(); };
  // Queued only: a job that runs at once would wait for what this thread
  // has yet to queue.
  const bool offered[2] = {group.Offer(decode1), group.Offer(decode2)};
  if (!group.Offer(sections)) f.NeedSections();
  if (!offered[0]) group.Run(decode1);
  if (!offered[1]) group.Run(decode2);
  bool merged[kMaxBands] = {};
  f.planes[0].Decode(picture, merged);
  group.Wait();
  const bool ok =
      f.fieldValid && !f.planes[0].damaged && !f.planes[1].damaged && !f.planes[2].damaged;
  c.decoder.decodedBytes = r.frameBytes;
  if (!ok) return DecodeStatus::Damaged;
  if (picture) {
    const int rows = layout.planes[0].h, bands = RecordedPlane::Bands(layout.planes[0]);
    int late[kMaxBands], count = 0;
    for (int b = 0; b < bands; ++b)
      if (!merged[b]) late[count++] = b;
    threads::ParallelFor(c.pool, count, [&](int i) {
      picture->merge(picture->context, int(int64_t(rows) * late[i] / bands),
                     int(int64_t(rows) * (late[i] + 1) / bands));
    });
  }
  return DecodeStatus::Ok;
}

// The RGB and YUY2 pictures take the three planes together.
uint8_t* const kNoPlaneOut[3] = {};

void RotateDecoded(FrameCoder& c) {
  const Layout layout = LayoutOf(c);
  for (const CodedPlane& p : layout.planes) RotateReferences(c, p.kind);
}

// A delta frame by its record when it has one, else stream after stream. A
// damaged one leaves the references as they were and, when a picture of it
// is wanted, shows the previous picture (`showPrevious`).
template <class ShowPrevious>
DecodeStatus DecodeDelta(FrameCoder& c, const uint8_t* frame, size_t size,
                         const FrameRecord* record, uint8_t* const (&planeOut)[3],
                         const PictureRows* picture, ShowPrevious showPrevious) {
  const DecodeStatus st = record ? DecompressPFrameRecorded(c, frame, *record, planeOut, picture)
                                 : DecompressPFrame(c, frame, size, planeOut, picture);
  if (st != DecodeStatus::Ok) {
    if (c.decoder.rebuildDamaged) showPrevious(c.reference[0]);
    return st;
  }
  RotateDecoded(c);
  return st;
}
}  // namespace

// A damaged delta frame shows the previous picture (unless no picture of it
// is wanted) and leaves the references as they were.
DecodeStatus DecompressPFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out, const FrameRecord* record) {
  struct Rows {
    const FrameCoder* c;
    const RgbPicture* out;
    static void Merge(const void* context, int rowBegin, int rowEnd) {
      const Rows& r = *static_cast<const Rows*>(context);
      const PicturePlanes& p = r.c->current;
      MergeRgbRows(*r.c, p.plane[0], p.plane[1], p.plane[2], *r.out, rowBegin, rowEnd);
    }
  } rows{&c, &out};
  const PictureRows picture{&Rows::Merge, &rows};
  return DecodeDelta(c, frame, size, record, kNoPlaneOut, &picture, [&](const ReferencePicture& r) {
    MergeRgb(c, r.plane[0], r.plane[1], r.plane[2], out);
  });
}

DecodeStatus DecompressPFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record) {
  struct Rows {
    const FrameCoder* c;
    uint8_t* out;
    static void Merge(const void* context, int rowBegin, int rowEnd) {
      const Rows& r = *static_cast<const Rows*>(context);
      const PicturePlanes& p = r.c->current;
      const size_t rowPairs = size_t(r.c->frameWidth / 2);
      MergeYuy2Pairs(p.plane[kLuma], p.plane[0], p.plane[2], r.out, rowPairs * size_t(rowBegin),
                     rowPairs * size_t(rowEnd));
    }
  } rows{&c, out};
  const PictureRows picture{&Rows::Merge, &rows};
  return DecodeDelta(c, frame, size, record, kNoPlaneOut, &picture, [&](const ReferencePicture& r) {
    MergeYuy2(c, r.plane[kLuma], r.plane[0], r.plane[2], out);
  });
}

DecodeStatus DecompressPFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record) {
  const size_t lumaSize = size_t(c.frameWidth) * c.frameHeight;
  const size_t chromaSize = size_t(c.frameWidth / 2) * (c.frameHeight / 2);
  // The picture takes Y, V, U as the planes are rebuilt.
  uint8_t* const planeOut[3] = {out, out + lumaSize, out + lumaSize + chromaSize};
  return DecodeDelta(c, frame, size, record, planeOut, nullptr, [&](const ReferencePicture& r) {
    std::memcpy(out, r.plane[kLuma], lumaSize);
    std::memcpy(out + lumaSize, r.plane[0], chromaSize);
    std::memcpy(out + lumaSize + chromaSize, r.plane[2], chromaSize);
  });
}

}  // namespace zrv::frames::detail
