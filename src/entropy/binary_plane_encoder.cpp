// Plane encoding with the binary context models. A sample is a zero
// decision, a sign, "magnitude 1", "magnitude 2", a unary bit length (at most
// six) and the mantissa bits below the leading one; every decision has its
// own adaptive state chosen by the classes of already coded neighbours.

#include <algorithm>

#include "entropy/binary_contexts.h"
#include "entropy/entropy.h"
#include "entropy/range_coder.h"
#include "entropy/staged.h"

namespace zrv::entropy {
namespace {

using namespace detail::binary;

// The encoder knows the outcome long before the state it adapts is loaded,
// so the outcome picks the row of the successor table up front and a state
// used again at once waits for one lookup only.
ZRV_ENTROPY_INLINE void AdaptKnown(const Models& md, uint8_t& state, uint32_t p, uint32_t outcome) {
  state = md.next()[outcome][p];
}

// The encoding steps write to a range coder or, in the model stage of a
// StagedPlaneEncoder, to its ring of decisions.
template <class Out>
ZRV_ENTROPY_INLINE void Encode(Out& rc, const Models& md, uint8_t& state, uint32_t outcome) {
  const uint32_t p = state;
  rc.encodeBit(p, outcome);
  AdaptKnown(md, state, p, outcome);
}

template <class Out>
ZRV_ENTROPY_INLINE void EncodeValue(Out& rc, const Models& md, uint8_t& state, uint32_t outcome) {
  const uint32_t p = state;
  rc.encodeBitValue(p, outcome);
  AdaptKnown(md, state, p, outcome);
}

template <class Out>
ZRV_ENTROPY_INLINE void EncodeSample(Out& rc, const Models& md, uint8_t byte,
                                     const Neighbours& nb) {
  const int v = static_cast<int8_t>(byte);
  const uint32_t zs = md.zeroSign(nb);
  Encode(rc, md, md.zero(zs & 0xFFF), v == 0);
  if (v == 0) return;
  const uint32_t s = v < 0;
  EncodeValue(rc, md, md.sign(zs >> 12), s);
  const SignedContexts c = md.signedContexts(s, nb);
  const int m = s ? -v : v;
  Encode(rc, md, md.one(c.one()), m == 1);
  if (m == 1) return;
  Encode(rc, md, md.two(c.two()), m == 2);
  if (m == 2) return;
  const int r = m - 2;
  const int bits = magnitudeBits[r];
  uint8_t* length = md.length(c.length());
  for (int j = 0; j < bits; ++j) Encode(rc, md, length[j], 1);
  if (bits < 6) Encode(rc, md, length[bits], 0);
  if (bits == 0) return;
  uint8_t* mantissa = md.mantissa(c.mantissa() + 16 * (bits - 1));
  for (int k = 0; k < bits; ++k) EncodeValue(rc, md, mantissa[k], (r >> (bits - 1 - k)) & 1);
}

// Samples [from, to) of a plane `width` wide whose first `head` samples miss
// some neighbours; every neighbour lies among the samples before `from`.
// room(rc) runs before each sample.
template <class Out, class Room>
ZRV_ENTROPY_INLINE void EncodeSamples(Out& rc, const Models& md, const uint8_t* plane, int64_t from,
                                      int64_t to, int64_t head, int64_t width, Room&& room) {
  int64_t i = from;
  for (; i < std::min(head, to); ++i) {
    room(rc);
    EncodeSample(rc, md, plane[i], HeadNeighbours(plane, i, width));
  }
  const ptrdiff_t up = static_cast<ptrdiff_t>(width);
  for (const uint8_t *at = plane + i, *end = plane + to; at < end; ++at) {
    const uint8_t* above = at - up;
    const Neighbours nb{at[-1], at[-2], above[1], above[0], above[-1], above[-up]};
    room(rc);
    EncodeSample(rc, md, *at, nb);
  }
}

}  // namespace

size_t EncodePlane(RangeCoderV& set, const uint8_t* plane, uint8_t* out, int n, int w,
                   size_t capacity, const RowGate* gate) {
  RangeEncoder rc;
  rc.start(out, capacity);
  if (set.initialised && n > 0) {
    const Models md(set);
    const int64_t count = n, width = w;
    const int64_t head = HeadLength(count, width);
    // Samples [from, to), every neighbour among the samples before them. A
    // band works on its own copy of the coder and the model handles, which
    // stay in registers (through the closure they would be reloaded after
    // every byte the coder stores).
    auto code = [&](int64_t from, int64_t to) {
      RangeEncoder r = rc;
      const Models m = md;
      EncodeSamples(r, m, plane, from, to, head, width, [](RangeEncoder&) {});
      rc = r;
    };
    CodeBehindGate(gate, count, width, code);
  }
  return rc.flush();
}

namespace {

// The model stage's loop over a band, on its own copy of the writer, so that
// the write position stays in a register.
DecisionWriter ModelSamples(DecisionWriter out, StagedPlaneEncoder::State& stage, const Models md,
                            const uint8_t* plane, int64_t from, int64_t to, int64_t head,
                            int64_t width) {
  EncodeSamples(out, md, plane, from, to, head, width, [&stage](DecisionWriter& o) {
    if (ZRV_ENTROPY_UNLIKELY(o.at >= o.stop)) o = stage.Sync(o);
  });
  return stage.Sync(out);
}

}  // namespace

void ModelPlane(RangeCoderV& set, const uint8_t* plane, int n, int w, const RowGate* gate,
                StagedPlaneEncoder::State& stage) {
  DecisionWriter out = stage.StartWriter();
  const Models md(set);
  const int64_t count = n, width = w;
  const int64_t head = HeadLength(count, width);
  auto code = [&](int64_t from, int64_t to) {
    out = ModelSamples(out, stage, md, plane, from, to, head, width);
  };
  CodeBehindGate(gate, count, width, code);
  stage.EndWriter(out);
}

}  // namespace zrv::entropy
