// Working buffers, the key/delta decision and the key-frame coders of the
// three families.
#include <algorithm>
#include <cstring>
#include <new>

#include "frames/frames_internal.h"
#include "frames/kernels.h"

namespace zrv::frames {

FrameCoder::FrameCoder() : impl_(std::make_unique<Impl>()) {
  sectionCoder.setup();
}

FrameCoder::~FrameCoder() {
  ReleaseWorkingBuffers();
  entropy::FreeModels(models);
}

void FrameCoder::AllocateWorkingBuffers(int32_t W, int32_t H, Family fam, const CodecSettings& s,
                                        bool decodeOnly) {
  // All or nothing: whatever an earlier session or a failed allocation left
  // is freed before the first new buffer and again when one cannot be had.
  ReleaseWorkingBuffers();
  try {
    AllocateAll(W, H, fam, s, decodeOnly);
  } catch (...) {
    ReleaseWorkingBuffers();
    throw;
  }
}

void FrameCoder::AllocateAll(int32_t W, int32_t H, Family fam, const CodecSettings& s,
                             bool decodeOnly) {
  Impl& b = *impl_;
  frameWidth = W;
  frameHeight = H;
  family = fam;
  const size_t planeSize = size_t(W) * size_t(H);
  const size_t paddedSize = (size_t(W) + 2 * kBorder) * (size_t(H) + 2 * kBorder);

  const bool encoding = !decodeOnly;
  // Every kind the family codes (and the RGB family's motion-search luma)
  // has its buffers at its plane's size; the G kind of the YUV families has
  // none.
  const detail::Layout layout = detail::LayoutOf(*this);
  detail::CodedPlane kinds[kPlaneKinds] = {};
  bool used[kPlaneKinds] = {};
  for (const detail::CodedPlane& p : layout.planes) {
    kinds[p.kind] = p;
    used[p.kind] = true;
  }
  if (layout.separateLuma) {
    kinds[kLumaKind] = {kLumaKind, 1, W, H, 0, 0, false};
    used[kLumaKind] = true;
  }
  for (int k = 0; k < kPlaneKinds; ++k) {
    if (!used[k]) continue;
    const size_t size = size_t(kinds[k].w) * size_t(kinds[k].h);
    const size_t padded = (size_t(kinds[k].w) + 2 * kBorder) * (size_t(kinds[k].h) + 2 * kBorder);
    current.plane[k] = b.Own(size);
    for (ReferencePicture& r : reference) {
      r.plane[k] = b.Own(size);
      // The phase planes are built straight into the padded planes.
      if (encoding)
        for (uint8_t*& p : r.padded[k]) p = b.Own(padded);
    }
  }
  size_t residualSize[3] = {};
  for (const detail::CodedPlane& p : layout.planes)
    residualSize[p.residual] = size_t(p.w) * size_t(p.h);
  for (int i = 0; i < 3; ++i) residual[i] = b.Own(residualSize[i]);
  if (encoding) paddedCurrentLuma = b.Own(paddedSize);
  referenceLumaPadded = false;
  if (encoding && threads::ConcurrencyOf(pool) > 1) {
    // As much as a host's buffer holds (five bytes a pixel): a frame that
    // leaves its streams more room codes them one after the other.
    scratchCapacity = std::max<size_t>(planeSize * 5, 4096);
    // Each trial key frame predicts its whole residuals before coding them.
    for (int i = 0; i < 3; ++i) trialResidual[i] = b.OwnUntouched(residualSize[i]);
    for (uint8_t*& p : streamScratch) p = b.OwnUntouched(scratchCapacity);
  }
  if (encoding && threads::ConcurrencyOf(pool) >= 3) {
    // Two decisions a sample fill the ring a plane's worth at a time, up to
    // a million decisions.
    int bits = 14;
    while (bits < 20 && (size_t{1} << bits) < 2 * planeSize) ++bits;
    stagedMain.Allocate(bits);
  }
  // The search's records are the encoder's: a decoder reads reference 0's
  // motion records only.
  if (encoding)
    blockRecords = std::make_unique<MacroblockResult[]>(size_t((W + 7) / 8) * size_t((H + 7) / 8));
  motion[0].Setup(W, H, encoding);
  if (encoding) {
    motion[1].Setup(W, H);
    mergedMotion = std::make_unique<motion::MacroblockMotion[]>(size_t(motion[0].macroblockCount));
    if (smallest)
      lastField = std::make_unique<motion::MacroblockMotion[]>(size_t(motion[0].macroblockCount));
  }
  // Both are written before they are read (a section decoder writes every
  // byte it is asked for, unless it stops past its input, and then the frame
  // is damaged and the field is not read), so the pages of their large
  // reserves stay untouched; a decoder has no use for the spare output, and
  // its motion field holds at most four vectors of three bytes a macroblock.
  vectorBytes = b.OwnUntouched(encoding ? planeSize * 6 : size_t(motion[0].macroblockCount) * 12);
  if (encoding) {
    spareCapacity = std::max(planeSize * 6, MaxFrameBytes());
    spareOutput = b.OwnUntouched(spareCapacity);
  }
  splitBitmap = b.Own(size_t(motion[0].macroblockCount + 7) / 8);

  settings = s;
  if (smallest && encoding) settings.FullSearch = 0;
  bitCosts = motion::BitCostModel{};
  // A model number other than 1 or 2 would write key frames that every
  // decoder refuses as coming from a newer version.
  models.modelNumber = s.ModelNumber == 1 ? 1 : 2;
  models.planeKind = fam == Family::Rgb ? 'G' : 'Y';
  // The sets of that kind are built here, so that coding allocates nothing
  // (a decoder builds the other kind at the first key frame that names it).
  entropy::InitRC(models);
  if (!models.modelsReady) throw std::bad_alloc();
  sectionCoder.setup();

  buffersAllocated = 1;
  forceKeyFrame = 1;
  deltaCount = 0;
  referenceValid = false;
}

void FrameCoder::ReleaseWorkingBuffers() {
  buffersAllocated = 0;
  entropy::FreeModels(models);
  impl_->owned.clear();
  current = {};
  reference[0] = reference[1] = {};
  for (uint8_t*& r : residual) r = nullptr;
  for (uint8_t*& r : trialResidual) r = nullptr;
  for (uint8_t*& p : streamScratch) p = nullptr;
  scratchCapacity = 0;
  stagedMain.Release();
  trialKeySize = -1;
  trialBeside = false;
  lastDeltaTried = false;
  paddedCurrentLuma = vectorBytes = spareOutput = splitBitmap = nullptr;
  referenceLumaPadded = false;
  spareCapacity = 0;
  blockRecords.reset();
  motion[0].Release();
  motion[1].Release();
  mergedMotion.reset();
  lastField.reset();
  referenceValid = false;
}

size_t FrameCoder::MaxFrameBytes() const {
  // Every sample costs at most a few bytes even in the worst adaptive state;
  // the side sections are small against the planes.
  const size_t samples = size_t(frameWidth) * size_t(frameHeight) * 3;
  return samples * 6 + 4096;
}

// ---- Key/delta decision --------------------------------------------------------

bool KeyFrameDue(const FrameCoder& c) {
  return c.forceKeyFrame != 0 || c.settings.Pframes == 0 ||
         (c.settings.KeyFramesInterval != 0 && c.deltaCount + 1 >= c.settings.KeyFramesInterval);
}

bool TrialKeyFrameDue(const FrameCoder& c, int32_t deltaSize) {
  if (c.settings.FullSearch != 0) return true;
  int32_t m = c.lastFrameSize;
  for (int32_t h : c.frameSizeHistory) m = std::max(m, h);
  return double(deltaSize) > double(m) * KeyFrameTrialFactor;
}

namespace {

void RecordFrameSize(FrameCoder& c, int32_t size) {
  std::memmove(c.frameSizeHistory + 1, c.frameSizeHistory, sizeof(int32_t) * (kHistoryLength - 1));
  c.frameSizeHistory[0] = c.lastFrameSize;
  c.lastFrameSize = size;
}

template <typename F>
CoderCall CallOf(F& f) {
  return {&f, [](void* ctx, uint8_t* out, size_t capacity) {
            return (*static_cast<F*>(ctx))(out, capacity);
          }};
}

}  // namespace

int32_t CompressWithDecision(FrameCoder& c, uint8_t* out, size_t capacity, int* isDelta,
                             CoderCall key, CoderCall delta) {
  if (KeyFrameDue(c)) {
    const int32_t size = key.code(key.context, out, capacity);
    *isDelta = 0;
    c.forceKeyFrame = size_t(size) > capacity;
    c.deltaCount = 0;
    entropy::RenewDeltaModels(c.models);
    RecordFrameSize(c, size);
    return size;
  }
  *isDelta = 1;
  // Full search always ends with a trial key frame, and a delta frame that
  // follows one that needed a trial is likely to need one too: with workers,
  // the delta coder codes it beside the delta frame. A trial coded beside
  // that turns out not to be due is dropped, so the bytes stay those of the
  // trial coded after the delta frame or of none.
  c.trialKeySize = -1;
  c.trialBeside = c.trialResidual[0] && threads::ConcurrencyOf(c.pool) > 1 &&
                  (c.settings.FullSearch != 0 || c.lastDeltaTried);
  const int32_t sizeD = delta.code(delta.context, out, capacity);
  c.trialBeside = false;
  const bool deltaFits = size_t(sizeD) <= capacity;
  const int32_t besideSize = c.trialKeySize;
  c.trialKeySize = -1;
  c.lastDeltaTried = !deltaFits || TrialKeyFrameDue(c, sizeD);
  if (c.lastDeltaTried) {
    // The key coder rewrites only reference 0's planes (with the picture the
    // delta coder just made reference 0), the residuals and sets 0 and 1, so
    // a losing trial needs no undoing. Its bytes matter only when it fits
    // the host's buffer, so it gets no more room than that.
    const int32_t sizeK =
        besideSize >= 0 ? besideSize
                        : key.code(key.context, c.spareOutput, std::min(capacity, c.spareCapacity));
    if ((sizeK < sizeD || !deltaFits) && size_t(sizeK) <= std::min(capacity, c.spareCapacity)) {
      *isDelta = 0;
      c.deltaCount = 0;
      std::memcpy(out, c.spareOutput, size_t(sizeK));
      entropy::RenewDeltaModels(c.models);
      RecordFrameSize(c, sizeK);
      return sizeK;
    }
  }
  // A frame that fits nowhere is lost; the next one starts afresh.
  if (!deltaFits) c.forceKeyFrame = 1;
  RecordFrameSize(c, sizeD);
  return sizeD;
}

namespace {

// An intact record over an intact frame of the kind the caller names lets
// its streams decode side by side. A frame of the other kind decodes as the
// caller says, as one without a record would (callers that try both kinds
// see the same results as without records; lastRecord tells the record's
// kind). A record over a frame that fails its CRC is ignored, and the
// frame, decoded as one without, is reported damaged.
template <typename KeyDecoder, typename DeltaDecoder>
DecodeStatus DecompressWithType(FrameCoder& c, const uint8_t* frame, size_t size, int notKeyFrame,
                                KeyDecoder key, DeltaDecoder delta) {
  c.decodedBytes = 0;
  c.lastRecord = RecordCheck::None;
  if (!c.buffersAllocated) return DecodeStatus::Damaged;
  FrameRecord record;
  const FrameRecord* streams = nullptr;
  if (c.readRecords) {
    c.lastRecord = ReadFrameRecord(frame, size, &record);
    if (c.lastRecord == RecordCheck::Valid &&
        (record.kind == FrameKind::Delta) == (notKeyFrame != 0))
      streams = &record;
  }
  DecodeStatus st;
  if (notKeyFrame) {
    if (!c.referenceValid) return DecodeStatus::NoReference;
    st = delta(streams);
  } else {
    st = key(streams);
    if (c.models.modelsReady) entropy::RenewDeltaModels(c.models);
  }
  if (st == DecodeStatus::Ok && c.lastRecord == RecordCheck::FrameDamaged)
    st = DecodeStatus::Damaged;
  if (st == DecodeStatus::Ok && streams) c.decodedBytes = size;
  c.referenceValid = st == DecodeStatus::Ok;
  return st;
}

}  // namespace

namespace {

// The decision with records: the streams get the capacity less the record's
// room, so that they, and every decision, are those of a stream without
// records; a frame that fits gets its record behind it.
int32_t CompressRecorded(FrameCoder& c, uint8_t* out, size_t capacity, int* isDelta, CoderCall key,
                         CoderCall delta) {
  if (!c.writeRecords) return CompressWithDecision(c, out, capacity, isDelta, key, delta);
  const size_t room = capacity > kMaxRecordBytes ? capacity - kMaxRecordBytes : 0;
  const int32_t size = CompressWithDecision(c, out, room, isDelta, key, delta);
  const uint32_t number = c.frameNumber++;
  if (size_t(size) > room) return size_t(size) > capacity ? size : int32_t(capacity) + 1;
  const FrameKind kind = *isDelta ? FrameKind::Delta : FrameKind::Key;
  return size + int32_t(WriteFrameRecord(out, size_t(size), kind, number,
                                         *isDelta ? c.deltaLengths : c.keyLengths));
}

}  // namespace

int32_t FrameCoder::CompressFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity,
                                     int* isDelta) {
  auto key = [&](uint8_t* d, size_t n) { return CompressIFrameRGB(in, d, n); };
  auto delta = [&](uint8_t* d, size_t n) { return detail::CompressPFrameRGB(*this, in, d, n); };
  return CompressRecorded(*this, out, capacity, isDelta, CallOf(key), CallOf(delta));
}
int32_t FrameCoder::CompressFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity,
                                      int* isDelta) {
  auto key = [&](uint8_t* d, size_t n) { return CompressIFrameYUY2(in, d, n); };
  auto delta = [&](uint8_t* d, size_t n) { return detail::CompressPFrameYUY2(*this, in, d, n); };
  return CompressRecorded(*this, out, capacity, isDelta, CallOf(key), CallOf(delta));
}
int32_t FrameCoder::CompressFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity,
                                      int* isDelta) {
  auto key = [&](uint8_t* d, size_t n) { return CompressIFrameYV12(in, d, n); };
  auto delta = [&](uint8_t* d, size_t n) { return detail::CompressPFrameYV12(*this, in, d, n); };
  return CompressRecorded(*this, out, capacity, isDelta, CallOf(key), CallOf(delta));
}

DecodeStatus FrameCoder::DecompressFrameRGB(const uint8_t* frame, size_t size,
                                            const RgbPicture& out, int notKeyFrame) {
  return DecompressWithType(
      *this, frame, size, notKeyFrame,
      [&](const FrameRecord* r) { return detail::DecompressIFrameRGB(*this, frame, size, out, r); },
      [&](const FrameRecord* r) {
        return detail::DecompressPFrameRGB(*this, frame, size, out, r);
      });
}
DecodeStatus FrameCoder::DecompressFrameYUY2(const uint8_t* frame, size_t size, uint8_t* out,
                                             int notKeyFrame) {
  return DecompressWithType(
      *this, frame, size, notKeyFrame,
      [&](const FrameRecord* r) {
        return detail::DecompressIFrameYUY2(*this, frame, size, out, r);
      },
      [&](const FrameRecord* r) {
        return detail::DecompressPFrameYUY2(*this, frame, size, out, r);
      });
}
DecodeStatus FrameCoder::DecompressFrameYV12(const uint8_t* frame, size_t size, uint8_t* out,
                                             int notKeyFrame) {
  return DecompressWithType(
      *this, frame, size, notKeyFrame,
      [&](const FrameRecord* r) {
        return detail::DecompressIFrameYV12(*this, frame, size, out, r);
      },
      [&](const FrameRecord* r) {
        return detail::DecompressPFrameYV12(*this, frame, size, out, r);
      });
}

// ---- Shared pieces of the key frames ---------------------------------------------

namespace detail {

void PredictPlane(const FrameCoder& c, const uint8_t* plane, uint8_t* res, int w, int h) {
  if (c.models.modelNumber == 1)
    Predict1(plane, res, w, h);
  else
    Predict2(plane, res, w, h);
}

void UnpredictPlane(const FrameCoder& c, const uint8_t* res, uint8_t* plane, int w, int h) {
  if (c.models.modelNumber == 1)
    Upredict1(res, plane, w, h);
  else
    Upredict2(res, plane, w, h);
}

namespace {

// Rows [first, end) of SplitRgb, one bitmap row per kernel call.
void SplitRgbRows(const uint8_t* data, ptrdiff_t stride, int rpc, int bpp, int width, int first,
                  int end, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* luma) {
  const Kernels& k = ActiveKernels();
  const SplitRgbRowFunction split = bpp == 4 ? k.splitRgb32Row : k.splitRgb24Row;
  const int srcW = width / rpc;
  size_t i = size_t(first) * size_t(width);
  for (int r = first; r < end; ++r) {
    for (int part = 0; part < rpc; ++part, i += size_t(srcW))
      split(data + (ptrdiff_t(r) * rpc + part) * stride, srcW, p0 + i, p1 + i, p2 + i, luma + i);
  }
}

}  // namespace

void SplitRgb(const FrameCoder& c, const RgbPicture& in, uint8_t* p0, uint8_t* p1, uint8_t* p2,
              uint8_t* luma) {
  ByRows(c, c.frameHeight, [&](int first, int end) {
    SplitRgbRows(in.data, in.stride, in.rowsPerCodedRow, in.bytesPerPixel, c.frameWidth, first, end,
                 p0, p1, p2, luma);
  });
}

namespace {

// Bands of coded rows that the pool merges into the picture in parallel.
template <class Rows>
void ForRowBands(const FrameCoder& c, Rows rows) {
  const int H = c.frameHeight;
  const int bands = std::min(H, 2 * threads::ConcurrencyOf(c.pool));
  threads::ParallelFor(c.pool, bands, [&](int b) {
    rows(int(int64_t(H) * b / bands), int(int64_t(H) * (b + 1) / bands));
  });
}

}  // namespace

void MergeRgb(const FrameCoder& c, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
              const RgbPicture& out) {
  ForRowBands(c, [&](int r0, int r1) { MergeRgbRows(c, p0, p1, p2, out, r0, r1); });
}

void MergeRgbRows(const FrameCoder& c, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                  const RgbPicture& out, int rowBegin, int rowEnd) {
  const int rpc = out.rowsPerCodedRow, bpp = out.bytesPerPixel;
  const int srcW = c.frameWidth / rpc;
  size_t i = size_t(rowBegin) * size_t(c.frameWidth);
  for (int r = rowBegin; r < rowEnd; ++r) {
    for (int part = 0; part < rpc; ++part) {
      uint8_t* row = out.data + (ptrdiff_t(r) * rpc + part) * out.stride;
      for (int x = 0; x < srcW; ++x, ++i) {
        uint8_t* px = row + size_t(x) * bpp;
        const uint8_t g = p1[i];
        px[0] = uint8_t(g + p2[i]);
        px[1] = g;
        px[2] = uint8_t(g + p0[i]);
        if (bpp == 4) px[3] = 0;
      }
    }
  }
}

void SplitYuy2(const FrameCoder& c, const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v) {
  const size_t pairsPerRow = size_t(c.frameWidth / 2);
  const SplitYuy2Function split = ActiveKernels().splitYuy2;
  ByRows(c, c.frameHeight, [&](int first, int end) {
    const size_t j = pairsPerRow * size_t(first);
    split(in + 4 * j, pairsPerRow * size_t(end - first), y + 2 * j, u + j, v + j);
  });
}

void LoadYv12(const FrameCoder& c, const uint8_t* in, uint8_t* const (&planes)[kPlaneKinds]) {
  const size_t W = size_t(c.frameWidth), cw = W / 2;
  const size_t lumaSize = W * size_t(c.frameHeight);
  const size_t chromaSize = cw * size_t(c.frameHeight / 2);
  // Luma rows [first, end) and the chroma rows [first / 2, end / 2) beside
  // them.
  ByRows(c, c.frameHeight, [&](int first, int end) {
    const size_t y0 = size_t(first), y1 = size_t(end);
    std::memcpy(planes[kLumaKind] + y0 * W, in + y0 * W, (y1 - y0) * W);
    const size_t c0 = y0 / 2 * cw, c1 = y1 / 2 * cw;
    std::memcpy(planes[0] + c0, in + lumaSize + c0, c1 - c0);
    std::memcpy(planes[2] + c0, in + lumaSize + chromaSize + c0, c1 - c0);
  });
}

void MergeYuy2(const FrameCoder& c, const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* out) {
  const size_t rowPairs = size_t(c.frameWidth / 2);
  ForRowBands(c, [&](int r0, int r1) {
    MergeYuy2Pairs(y, u, v, out, rowPairs * size_t(r0), rowPairs * size_t(r1));
  });
}

void MergeYuy2Pairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                    size_t pairBegin, size_t pairEnd) {
  for (size_t j = pairBegin; j < pairEnd; ++j) {
    out[4 * j] = y[2 * j];
    out[4 * j + 1] = u[j];
    out[4 * j + 2] = y[2 * j + 1];
    out[4 * j + 3] = v[j];
  }
}

void CodeStreams(FrameCoder& c, ChunkWriter& wr, const StreamSequence* sequences, int count,
                 uint8_t* const* scratch, entropy::StagedPlaneEncoder* staged,
                 uint32_t* planeLengths) {
  // Where each sequence's plane lengths go.
  uint32_t* lengthsOf[3] = {};
  for (int i = 0, at = 0; i < count; at += sequences[i].count, ++i)
    lengthsOf[i] = planeLengths + at;
  // Returns the sequence's full length; writes at most `capacity` bytes.
  auto code = [&c](const StreamSequence& s, uint8_t* out, size_t capacity, uint32_t* lengths) {
    size_t length = 0;
    for (int i = 0; i < s.count; ++i) {
      const PlaneJob& p = s.planes[i];
      if (p.source) PredictPlane(c, p.source, p.residual, p.w, p.h);
      const size_t at = std::min(length, capacity);
      const size_t n = entropy::EncodePlaneWith(c.models, p.set, p.residual, out + at, p.w * p.h,
                                                p.w, capacity - at);
      lengths[i] = uint32_t(n);
      length += n;
    }
    return length;
  };
  // The first sequence's plane with its coding stage on a worker, when one
  // can be had.
  auto codeFirst = [&c, &code, staged, &lengthsOf](const StreamSequence& s, uint8_t* out,
                                                   size_t capacity) {
    if (!staged || s.count != 1) return code(s, out, capacity, lengthsOf[0]);
    const PlaneJob& p = s.planes[0];
    if (p.source) PredictPlane(c, p.source, p.residual, p.w, p.h);
    staged->Start(c.models, p.set, p.residual, out, p.w * p.h, p.w, capacity);
    auto codeStage = [staged] { staged->Code(); };
    threads::Group g(c.pool);
    const bool offered = g.Offer(codeStage);
    staged->Model();
    if (offered) {
      g.Wait();
    } else {
      staged->Code();
    }
    lengthsOf[0][0] = uint32_t(staged->Length());
    return staged->Length();
  };
  bool sideBySide =
      count > 1 && scratch && threads::ConcurrencyOf(c.pool) > 1 && wr.room() <= c.scratchCapacity;
  for (int i = 1; i < count && sideBySide; ++i) sideBySide = scratch[i - 1] != nullptr;
  if (!sideBySide) {
    for (int i = 0; i < count; ++i) {
      wr.pos += i == 0 ? codeFirst(sequences[i], wr.here(), wr.room())
                       : code(sequences[i], wr.here(), wr.room(), lengthsOf[i]);
    }
    return;
  }
  size_t lengths[3] = {};
  auto later = [&](int i) {
    lengths[i] = code(sequences[i], scratch[i - 1], c.scratchCapacity, lengthsOf[i]);
  };
  auto job1 = [&] { later(1); };
  auto job2 = [&] { later(2); };
  threads::Group g(c.pool);
  g.Run(job1);
  if (count > 2) g.Run(job2);
  lengths[0] = codeFirst(sequences[0], wr.here(), wr.room());
  g.Wait();
  wr.pos += lengths[0];
  for (int i = 1; i < count; ++i) {
    std::memcpy(wr.here(), scratch[i - 1], std::min(lengths[i], wr.room()));
    wr.pos += lengths[i];
  }
}

int32_t CodeKeyFrame(FrameCoder& c, uint8_t* const (&picture)[kPlaneKinds],
                     uint8_t* const (&residual)[3], uint8_t* out, size_t capacity, uint8_t* scratch,
                     entropy::StagedPlaneEncoder* staged) {
  const Layout layout = LayoutOf(c);
  if (capacity > 0) out[0] = c.models.modelNumber;
  entropy::InitRC(c.models);
  // Set 0 codes the main plane, set 1 the other two; each starts afresh.
  entropy::RenewSet(c.models, 0);
  entropy::RenewSet(c.models, 1);
  StreamSequence sequences[2] = {};
  for (int i = 0; i < 3; ++i) {
    const CodedPlane& p = layout.planes[i];
    StreamSequence& s = sequences[i == 0 ? 0 : 1];
    s.planes[s.count++] = {picture[p.kind], residual[p.residual], p.w, p.h, i == 0 ? 0 : 1};
  }
  ChunkWriter wr{out, capacity, 1};
  CodeStreams(c, wr, sequences, 2, &scratch, staged, c.keyLengths);
  return int32_t(wr.pos);
}

namespace {

// One plane of a key frame: where its stream is decoded to, the plane it
// rebuilds and, when the picture takes the plane as it is, where.
struct KeyPlane {
  uint8_t* residual;
  uint8_t* plane;
  int w, h;
  uint8_t* out;
};

// Unpredicts one plane of a key frame (and copies it out). Reads the plane's
// residual; writes the plane and its part of the picture.
struct UnpredictJob {
  const FrameCoder* c;
  const KeyPlane* p;
  void operator()() const {
    UnpredictPlane(*c, p->residual, p->plane, p->w, p->h);
    if (p->out) std::memcpy(p->out, p->plane, size_t(p->w) * p->h);
  }
};

// The model byte, then the three plane streams, on the calling thread; each
// plane is unpredicted on the pool as soon as its stream is decoded, while
// the next one decodes. Unless the frame comes from a newer version, or its
// streams read so far past their bytes that their decoders stopped (`cut`:
// then the planes from that one on are left as they are), every plane is
// unpredicted, damaged or not.
// With the frame's record, plane 1 decodes on the calling thread beside
// planes 2 and 3 (set 1, one after the other) on the pool.
DecodeStatus DecodeKeyFrame(FrameCoder& c, const uint8_t* frame, size_t size,
                            const KeyPlane (&planes)[3], const FrameRecord* record, bool& cut) {
  UnpredictJob jobs[3] = {{&c, &planes[0]}, {&c, &planes[1]}, {&c, &planes[2]}};
  threads::Group group(c.pool);
  int submitted = 0;
  cut = false;
  const DecodeStatus st = [&] {
    if (size < 1) return DecodeStatus::Damaged;
    c.models.modelNumber = frame[0];
    entropy::InitRC(c.models);
    if (!c.models.modelsReady) return DecodeStatus::Damaged;
    if (frame[0] > 2) return DecodeStatus::NewerVersion;
    if (record) {
      const uint32_t* lengths = record->lengths;
      bool damaged[2] = {}, stopped[2] = {};
      // A plane whose decoder stopped past its bytes is not unpredicted.
      auto decode = [&](int i, int set, const uint8_t* at, bool& bad, bool& stop) {
        const KeyPlane& p = planes[i];
        const size_t used = entropy::DecodePlaneWith(c.models, set, at, lengths[i], p.residual,
                                                     p.w * p.h, p.w, bad);
        if (used != lengths[i]) bad = true;
        stop = stop || used > lengths[i] + entropy::kOverrunLimit;
        if (!stop) group.Run(jobs[i]);
      };
      auto second = [&] {
        entropy::RenewSet(c.models, 1);
        size_t at = 1 + size_t(lengths[0]);
        for (int i = 1; i < 3; ++i) {
          decode(i, 1, frame + at, damaged[1], stopped[1]);
          at += lengths[i];
        }
      };
      group.Run(second);
      entropy::RenewSet(c.models, 0);
      decode(0, 0, frame + 1, damaged[0], stopped[0]);
      submitted = 3;
      group.Wait();
      cut = stopped[0] || stopped[1];
      c.decodedBytes = record->frameBytes;
      return damaged[0] || damaged[1] ? DecodeStatus::Damaged : DecodeStatus::Ok;
    }
    ChunkReader rd{frame, size, 1, false, c.decodedLengths};
    for (int i = 0; i < 3; ++i) {
      const KeyPlane& p = planes[i];
      if (i < 2) entropy::RenewSet(c.models, i);
      rd.advance(entropy::DecodePlaneWith(c.models, i == 0 ? 0 : 1, rd.here(), rd.avail(),
                                          p.residual, p.w * p.h, p.w, rd.damaged));
      if (rd.exhausted()) {
        cut = true;
        break;
      }
      group.Run(jobs[submitted++]);
    }
    c.decodedBytes = rd.pos;
    return rd.damaged ? DecodeStatus::Damaged : DecodeStatus::Ok;
  }();
  if (st != DecodeStatus::NewerVersion && !cut)
    while (submitted < 3) group.Run(jobs[submitted++]);
  group.Wait();
  return st;
}

}  // namespace

DecodeStatus DecompressIFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out, const FrameRecord* record) {
  const int W = c.frameWidth, H = c.frameHeight;
  uint8_t* const* ref = c.reference[0].plane;
  const KeyPlane planes[3] = {{c.residual[1], ref[1], W, H, nullptr},
                              {c.residual[0], ref[0], W, H, nullptr},
                              {c.residual[2], ref[2], W, H, nullptr}};
  bool cut;
  const DecodeStatus st = DecodeKeyFrame(c, frame, size, planes, record, cut);
  if (st == DecodeStatus::NewerVersion || cut) return st;
  MergeRgb(c, ref[0], ref[1], ref[2], out);
  return st;
}

DecodeStatus DecompressIFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record) {
  const int W = c.frameWidth, H = c.frameHeight;
  uint8_t* const* ref = c.reference[0].plane;
  const KeyPlane planes[3] = {{c.residual[1], ref[kLumaKind], W, H, nullptr},
                              {c.residual[0], ref[0], W / 2, H, nullptr},
                              {c.residual[2], ref[2], W / 2, H, nullptr}};
  bool cut;
  const DecodeStatus st = DecodeKeyFrame(c, frame, size, planes, record, cut);
  if (st == DecodeStatus::NewerVersion || cut) return st;
  MergeYuy2(c, ref[kLumaKind], ref[0], ref[2], out);
  return st;
}

DecodeStatus DecompressIFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out,
                                  const FrameRecord* record) {
  const int W = c.frameWidth, H = c.frameHeight, cw = W / 2, ch = H / 2;
  const size_t lumaSize = size_t(W) * H, chromaSize = size_t(cw) * ch;
  uint8_t* const* ref = c.reference[0].plane;
  const KeyPlane planes[3] = {{c.residual[1], ref[kLumaKind], W, H, out},
                              {c.residual[0], ref[0], cw, ch, out + lumaSize},
                              {c.residual[2], ref[2], cw, ch, out + lumaSize + chromaSize}};
  bool cut;
  return DecodeKeyFrame(c, frame, size, planes, record, cut);
}

}  // namespace detail

// ---- Key-frame encoders ----------------------------------------------------------

int32_t FrameCoder::CompressIFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity) {
  referenceLumaPadded = false;
  detail::SplitRgb(*this, in, reference[0].plane[0], reference[0].plane[1], reference[0].plane[2],
                   reference[0].plane[kLumaKind]);
  return detail::CodeKeyFrame(*this, reference[0].plane, residual, out, capacity, streamScratch[3],
                              Staged());
}

int32_t FrameCoder::CompressIFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity) {
  referenceLumaPadded = false;
  detail::SplitYuy2(*this, in, reference[0].plane[kLumaKind], reference[0].plane[0],
                    reference[0].plane[2]);
  return detail::CodeKeyFrame(*this, reference[0].plane, residual, out, capacity, streamScratch[3],
                              Staged());
}

int32_t FrameCoder::CompressIFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity) {
  referenceLumaPadded = false;
  detail::LoadYv12(*this, in, reference[0].plane);
  return detail::CodeKeyFrame(*this, reference[0].plane, residual, out, capacity, streamScratch[3],
                              Staged());
}

}  // namespace zrv::frames
