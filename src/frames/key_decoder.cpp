// Key frames, the decoder: the model byte and the three plane streams read
// from bytes that may be damaged, each plane rebuilt from its residual.
#include <algorithm>
#include <cstring>

#include "frames/frames_internal.h"
#include "frames/kernels.h"

namespace zrv::frames::detail {

void UnpredictPlane(const FrameCoder& c, const uint8_t* res, uint8_t* plane, int w, int h) {
  if (c.models.modelNumber == 1)
    Upredict1(res, plane, w, h);
  else
    Upredict2(res, plane, w, h);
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
// unpredicted, damaged or not; unless the caller wants no picture of a
// damaged frame: then a damaged frame is cut at its first damaged stream.
// With the frame's record, plane 1 decodes on the calling thread beside
// planes 2 and 3 (set 1, one after the other) on the pool.
DecodeStatus DecodeKeyFrame(FrameCoder& c, const uint8_t* frame, size_t size,
                            const KeyPlane (&planes)[3], const FrameRecord* record, bool& cut) {
  UnpredictJob jobs[3] = {{&c, &planes[0]}, {&c, &planes[1]}, {&c, &planes[2]}};
  threads::Group group(c.pool);
  int submitted = 0;
  cut = false;
  const bool rebuildDamaged = c.decoder.rebuildDamaged;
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
        if (!stop && (rebuildDamaged || !bad)) group.Run(jobs[i]);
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
      c.decoder.decodedBytes = record->frameBytes;
      return damaged[0] || damaged[1] ? DecodeStatus::Damaged : DecodeStatus::Ok;
    }
    ChunkReader rd{frame, size, 1, false, c.decoder.decodedLengths};
    for (int i = 0; i < 3; ++i) {
      const KeyPlane& p = planes[i];
      if (i < 2) entropy::RenewSet(c.models, i);
      rd.advance(entropy::DecodePlaneWith(c.models, i == 0 ? 0 : 1, rd.here(), rd.avail(),
                                          p.residual, p.w * p.h, p.w, rd.damaged));
      if (rd.exhausted() || (rd.damaged && !rebuildDamaged)) {
        cut = true;
        break;
      }
      group.Run(jobs[submitted++]);
    }
    c.decoder.decodedBytes = rd.pos;
    return rd.damaged ? DecodeStatus::Damaged : DecodeStatus::Ok;
  }();
  if (st == DecodeStatus::Damaged && !rebuildDamaged) cut = true;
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

}  // namespace zrv::frames::detail
