// Plane coding with the binary context models. A sample is a zero decision,
// a sign, "magnitude 1", "magnitude 2", a unary bit length (at most six) and
// the mantissa bits below the leading one; every decision has its own
// adaptive state chosen by the classes of already coded neighbours.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/common.h"
#include "entropy/entropy.h"
#include "entropy/range_coder.h"
#include "entropy/staged.h"

namespace zrv::entropy {
namespace {

using Position = RangeCoderV::Position;

// Neighbour bytes of one sample; an absent neighbour is 0.
struct Neighbours {
  uint32_t w, ww, ne, n, nw, nn;
};

// Near the start of the plane an above-row neighbour counts only from flat
// index 2 on (and never when it is not behind the sample, as in planes one
// sample wide).
inline Neighbours HeadNeighbours(const uint8_t* plane, int64_t i, int64_t w) {
  auto above = [&](int64_t j) -> uint32_t { return j >= 2 && j < i ? plane[j] : 0; };
  return {i >= 1 ? plane[i - 1] : 0u, i >= 2 ? plane[i - 2] : 0u,
          above(i - w + 1),           above(i - w),
          above(i - w - 1),           above(i - 2 * w)};
}

// From sample 2w + 2 on every neighbour exists and lies behind the sample.
inline int64_t HeadLength(int64_t n, int64_t w) {
  if (w < 2) return n;
  return 2 * w + 2 < n ? 2 * w + 2 : n;
}

// The contexts of one sample that depend on its sign half, unpacked from the
// summed neighbour terms.
struct SignedContexts {
  uint64_t packed;

  uint32_t one() const { return static_cast<uint32_t>(packed & 0x1FFF); }
  uint32_t two() const { return static_cast<uint32_t>(packed >> 13) & 0xFFF; }
  uint32_t length() const { return static_cast<uint32_t>(packed >> 25) & 0x7FF; }
  uint32_t mantissa() const { return static_cast<uint32_t>(packed >> 36) & 0x3FFF; }
};

// The arrays of one set, all at fixed offsets from the base of its block: a
// single register reaches every table of the plane loop.
struct Models {
  explicit Models(RangeCoderV& set) : base(set.block.get()) {}

  ZRV_ENTROPY_INLINE const NeighbourTerms* terms() const {
    return reinterpret_cast<const NeighbourTerms*>(base + RangeCoderV::kTermsOffset);
  }
  ZRV_ENTROPY_INLINE uint8_t& zero(uint32_t c) const { return base[RangeCoderV::kZeroOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t& sign(uint32_t c) const { return base[RangeCoderV::kSignOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t& one(uint32_t c) const { return base[RangeCoderV::kOneOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t& two(uint32_t c) const { return base[RangeCoderV::kTwoOffset + c]; }
  ZRV_ENTROPY_INLINE uint8_t* length(uint32_t c) const {
    return base + RangeCoderV::kLengthOffset + c;
  }
  ZRV_ENTROPY_INLINE uint8_t* mantissa(uint32_t c) const {
    return base + RangeCoderV::kMantissaOffset + c;
  }

  // Zero context in bits 0-11, sign context above.
  ZRV_ENTROPY_INLINE uint32_t zeroSign(const Neighbours& nb) const {
    const NeighbourTerms* t = terms();
    return t[Position::kW].zeroSign[nb.w] + t[Position::kNE].zeroSign[nb.ne] +
           t[Position::kN].zeroSign[nb.n] + t[Position::kNW].zeroSign[nb.nw] +
           t[Position::kNN].zeroSign[nb.nn];
  }

  ZRV_ENTROPY_INLINE SignedContexts signedContexts(uint32_t s, const Neighbours& nb) const {
    const NeighbourTerms* t = terms();
    return {t[Position::kW].bySign[s][nb.w] + t[Position::kWW].bySign[s][nb.ww] +
            t[Position::kNE].bySign[s][nb.ne] + t[Position::kN].bySign[s][nb.n] +
            t[Position::kNW].bySign[s][nb.nw]};
  }

  ZRV_ENTROPY_INLINE const uint8_t (*next() const)[256] {
    return reinterpret_cast<const uint8_t(*)[256]>(base + RangeCoderV::kNextOffset);
  }

  uint8_t* base;
};

// Without a branch on the outcome, both successor states are looked up while
// the coder works on the decision and the outcome only selects one: a state
// used again at once (a run of samples in one context) then waits for the
// store of the last, not also for a lookup that depends on the outcome.
ZRV_ENTROPY_INLINE void Adapt(const Models& md, uint8_t& state, uint32_t p, uint32_t outcome) {
  const uint32_t first = md.next()[0][p], second = md.next()[1][p];
  state = static_cast<uint8_t>(first ^ ((first ^ second) & (0u - outcome)));
}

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

// Decisions that steer the path (zero, one, two, length): each outcome's
// path takes its own successor state.
ZRV_ENTROPY_INLINE uint32_t Decode(RangeDecoder& rc, const Models& md, uint8_t& state) {
  return rc.decodeState(state, md.next());
}

// Decisions decoded without a branch (the sign and the mantissa bits).
ZRV_ENTROPY_INLINE uint32_t DecodeValue(RangeDecoder& rc, const Models& md, uint8_t& state) {
  const uint32_t p = state;
  const uint32_t outcome = rc.decodeBitValue(p);
  Adapt(md, state, p, outcome);
  return outcome;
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

// One sample from its contexts: zs the zero and sign contexts, c0 and c1 the
// contexts of either sign half. Every state the first decisions may need is
// read before the zero decision: when the outcome was not foreseen, the
// work on the other path then only waits for the coder.
ZRV_ENTROPY_INLINE uint8_t DecodeSample(RangeDecoder& rc, const Models& md, uint32_t zs,
                                        SignedContexts c0, SignedContexts c1) {
  uint8_t& sign = md.sign(zs >> 12);
  const uint32_t pSign = sign;
  const uint32_t p0 = md.one(c0.one()), p1 = md.one(c1.one());
  if (Decode(rc, md, md.zero(zs & 0xFFF))) return 0;
  // The sign is as likely one way as the other, so it is decoded without a
  // branch, and it only selects between the halves' contexts.
  const uint32_t s = rc.decodeBitValue(pSign);
  Adapt(md, sign, pSign, s);
  const uint64_t sel = 0 - uint64_t{s};
  const SignedContexts c{c0.packed ^ ((c0.packed ^ c1.packed) & sel)};
  const uint32_t pOne = p0 ^ ((p0 ^ p1) & static_cast<uint32_t>(sel));
  int m;
  if (rc.decodeState(md.one(c.one()), pOne, md.next())) {
    m = 1;
  } else if (Decode(rc, md, md.two(c.two()))) {
    m = 2;
  } else {
    uint8_t* length = md.length(c.length());
    int bits = 0;
    while (bits < 6 && Decode(rc, md, length[bits])) ++bits;
    int r = 1;
    if (bits > 0) {
      uint8_t* mantissa = md.mantissa(c.mantissa() + 16 * (bits - 1));
      for (int k = 0; k < bits; ++k) r = 2 * r + static_cast<int>(DecodeValue(rc, md, mantissa[k]));
    }
    m = r + 2;
  }
  // Two's complement of the magnitude for a negative sample.
  return static_cast<uint8_t>((m ^ -static_cast<int>(s)) + static_cast<int>(s));
}

ZRV_ENTROPY_INLINE uint8_t DecodeSample(RangeDecoder& rc, const Models& md, const Neighbours& nb) {
  return DecodeSample(rc, md, md.zeroSign(nb), md.signedContexts(0, nb), md.signedContexts(1, nb));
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

namespace {

// The terms of a sample's neighbours above and of WW, which the plane loops
// sum while the sample before it is decoded: after a decision the branch
// predictor missed, only the W terms of the sample just decoded remain to be
// read before the next sample's states.
struct Early {
  uint32_t zeroSign;
  uint64_t half[2];
};

struct EarlyTerms {
  const NeighbourTerms* t;
  ptrdiff_t up;  // the plane's width

  ZRV_ENTROPY_INLINE Early operator()(const uint8_t* at, uint32_t ww) const {
    const uint8_t* above = at - up;
    Early e;
    e.zeroSign = t[Position::kNE].zeroSign[above[1]] + t[Position::kN].zeroSign[above[0]] +
                 t[Position::kNW].zeroSign[above[-1]] + t[Position::kNN].zeroSign[above[-up]];
    for (uint32_t s = 0; s < 2; ++s) {
      e.half[s] = t[Position::kNE].bySign[s][above[1]] + t[Position::kN].bySign[s][above[0]] +
                  t[Position::kNW].bySign[s][above[-1]] + t[Position::kWW].bySign[s][ww];
    }
    return e;
  }
};

// One sample from the terms summed early and its W neighbour.
ZRV_ENTROPY_INLINE uint8_t DecodeSample(RangeDecoder& rc, const Models& md, const Early& e,
                                        uint32_t w) {
  const NeighbourTerms* t = md.terms();
  return DecodeSample(rc, md, e.zeroSign + t[Position::kW].zeroSign[w],
                      {e.half[0] + t[Position::kW].bySign[0][w]},
                      {e.half[1] + t[Position::kW].bySign[1][w]});
}

// Samples [from, count) of a mostly flat row, width at least 3 and from at
// least 2 width + 2. A sample whose neighbours are all zero has the same zero
// context as every other such sample: in a flat area the zero samples run
// through a loop of their own with that context's state in a register, and
// a sample that is not zero leaves it for the general loop. Kept out of line
// so that the general loop of the busy rows compiles as it would alone.
ZRV_ENTROPY_NOINLINE RangeDecoder DecodeFlatSamples(RangeDecoder rc, const Models md,
                                                    uint8_t* plane, int64_t from, int64_t count,
                                                    int64_t width) {
  const NeighbourTerms* t = md.terms();
  const ptrdiff_t up = static_cast<ptrdiff_t>(width);
  const EarlyTerms early{t, up};
  // Whether the neighbours above the sample at `at` are all zero.
  auto flatAbove = [up](const uint8_t* at) {
    const uint8_t* above = at - up;
    uint32_t row;
    std::memcpy(&row, above - 1, 4);
    return ((row & 0xFFFFFFu) | above[-up]) == 0;
  };
  uint8_t& flatZero = md.zero(md.zeroSign(Neighbours{}) & 0xFFF);
  const bool oneStays = md.next()[1][1] == 1;
  uint8_t* at = plane + from;
  uint8_t* const end = plane + count;
  uint32_t w = at[-1], ww = at[-2];
  Early e = early(at, ww);
  while (at < end) {
    const Early next = early(at + 1, w);
    const uint8_t v = DecodeSample(rc, md, e, w);
    *at++ = v;
    ww = w;
    w = v;
    e = next;
    if ((w | ww) != 0 || at == end || !flatAbove(at)) continue;
    uint32_t p = flatZero;
    bool ran = false;
    for (;;) {
      if (p == 1 && oneStays) {
        // A long run has taken the state to 1, which a zero leaves as it
        // is: the split is then the range / 256, without a product.
        while (rc.takeSecond(1)) {
          *at++ = 0;
          ran = true;
          if (at == end || !flatAbove(at)) break;
        }
        break;
      }
      if (!rc.takeSecond(p)) break;
      p = md.next()[1][p];
      *at++ = 0;
      ran = true;
      if (at == end || !flatAbove(at)) break;
    }
    flatZero = static_cast<uint8_t>(p);
    if (ran && at < end) e = early(at, 0);
  }
  return rc;
}

// Whether at least three in four of the n samples from `row` are zero,
// counted eight bytes at a time.
bool MostlyZero(const uint8_t* row, int64_t n) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t lanes = 0;  // zero bytes per byte lane, fewer than 256 words at a time
  int64_t zeros = 0, i = 0;
  auto fold = [&] {
    const uint64_t pairs = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
    zeros += static_cast<int64_t>((pairs * 0x0001000100010001ull) >> 48);
    lanes = 0;
  };
  for (int64_t words = 0; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, row + i, 8);
    // 0x80 in every byte lane where x has a zero byte, nothing elsewhere.
    lanes += ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
    if (++words == 255) {
      fold();
      words = 0;
    }
  }
  fold();
  for (; i < n; ++i) zeros += row[i] == 0;
  return zeros * 4 >= n * 3;
}

// Samples [from, count), from 0 or the start of a row. The decoding loop
// works on its own copy of the coder, so that the coder's registers stay in
// registers, and hands the copy back at the end.
RangeDecoder DecodeSamples(RangeDecoder rc, const Models md, uint8_t* plane, int64_t from,
                           int64_t count, int64_t width) {
  // The main loop reads ahead the row above the next sample, which lies
  // behind the sample being decoded from width 3 on.
  const int64_t head = width < 3 ? count : HeadLength(count, width);
  int64_t i = from;
  for (; i < head; ++i) plane[i] = DecodeSample(rc, md, HeadNeighbours(plane, i, width));
  while (i < count) {
    const int64_t rowEnd = std::min(count, (i / width + 1) * width);
    if (MostlyZero(plane + i - width, width)) {
      rc = DecodeFlatSamples(rc, md, plane, i, rowEnd, width);
      i = rowEnd;
      continue;
    }
    const NeighbourTerms* t = md.terms();
    const ptrdiff_t up = static_cast<ptrdiff_t>(width);
    const EarlyTerms early{t, up};
    uint32_t w = plane[i - 1];
    Early e = early(plane + i, plane[i - 2]);
    for (uint8_t *at = plane + i, *const end = plane + rowEnd; at < end; ++at) {
      const Early next = early(at + 1, w);
      const uint8_t v = DecodeSample(rc, md, e, w);
      *at = v;
      w = v;
      e = next;
    }
    i = rowEnd;
  }
  return rc;
}

}  // namespace

size_t DecodePlane(RangeCoderV& set, const uint8_t* in, size_t avail, uint8_t* plane, int n, int w,
                   bool& damaged) {
  RangeDecoder rc;
  rc.start(in, avail);
  if (!set.initialised) {
    damaged = true;
    return rc.consumed();
  }
  try {
    const Models md(set);
    // In bands of rows, between which a stream that ran out stops.
    const int64_t band = StopRows(w) * int64_t(w > 1 ? w : 1);
    for (int64_t from = 0; from < n && !rc.overranLimit(); from += band)
      rc = DecodeSamples(rc, md, plane, from, std::min<int64_t>(n, from + band), w);
  } catch (...) {
    ReportFault("DecodePlane");
  }
  if (!rc.endedIntact()) damaged = true;
  return rc.consumed();
}

// ---- Estimated coded size -------------------------------------------------------

namespace {

// -log2(q / 256) in sixteenths of a bit, for a decision whose outcome has
// share q of 256 (q = 0, which no state holds, is priced as q = 1).
struct ShareBits {
  uint16_t bits[257];
  ShareBits() {
    for (int q = 0; q <= 256; ++q)
      bits[q] = static_cast<uint16_t>(std::lround(-16.0 * std::log2(std::max(q, 1) / 256.0)));
  }
};
const ShareBits kShareBits;

// A decision of state p costs the share of its outcome: p of 256 for 0.
ZRV_ENTROPY_INLINE uint32_t DecisionBits(uint32_t p, uint32_t outcome) {
  return kShareBits.bits[outcome ? 256 - p : p];
}

}  // namespace

uint32_t EstimateBlockBits(const RangeCoderV& set, const uint8_t* block, ptrdiff_t stride, int w,
                           int h) {
  if (!set.initialised) return 0;
  const Models md(const_cast<RangeCoderV&>(set));
  uint32_t bits = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = block + y * stride;
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = row + x;
      const Neighbours nb{s[-1], s[-2], s[1 - stride], s[-stride], s[-1 - stride], s[-2 * stride]};
      const int v = static_cast<int8_t>(*s);
      const uint32_t zs = md.zeroSign(nb);
      bits += DecisionBits(md.zero(zs & 0xFFF), v == 0);
      if (v == 0) continue;
      const uint32_t sg = v < 0;
      bits += DecisionBits(md.sign(zs >> 12), sg);
      const SignedContexts c = md.signedContexts(sg, nb);
      const int m = sg ? -v : v;
      bits += DecisionBits(md.one(c.one()), m == 1);
      if (m == 1) continue;
      bits += DecisionBits(md.two(c.two()), m == 2);
      if (m == 2) continue;
      const int r = m - 2;
      const int nbits = magnitudeBits[r];
      const uint8_t* length = md.length(c.length());
      for (int j = 0; j < nbits; ++j) bits += DecisionBits(length[j], 1);
      if (nbits < 6) bits += DecisionBits(length[nbits], 0);
      if (nbits == 0) continue;
      const uint8_t* mantissa = md.mantissa(c.mantissa() + 16 * (nbits - 1));
      for (int k = 0; k < nbits; ++k) bits += DecisionBits(mantissa[k], (r >> (nbits - 1 - k)) & 1);
    }
  }
  return bits;
}

}  // namespace zrv::entropy
