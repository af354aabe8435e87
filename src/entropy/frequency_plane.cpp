// Plane coding with the frequency models. A byte is a sign and a magnitude
// index 0..127; the index goes through up to three escape decisions to one of
// four levels and is then coded with a count vector of that level.

#include "entropy/entropy.h"
#include "entropy/range_coder.h"

namespace zrv::entropy {
namespace {

// Neighbour bytes of one sample; an absent neighbour is 0 (class 0 in every
// table, the same as contributing nothing).
struct Neighbours {
  uint32_t w, nw, n, ne;
};

// The above-row neighbours exist from sample w + 1 on; in planes narrower
// than 2 the one not behind the sample is left out.
inline Neighbours HeadNeighbours(const uint8_t* plane, int64_t k, int64_t w) {
  auto above = [&](int64_t j) -> uint32_t { return k > w && j >= 0 && j < k ? plane[j] : 0; };
  return {k >= 1 ? plane[k - 1] : 0u, above(k - w - 1), above(k - w), above(k - w + 1)};
}

inline Neighbours BodyNeighbours(const uint8_t* plane, int64_t k, int64_t w) {
  return {plane[k - 1], plane[k - w - 1], plane[k - w], plane[k - w + 1]};
}

inline int64_t HeadLength(int64_t n, int64_t w) {
  if (w < 2) return n;
  return w + 1 < n ? w + 1 : n;
}

struct Contexts {
  explicit Contexts(const FrequencyModelSet& set) : t(set.classTables) {}

  uint32_t sign(const Neighbours& nb) const {
    return 128 * t[2][nb.w] + 32 * t[0][nb.nw] + 4 * t[1][nb.n] + t[0][nb.ne];
  }
  uint32_t escape1(uint32_t s, const Neighbours& nb) const {
    return 2048 * s + 128 * t[5][nb.w] + 32 * t[3][nb.nw] + 4 * t[4][nb.n] + t[3][nb.ne];
  }
  uint32_t level1(uint32_t s, const Neighbours& nb) const {
    return 2048 * s + 128 * t[11][nb.w] + 32 * t[10][nb.nw] + 4 * t[12][nb.n] + t[10][nb.ne];
  }
  uint32_t escape2(const Neighbours& nb) const {
    return 128 * t[7][nb.w] + 32 * t[6][nb.nw] + 4 * t[7][nb.n] + t[6][nb.ne];
  }
  uint32_t level2(const Neighbours& nb) const {
    return 128 * t[14][nb.w] + 32 * t[13][nb.nw] + 4 * t[14][nb.n] + t[13][nb.ne];
  }
  uint32_t escape3(const Neighbours& nb) const {
    return 128 * t[9][nb.w] + 32 * t[8][nb.nw] + 4 * t[9][nb.n] + t[8][nb.ne];
  }
  uint32_t level3(const Neighbours& nb) const { return 2 * t[15][nb.w] + t[15][nb.n]; }

  const uint32_t (*t)[256];
};

// One count vector: counts and its total.
struct Vector {
  uint32_t* counts;
  uint32_t* total;
};

inline Vector VectorAt(uint32_t* counts, uint32_t* totals, uint32_t index) {
  return {counts + index * FrequencyModelSet::kVectorRoom, totals + index};
}

class Coder {
 public:
  explicit Coder(FrequencyModelSet& set) : set_(set), ctx_(set) {}

  void encodeSample(RangeEncoder& rc, uint8_t byte, const Neighbours& nb) {
    const uint32_t s = byte >= 128;
    uint32_t u = s ? 255u - byte : byte;
    encodePair(rc, set_.signPairs[ctx_.sign(nb)], s == 0);
    const uint32_t a = static_cast<uint32_t>(set_.sizeA);
    const bool inLevel1 = u < a;
    encodePair(rc, set_.level1Pairs[ctx_.escape1(s, nb)], inLevel1);
    if (inLevel1) {
      encodeSymbol(rc,
                   VectorAt(set_.level1Counts.get(), set_.level1Totals.get(), ctx_.level1(s, nb)),
                   set_.sizeA, u);
      return;
    }
    u -= a;
    const uint32_t b = static_cast<uint32_t>(set_.sizeB);
    const bool inLevel2 = u < b;
    encodePair(rc, set_.level2Pairs[ctx_.escape2(nb)], inLevel2);
    if (inLevel2) {
      encodeSymbol(rc, VectorAt(set_.level2Counts.get(), set_.level2Totals.get(), ctx_.level2(nb)),
                   set_.sizeB, u);
      return;
    }
    u -= b;
    const uint32_t c = static_cast<uint32_t>(set_.sizeC);
    const bool inLevel3 = u < c;
    encodePair(rc, set_.level3Pairs[ctx_.escape3(nb)], inLevel3);
    if (inLevel3) {
      encodeSymbol(rc, VectorAt(set_.level3Counts.get(), set_.level3Totals.get(), ctx_.level3(nb)),
                   set_.sizeC, u);
      return;
    }
    u -= c;
    encodeSymbol(rc, {set_.tailCounts.get(), &set_.tailTotal}, set_.tailSize, u);
  }

  uint8_t decodeSample(RangeDecoder& rc, const Neighbours& nb) {
    const uint32_t s = !decodePair(rc, set_.signPairs[ctx_.sign(nb)]);
    uint32_t u;
    if (decodePair(rc, set_.level1Pairs[ctx_.escape1(s, nb)])) {
      u = decodeSymbol(
          rc, VectorAt(set_.level1Counts.get(), set_.level1Totals.get(), ctx_.level1(s, nb)),
          set_.sizeA);
    } else if (decodePair(rc, set_.level2Pairs[ctx_.escape2(nb)])) {
      u = set_.sizeA +
          decodeSymbol(rc,
                       VectorAt(set_.level2Counts.get(), set_.level2Totals.get(), ctx_.level2(nb)),
                       set_.sizeB);
    } else if (decodePair(rc, set_.level3Pairs[ctx_.escape3(nb)])) {
      u = set_.sizeA + set_.sizeB +
          decodeSymbol(rc,
                       VectorAt(set_.level3Counts.get(), set_.level3Totals.get(), ctx_.level3(nb)),
                       set_.sizeC);
    } else {
      u = set_.sizeA + set_.sizeB + set_.sizeC +
          decodeSymbol(rc, {set_.tailCounts.get(), &set_.tailTotal}, set_.tailSize);
    }
    return static_cast<uint8_t>(s ? 255u - u : u);
  }

  bool damaged() const { return damaged_; }

 private:
  static void encodePair(RangeEncoder& rc, CountPair& pair, bool first) {
    if (first) {
      rc.encodeFreq(0, pair.first, pair.total);
    } else {
      rc.encodeFreq(pair.first, pair.total - pair.first, pair.total);
    }
    pairUpdate(pair, first);
  }

  bool decodePair(RangeDecoder& rc, CountPair& pair) {
    const uint32_t t = rc.target(pair.total);
    const bool first = t < pair.first;
    if (t >= pair.total) damaged_ = true;
    if (first) {
      rc.consumeFreq(0, pair.first, pair.total);
    } else {
      rc.consumeFreq(pair.first, pair.total - pair.first, pair.total);
    }
    pairUpdate(pair, first);
    return first;
  }

  static void encodeSymbol(RangeEncoder& rc, Vector v, int size, uint32_t j) {
    uint32_t cum = j;
    for (uint32_t k = 0; k < j; ++k) cum += v.counts[k];
    rc.encodeFreq(cum, v.counts[j] + 1, *v.total);
    vectorUpdate(v.counts, *v.total, size, static_cast<int>(j));
  }

  uint32_t decodeSymbol(RangeDecoder& rc, Vector v, int size) {
    const uint32_t t = rc.target(*v.total);
    const uint32_t last = static_cast<uint32_t>(size - 1);
    uint32_t cum = 0;
    uint32_t j = 0;
    for (;; ++j) {
      const uint32_t freq = v.counts[j] + 1;
      if (t < cum + freq) break;
      if (j == last) {
        // No symbol holds the target: only a damaged stream gets here.
        damaged_ = true;
        break;
      }
      cum += freq;
    }
    rc.consumeFreq(cum, v.counts[j] + 1, *v.total);
    vectorUpdate(v.counts, *v.total, size, static_cast<int>(j));
    return j;
  }

  FrequencyModelSet& set_;
  const Contexts ctx_;
  bool damaged_ = false;
};

}  // namespace

size_t EncodePlaneFreq(FrequencyModelSet& set, const uint8_t* plane, uint8_t* out, int n, int w) {
  RangeEncoder rc;
  rc.start(out);
  if (set.initialised && n > 0) {
    Coder coder(set);
    const int64_t count = n, width = w;
    const int64_t head = HeadLength(count, width);
    int64_t k = 0;
    for (; k < head; ++k) coder.encodeSample(rc, plane[k], HeadNeighbours(plane, k, width));
    for (; k < count; ++k) coder.encodeSample(rc, plane[k], BodyNeighbours(plane, k, width));
  }
  return rc.flush();
}

size_t DecodePlaneFreq(FrequencyModelSet& set, const uint8_t* in, size_t avail, uint8_t* plane,
                       int n, int w, bool& damaged) {
  RangeDecoder rc;
  rc.start(in, avail);
  if (!set.initialised) {
    damaged = true;
    return rc.consumed();
  }
  Coder coder(set);
  const int64_t count = n, width = w;
  const int64_t head = HeadLength(count, width);
  int64_t k = 0;
  for (; k < head; ++k) plane[k] = coder.decodeSample(rc, HeadNeighbours(plane, k, width));
  for (; k < count; ++k) plane[k] = coder.decodeSample(rc, BodyNeighbours(plane, k, width));
  if (coder.damaged() || !rc.endedIntact()) damaged = true;
  return rc.consumed();
}

}  // namespace zrv::entropy
