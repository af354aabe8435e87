// The encoder's frames: the key/delta decision with its trial key frame, the
// frame records behind the frames, and the entry points of the three families.
#include <algorithm>
#include <cstring>

#include "frames/frames_internal.h"

namespace zrv::frames {

// ---- Key/delta decision --------------------------------------------------------

bool KeyFrameDue(const FrameCoder& c) {
  return c.encoder.forceKeyFrame != 0 || !c.settings.deltaFrames ||
         (c.settings.keyFrameInterval != 0 &&
          c.encoder.deltaCount + 1 >= c.settings.keyFrameInterval);
}

bool TrialKeyFrameDue(const FrameCoder& c, int32_t deltaSize) {
  if (c.settings.fullSearch) return true;
  int32_t m = c.encoder.lastFrameSize;
  for (int32_t h : c.encoder.frameSizeHistory) m = std::max(m, h);
  return double(deltaSize) > double(m) * KeyFrameTrialFactor;
}

namespace {

void RecordFrameSize(FrameCoder& c, int32_t size) {
  std::memmove(c.encoder.frameSizeHistory + 1, c.encoder.frameSizeHistory,
               sizeof(int32_t) * (kHistoryLength - 1));
  c.encoder.frameSizeHistory[0] = c.encoder.lastFrameSize;
  c.encoder.lastFrameSize = size;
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
    c.encoder.forceKeyFrame = size_t(size) > capacity;
    c.encoder.deltaCount = 0;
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
  c.encoder.trialKeySize = -1;
  c.encoder.trialBeside = c.encoder.trialResidual[0] && threads::ConcurrencyOf(c.pool) > 1 &&
                          (c.settings.fullSearch || c.encoder.lastDeltaTried);
  const int32_t sizeD = delta.code(delta.context, out, capacity);
  c.encoder.trialBeside = false;
  const bool deltaFits = size_t(sizeD) <= capacity;
  const int32_t besideSize = c.encoder.trialKeySize;
  c.encoder.trialKeySize = -1;
  c.encoder.lastDeltaTried = !deltaFits || TrialKeyFrameDue(c, sizeD);
  if (c.encoder.lastDeltaTried) {
    // The key coder rewrites only reference 0's planes (with the picture the
    // delta coder just made reference 0), the residuals and sets 0 and 1, so
    // a losing trial needs no undoing. Its bytes matter only when it fits
    // the host's buffer, so it gets no more room than that.
    const int32_t sizeK = besideSize >= 0 ? besideSize
                                          : key.code(key.context, c.encoder.spareOutput,
                                                     std::min(capacity, c.encoder.spareCapacity));
    if ((sizeK < sizeD || !deltaFits) &&
        size_t(sizeK) <= std::min(capacity, c.encoder.spareCapacity)) {
      *isDelta = 0;
      c.encoder.deltaCount = 0;
      std::memcpy(out, c.encoder.spareOutput, size_t(sizeK));
      entropy::RenewDeltaModels(c.models);
      RecordFrameSize(c, sizeK);
      return sizeK;
    }
  }
  // A frame that fits nowhere is lost; the next one starts afresh.
  if (!deltaFits) c.encoder.forceKeyFrame = 1;
  RecordFrameSize(c, sizeD);
  return sizeD;
}

namespace {

// The decision with records: the streams get the capacity less the record's
// room, so that they, and every decision, are those of a stream without
// records; a frame that fits gets its record behind it.
int32_t CompressRecorded(FrameCoder& c, uint8_t* out, size_t capacity, int* isDelta, CoderCall key,
                         CoderCall delta) {
  if (!c.encoder.writeRecords) return CompressWithDecision(c, out, capacity, isDelta, key, delta);
  const size_t room = capacity > kMaxRecordBytes ? capacity - kMaxRecordBytes : 0;
  const int32_t size = CompressWithDecision(c, out, room, isDelta, key, delta);
  const uint32_t number = c.encoder.frameNumber++;
  if (size_t(size) > room) return size_t(size) > capacity ? size : int32_t(capacity) + 1;
  const FrameKind kind = *isDelta ? FrameKind::Delta : FrameKind::Key;
  return size + int32_t(WriteFrameRecord(out, size_t(size), kind, number,
                                         *isDelta ? c.encoder.deltaLengths : c.encoder.keyLengths));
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

// ---- Key-frame encoders ----------------------------------------------------------

int32_t FrameCoder::CompressIFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity) {
  encoder.referenceLumaPadded = false;
  detail::SplitRgb(*this, in, reference[0].plane[0], reference[0].plane[1], reference[0].plane[2],
                   reference[0].plane[kLumaKind]);
  return detail::CodeKeyFrame(*this, reference[0].plane, residual, out, capacity,
                              encoder.streamScratch[3], Staged());
}

int32_t FrameCoder::CompressIFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity) {
  encoder.referenceLumaPadded = false;
  detail::SplitYuy2(*this, in, reference[0].plane[kLumaKind], reference[0].plane[0],
                    reference[0].plane[2]);
  return detail::CodeKeyFrame(*this, reference[0].plane, residual, out, capacity,
                              encoder.streamScratch[3], Staged());
}

int32_t FrameCoder::CompressIFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity) {
  encoder.referenceLumaPadded = false;
  detail::LoadYv12(*this, in, reference[0].plane);
  return detail::CodeKeyFrame(*this, reference[0].plane, residual, out, capacity,
                              encoder.streamScratch[3], Staged());
}

}  // namespace zrv::frames
