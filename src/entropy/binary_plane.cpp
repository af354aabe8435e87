// Plane coding with the binary context models. A sample is a zero decision,
// a sign, "magnitude 1", "magnitude 2", a unary bit length (at most six) and
// the mantissa bits below the leading one; every decision has its own
// adaptive state chosen by the classes of already coded neighbours.

#include "common/common.h"
#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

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

inline Neighbours BodyNeighbours(const uint8_t* plane, int64_t i, int64_t w) {
  return {plane[i - 1], plane[i - 2],     plane[i - w + 1],
          plane[i - w], plane[i - w - 1], plane[i - 2 * w]};
}

// From sample 2w + 2 on every neighbour exists and lies behind the sample.
inline int64_t HeadLength(int64_t n, int64_t w) {
  if (w < 2) return n;
  return 2 * w + 2 < n ? 2 * w + 2 : n;
}

// The arrays of one set, copied to locals for the duration of a plane.
struct Models {
  explicit Models(RangeCoderV& set)
      : zero(set.zeroProb.get()),
        sign(set.signProb.get()),
        one(set.oneProb.get()),
        two(set.twoProb.get()),
        length(set.lengthProb.get()),
        mantissa(set.mantissaProb.get()),
        cls(set.byteClass) {}

  uint32_t zeroContext(const Neighbours& nb) const {
    const auto* c = cls[0];
    return c[2][nb.nn] + 4 * c[2][nb.ne] + 16 * c[2][nb.nw] + 64 * c[1][nb.n] + 512 * c[0][nb.w];
  }
  uint32_t signContext(const Neighbours& nb) const {
    const auto* c = cls[0];
    return c[5][nb.nn] + 8 * c[5][nb.ne] + 64 * c[5][nb.nw] + 512 * c[4][nb.n] + 8192 * c[3][nb.w];
  }
  uint32_t oneContext(uint32_t s, const Neighbours& nb) const {
    const auto* c = cls[s];
    return s + 2 * c[8][nb.ww] + 8 * c[8][nb.ne] + 32 * c[8][nb.nw] + 128 * c[7][nb.n] +
           1024 * c[6][nb.w];
  }
  uint32_t twoContext(uint32_t s, const Neighbours& nb) const {
    const auto* c = cls[s];
    return s + 2 * c[11][nb.ne] + 8 * c[11][nb.nw] + 32 * c[9][nb.w] + 256 * c[10][nb.n];
  }
  uint32_t lengthBase(uint32_t s, const Neighbours& nb) const {
    const auto* c = cls[s];
    return 6 * s + 12 * c[12][nb.w] + 96 * c[13][nb.n];
  }
  uint32_t mantissaBase(uint32_t s, const Neighbours& nb) const {
    const auto* c = cls[s];
    return 8 * s + 96 * c[14][nb.w] + 768 * c[15][nb.n];
  }

  uint8_t* zero;
  uint8_t* sign;
  uint8_t* one;
  uint8_t* two;
  uint8_t* length;
  uint8_t* mantissa;
  const uint8_t (*cls)[16][256];
};

inline void Encode(RangeEncoder& rc, uint8_t& state, uint32_t outcome) {
  rc.encodeBit(state, outcome);
  state = nextState[outcome][state];
}

inline uint32_t Decode(RangeDecoder& rc, uint8_t& state) {
  const uint32_t outcome = rc.decodeBit(state);
  state = nextState[outcome][state];
  return outcome;
}

inline void EncodeSample(RangeEncoder& rc, const Models& md, uint8_t byte, const Neighbours& nb) {
  const int v = static_cast<int8_t>(byte);
  if (v == 0) {
    Encode(rc, md.zero[md.zeroContext(nb)], 1);
    return;
  }
  Encode(rc, md.zero[md.zeroContext(nb)], 0);
  const uint32_t s = v < 0;
  Encode(rc, md.sign[md.signContext(nb)], s);
  const int m = s ? -v : v;
  if (m == 1) {
    Encode(rc, md.one[md.oneContext(s, nb)], 1);
    return;
  }
  Encode(rc, md.one[md.oneContext(s, nb)], 0);
  if (m == 2) {
    Encode(rc, md.two[md.twoContext(s, nb)], 1);
    return;
  }
  Encode(rc, md.two[md.twoContext(s, nb)], 0);
  const int r = m - 2;
  const int bits = magnitudeBits[r];
  uint8_t* length = md.length + md.lengthBase(s, nb);
  for (int j = 0; j < bits; ++j) Encode(rc, length[j], 1);
  if (bits < 6) Encode(rc, length[bits], 0);
  if (bits == 0) return;
  uint8_t* mantissa = md.mantissa + md.mantissaBase(s, nb) + 16 * (bits - 1);
  for (int k = 0; k < bits; ++k) Encode(rc, mantissa[k], (r >> (bits - 1 - k)) & 1);
}

inline uint8_t DecodeSample(RangeDecoder& rc, const Models& md, const Neighbours& nb) {
  if (Decode(rc, md.zero[md.zeroContext(nb)])) return 0;
  const uint32_t s = Decode(rc, md.sign[md.signContext(nb)]);
  int m;
  if (Decode(rc, md.one[md.oneContext(s, nb)])) {
    m = 1;
  } else if (Decode(rc, md.two[md.twoContext(s, nb)])) {
    m = 2;
  } else {
    uint8_t* length = md.length + md.lengthBase(s, nb);
    int bits = 0;
    while (bits < 6 && Decode(rc, length[bits])) ++bits;
    int r = 1;
    if (bits > 0) {
      uint8_t* mantissa = md.mantissa + md.mantissaBase(s, nb) + 16 * (bits - 1);
      for (int k = 0; k < bits; ++k) r = 2 * r + static_cast<int>(Decode(rc, mantissa[k]));
    }
    m = r + 2;
  }
  return static_cast<uint8_t>(s ? -m : m);
}

}  // namespace

size_t EncodePlane(RangeCoderV& set, const uint8_t* plane, uint8_t* out, int n, int w) {
  RangeEncoder rc;
  rc.start(out);
  if (set.initialised && n > 0) {
    const Models md(set);
    const int64_t count = n, width = w;
    const int64_t head = HeadLength(count, width);
    int64_t i = 0;
    for (; i < head; ++i) EncodeSample(rc, md, plane[i], HeadNeighbours(plane, i, width));
    for (; i < count; ++i) EncodeSample(rc, md, plane[i], BodyNeighbours(plane, i, width));
  }
  return rc.flush();
}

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
    const int64_t count = n, width = w;
    const int64_t head = HeadLength(count, width);
    int64_t i = 0;
    for (; i < head; ++i) plane[i] = DecodeSample(rc, md, HeadNeighbours(plane, i, width));
    for (; i < count; ++i) plane[i] = DecodeSample(rc, md, BodyNeighbours(plane, i, width));
  } catch (...) {
    ReportFault("DecodePlane");
  }
  if (!rc.endedIntact()) damaged = true;
  return rc.consumed();
}

}  // namespace zrv::entropy
