// Working buffers, the key/delta decision and the key-frame coders of the
// three families.
#include <algorithm>
#include <cstring>

#include "frames/frames_internal.h"

namespace zrv::frames {

FrameCoder::FrameCoder() : impl_(std::make_unique<Impl>()) {
  sectionCoder.setup();
}

FrameCoder::~FrameCoder() {
  ReleaseWorkingBuffers();
  entropy::FreeModels(models);
}

void FrameCoder::AllocateWorkingBuffers(int32_t W, int32_t H, Family fam, const CoderSettings& s) {
  // All or nothing: whatever an earlier session or a failed allocation left
  // is freed before the first new buffer and again when one cannot be had.
  ReleaseWorkingBuffers();
  try {
    AllocateAll(W, H, fam, s);
  } catch (...) {
    ReleaseWorkingBuffers();
    throw;
  }
}

void FrameCoder::AllocateAll(int32_t W, int32_t H, Family fam, const CoderSettings& s) {
  Impl& b = *impl_;
  frameWidth = W;
  frameHeight = H;
  family = fam;
  const size_t planeSize = size_t(W) * size_t(H);
  const size_t paddedSize = (size_t(W) + 2 * kBorder) * (size_t(H) + 2 * kBorder);

  for (int k = 0; k < kPlaneKinds; ++k) {
    current.plane[k] = b.Own(planeSize);
    for (ReferencePicture& r : reference) {
      r.plane[k] = b.Own(planeSize);
      // The phase planes are built straight into the padded planes.
      for (uint8_t*& p : r.padded[k]) p = b.Own(paddedSize);
    }
  }
  for (uint8_t*& r : residual) r = b.Own(planeSize);
  paddedCurrentLuma = b.Own(paddedSize);
  blockRecords = std::make_unique<MacroblockResult[]>(size_t((W + 7) / 8) * size_t((H + 7) / 8));
  vectorBytes = b.Own(planeSize * 6);
  spareCapacity = std::max(planeSize * 6, MaxFrameBytes());
  spareOutput = b.Own(spareCapacity);

  motion[0].Setup(W, H);
  motion[1].Setup(W, H);
  splitBitmap = b.Own(size_t(motion[0].macroblockCount + 7) / 8);

  FullSearch = s.FullSearch;
  SMSAD = s.SMSAD;
  PPFrame = s.PPFrame;
  Pframes = s.Pframes;
  KeyFramesInterval = s.KeyFramesInterval;
  // A model number other than 1 or 2 would write key frames that every
  // decoder refuses as coming from a newer version.
  models.modelNumber = s.ModelNumber == 1 ? 1 : 2;
  models.planeKind = fam == Family::Rgb ? 'G' : 'Y';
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
  paddedCurrentLuma = vectorBytes = spareOutput = splitBitmap = nullptr;
  spareCapacity = 0;
  blockRecords.reset();
  motion[0].Release();
  motion[1].Release();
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
  return c.forceKeyFrame != 0 || c.Pframes == 0 ||
         (c.KeyFramesInterval != 0 && c.deltaCount + 1 >= c.KeyFramesInterval);
}

bool TrialKeyFrameDue(const FrameCoder& c, int32_t deltaSize) {
  if (c.FullSearch != 0) return true;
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
  const int32_t sizeD = delta.code(delta.context, out, capacity);
  const bool deltaFits = size_t(sizeD) <= capacity;
  if (!deltaFits || TrialKeyFrameDue(c, sizeD)) {
    // The key coder rewrites only reference 0's planes (with the picture the
    // delta coder just made reference 0), the residuals and sets 0 and 1, so
    // a losing trial needs no undoing.
    const int32_t sizeK = key.code(key.context, c.spareOutput, c.spareCapacity);
    if ((sizeK < sizeD || !deltaFits) && size_t(sizeK) <= capacity) {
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

template <typename KeyDecoder, typename DeltaDecoder>
DecodeStatus DecompressWithType(FrameCoder& c, int notKeyFrame, KeyDecoder key,
                                DeltaDecoder delta) {
  c.decodedBytes = 0;
  if (!c.buffersAllocated) return DecodeStatus::Damaged;
  if (notKeyFrame) {
    if (!c.referenceValid) return DecodeStatus::NoReference;
    const DecodeStatus st = delta();
    if (st != DecodeStatus::Ok) c.referenceValid = false;
    return st;
  }
  const DecodeStatus st = key();
  if (c.models.modelsReady) entropy::RenewDeltaModels(c.models);
  c.referenceValid = st == DecodeStatus::Ok;
  return st;
}

}  // namespace

int32_t FrameCoder::CompressFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity,
                                     int* isDelta) {
  auto key = [&](uint8_t* d, size_t n) { return CompressIFrameRGB(in, d, n); };
  auto delta = [&](uint8_t* d, size_t n) { return detail::CompressPFrameRGB(*this, in, d, n); };
  return CompressWithDecision(*this, out, capacity, isDelta, CallOf(key), CallOf(delta));
}
int32_t FrameCoder::CompressFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity,
                                      int* isDelta) {
  auto key = [&](uint8_t* d, size_t n) { return CompressIFrameYUY2(in, d, n); };
  auto delta = [&](uint8_t* d, size_t n) { return detail::CompressPFrameYUY2(*this, in, d, n); };
  return CompressWithDecision(*this, out, capacity, isDelta, CallOf(key), CallOf(delta));
}
int32_t FrameCoder::CompressFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity,
                                      int* isDelta) {
  auto key = [&](uint8_t* d, size_t n) { return CompressIFrameYV12(in, d, n); };
  auto delta = [&](uint8_t* d, size_t n) { return detail::CompressPFrameYV12(*this, in, d, n); };
  return CompressWithDecision(*this, out, capacity, isDelta, CallOf(key), CallOf(delta));
}

DecodeStatus FrameCoder::DecompressFrameRGB(const uint8_t* frame, size_t size,
                                            const RgbPicture& out, int notKeyFrame) {
  return DecompressWithType(
      *this, notKeyFrame, [&] { return detail::DecompressIFrameRGB(*this, frame, size, out); },
      [&] { return detail::DecompressPFrameRGB(*this, frame, size, out); });
}
DecodeStatus FrameCoder::DecompressFrameYUY2(const uint8_t* frame, size_t size, uint8_t* out,
                                             int notKeyFrame) {
  return DecompressWithType(
      *this, notKeyFrame, [&] { return detail::DecompressIFrameYUY2(*this, frame, size, out); },
      [&] { return detail::DecompressPFrameYUY2(*this, frame, size, out); });
}
DecodeStatus FrameCoder::DecompressFrameYV12(const uint8_t* frame, size_t size, uint8_t* out,
                                             int notKeyFrame) {
  return DecompressWithType(
      *this, notKeyFrame, [&] { return detail::DecompressIFrameYV12(*this, frame, size, out); },
      [&] { return detail::DecompressPFrameYV12(*this, frame, size, out); });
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

void SplitRgb(const FrameCoder& c, const RgbPicture& in, uint8_t* p0, uint8_t* p1, uint8_t* p2,
              uint8_t* luma) {
  const int rpc = in.rowsPerCodedRow, bpp = in.bytesPerPixel;
  const int srcW = c.frameWidth / rpc;
  size_t i = 0;
  for (int r = 0; r < c.frameHeight; ++r) {
    for (int part = 0; part < rpc; ++part) {
      const uint8_t* row = in.data + (ptrdiff_t(r) * rpc + part) * in.stride;
      for (int x = 0; x < srcW; ++x, ++i) {
        const uint8_t* px = row + size_t(x) * bpp;
        const uint8_t b = px[0], g = px[1], rr = px[2];
        p0[i] = uint8_t(rr - g);
        p1[i] = g;
        p2[i] = uint8_t(b - g);
        if (luma) luma[i] = uint8_t((g + ((b + rr) >> 1)) >> 1);
      }
    }
  }
}

void MergeRgb(const FrameCoder& c, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
              const RgbPicture& out) {
  const int rpc = out.rowsPerCodedRow, bpp = out.bytesPerPixel;
  const int srcW = c.frameWidth / rpc;
  size_t i = 0;
  for (int r = 0; r < c.frameHeight; ++r) {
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
  const size_t pairs = size_t(c.frameWidth / 2) * size_t(c.frameHeight);
  for (size_t j = 0; j < pairs; ++j) {
    y[2 * j] = in[4 * j];
    u[j] = in[4 * j + 1];
    y[2 * j + 1] = in[4 * j + 2];
    v[j] = in[4 * j + 3];
  }
}

void MergeYuy2(const FrameCoder& c, const uint8_t* y, const uint8_t* u, const uint8_t* v,
               uint8_t* out) {
  const size_t pairs = size_t(c.frameWidth / 2) * size_t(c.frameHeight);
  for (size_t j = 0; j < pairs; ++j) {
    out[4 * j] = y[2 * j];
    out[4 * j + 1] = u[j];
    out[4 * j + 2] = y[2 * j + 1];
    out[4 * j + 3] = v[j];
  }
}

namespace {

int32_t EncodeKeyPlanes(FrameCoder& c, uint8_t* out, size_t capacity,
                        const PlaneShape (&shape)[3]) {
  if (capacity > 0) out[0] = c.models.modelNumber;
  entropy::InitRC(c.models);
  ChunkWriter wr{out, capacity, 1};
  entropy::RenewSet(c.models, 0);
  wr.pos += entropy::EncodePlaneWith(c.models, 0, c.residual[shape[0].index], wr.here(),
                                     shape[0].w * shape[0].h, shape[0].w, wr.room());
  entropy::RenewSet(c.models, 1);
  for (int i = 1; i < 3; ++i)
    wr.pos += entropy::EncodePlaneWith(c.models, 1, c.residual[shape[i].index], wr.here(),
                                       shape[i].w * shape[i].h, shape[i].w, wr.room());
  return int32_t(wr.pos);
}

// The model byte, then the three plane streams into the residual buffers.
DecodeStatus DecodeKeyPlanes(FrameCoder& c, const uint8_t* frame, size_t size,
                             const PlaneShape (&shape)[3]) {
  if (size < 1) return DecodeStatus::Damaged;
  c.models.modelNumber = frame[0];
  entropy::InitRC(c.models);
  if (!c.models.modelsReady) return DecodeStatus::Damaged;
  if (frame[0] > 2) return DecodeStatus::NewerVersion;
  ChunkReader rd{frame, size, 1, false};
  for (int i = 0; i < 3; ++i) {
    if (i < 2) entropy::RenewSet(c.models, i);
    rd.advance(entropy::DecodePlaneWith(c.models, i == 0 ? 0 : 1, rd.here(), rd.avail(),
                                        c.residual[shape[i].index], shape[i].w * shape[i].h,
                                        shape[i].w, rd.damaged));
  }
  c.decodedBytes = rd.pos;
  return rd.damaged ? DecodeStatus::Damaged : DecodeStatus::Ok;
}

}  // namespace

DecodeStatus DecompressIFrameRGB(FrameCoder& c, const uint8_t* frame, size_t size,
                                 const RgbPicture& out) {
  const int W = c.frameWidth, H = c.frameHeight;
  const PlaneShape shape[3] = {{1, W, H}, {0, W, H}, {2, W, H}};
  const DecodeStatus st = DecodeKeyPlanes(c, frame, size, shape);
  if (st == DecodeStatus::NewerVersion) return st;
  for (int k = 0; k < 3; ++k) UnpredictPlane(c, c.residual[k], c.reference[0].plane[k], W, H);
  MergeRgb(c, c.reference[0].plane[0], c.reference[0].plane[1], c.reference[0].plane[2], out);
  return st;
}

DecodeStatus DecompressIFrameYUY2(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out) {
  const int W = c.frameWidth, H = c.frameHeight;
  const PlaneShape shape[3] = {{1, W, H}, {0, W / 2, H}, {2, W / 2, H}};
  const DecodeStatus st = DecodeKeyPlanes(c, frame, size, shape);
  if (st == DecodeStatus::NewerVersion) return st;
  UnpredictPlane(c, c.residual[1], c.reference[0].plane[kLumaKind], W, H);
  UnpredictPlane(c, c.residual[0], c.reference[0].plane[0], W / 2, H);
  UnpredictPlane(c, c.residual[2], c.reference[0].plane[2], W / 2, H);
  MergeYuy2(c, c.reference[0].plane[kLumaKind], c.reference[0].plane[0], c.reference[0].plane[2],
            out);
  return st;
}

DecodeStatus DecompressIFrameYV12(FrameCoder& c, const uint8_t* frame, size_t size, uint8_t* out) {
  const int W = c.frameWidth, H = c.frameHeight, cw = W / 2, ch = H / 2;
  const size_t lumaSize = size_t(W) * H, chromaSize = size_t(cw) * ch;
  const PlaneShape shape[3] = {{1, W, H}, {0, cw, ch}, {2, cw, ch}};
  const DecodeStatus st = DecodeKeyPlanes(c, frame, size, shape);
  if (st == DecodeStatus::NewerVersion) return st;
  UnpredictPlane(c, c.residual[1], c.reference[0].plane[kLumaKind], W, H);
  UnpredictPlane(c, c.residual[0], c.reference[0].plane[0], cw, ch);
  UnpredictPlane(c, c.residual[2], c.reference[0].plane[2], cw, ch);
  std::memcpy(out, c.reference[0].plane[kLumaKind], lumaSize);
  std::memcpy(out + lumaSize, c.reference[0].plane[0], chromaSize);
  std::memcpy(out + lumaSize + chromaSize, c.reference[0].plane[2], chromaSize);
  return st;
}

}  // namespace detail

// ---- Key-frame encoders ----------------------------------------------------------

int32_t FrameCoder::CompressIFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity) {
  const int W = frameWidth, H = frameHeight;
  detail::SplitRgb(*this, in, reference[0].plane[0], reference[0].plane[1], reference[0].plane[2],
                   reference[0].plane[kLumaKind]);
  for (int k = 0; k < 3; ++k) detail::PredictPlane(*this, reference[0].plane[k], residual[k], W, H);
  const detail::PlaneShape shape[3] = {{1, W, H}, {0, W, H}, {2, W, H}};
  return detail::EncodeKeyPlanes(*this, out, capacity, shape);
}

int32_t FrameCoder::CompressIFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity) {
  const int W = frameWidth, H = frameHeight;
  detail::SplitYuy2(*this, in, reference[0].plane[kLumaKind], reference[0].plane[0],
                    reference[0].plane[2]);
  detail::PredictPlane(*this, reference[0].plane[kLumaKind], residual[1], W, H);
  detail::PredictPlane(*this, reference[0].plane[0], residual[0], W / 2, H);
  detail::PredictPlane(*this, reference[0].plane[2], residual[2], W / 2, H);
  const detail::PlaneShape shape[3] = {{1, W, H}, {0, W / 2, H}, {2, W / 2, H}};
  return detail::EncodeKeyPlanes(*this, out, capacity, shape);
}

int32_t FrameCoder::CompressIFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity) {
  const int W = frameWidth, H = frameHeight, cw = W / 2, ch = H / 2;
  const size_t lumaSize = size_t(W) * H, chromaSize = size_t(cw) * ch;
  std::memcpy(reference[0].plane[kLumaKind], in, lumaSize);
  std::memcpy(reference[0].plane[0], in + lumaSize, chromaSize);
  std::memcpy(reference[0].plane[2], in + lumaSize + chromaSize, chromaSize);
  detail::PredictPlane(*this, reference[0].plane[kLumaKind], residual[1], W, H);
  detail::PredictPlane(*this, reference[0].plane[0], residual[0], cw, ch);
  detail::PredictPlane(*this, reference[0].plane[2], residual[2], cw, ch);
  const detail::PlaneShape shape[3] = {{1, W, H}, {0, cw, ch}, {2, cw, ch}};
  return detail::EncodeKeyPlanes(*this, out, capacity, shape);
}

}  // namespace zrv::frames
