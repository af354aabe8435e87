// The 32-bit range coder under every plane and section stream: byte-wise
// output with a deferred carry, binary decisions with 8-bit probability
// states and frequency-table symbols with totals up to 65536.
//
// A stream is the initial cache byte (always 0), one byte per renormalisation
// shift and four flush bytes; the decoder consumes exactly that many.
//
// The coders are meant to live in locals of a plane loop, with every step
// inlined, so that their state stays in registers.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define ZRV_ENTROPY_INLINE inline __attribute__((always_inline))
#define ZRV_ENTROPY_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ZRV_ENTROPY_NOINLINE __attribute__((noinline))
// Makes the compiler hold x as computed here, so that it does not fold it
// into a later sum in an order that puts a late operand first.
#define ZRV_ENTROPY_SETTLE(x) asm("" : "+r"(x))
#else
#define ZRV_ENTROPY_INLINE inline
#define ZRV_ENTROPY_UNLIKELY(x) (x)
#define ZRV_ENTROPY_NOINLINE
#define ZRV_ENTROPY_SETTLE(x) static_cast<void>(x)
#endif

namespace zrv::entropy {

inline constexpr uint32_t kRangeTop = 1u << 24;

// Past its input a decoder reads zeros, which decode as a plausible stream
// for as long as the plane lasts. The plane and section decoders stop once
// they have read more than this many bytes past their input (checked between
// bands of whole rows, about 16384 samples each, away from the samples'
// loop), so that the work on a stream is bounded by its bytes rather than by
// the plane size its header claims. An intact stream never reads past its
// input.
inline constexpr size_t kOverrunLimit = 8;
// The rows of a band of a plane `width` samples wide.
constexpr int64_t StopRows(int64_t width) {
  return width >= 16384 ? 1 : 16384 / (width > 1 ? width : 1);
}

// Division by a count total t, 2 <= t <= 65536, of a product x of a range
// and a count no larger than t (so x < 2^48 and the quotient < 2^32),
// through the reciprocal m = ceil(2^64 / t): floor(x m / 2^64) = floor(x / t)
// exactly, because x m / 2^64 exceeds x / t by less than x / 2^64 < 2^-16 <=
// 1 / t, while x / t lies at least 1 / t below the next integer. The
// reciprocal depends on the total alone, which is known early, so its
// division stays off the coder's chain of ranges; on the chain there is one
// multiplication. Without 128-bit products it is a plain division.
class CountDivisor {
 public:
  ZRV_ENTROPY_INLINE explicit CountDivisor(uint32_t t)
#if defined(__SIZEOF_INT128__)
      : m_(Reciprocal(t)) {
  }
  static constexpr uint64_t Reciprocal(uint32_t t) {
    return UINT64_MAX / t + 1;
  }
  // The divisor of a total whose Reciprocal is at hand.
  ZRV_ENTROPY_INLINE static CountDivisor FromReciprocal(uint64_t m) {
    return CountDivisor(m, 0);
  }
  ZRV_ENTROPY_INLINE uint32_t quotient(uint64_t x) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(x) * m_) >> 64);
  }
  // floor(range * count / t) for a count below t, in two steps: the count's
  // factor, which does not wait for the range, and one multiplication by
  // the range. The factor count * m stays below 2^64, as m <= 2^64 / t + 1
  // and t (t - 1) < 2^64, and range * (count * m) is the very product that
  // quotient(range * count) takes apart.
  ZRV_ENTROPY_INLINE uint64_t factor(uint32_t count) const {
    return uint64_t{count} * m_;
  }
  ZRV_ENTROPY_INLINE uint32_t scaled(uint32_t range, uint64_t factor) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(range) * factor) >> 64);
  }

 private:
  ZRV_ENTROPY_INLINE CountDivisor(uint64_t m, int) : m_(m) {}
  uint64_t m_;
#else
      : t_(t) {
  }
  ZRV_ENTROPY_INLINE uint32_t quotient(uint64_t x) const {
    return static_cast<uint32_t>(x / t_);
  }
  ZRV_ENTROPY_INLINE uint64_t factor(uint32_t count) const {
    return count;
  }
  ZRV_ENTROPY_INLINE uint32_t scaled(uint32_t range, uint64_t factor) const {
    return static_cast<uint32_t>(range * factor / t_);
  }

 private:
  uint32_t t_;
#endif
};

class RangeEncoder {
 public:
  // Bytes beyond `capacity` are counted but not written, so that a caller
  // learns how long the stream would have been without overrunning its
  // buffer.
  ZRV_ENTROPY_INLINE void start(uint8_t* out, size_t capacity = SIZE_MAX) {
    low = 0;
    range = 0xFFFFFFFFu;
    cache = 0;
    pending = 0;
    out_ = out;
    count_ = 0;
    capacity_ = capacity;
  }

  // Codes [cum, cum + freq) of a table summing to total (total <= 65536).
  ZRV_ENTROPY_INLINE void encodeFreq(uint32_t cum, uint32_t freq, uint32_t total) {
    encodeBounds(static_cast<uint32_t>(uint64_t{range} * cum / total),
                 static_cast<uint32_t>(uint64_t{range} * (cum + freq) / total));
  }

  // Codes one decision (outcome 0 or 1) whose first outcome has probability
  // p/256.
  ZRV_ENTROPY_INLINE void encodeBit(uint32_t p, uint32_t outcome) {
    encodeSplit(static_cast<uint32_t>((uint64_t{range} * p) >> 8), outcome);
  }

  // A decision from two counts: the first outcome is [0, first) of total.
  // This is encodeFreq of either symbol, with the division they share done
  // once (the first symbol's lower end and the second's upper end need none).
  ZRV_ENTROPY_INLINE void encodeCounts(uint32_t first, uint32_t total, uint32_t outcome) {
    encodeCounts(first, CountDivisor(total), outcome);
  }
  // The same with the total's divisor at hand.
  ZRV_ENTROPY_INLINE void encodeCounts(uint32_t first, CountDivisor total, uint32_t outcome) {
    encodeSplit(total.quotient(uint64_t{range} * first), outcome);
  }

  // encodeFreq for a count total (2 <= total <= 65536).
  ZRV_ENTROPY_INLINE void encodeCountFreq(uint32_t cum, uint32_t freq, uint32_t total) {
    encodeCountFreq(cum, freq, CountDivisor(total));
  }
  // The same with the total's divisor at hand.
  ZRV_ENTROPY_INLINE void encodeCountFreq(uint32_t cum, uint32_t freq, CountDivisor total) {
    encodeBounds(total.quotient(uint64_t{range} * cum),
                 total.quotient(uint64_t{range} * (cum + freq)));
  }

  // encodeBit for an outcome close to even: the outcome selects values
  // rather than a path, which costs a little latency but no mispredicted
  // branch.
  ZRV_ENTROPY_INLINE void encodeBitValue(uint32_t p, uint32_t outcome) {
    const uint32_t d = static_cast<uint32_t>((uint64_t{range} * p) >> 8);
    const uint32_t mask = 0u - outcome;
    low += (d & mask) + 1;
    range = d + ((range - d - d) & mask) - 1;
    normalise();
  }

  // encodeBit given the outcome's share of 256 instead: p for the first
  // outcome, 256 - p for the second. As range - floor(range p / 256) =
  // floor((range (256 - p) + 255) / 256), either outcome's new range is one
  // product, one addition and one shift from the old.
  // The outcome only enters as data, without a branch.
  ZRV_ENTROPY_INLINE void encodeShare(uint32_t share, uint32_t outcome) {
    const uint64_t bias = uint64_t{255u * outcome} - 256;
    const uint32_t next = static_cast<uint32_t>((uint64_t{range} * share + bias) >> 8);
    low += ((range - next - 1) & (0u - outcome)) + 1;
    range = next;
    normalise();
  }

  // Ends the stream and returns its length in bytes.
  size_t flush() {
    low += 1;
    for (int k = 0; k < 5; ++k) shiftLow();
    return written();
  }

  size_t written() const { return count_; }

  // low keeps a carry out of bit 31, waiting for the bytes not yet written,
  // in bit 32: between two shifts at most one carry arises, since each
  // interval lies inside the one before.
  uint64_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint32_t pending = 0;  // 0xFF bytes shifted out after cache, not yet written
  uint8_t cache = 0;     // the last byte shifted out, not yet written

 private:
  // The first outcome keeps [low + 1, low + d), the second
  // [low + d + 1, low + range).
  // A symbol whose interval of the range lies between the bounds g and h
  // (floor(range * cum / total) and floor(range * (cum + freq) / total)).
  ZRV_ENTROPY_INLINE void encodeBounds(uint32_t g, uint32_t h) {
    low += g + 1;
    range = h - g - 1;
    normalise();
  }

  ZRV_ENTROPY_INLINE void encodeSplit(uint32_t d, uint32_t outcome) {
    if (outcome) {
      low += d + 1;
      range -= d + 1;
    } else {
      low += 1;
      range = d - 1;
    }
    normalise();
  }

  ZRV_ENTROPY_INLINE void normalise() {
    while (ZRV_ENTROPY_UNLIKELY(range < kRangeTop)) {
      range <<= 8;
      shiftLow();
    }
  }

  ZRV_ENTROPY_INLINE void shiftLow() {
    const uint32_t top = static_cast<uint32_t>(low >> 24);  // carry and byte
    if (top != 0xFF) {
      // Resolved: the cache (plus the carry) goes out, then the deferred
      // bytes, which a carry turns from 0xFF into 0x00.
      const uint8_t carried = static_cast<uint8_t>(top >> 8);
      put(static_cast<uint8_t>(cache + carried));
      const uint8_t fill = static_cast<uint8_t>(0xFF + carried);
      for (; pending; --pending) put(fill);
      cache = static_cast<uint8_t>(top);
    } else {
      ++pending;
    }
    low = (low << 8) & 0xFFFFFFFFu;
  }

  ZRV_ENTROPY_INLINE void put(uint8_t b) {
    if (ZRV_ENTROPY_UNLIKELY(count_ >= capacity_)) {
      ++count_;
      return;
    }
    out_[count_++] = b;
  }

  uint8_t* out_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = SIZE_MAX;
};

// Mirrors the encoder. Only the difference code - low (mod 2^32) is kept: both
// registers take the same shifts and low's additions become subtractions, so
// every comparison and target comes out as with the two registers.
class RangeDecoder {
 public:
  // Reads the first five bytes; byte 0 falls out of the 32-bit register.
  ZRV_ENTROPY_INLINE void start(const uint8_t* in, size_t avail) {
    begin_ = in;
    in_ = in;
    end_ = in + avail;
    overrun_ = 0;
    range = 0xFFFFFFFFu;
    diff = 0;
    for (int k = 0; k < 5; ++k) diff = (diff << 8) | nextByte();
  }

  // floor(diff * total / range); any value >= total means a damaged stream.
  ZRV_ENTROPY_INLINE uint32_t target(uint32_t total) const {
    return static_cast<uint32_t>(uint64_t{diff} * total / range);
  }

  ZRV_ENTROPY_INLINE void consumeFreq(uint32_t cum, uint32_t freq, uint32_t total) {
    consumeBounds(static_cast<uint32_t>(uint64_t{range} * cum / total),
                  static_cast<uint32_t>(uint64_t{range} * (cum + freq) / total));
  }

  // A decision whose outcome steers the caller's path.
  ZRV_ENTROPY_INLINE uint32_t decodeBit(uint32_t p) {
    return decodeSplit(static_cast<uint32_t>((uint64_t{range} * p) >> 8));
  }

  // decodeBit on an adaptive state, which then takes its successor for the
  // outcome, next[outcome][state], on the outcome's own path.
  ZRV_ENTROPY_INLINE uint32_t decodeState(uint8_t& state, const uint8_t (*next)[256]) {
    return decodeState(state, state, next);
  }
  // The same with the state's value p already loaded.
  ZRV_ENTROPY_INLINE uint32_t decodeState(uint8_t& state, uint32_t p, const uint8_t (*next)[256]) {
    if (decodeBit(p)) {
      state = next[1][p];
      return 1;
    }
    state = next[0][p];
    return 0;
  }

  // The decision of RangeEncoder::encodeCounts. In an intact stream code - low
  // lies in [2, d) after a first and in [d + 2, range) after a second outcome,
  // so comparing it with d settles what the target would; a value at or
  // beyond range, where the target would pass total, sets `damaged`.
  ZRV_ENTROPY_INLINE uint32_t decodeCounts(uint32_t first, uint32_t total, bool& damaged) {
    return decodeCounts(first, CountDivisor(total), damaged);
  }
  // The same with the total's divisor at hand. The first count lies below
  // the total, so the split comes from its factor, and the range meets one
  // multiplication.
  ZRV_ENTROPY_INLINE uint32_t decodeCounts(uint32_t first, CountDivisor total, bool& damaged) {
    damaged |= diff >= range;
    return decodeSplit(total.scaled(range, total.factor(first)));
  }

  // Takes the symbol whose interval lies between the bounds g and h, as
  // RangeEncoder::encodeBounds codes it (consumeFreq with the bounds computed
  // by the caller).
  ZRV_ENTROPY_INLINE void consumeBounds(uint32_t g, uint32_t h) {
    diff -= g + 1;
    range = h - g - 1;
    normalise();
  }

  // The decision of state p when its outcome is the second: then it is
  // decoded and true returned; after a first outcome the decoder is left as
  // it was, for the caller to decode the decision on another path.
  ZRV_ENTROPY_INLINE bool takeSecond(uint32_t p) {
    const uint32_t d = static_cast<uint32_t>((uint64_t{range} * p) >> 8);
    if (diff <= d) return false;
    diff -= d + 1;
    range -= d + 1;
    normalise();
    return true;
  }

  // A decision whose outcome is only data (mantissa bits): decoded without a
  // branch, as those outcomes are close to even.
  ZRV_ENTROPY_INLINE uint32_t decodeBitValue(uint32_t p) {
    const uint32_t d = static_cast<uint32_t>((uint64_t{range} * p) >> 8);
    const uint32_t outcome = diff > d;
    const uint32_t mask = 0u - outcome;
    diff -= (d & mask) + 1;
    range = d + ((range - d - d) & mask) - 1;
    normalise();
    return outcome;
  }

  // Bytes the stream occupies: those read plus those the input lacked.
  size_t consumed() const { return static_cast<size_t>(in_ - begin_) + overrun_; }
  bool ranOut() const { return overrun_ != 0; }
  // Whether more than kOverrunLimit bytes were read past the input.
  bool overranLimit() const { return overrun_ > kOverrunLimit; }
  // The flush leaves low + 1 in the last four bytes, so at the end of an
  // intact stream code - low is exactly 1.
  bool endedIntact() const { return overrun_ == 0 && diff == 1; }

  uint32_t range = 0xFFFFFFFFu;
  uint32_t diff = 0;

 private:
  ZRV_ENTROPY_INLINE uint32_t decodeSplit(uint32_t d) {
    uint32_t outcome;
    if (diff <= d) {
      diff -= 1;
      range = d - 1;
      outcome = 0;
    } else {
      diff -= d + 1;
      range -= d + 1;
      outcome = 1;
    }
    normalise();
    return outcome;
  }

  ZRV_ENTROPY_INLINE uint32_t nextByte() {
    if (ZRV_ENTROPY_UNLIKELY(in_ == end_)) {
      ++overrun_;
      return 0;
    }
    return *in_++;
  }

  ZRV_ENTROPY_INLINE void normalise() {
    while (ZRV_ENTROPY_UNLIKELY(range < kRangeTop)) {
      range <<= 8;
      diff = (diff << 8) | nextByte();
    }
  }

  const uint8_t* begin_ = nullptr;
  const uint8_t* in_ = nullptr;
  const uint8_t* end_ = nullptr;
  size_t overrun_ = 0;
};

}  // namespace zrv::entropy
