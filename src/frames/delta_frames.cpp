// Delta frames: every 8x8 block of the coded planes is predicted from one of
// up to two earlier pictures, displaced by a motion vector and optionally by
// half a sample; the motion side information and the residuals are coded.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "frames/frames_internal.h"
#include "frames/kernels.h"

namespace zrv::frames::detail {

Layout LayoutOf(const FrameCoder& c) {
  const int W = c.frameWidth, H = c.frameHeight;
  switch (c.family) {
    case Family::Rgb:
      return {{{1, 1, W, H, 0, 0, false}, {0, 0, W, H, 0, 0, true}, {2, 2, W, H, 0, 0, true}},
              true};
    case Family::Yuy2:
      return {{{kLumaKind, 1, W, H, 0, 0, false},
               {0, 0, W / 2, H, 1, 0, false},
               {2, 2, W / 2, H, 1, 0, false}},
              false};
    case Family::Yv12:
      break;
  }
  return {{{kLumaKind, 1, W, H, 0, 0, false},
           {0, 0, W / 2, H / 2, 1, 1, false},
           {2, 2, W / 2, H / 2, 1, 1, false}},
          false};
}

namespace {

using motion::MacroblockMotion;

constexpr int kLuma = kLumaKind;

uint8_t* Cur(FrameCoder& c, int kind) {
  return c.current.plane[kind];
}
uint8_t* Ref(FrameCoder& c, int kind) {
  return c.reference[0].plane[kind];
}
uint8_t* Padded(FrameCoder& c, int kind, int ref, int phase) {
  return c.reference[ref].padded[kind][phase];
}

void BuildReferencePlanes(FrameCoder& c, int kind, int w, int h, bool isSigned,
                          bool havePlane0 = false) {
  uint8_t* const padded[4] = {Padded(c, kind, 0, 0), Padded(c, kind, 0, 1), Padded(c, kind, 0, 2),
                              Padded(c, kind, 0, 3)};
  if (havePlane0)
    BuildPaddedHalfPlanes(Ref(c, kind), w, h, isSigned, padded);
  else
    BuildPaddedPhasePlanes(Ref(c, kind), w, h, isSigned, padded);
}

// Reference 1 takes over reference 0 with its phase and padded planes; the
// current picture becomes reference 0 and reference 1's old buffers are the
// next current ones. Only pointers move: the phase and padded planes of the
// two references trade places (reference 0's are built anew next frame).
void RotateReferences(FrameCoder& c, int kind) {
  ReferencePicture& r0 = c.reference[0];
  ReferencePicture& r1 = c.reference[1];
  std::swap(r0.padded[kind], r1.padded[kind]);
  uint8_t* oldReference1 = r1.plane[kind];
  r1.plane[kind] = r0.plane[kind];
  r0.plane[kind] = c.current.plane[kind];
  c.current.plane[kind] = oldReference1;
}

// The encoder's rotation after a delta frame. The padded current luma (made
// for the predictive search) is the padded plane the next frame would build
// for the luma that has just become reference 0: it trades places with it.
void FinishDeltaFrame(FrameCoder& c, const Layout& layout) {
  for (const CodedPlane& p : layout.planes) RotateReferences(c, p.kind);
  if (layout.separateLuma) RotateReferences(c, kLuma);
  c.referenceLumaPadded = c.settings.FullSearch == 0;
  if (c.referenceLumaPadded) std::swap(c.reference[0].padded[kLuma][0], c.paddedCurrentLuma);
  ++c.deltaCount;
}

// Where a block of a plane reads its prediction: the block of bw x bh luma
// samples at (x, y) maps to the plane's block at (x >> sx, y >> sy) of size
// (bw >> sx) x (bh >> sy), displaced by the vector halved toward zero along
// subsampled axes, and clipped to the plane.
struct BlockSpan {
  int px, py;  // top-left in the plane
  int bw, bh;  // clipped size
  int dx, dy;  // displacement in plane samples
};

BlockSpan SpanOf(const CodedPlane& p, int x, int y, int size, int mvX, int mvY) {
  BlockSpan s;
  s.px = x >> p.sx;
  s.py = y >> p.sy;
  s.bw = std::min(size >> p.sx, p.w - s.px);
  s.bh = std::min(size >> p.sy, p.h - s.py);
  s.dx = p.sx ? mvX / 2 : mvX;
  s.dy = p.sy ? mvY / 2 : mvY;
  return s;
}

// The block stays inside the padded plane (a damaged stream may say
// otherwise).
bool SpanInside(const CodedPlane& p, const BlockSpan& s) {
  const int x = s.px + s.dx + kBorder, y = s.py + s.dy + kBorder;
  return x >= 0 && y >= 0 && x + s.bw <= p.w + 2 * kBorder && y + s.bh <= p.h + 2 * kBorder;
}

const uint8_t* PredictionAt(FrameCoder& c, const CodedPlane& p, const BlockSpan& s, int mode) {
  const ptrdiff_t stride = p.w + 2 * kBorder;
  return Padded(c, p.kind, mode >> 2, mode & 3) + (ptrdiff_t(s.py) + s.dy + kBorder) * stride +
         s.px + s.dx + kBorder;
}

// residual = current - prediction over the block.
void SubtractBlock(FrameCoder& c, const CodedPlane& p, const BlockSpan& s, int mode,
                   SubtractRowsFunction subtract) {
  if (s.bw <= 0 || s.bh <= 0) return;
  const size_t at = size_t(s.py) * p.w + s.px;
  subtract(Cur(c, p.kind) + at, p.w, PredictionAt(c, p, s, mode), p.w + 2 * kBorder,
           c.residual[p.residual] + at, s.bw, s.bh);
}

// The entry of the 8x8 block at (x, y): its own record when the macroblock
// is split, else the macroblock's.
struct Entry {
  int32_t* mvX;
  int32_t* mvY;
  int32_t* mode;
  int32_t* cost;
};

Entry EntryOf(MacroblockMotion& m, int b) {
  if (m.split) return {&m.blocks[b].mvX, &m.blocks[b].mvY, &m.blocks[b].mode, &m.blocks[b].cost};
  return {&m.mvX, &m.mvY, &m.mode, &m.cost};
}

int BlockIndex(int x, int y) {
  return 2 * ((y & 15) >= 8) + ((x & 15) >= 8);
}

// Chooses, per block, between the searches against reference 0 and 1,
// changing reference 0's records in place: a later block of the macroblock
// sees the choice an earlier one made.
void MergeSecondReference(MacroblockMotion& r, MacroblockMotion& q, int b) {
  Entry e = EntryOf(r, b);
  const Entry e2 = EntryOf(q, b);
  const bool replace =
      (*e2.cost < *e.cost && (r.split != 0) == (q.split != 0)) || (r.split && !q.split);
  if (!replace) return;
  if (!q.split) r.split = 0;
  e = EntryOf(r, b);
  *e.mvX = *e2.mvX;
  *e.mvY = *e2.mvY;
  *e.cost = *e2.cost;
  *e.mode = *e2.mode + 4;
}

// Merges the two searches' records of macroblock row `row` into
// c.mergedMotion (the search records stay as they are: a search still
// running reads them) and subtracts every block's prediction. Rows are
// independent: every block writes only its own residual samples.
void CompensateRow(FrameCoder& c, const Layout& layout, bool useSecond, int row) {
  motion::MotionEstimator& m0 = c.motion[0];
  motion::MotionEstimator& m1 = c.motion[1];
  const int columns = m0.macroblockColumns;
  std::copy_n(&m0.curMotion[size_t(row) * columns], columns,
              &c.mergedMotion[size_t(row) * columns]);
  const SubtractRowsFunction subtract = ActiveKernels().subtractRows;
  const int yEnd = std::min(16 * row + 16, c.frameHeight);
  for (int y = 16 * row; y < yEnd; y += 8) {
    for (int x = 0; x < c.frameWidth; x += 8) {
      const int mb = row * columns + x / 16;
      const int b = BlockIndex(x, y);
      MacroblockMotion& r = c.mergedMotion[mb];
      if (useSecond) MergeSecondReference(r, m1.curMotion[mb], b);
      const Entry e = EntryOf(r, b);
      for (const CodedPlane& p : layout.planes)
        SubtractBlock(c, p, SpanOf(p, x, y, 8, *e.mvX, *e.mvY), *e.mode, subtract);
    }
  }
}

// The merged records become reference 0's search records, as if merged in
// place (the next search overwrites them row by row before reading any).
void TakeMergedMotion(FrameCoder& c) {
  std::swap(c.motion[0].curMotion, c.mergedMotion);
}

void BlockCompensation(FrameCoder& c, const Layout& layout, bool useSecond) {
  threads::ParallelFor(c.pool, c.motion[0].macroblockRows,
                       [&](int row) { CompensateRow(c, layout, useSecond, row); });
  TakeMergedMotion(c);
}

// The finer price of a candidate: the residual of the block in every coded
// plane, with the neighbours its first samples' contexts read (2 rows above,
// 2 columns left, 1 right, predicted the same way; 0 outside the plane),
// priced with the binary models of each plane's set as the last frame left
// them.
struct ModelPrice {
  FrameCoder* c;
  const Layout* layout;
  int32_t originOffset;
  ptrdiff_t stride;
  static int32_t Cost(void* context, int32_t n, ptrdiff_t offset, int32_t ref, int32_t hx,
                      int32_t hy) {
    const ModelPrice& m = *static_cast<const ModelPrice*>(context);
    FrameCoder& c = *m.c;
    const ptrdiff_t at = offset - m.originOffset;
    const int y0 = int(at / m.stride), x0 = int(at % m.stride);
    const int mvX = hx >> 1, mvY = hy >> 1;
    const int mode = 4 * ref + (hx & 1) + 2 * (hy & 1);
    constexpr int kPitch = 16 + 3;
    uint8_t residual[(16 + 2) * kPitch];
    uint32_t bits = 0;
    for (int i = 0; i < 3; ++i) {
      const CodedPlane& p = m.layout->planes[i];
      const BlockSpan s = SpanOf(p, x0, y0, n, mvX, mvY);
      if (s.bw <= 0 || s.bh <= 0) continue;
      const ptrdiff_t ps = p.w + 2 * kBorder;
      const uint8_t* pred = PredictionAt(c, p, s, mode);
      const uint8_t* cur = Cur(c, p.kind) + size_t(s.py) * p.w + s.px;
      const int xFirst = std::max(-2, -s.px), xEnd = std::min(s.bw + 1, p.w - s.px);
      for (int y = -2; y < s.bh; ++y) {
        uint8_t* row = residual + (y + 2) * kPitch + 2;
        if (s.py + y < 0) {
          std::memset(row - 2, 0, size_t(s.bw) + 3);
          continue;
        }
        const uint8_t* cr = cur + ptrdiff_t(y) * p.w;
        const uint8_t* pr = pred + ptrdiff_t(y) * ps;
        for (int x = -2; x < xFirst; ++x) row[x] = 0;
        for (int x = xFirst; x < xEnd; ++x) row[x] = uint8_t(cr[x] - pr[x]);
        for (int x = xEnd; x <= s.bw; ++x) row[x] = 0;
      }
      bits += entropy::EstimateBlockBits(c.models.models2[2 + i], residual + 2 * kPitch + 2, kPitch,
                                         s.bw, s.bh);
    }
    return int32_t(std::min<uint32_t>(bits, INT32_MAX / 4));
  }
};

void CurrentBlock16(const FrameCoder& c, int x0, int y0, uint8_t* block);

// The frame's dominant vector against reference 0: the most frequent result
// of the exhaustive search over a grid of macroblocks (the first on a tie).
// Pans and shakes move the whole picture further than the predictive search
// follows from one frame to the next.
motion::MotionVector DominantVector(FrameCoder& c, int ref) {
  constexpr int kColumns = 4, kRows = 3;
  motion::MotionEstimator& m0 = c.motion[0];
  const uint8_t* planes[4] = {Padded(c, kLuma, ref, 0), Padded(c, kLuma, ref, 1),
                              Padded(c, kLuma, ref, 2), Padded(c, kLuma, ref, 3)};
  motion::MotionVector found[kColumns * kRows];
  threads::ParallelFor(c.pool, kColumns * kRows, [&](int i) {
    const int col = (i % kColumns + 1) * m0.macroblockColumns / (kColumns + 1);
    const int row = (i / kColumns + 1) * m0.macroblockRows / (kRows + 1);
    uint8_t block[16 * 16];
    CurrentBlock16(c, 16 * col, 16 * row, block);
    const motion::SearchResult r = motion::SearchMacroblockExhaustive(
        planes, block, 16 * col + kBorder, 16 * row + kBorder, motion::kMaxSearchRange, m0.stride,
        m0.paddedHeight, motion::CostKind::Smsad);
    found[i] = {r.mvX, r.mvY};
  });
  int best = 0, bestCount = 0;
  for (int i = 0; i < kColumns * kRows; ++i) {
    int count = 0;
    for (const motion::MotionVector& v : found) count += v == found[i];
    if (count > bestCount) {
      best = i;
      bestCount = count;
    }
  }
  return found[best];
}

// Mode "Smallest files": once both searches are done, every macroblock's
// prediction is chosen by estimated coded bits and its residuals
// subtracted, rows side by side (a decision reads only the searches' final
// records, the last frame's field, the models as the last frame left them
// and the side costs learnt from its field, so every order gives the same
// choices). The merged field is kept for the next frame.
void SmallestCompensation(FrameCoder& c, const Layout& layout, bool useSecond,
                          const motion::MotionVector (&global)[2]) {
  motion::MotionEstimator& m0 = c.motion[0];
  const int columns = m0.macroblockColumns;
  const motion::BitDecisionPlanes planes{c.paddedCurrentLuma,
                                         {{Padded(c, kLuma, 0, 0), Padded(c, kLuma, 0, 1),
                                           Padded(c, kLuma, 0, 2), Padded(c, kLuma, 0, 3)},
                                          {Padded(c, kLuma, 1, 0), Padded(c, kLuma, 1, 1),
                                           Padded(c, kLuma, 1, 2), Padded(c, kLuma, 1, 3)}},
                                         m0.stride,
                                         m0.originOffset,
                                         useSecond};
  const MacroblockMotion* last = c.deltaCount > 0 ? c.lastField.get() : nullptr;
  const motion::MotionEstimator* second = useSecond ? &c.motion[1] : nullptr;
  const SubtractRowsFunction subtract = ActiveKernels().subtractRows;
  // The binary models price the few best candidates; the frequency models
  // leave the choice to the bit-cost kernels.
  ModelPrice price{&c, &layout, m0.originOffset, m0.stride};
  const motion::ExactCost exact{&price, &ModelPrice::Cost};
  const bool priced = c.models.modelNumber != 1 && c.models.models2[2].initialised;
  c.bitCosts.origin = global[0];
  threads::ParallelFor(c.pool, m0.macroblockRows, [&](int row) {
    for (int col = 0; col < columns; ++col) {
      MacroblockMotion& r = c.mergedMotion[size_t(row) * columns + col];
      r = motion::ChooseByBits(planes, c.bitCosts, m0, second, last, col, row,
                               priced ? &exact : nullptr, global);
      for (int b = 0; b < 4; ++b) {
        const int x = 16 * col + 8 * (b & 1), y = 16 * row + 8 * (b >> 1);
        if (x >= c.frameWidth || y >= c.frameHeight) continue;
        const Entry e = EntryOf(r, b);
        for (const CodedPlane& p : layout.planes)
          SubtractBlock(c, p, SpanOf(p, x, y, 8, *e.mvX, *e.mvY), *e.mode, subtract);
      }
    }
  });
  TakeMergedMotion(c);
  std::copy_n(m0.curMotion.get(), m0.macroblockCount, c.lastField.get());
}

// The 16x16 block of the current luma at (x0, y0), with the plane's edge
// samples repeated past its right and bottom edges.
void CurrentBlock16(const FrameCoder& c, int x0, int y0, uint8_t* block) {
  const int W = c.frameWidth, H = c.frameHeight;
  for (int j = 0; j < 16; ++j) {
    const uint8_t* row = c.current.plane[kLuma] + size_t(std::min(y0 + j, H - 1)) * W;
    for (int i = 0; i < 16; ++i) block[16 * j + i] = row[std::min(x0 + i, W - 1)];
  }
}

int32_t FullSearchPass(FrameCoder& c, const Layout& layout, bool useSecond) {
  motion::MotionEstimator& m0 = c.motion[0];
  const motion::CostKind kind = c.settings.SMSAD ? motion::CostKind::Smsad : motion::CostKind::Sad;
  const uint8_t* ref0[4] = {Padded(c, kLuma, 0, 0), Padded(c, kLuma, 0, 1), Padded(c, kLuma, 0, 2),
                            Padded(c, kLuma, 0, 3)};
  const uint8_t* ref1[4] = {Padded(c, kLuma, 1, 0), Padded(c, kLuma, 1, 1), Padded(c, kLuma, 1, 2),
                            Padded(c, kLuma, 1, 3)};
  const int N = m0.macroblockCount;
  // Every macroblock's search is independent of the others'.
  const SubtractRowsFunction subtract = ActiveKernels().subtractRows;
  threads::ParallelFor(c.pool, m0.macroblockRows, [&](int row) {
    uint8_t block[16 * 16];
    for (int col = 0; col < m0.macroblockColumns; ++col) {
      const int x0 = 16 * col, y0 = 16 * row;
      CurrentBlock16(c, x0, y0, block);
      motion::SearchResult s = motion::SearchMacroblockExhaustive(
          ref0, block, x0 + kBorder, y0 + kBorder, 32, m0.stride, m0.paddedHeight, kind);
      if (useSecond) {
        // The second window starts one sample in, so that its half-sample
        // step never reads before the padded plane.
        const motion::SearchResult s1 = motion::SearchMacroblockExhaustive(
            ref1, block, x0 + s.mvX + kBorder, y0 + s.mvY + kBorder, 16, m0.stride, m0.paddedHeight,
            kind, 1, 1);
        if (s1.cost < s.cost) {
          s.mode = s1.mode + 4;
          s.mvX += s1.mvX;
          s.mvY += s1.mvY;
        }
      }
      for (const CodedPlane& p : layout.planes)
        SubtractBlock(c, p, SpanOf(p, x0, y0, 16, s.mvX, s.mvY), s.mode, subtract);
      c.blockRecords[size_t(row) * m0.macroblockColumns + col] = {s.mvX, s.mvY, s.mode};
    }
  });
  for (int i = 0; i < N; ++i) {
    const MacroblockResult& r = c.blockRecords[i];
    c.vectorBytes[i] = uint8_t(r.mode);
    c.vectorBytes[N + 2 * i] = uint8_t(r.mvX);
    c.vectorBytes[N + 2 * i + 1] = uint8_t(r.mvY);
  }
  std::memset(c.splitBitmap, 0, size_t(N + 7) / 8);
  return 3 * N;
}

void LoadCurrent(FrameCoder& c, const RgbPicture& in) {
  SplitRgb(c, in, c.current.plane[0], c.current.plane[1], c.current.plane[2],
           c.current.plane[kLuma]);
}
void LoadCurrentYuy2(FrameCoder& c, const uint8_t* in) {
  SplitYuy2(c, in, c.current.plane[kLuma], c.current.plane[0], c.current.plane[2]);
}
void LoadCurrentYv12(FrameCoder& c, const uint8_t* in) {
  LoadYv12(c, in, c.current.plane);
}

// The phase and padded planes of reference 0 for every kind but the
// luma's, side by side.
struct OtherReferencePlanes {
  FrameCoder& c;
  const Layout& layout;
  void operator()() const {
    threads::ParallelFor(c.pool, 3, [&](int i) {
      const CodedPlane& p = layout.planes[i];
      if (p.kind != kLuma) BuildReferencePlanes(c, p.kind, p.w, p.h, p.isSigned);
    });
  }
};

// A predictive delta frame on a pool, as one pipeline: the searches against
// the two references run as wavefronts; a macroblock row is compensated once
// both have searched the row below it (the last search that reads its
// records); and the three residual planes are coded, each into a scratch
// buffer, as their rows are compensated. The sections, which need the whole
// motion field, come last, then the planes are copied behind them.
struct Pipeline {
  FrameCoder& c;
  const Layout& layout;
  bool useSecond;
  threads::Group& others;
  threads::Progress compensated;  // macroblock rows whose residuals are final

  void Compensate() {
    others.Wait();
    const int rows = c.motion[0].macroblockRows;
    for (int row = 0; row < rows; ++row) {
      const int searched = std::min(row + 2, rows);
      c.motion[0].WaitForRows(searched);
      if (useSecond) c.motion[1].WaitForRows(searched);
      CompensateRow(c, layout, useSecond, row);
      compensated.Publish(row + 1);
    }
  }
};

// Holds a plane coder back until the rows it asks for are compensated.
struct PlaneGate {
  Pipeline* pipeline;
  int rowsPerMacroblockRow;
  static void Wait(void* context, int rows) {
    const PlaneGate& g = *static_cast<const PlaneGate*>(context);
    const int macroblockRows = g.pipeline->c.motion[0].macroblockRows;
    const int needed = (rows + g.rowsPerMacroblockRow - 1) / g.rowsPerMacroblockRow;
    g.pipeline->compensated.WaitFor(std::min(needed, macroblockRows));
  }
};

// The predictive search of the luma plane against reference `ref`.
void PredictiveSearch(FrameCoder& c, int ref) {
  motion::MotionEstimator& m = c.motion[ref];
  const uint8_t* r[4] = {Padded(c, kLuma, ref, 0), Padded(c, kLuma, ref, 1),
                         Padded(c, kLuma, ref, 2), Padded(c, kLuma, ref, 3)};
  if (c.settings.SMSAD)
    m.EstimateMotionSmooth(c.paddedCurrentLuma, r[0], r[1], r[2], r[3], c.pool);
  else
    m.EstimateMotionSad(c.paddedCurrentLuma, r[0], r[1], r[2], r[3], c.pool);
}

// The split-flag section, then the motion-field section, each coded afresh.
void WriteSideSections(FrameCoder& c, ChunkWriter& wr, int32_t fieldLength) {
  const int N = c.motion[0].macroblockCount;
  c.sectionCoder.reset();
  const size_t flags =
      c.sectionCoder.EncodeSection(c.splitBitmap, wr.here(), size_t(N + 7) / 8, wr.room());
  wr.pos += flags;
  c.sectionCoder.reset();
  const size_t field =
      c.sectionCoder.EncodeSection(c.vectorBytes, wr.here(), size_t(fieldLength), wr.room());
  wr.pos += field;
  c.deltaLengths[0] = uint32_t(flags);
  c.deltaLengths[1] = uint32_t(field);
}

int32_t PipelinedDeltaFrame(FrameCoder& c, const Layout& layout, bool useSecond,
                            threads::Group& others, uint8_t* out, size_t capacity) {
  Pipeline pipeline{c, layout, useSecond, others, {}};
  pipeline.compensated.Reset();
  c.motion[0].StartPass();
  c.motion[1].StartPass();
  auto search = [&c](int ref) { PredictiveSearch(c, ref); };
  size_t lengths[3] = {};
  PlaneGate gates[3];
  entropy::RowGate rowGates[3];
  for (int i = 0; i < 3; ++i) {
    gates[i] = {&pipeline, 16 >> layout.planes[i].sy};
    rowGates[i] = {&PlaneGate::Wait, &gates[i]};
  }
  auto code = [&](int i) {
    const CodedPlane& p = layout.planes[i];
    lengths[i] =
        entropy::EncodePlaneWith(c.models, 2 + i, c.residual[p.residual], c.streamScratch[i],
                                 p.w * p.h, p.w, c.scratchCapacity, &rowGates[i]);
  };
  // The main plane's coder bounds the frame: split in two stages when it
  // can be.
  entropy::StagedPlaneEncoder* const staged = c.Staged();
  if (staged) {
    const CodedPlane& p = layout.planes[0];
    staged->Start(c.models, 2, c.residual[p.residual], c.streamScratch[0], p.w * p.h, p.w,
                  c.scratchCapacity, &rowGates[0]);
  }
  auto searchSecond = [&] { search(1); };
  auto compensate = [&] { pipeline.Compensate(); };
  auto code0 = [&] {
    if (staged) {
      staged->Model();
    } else {
      code(0);
    }
  };
  auto codeStage0 = [&] { staged->Code(); };
  auto code1 = [&] { code(1); };
  auto code2 = [&] { code(2); };
  {
    // Jobs are taken in this order, so whatever a job waits for was taken
    // before it.
    threads::Group g(c.pool);
    if (useSecond) g.Run(searchSecond);
    g.Run(compensate);
    g.Run(code0);
    if (staged) g.Run(codeStage0);
    g.Run(code1);
    g.Run(code2);
    search(0);
    g.Wait();
  }
  if (staged) lengths[0] = staged->Length();
  TakeMergedMotion(c);
  const int32_t fieldLength = motion::WriteMotionField(c.motion[0], c.vectorBytes);
  motion::WriteSplitFlags(c.motion[0], c.splitBitmap);

  ChunkWriter wr{out, capacity, 0};
  WriteSideSections(c, wr, fieldLength);
  for (int i = 0; i < 3; ++i) {
    std::memcpy(wr.here(), c.streamScratch[i], std::min(lengths[i], wr.room()));
    wr.pos += lengths[i];
    c.deltaLengths[2 + i] = uint32_t(lengths[i]);
  }
  return int32_t(wr.pos);
}

// Everything after the current planes are loaded.
int32_t CompressPFrame(FrameCoder& c, uint8_t* out, size_t capacity) {
  const Layout layout = LayoutOf(c);
  const int W = c.frameWidth, H = c.frameHeight;

  // On a pool the trial key frame, when there is one, codes beside this
  // frame, from the same current planes, on sets 0 and 1 that this frame
  // leaves alone.
  // A group is declared after the jobs it runs, so that leaving the scope
  // early waits for them before they are destroyed.
  auto codeTrial = [&c, capacity] {
    c.trialKeySize = CodeKeyFrame(c, c.current.plane, c.trialResidual, c.spareOutput,
                                  std::min(capacity, c.spareCapacity), c.streamScratch[3],
                                  /*staged=*/nullptr);
  };
  threads::Group trial(c.pool);
  if (c.trialBeside) trial.Run(codeTrial);

  // The motion search needs only the luma's planes; the others build
  // meanwhile.
  const OtherReferencePlanes buildOthers{c, layout};
  threads::Group others(c.pool);
  others.Run(buildOthers);
  auto buildCurrentLuma = [&] {
    if (c.settings.FullSearch == 0)
      BuildPaddedPlane(c.current.plane[kLuma], W, H, c.paddedCurrentLuma);
  };
  {
    threads::Group luma(c.pool);
    luma.Run(buildCurrentLuma);
    BuildReferencePlanes(c, kLuma, W, H, false, c.referenceLumaPadded);
    luma.Wait();
  }

  const bool useSecond = c.deltaCount > 0 && c.settings.PPFrame != 0;
  if (c.settings.FullSearch == 0 && !c.smallest && threads::ConcurrencyOf(c.pool) > 1 &&
      capacity <= c.scratchCapacity && c.streamScratch[2]) {
    const int32_t size = PipelinedDeltaFrame(c, layout, useSecond, others, out, capacity);
    // The trial reads the current planes, which the rotation hands over.
    trial.Wait();
    FinishDeltaFrame(c, layout);
    return size;
  }
  int32_t fieldLength;
  if (c.settings.FullSearch == 0) {
    // The searches against the two references are independent.
    auto search = [&c](int ref) { PredictiveSearch(c, ref); };
    auto searchSecond = [&] { search(1); };
    // Smallest files: each search also starts from the frame's dominant
    // vector against its reference.
    motion::MotionVector global[2] = {};
    if (c.smallest) {
      global[0] = DominantVector(c, 0);
      if (useSecond) global[1] = DominantVector(c, 1);
      c.motion[0].hint = &global[0];
      c.motion[1].hint = &global[1];
    }
    threads::Group second(c.pool);
    if (useSecond) second.Run(searchSecond);
    search(0);
    second.Wait();
    others.Wait();
    c.motion[0].hint = c.motion[1].hint = nullptr;
    if (c.smallest)
      SmallestCompensation(c, layout, useSecond, global);
    else
      BlockCompensation(c, layout, useSecond);
    fieldLength = motion::WriteMotionField(c.motion[0], c.vectorBytes);
    motion::WriteSplitFlags(c.motion[0], c.splitBitmap);
  } else {
    others.Wait();
    fieldLength = FullSearchPass(c, layout, useSecond);
  }

  ChunkWriter wr{out, capacity, 0};
  WriteSideSections(c, wr, fieldLength);
  if (c.smallest)
    c.bitCosts.LearnField(c.vectorBytes, fieldLength / 3, c.deltaLengths[1], c.bitCosts.origin);
  // The three residual planes have model sets of their own.
  StreamSequence streams[3] = {};
  for (int i = 0; i < 3; ++i) {
    const CodedPlane& p = layout.planes[i];
    streams[i] = {{{nullptr, c.residual[p.residual], p.w, p.h, 2 + i}}, 1};
  }
  CodeStreams(c, wr, streams, 3, c.streamScratch, c.Staged(), c.deltaLengths + 2);
  trial.Wait();
  FinishDeltaFrame(c, layout);
  return int32_t(wr.pos);
}

// ---- Decoding -------------------------------------------------------------------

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
  ChunkReader rd{frame, size, 0, false, c.decodedLengths};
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
  for (int i = 0; i < 3 && !rd.exhausted(); ++i) {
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
  c.decodedBytes = rd.pos;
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
// its residual. The RGB and YUY2 pictures are made from the three planes at
// the end, in bands on the pool.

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

  void Predict();
  // The stream, then (when the field fits) the prediction and the residual.
  void Decode();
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

void RecordedPlane::Decode() {
  FrameCoder& c = frame->c;
  const CodedPlane& p = *plane;
  uint8_t* const residual = c.residual[p.residual];
  const size_t used =
      entropy::DecodePlaneWith(c.models, 2 + index, in, length, residual, p.w * p.h, p.w, damaged);
  if (used != length) damaged = true;
  frame->NeedSections();
  if (damaged || !frame->fieldValid) return;
  prediction.Need([this] { PredictFromField(frame->c, *plane); });
  // In bands, which threads that are done with their own planes help with.
  const int bands = std::min(p.h, kMaxBands);
  uint8_t* const current = Cur(c, p.kind);
  threads::ParallelFor(c.pool, bands, [&](int b) {
    const size_t begin = size_t(int64_t(p.h) * b / bands) * size_t(p.w);
    const size_t end = size_t(int64_t(p.h) * (b + 1) / bands) * size_t(p.w);
    AddResidual(residual + begin, current + begin, out ? out + begin : nullptr, end - begin);
  });
}

DecodeStatus DecompressPFrameRecorded(FrameCoder& c, const uint8_t* frame, const FrameRecord& r,
                                      uint8_t* const (&planeOut)[3],
                                      void (*merge)(const FrameCoder& c, const void* context),
                                      const void* mergeContext) {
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
  f.planes[0].Decode();
  group.Wait();
  const bool ok =
      f.fieldValid && !f.planes[0].damaged && !f.planes[1].damaged && !f.planes[2].damaged;
  c.decodedBytes = r.frameBytes;
  if (!ok) return DecodeStatus::Damaged;
  if (merge) merge(c, mergeContext);
  return DecodeStatus::Ok;
}

// The RGB and YUY2 pictures take the three planes together.
uint8_t* const kNoPlaneOut[3] = {};

void RotateDecoded(FrameCoder& c) {
  const Layout layout = LayoutOf(c);
  for (const CodedPlane& p : layout.planes) RotateReferences(c, p.kind);
}
}  // namespace

int32_t CompressPFrameRGB(FrameCoder& c, const RgbPicture& in, uint8_t* out, size_t capacity) {
  LoadCurrent(c, in);
  return CompressPFrame(c, out, capacity);
}

int32_t CompressPFrameYUY2(FrameCoder& c, const uint8_t* in, uint8_t* out, size_t capacity) {
  LoadCurrentYuy2(c, in);
  return CompressPFrame(c, out, capacity);
}

int32_t CompressPFrameYV12(FrameCoder& c, const uint8_t* in, uint8_t* out, size_t capacity) {
  LoadCurrentYv12(c, in);
  return CompressPFrame(c, out, capacity);
}

// A damaged delta frame shows the previous picture and leaves the
// references as they were.
DecodeStatus DecompressPFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out, const FrameRecord* record) {
  if (record) {
    const DecodeStatus st = DecompressPFrameRecorded(
        c, frame, *record, kNoPlaneOut,
        [](const FrameCoder& coder, const void* picture) {
          const PicturePlanes& p = coder.current;
          MergeRgb(coder, p.plane[0], p.plane[1], p.plane[2],
                   *static_cast<const RgbPicture*>(picture));
        },
        &out);
    if (st != DecodeStatus::Ok) {
      MergeRgb(c, c.reference[0].plane[0], c.reference[0].plane[1], c.reference[0].plane[2], out);
      return st;
    }
    RotateDecoded(c);
    return st;
  }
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
  const DecodeStatus st = DecompressPFrame(c, frame, size, kNoPlaneOut, &picture);
  if (st != DecodeStatus::Ok) {
    MergeRgb(c, c.reference[0].plane[0], c.reference[0].plane[1], c.reference[0].plane[2], out);
    return st;
  }
  RotateDecoded(c);
  return st;
}

DecodeStatus DecompressPFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record) {
  if (record) {
    const DecodeStatus st = DecompressPFrameRecorded(
        c, frame, *record, kNoPlaneOut,
        [](const FrameCoder& coder, const void* picture) {
          const PicturePlanes& p = coder.current;
          MergeYuy2(coder, p.plane[kLuma], p.plane[0], p.plane[2],
                    static_cast<uint8_t*>(const_cast<void*>(picture)));
        },
        out);
    if (st != DecodeStatus::Ok) {
      MergeYuy2(c, c.reference[0].plane[kLuma], c.reference[0].plane[0], c.reference[0].plane[2],
                out);
      return st;
    }
    RotateDecoded(c);
    return st;
  }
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
  const DecodeStatus st = DecompressPFrame(c, frame, size, kNoPlaneOut, &picture);
  if (st != DecodeStatus::Ok) {
    MergeYuy2(c, c.reference[0].plane[kLuma], c.reference[0].plane[0], c.reference[0].plane[2],
              out);
    return st;
  }
  RotateDecoded(c);
  return st;
}

DecodeStatus DecompressPFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record) {
  const size_t lumaSize = size_t(c.frameWidth) * c.frameHeight;
  const size_t chromaSize = size_t(c.frameWidth / 2) * (c.frameHeight / 2);
  // The picture takes Y, V, U as the planes are rebuilt.
  uint8_t* const planeOut[3] = {out, out + lumaSize, out + lumaSize + chromaSize};
  const DecodeStatus st =
      record ? DecompressPFrameRecorded(c, frame, *record, planeOut, nullptr, nullptr)
             : DecompressPFrame(c, frame, size, planeOut, nullptr);
  if (st != DecodeStatus::Ok) {
    const ReferencePicture& r = c.reference[0];
    std::memcpy(out, r.plane[kLuma], lumaSize);
    std::memcpy(out + lumaSize, r.plane[0], chromaSize);
    std::memcpy(out + lumaSize + chromaSize, r.plane[2], chromaSize);
    return st;
  }
  RotateDecoded(c);
  return st;
}

}  // namespace zrv::frames::detail
