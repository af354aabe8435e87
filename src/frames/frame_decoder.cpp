// The decoder's frames: the frame record's check and the entry points of the
// three families.
#include "frames/frames_internal.h"

namespace zrv::frames {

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
  c.decoder.decodedBytes = 0;
  c.decoder.lastRecord = RecordCheck::None;
  if (!c.buffersAllocated) return DecodeStatus::Damaged;
  FrameRecord record;
  const FrameRecord* streams = nullptr;
  if (c.decoder.readRecords) {
    c.decoder.lastRecord = ReadFrameRecord(frame, size, &record);
    if (c.decoder.lastRecord == RecordCheck::Valid &&
        (record.kind == FrameKind::Delta) == (notKeyFrame != 0))
      streams = &record;
  }
  DecodeStatus st;
  if (notKeyFrame) {
    if (!c.decoder.referenceValid) return DecodeStatus::NoReference;
    st = delta(streams);
  } else {
    st = key(streams);
    if (c.models.modelsReady) entropy::RenewDeltaModels(c.models);
  }
  if (st == DecodeStatus::Ok && c.decoder.lastRecord == RecordCheck::FrameDamaged)
    st = DecodeStatus::Damaged;
  if (st == DecodeStatus::Ok && streams) c.decoder.decodedBytes = size;
  c.decoder.referenceValid = st == DecodeStatus::Ok;
  return st;
}

}  // namespace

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

}  // namespace zrv::frames
