// Delta frames, the encoder: the motion searches against up to two earlier
// pictures, the choice of every 8x8 block's reference, vector and phase, and
// the coding of the motion side information and the residuals.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "frames/delta_blocks.h"
#include "frames/kernels.h"

namespace zrv::frames::detail {

namespace {

void BuildReferencePlanes(FrameCoder& c, int kind, int w, int h, bool isSigned,
                          bool havePlane0 = false) {
  uint8_t* const padded[4] = {Padded(c, kind, 0, 0), Padded(c, kind, 0, 1), Padded(c, kind, 0, 2),
                              Padded(c, kind, 0, 3)};
  if (havePlane0)
    BuildPaddedHalfPlanes(Ref(c, kind), w, h, isSigned, padded);
  else
    BuildPaddedPhasePlanes(Ref(c, kind), w, h, isSigned, padded);
}

// The encoder's rotation after a delta frame. The padded current luma (made
// for the predictive search) is the padded plane the next frame would build
// for the luma that has just become reference 0: it trades places with it.
void FinishDeltaFrame(FrameCoder& c, const Layout& layout) {
  for (const CodedPlane& p : layout.planes) RotateReferences(c, p.kind);
  if (layout.separateLuma) RotateReferences(c, kLuma);
  c.encoder.referenceLumaPadded = !c.settings.fullSearch;
  if (c.encoder.referenceLumaPadded)
    std::swap(c.reference[0].padded[kLuma][0], c.encoder.paddedCurrentLuma);
  ++c.encoder.deltaCount;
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
// c.encoder.mergedMotion (the search records stay as they are: a search still
// running reads them) and subtracts every block's prediction. Rows are
// independent: every block writes only its own residual samples.
void CompensateRow(FrameCoder& c, const Layout& layout, bool useSecond, int row) {
  motion::MotionEstimator& m0 = c.motion[0];
  motion::MotionEstimator& m1 = c.motion[1];
  const int columns = m0.macroblockColumns;
  std::copy_n(&m0.curMotion[size_t(row) * columns], columns,
              &c.encoder.mergedMotion[size_t(row) * columns]);
  const SubtractRowsFunction subtract = ActiveEncodeKernels().subtractRows;
  const int yEnd = std::min(16 * row + 16, c.frameHeight);
  for (int y = 16 * row; y < yEnd; y += 8) {
    for (int x = 0; x < c.frameWidth; x += 8) {
      const int mb = row * columns + x / 16;
      const int b = BlockIndex(x, y);
      MacroblockMotion& r = c.encoder.mergedMotion[mb];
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
  std::swap(c.motion[0].curMotion, c.encoder.mergedMotion);
}

void BlockCompensation(FrameCoder& c, const Layout& layout, bool useSecond) {
  threads::ParallelFor(c.pool, c.motion[0].macroblockRows,
                       [&](int row) { CompensateRow(c, layout, useSecond, row); });
  TakeMergedMotion(c);
}

// The finer price of a candidate: the residual of the block in every coded
// plane, with the neighbours its first samples' contexts read (2 rows above,
// 2 columns left, 1 right; 0 outside the plane), priced with the models of
// each plane's set (either kind) as the last frame left them; the planes
// after the one whose price reaches `limit` are left out. Neighbours within
// the macroblock are predicted as the candidate predicts; those outside it
// as their own macroblock is: by the choice made for it when it lies to the
// left in the same row (the row's macroblocks are chosen in order), else by
// reference 0's search (the rows are chosen side by side). A 16 x 16 block
// is priced by its four 8 x 8 quarters, whose prices (of the same samples
// with the same neighbours) are what the quarters alone would cost.
struct ModelPrice {
  FrameCoder* c;
  const Layout* layout;
  int32_t originOffset;
  ptrdiff_t stride;

  // The luma extent of the candidate's macroblock.
  struct Macroblock {
    int x0, y0, x1, y1;
  };
  // The residual of samples [x, end) of row y of plane p, outside
  // macroblock `mb`, predicted by their own macroblocks' choices or
  // searches, a run an 8 x 8 block at a time: into row[x - origin], from the
  // current samples cur[x - origin].
  void NeighbourResidual(const CodedPlane& p, int x, int end, int y, const Macroblock& mb,
                         int origin, const uint8_t* cur, uint8_t* row) const {
    const int columns = c->motion[0].macroblockColumns;
    const int ly = y << p.sy;
    while (x < end) {
      const int lx = x << p.sx;
      const int runEnd = std::min(end, ((lx & ~7) + 8) >> p.sx);
      const size_t at = size_t(ly >> 4) * size_t(columns) + size_t(lx >> 4);
      const bool chosen = ly >> 4 == mb.y0 >> 4 && lx < mb.x0;
      MacroblockMotion& r = chosen ? c->encoder.mergedMotion[at] : c->motion[0].curMotion[at];
      const Entry e = EntryOf(r, BlockIndex(lx, ly));
      const int dx = p.sx ? *e.mvX / 2 : *e.mvX, dy = p.sy ? *e.mvY / 2 : *e.mvY;
      const uint8_t* pred = Padded(*c, p.kind, *e.mode >> 2, *e.mode & 3) +
                            (ptrdiff_t(y) + dy + kBorder) * (p.w + 2 * kBorder) + dx + kBorder;
      for (; x < runEnd; ++x) row[x - origin] = uint8_t(cur[x - origin] - pred[x]);
    }
  }

  static int32_t Cost(void* context, int32_t n, ptrdiff_t offset, int32_t ref, int32_t hx,
                      int32_t hy, int32_t limit, int32_t* quarters) {
    const ModelPrice& m = *static_cast<const ModelPrice*>(context);
    FrameCoder& c = *m.c;
    const ptrdiff_t at = offset - m.originOffset;
    const int y0 = int(at / m.stride), x0 = int(at % m.stride);
    const int mvX = hx >> 1, mvY = hy >> 1;
    const int mode = 4 * ref + (hx & 1) + 2 * (hy & 1);
    const Macroblock mb{x0 & ~15, y0 & ~15, (x0 & ~15) + 16, (y0 & ~15) + 16};
    constexpr int kPitch = 16 + 3;
    uint8_t residual[(16 + 2) * kPitch];
    uint32_t bits = 0;
    const uint32_t stop = uint32_t(std::max(limit, 0));
    for (int i = 0; i < 3 && bits < stop; ++i) {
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
        // The neighbours outside the macroblock, in plane coordinates.
        const int Y = s.py + y, a = s.px + xFirst, b = s.px + xEnd;
        const int left = mb.x0 >> p.sx, right = mb.x1 >> p.sx;
        if (Y < mb.y0 >> p.sy || Y >= mb.y1 >> p.sy) {
          m.NeighbourResidual(p, a, b, Y, mb, s.px, cr, row);
        } else {
          m.NeighbourResidual(p, a, std::min(b, left), Y, mb, s.px, cr, row);
          m.NeighbourResidual(p, std::max(a, right), b, Y, mb, s.px, cr, row);
        }
      }
      // The block, or a quarter of it, at `at`.
      auto price = [&](const uint8_t* at, int w, int h, uint32_t limit) {
        return c.models.modelNumber == 1
                   ? entropy::EstimateBlockBitsFreq(c.models.models1[2 + i],
                                                    c.encoder.frequencyPrices[i], at, kPitch, w, h,
                                                    limit)
                   : entropy::EstimateBlockBits(c.models.models2[2 + i], at, kPitch, w, h, limit);
      };
      if (n != 16) {
        bits += price(residual + 2 * kPitch + 2, s.bw, s.bh, stop - bits);
        continue;
      }
      for (int b = 0; b < 4 && bits < stop; ++b) {
        const BlockSpan q = SpanOf(p, x0 + 8 * (b & 1), y0 + 8 * (b >> 1), 8, mvX, mvY);
        if (q.bw <= 0 || q.bh <= 0) continue;
        const uint8_t* at = residual + (2 + q.py - s.py) * kPitch + 2 + q.px - s.px;
        const uint32_t part = price(at, q.bw, q.bh, stop - bits);
        quarters[b] += int32_t(std::min<uint32_t>(part, INT32_MAX / 4));
        bits += part;
      }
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
// subtracted, rows side by side, each row in order (a decision reads the
// searches' final records, the choices to its left in its row, the last
// frame's field, the models as the last frame left them and the side costs
// learnt from its field, so every thread count gives the same choices). The
// merged field is kept for the next frame.
void SmallestCompensation(FrameCoder& c, const Layout& layout, bool useSecond,
                          const motion::MotionVector (&global)[2]) {
  motion::MotionEstimator& m0 = c.motion[0];
  const int columns = m0.macroblockColumns;
  const motion::BitDecisionPlanes planes{c.encoder.paddedCurrentLuma,
                                         {{Padded(c, kLuma, 0, 0), Padded(c, kLuma, 0, 1),
                                           Padded(c, kLuma, 0, 2), Padded(c, kLuma, 0, 3)},
                                          {Padded(c, kLuma, 1, 0), Padded(c, kLuma, 1, 1),
                                           Padded(c, kLuma, 1, 2), Padded(c, kLuma, 1, 3)}},
                                         m0.stride,
                                         m0.originOffset,
                                         useSecond};
  const MacroblockMotion* last = c.encoder.deltaCount > 0 ? c.encoder.lastField.get() : nullptr;
  const motion::MotionEstimator* second = useSecond ? &c.motion[1] : nullptr;
  const SubtractRowsFunction subtract = ActiveEncodeKernels().subtractRows;
  // The models of the kind in use price the few best candidates.
  ModelPrice price{&c, &layout, m0.originOffset, m0.stride};
  const motion::ExactCost exact{&price, &ModelPrice::Cost};
  const bool priced = c.models.modelNumber == 1 ? c.models.models1[2].initialised != 0
                                                : c.models.models2[2].initialised != 0;
  c.encoder.bitCosts.origin = global[0];
  if (priced && c.models.modelNumber == 1)
    threads::ParallelFor(
        c.pool, 3, [&](int i) { c.encoder.frequencyPrices[i].Prepare(c.models.models1[2 + i]); });
  threads::ParallelFor(c.pool, m0.macroblockRows, [&](int row) {
    for (int col = 0; col < columns; ++col) {
      MacroblockMotion& r = c.encoder.mergedMotion[size_t(row) * columns + col];
      r = motion::ChooseByBits(planes, c.encoder.bitCosts, m0, second, last, col, row,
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
  std::copy_n(m0.curMotion.get(), m0.macroblockCount, c.encoder.lastField.get());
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
  const motion::CostKind kind = c.settings.smsad ? motion::CostKind::Smsad : motion::CostKind::Sad;
  const uint8_t* ref0[4] = {Padded(c, kLuma, 0, 0), Padded(c, kLuma, 0, 1), Padded(c, kLuma, 0, 2),
                            Padded(c, kLuma, 0, 3)};
  const uint8_t* ref1[4] = {Padded(c, kLuma, 1, 0), Padded(c, kLuma, 1, 1), Padded(c, kLuma, 1, 2),
                            Padded(c, kLuma, 1, 3)};
  const int N = m0.macroblockCount;
  // Every macroblock's search is independent of the others'.
  const SubtractRowsFunction subtract = ActiveEncodeKernels().subtractRows;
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
      c.encoder.blockRecords[size_t(row) * m0.macroblockColumns + col] = {s.mvX, s.mvY, s.mode};
    }
  });
  for (int i = 0; i < N; ++i) {
    const MacroblockResult& r = c.encoder.blockRecords[i];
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
  if (c.settings.smsad)
    m.EstimateMotionSmooth(c.encoder.paddedCurrentLuma, r[0], r[1], r[2], r[3], c.pool);
  else
    m.EstimateMotionSad(c.encoder.paddedCurrentLuma, r[0], r[1], r[2], r[3], c.pool);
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
  c.encoder.deltaLengths[0] = uint32_t(flags);
  c.encoder.deltaLengths[1] = uint32_t(field);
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
    lengths[i] = entropy::EncodePlaneWith(c.models, 2 + i, c.residual[p.residual],
                                          c.encoder.streamScratch[i], p.w * p.h, p.w,
                                          c.encoder.scratchCapacity, &rowGates[i]);
  };
  // The main plane's coder bounds the frame: split in two stages when it
  // can be.
  entropy::StagedPlaneEncoder* const staged = c.Staged();
  if (staged) {
    const CodedPlane& p = layout.planes[0];
    staged->Start(c.models, 2, c.residual[p.residual], c.encoder.streamScratch[0], p.w * p.h, p.w,
                  c.encoder.scratchCapacity, &rowGates[0]);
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
    std::memcpy(wr.here(), c.encoder.streamScratch[i], std::min(lengths[i], wr.room()));
    wr.pos += lengths[i];
    c.encoder.deltaLengths[2 + i] = uint32_t(lengths[i]);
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
    c.encoder.trialKeySize =
        CodeKeyFrame(c, c.current.plane, c.encoder.trialResidual, c.encoder.spareOutput,
                     std::min(capacity, c.encoder.spareCapacity), c.encoder.streamScratch[3],
                     /*staged=*/nullptr);
  };
  threads::Group trial(c.pool);
  if (c.encoder.trialBeside) trial.Run(codeTrial);

  // The motion search needs only the luma's planes; the others build
  // meanwhile.
  const OtherReferencePlanes buildOthers{c, layout};
  threads::Group others(c.pool);
  others.Run(buildOthers);
  auto buildCurrentLuma = [&] {
    if (!c.settings.fullSearch)
      BuildPaddedPlane(c.current.plane[kLuma], W, H, c.encoder.paddedCurrentLuma);
  };
  {
    threads::Group luma(c.pool);
    luma.Run(buildCurrentLuma);
    BuildReferencePlanes(c, kLuma, W, H, false, c.encoder.referenceLumaPadded);
    luma.Wait();
  }

  const bool useSecond = c.encoder.deltaCount > 0 && c.settings.secondReference;
  if (!c.settings.fullSearch && !c.encoder.smallest && threads::ConcurrencyOf(c.pool) > 1 &&
      capacity <= c.encoder.scratchCapacity && c.encoder.streamScratch[2]) {
    const int32_t size = PipelinedDeltaFrame(c, layout, useSecond, others, out, capacity);
    // The trial reads the current planes, which the rotation hands over.
    trial.Wait();
    FinishDeltaFrame(c, layout);
    return size;
  }
  int32_t fieldLength;
  if (!c.settings.fullSearch) {
    // The searches against the two references are independent.
    auto search = [&c](int ref) { PredictiveSearch(c, ref); };
    auto searchSecond = [&] { search(1); };
    // Smallest files: each search also starts from the frame's dominant
    // vector against its reference.
    motion::MotionVector global[2] = {};
    if (c.encoder.smallest) {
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
    if (c.encoder.smallest)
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
  if (c.encoder.smallest)
    c.encoder.bitCosts.LearnField(c.vectorBytes, fieldLength / 3, c.encoder.deltaLengths[1],
                                  c.encoder.bitCosts.origin);
  // The three residual planes have model sets of their own.
  StreamSequence streams[3] = {};
  for (int i = 0; i < 3; ++i) {
    const CodedPlane& p = layout.planes[i];
    streams[i] = {{{nullptr, c.residual[p.residual], p.w, p.h, 2 + i}}, 1};
  }
  CodeStreams(c, wr, streams, 3, c.encoder.streamScratch, c.Staged(), c.encoder.deltaLengths + 2);
  trial.Wait();
  FinishDeltaFrame(c, layout);
  return int32_t(wr.pos);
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

}  // namespace zrv::frames::detail
