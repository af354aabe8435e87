// The 32-bit range coder under every plane and section stream: byte-wise
// output with a deferred carry, binary decisions with 8-bit probability
// states and frequency-table symbols with totals up to 65536.
//
// A stream is the initial cache byte (always 0), one byte per renormalisation
// shift and four flush bytes; the decoder consumes exactly that many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zrv::entropy {

inline constexpr uint32_t kRangeTop = 1u << 24;

class RangeEncoder {
 public:
  void start(uint8_t* out) {
    low = 0;
    range = 0xFFFFFFFFu;
    carry = 0;
    cache = 0;
    pending = 0;
    begin_ = out;
    out_ = out;
  }

  // Codes [cum, cum + freq) of a table summing to total (total <= 65536).
  void encodeFreq(uint32_t cum, uint32_t freq, uint32_t total) {
    const uint32_t g = static_cast<uint32_t>(uint64_t{range} * cum / total);
    const uint32_t h = static_cast<uint32_t>(uint64_t{range} * (cum + freq) / total);
    addLow(g + 1);
    range = h - g - 1;
    normalise();
  }

  // Codes one decision whose first outcome (0) has probability p/256.
  void encodeBit(uint32_t p, uint32_t outcome) {
    const uint32_t d = static_cast<uint32_t>((uint64_t{range} * p) >> 8);
    if (outcome == 0) {
      addLow(1);
      range = d - 1;
    } else {
      addLow(d + 1);
      range -= d + 1;
    }
    normalise();
  }

  // Ends the stream and returns its length in bytes.
  size_t flush() {
    addLow(1);
    for (int k = 0; k < 5; ++k) {
      shiftLow();
      low <<= 8;
    }
    return static_cast<size_t>(out_ - begin_);
  }

  size_t written() const { return static_cast<size_t>(out_ - begin_); }

  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint32_t carry = 0;
  uint32_t pending = 0;
  uint8_t cache = 0;

 private:
  void addLow(uint32_t a) {
    low += a;
    carry |= static_cast<uint32_t>(low < a);
  }

  void normalise() {
    while (range < kRangeTop) {
      range <<= 8;
      shiftLow();
      low <<= 8;
    }
  }

  void shiftLow() {
    if (carry) {
      *out_++ = static_cast<uint8_t>(cache + 1);
      writeRun(0x00);
      carry = 0;
      cache = static_cast<uint8_t>(low >> 24);
    } else if (low >= 0xFF000000u) {
      ++pending;
    } else {
      *out_++ = cache;
      writeRun(0xFF);
      cache = static_cast<uint8_t>(low >> 24);
    }
  }

  void writeRun(uint8_t value) {
    if (pending) {
      std::memset(out_, value, pending);
      out_ += pending;
      pending = 0;
    }
  }

  uint8_t* begin_ = nullptr;
  uint8_t* out_ = nullptr;
};

// Mirrors the encoder. Only the difference code - low (mod 2^32) is kept: both
// registers take the same shifts and low's additions become subtractions, so
// every comparison and target comes out as with the two registers.
class RangeDecoder {
 public:
  // Reads the first five bytes; byte 0 falls out of the 32-bit register.
  void start(const uint8_t* in, size_t avail) {
    begin_ = in;
    in_ = in;
    end_ = in + avail;
    overrun_ = 0;
    range = 0xFFFFFFFFu;
    diff = 0;
    for (int k = 0; k < 5; ++k) diff = (diff << 8) | nextByte();
  }

  // floor(diff * total / range); any value >= total means a damaged stream.
  uint32_t target(uint32_t total) const {
    return static_cast<uint32_t>(uint64_t{diff} * total / range);
  }

  void consumeFreq(uint32_t cum, uint32_t freq, uint32_t total) {
    const uint32_t g = static_cast<uint32_t>(uint64_t{range} * cum / total);
    const uint32_t h = static_cast<uint32_t>(uint64_t{range} * (cum + freq) / total);
    diff -= g + 1;
    range = h - g - 1;
    normalise();
  }

  uint32_t decodeBit(uint32_t p) {
    const uint32_t d = static_cast<uint32_t>((uint64_t{range} * p) >> 8);
    if (diff <= d) {
      diff -= 1;
      range = d - 1;
      normalise();
      return 0;
    }
    diff -= d + 1;
    range -= d + 1;
    normalise();
    return 1;
  }

  // Bytes the stream occupies: those read plus those the input lacked.
  size_t consumed() const { return static_cast<size_t>(in_ - begin_) + overrun_; }
  bool ranOut() const { return overrun_ != 0; }
  // The flush leaves low + 1 in the last four bytes, so at the end of an
  // intact stream code - low is exactly 1.
  bool endedIntact() const { return overrun_ == 0 && diff == 1; }

  uint32_t range = 0xFFFFFFFFu;
  uint32_t diff = 0;

 private:
  uint32_t nextByte() {
    if (in_ != end_) return *in_++;
    ++overrun_;
    return 0;
  }

  void normalise() {
    while (range < kRangeTop) {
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
