// Plane decoding with the binary context models (see binary_plane_encoder.cpp
// for what a sample is made of). This is the code that reads untrusted
// streams: it never reads past its input and stops soon after a stream ran
// out.

#include <algorithm>
#include <cstring>

#include "entropy/binary_contexts.h"
#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

using namespace detail::binary;

// Without a branch on the outcome, both successor states are looked up while
// the coder works on the decision and the outcome only selects one: a state
// used again at once (a run of samples in one context) then waits for the
// store of the last, not also for a lookup that depends on the outcome.
ZRV_ENTROPY_INLINE void Adapt(const Models& md, uint8_t& state, uint32_t p, uint32_t outcome) {
  const uint32_t first = md.next()[0][p], second = md.next()[1][p];
  state = static_cast<uint8_t>(first ^ ((first ^ second) & (0u - outcome)));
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
  const Models md(set);
  // In bands of rows, between which a stream that ran out stops.
  const int64_t band = StopRows(w) * int64_t(w > 1 ? w : 1);
  for (int64_t from = 0; from < n && !rc.overranLimit(); from += band)
    rc = DecodeSamples(rc, md, plane, from, std::min<int64_t>(n, from + band), w);
  if (!rc.endedIntact()) damaged = true;
  return rc.consumed();
}

}  // namespace zrv::entropy
