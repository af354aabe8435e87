// Key frames, the encoder: each plane predicted from its neighbours and its
// residual coded, the streams side by side with workers.
#include <algorithm>
#include <cstring>

#include "frames/frames_internal.h"
#include "frames/kernels.h"

namespace zrv::frames::detail {

void PredictPlane(const FrameCoder& c, const uint8_t* plane, uint8_t* res, int w, int h) {
  if (c.models.modelNumber == 1)
    Predict1(plane, res, w, h);
  else
    Predict2(plane, res, w, h);
}

// Appends the sequences to `wr` in order, whether they are coded in turn or side by side. `wr.pos`
// advances by full lengths even when the bytes did not fit, so a position past the capacity tells
// the caller that the output is incomplete.
void CodeStreams(FrameCoder& c, ChunkWriter& wr, const StreamSequence* sequences, int count,
                 uint8_t* const* scratch, entropy::StagedPlaneEncoder* staged,
                 uint32_t* planeLengths) {
  // Where each sequence's plane lengths go.
  uint32_t* lengthsOf[3] = {};
  // With sequences of 1 and 2 planes, their lengths start at planeLengths[0] and planeLengths[1].
  for (int i = 0, at = 0; i < count; at += sequences[i].count, ++i)
    lengthsOf[i] = planeLengths + at;
  // Returns the sequence's full length; writes at most `capacity` bytes.
  auto code = [&c](const StreamSequence& s, uint8_t* out, size_t capacity, uint32_t* lengths) {
    size_t length = 0;
    for (int i = 0; i < s.count; ++i) {
      const PlaneJob& p = s.planes[i];
      // Without a source the residual is coded as it already stands.
      if (p.source) PredictPlane(c, p.source, p.residual, p.w, p.h);
      // Keeps the write position inside the buffer once the total has passed it. With capacity 100
      // and planes of 80 and 50 bytes, the second gets 20 bytes of room, and a third would start
      // at 100 with none, yet its length still counts.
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
    // Start comes before the offer, since a worker may enter Code at once, while Model runs on
    // this thread.
    staged->Start(c.models, p.set, p.residual, out, p.w * p.h, p.w, capacity);
    auto codeStage = [staged] { staged->Code(); };
    threads::Group g(c.pool);
    const bool offered = g.Offer(codeStage);
    staged->Model();
    if (offered) {
      g.Wait();
    } else {
      // No worker took the stage, so it runs here after Model has finished.
      staged->Code();
    }
    lengthsOf[0][0] = uint32_t(staged->Length());
    return staged->Length();
  };
  // The scratch must hold at least what the output has room for; otherwise a stream that fits the
  // output could be cut short in scratch.
  bool sideBySide = count > 1 && scratch && threads::ConcurrencyOf(c.pool) > 1 &&
                    wr.room() <= c.encoder.scratchCapacity;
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
    lengths[i] = code(sequences[i], scratch[i - 1], c.encoder.scratchCapacity, lengthsOf[i]);
  };
  auto job1 = [&] { later(1); };
  auto job2 = [&] { later(2); };
  threads::Group g(c.pool);
  // Where a later sequence belongs is unknown until the earlier lengths are, so these go to
  // scratch and are moved into place below.
  g.Run(job1);
  if (count > 2) g.Run(job2);
  lengths[0] = codeFirst(sequences[0], wr.here(), wr.room());
  // `lengths` and the scratch bytes are complete only after this wait.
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
  // Both sets are renewed before any coding, because the two sequences may run at the same time.
  entropy::RenewSet(c.models, 1);
  StreamSequence sequences[2] = {};
  for (int i = 0; i < 3; ++i) {
    const CodedPlane& p = layout.planes[i];
    // Planes 1 and 2 share set 1, so they stay in one sequence and are coded one after the other.
    StreamSequence& s = sequences[i == 0 ? 0 : 1];
    s.planes[s.count++] = {picture[p.kind], residual[p.residual], p.w, p.h, i == 0 ? 0 : 1};
  }
  // Writing starts at 1, behind the model byte, which counts towards the size even when the
  // capacity is 0.
  ChunkWriter wr{out, capacity, 1};
  // `&scratch` serves as an array of one buffer, enough for two sequences; a null buffer makes
  // them run in turn.
  CodeStreams(c, wr, sequences, 2, &scratch, staged, c.encoder.keyLengths);
  return int32_t(wr.pos);
}

}  // namespace zrv::frames::detail
