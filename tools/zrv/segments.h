// What the segments of a run share: the workers and the threads of their
// coders, the memory they keep within, and the picture buffers in flight.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline.h"
#include "zrv/zrv.h"

namespace zrv::tool {

// Workers beyond the segments there are would only hold pictures: `segments`
// (-1 when unknown) bounds them.
inline int Workers(int threads, int64_t segments) {
  if (segments > 0 && segments < threads) return int(segments);
  return threads;
}

// The threads of the coders of segments that run side by side: `total`
// split as evenly as it goes, the first coders to start taking one more
// while the remainder lasts; a coder's extra thread comes back when it ends,
// for the next one.
class ThreadShares {
 public:
  ThreadShares(int total, int coders)
      : base_(std::max(1, total / std::max(coders, 1))),
        spare_(std::make_shared<std::atomic<int>>(std::max(0, total - base_ * coders))) {}
  // Holds one coder's share while it lives.
  class Share {
   public:
    Share(int threads, std::shared_ptr<std::atomic<int>> back, bool extra)
        : threads_(threads), back_(std::move(back)), extra_(extra) {}
    ~Share() {
      if (extra_) back_->fetch_add(1);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    int threads() const { return threads_; }

   private:
    int threads_;
    std::shared_ptr<std::atomic<int>> back_;
    bool extra_;
  };
  std::shared_ptr<Share> Take() {
    int spare = spare_->load();
    while (spare > 0 && !spare_->compare_exchange_weak(spare, spare - 1)) {
    }
    const bool extra = spare > 0;
    return std::make_shared<Share>(base_ + (extra ? 1 : 0), spare_, extra);
  }
  // The threads the next Take gives.
  int nextThreads() const { return base_ + (spare_->load() > 0 ? 1 : 0); }

 private:
  int base_;
  std::shared_ptr<std::atomic<int>> spare_;
};

// ---- Memory ------------------------------------------------------------------
//
// A session's buffers are made at its begin for the declared picture size,
// whatever the file holds, and each segment run side by side has a session
// of its own: --memory bounds them together with the pictures in flight.

// What one coder holds while it works, in pictures of its family (measured:
// resident bytes of a session after a few frames, every family, rounded
// up): a decoder its current and reference planes, residuals and a
// conversion buffer; an encoder also the references' padded phase planes
// and the search's and the chunk's buffers.
inline size_t CoderBytes(api::PixelFormat family, int w, int h, bool encoder, bool verify = false) {
  const size_t picture = api::PictureBytes(family, w, h);
  return picture * (encoder ? 24 + (verify ? 9 : 0) : 8);
}

// Coders side by side within `budget`: each with two pictures in flight, as
// many as there are segments for, and never fewer than one.
inline int SideBySide(int wanted, size_t budget, size_t coderBytes, size_t pictureBytes) {
  const size_t each = std::max<size_t>(coderBytes + 2 * pictureBytes, 1);
  return int(std::clamp<size_t>(budget / each, 1, size_t(std::max(wanted, 1))));
}

// Pictures in flight: enough for every worker to hold a segment where the
// budget left beside the coders allows, never fewer than two per worker.
inline size_t InFlight(int threads, size_t itemBytes, size_t wanted, size_t budget,
                       size_t coderBytes) {
  const size_t coders = coderBytes * size_t(threads);
  const size_t left = budget > coders ? budget - coders : 0;
  const size_t byBudget = std::max<size_t>(1, left / std::max<size_t>(itemBytes, 1));
  return std::max<size_t>(size_t(2 * threads), std::min(wanted, byBudget));
}

// The results may run ahead of the consumer as far as the inputs.
inline PipelineLimits Limits(size_t inFlight) {
  PipelineLimits l;
  l.maxInputs = inFlight;
  l.maxOutputsPerSegment = inFlight;
  l.maxOutputs = inFlight;
  return l;
}

// The bytes of one picture, never cleared: a picture is written before it
// is read, so its pages cost nothing until a frame decodes into them (a
// header may claim pictures of hundreds of megabytes over a few bytes of
// frames), and no loop runs over its bytes to make or free it.
class PictureBytes {
 public:
  explicit PictureBytes(size_t bytes) : bytes_(new uint8_t[bytes]), size_(bytes) {}
  template <class It>
  PictureBytes(It first, It last) : PictureBytes(size_t(last - first)) {
    std::copy(first, last, bytes_.get());
  }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

// Picture buffers that go back to a free list once their last holder lets
// go, so that a run allocates (and first touches) only as many pictures as
// are in flight, not one per frame.
template <class Bytes>
class PictureBuffersOf {
 public:
  using Picture = std::shared_ptr<Bytes>;
  explicit PictureBuffersOf(size_t bytes) : bytes_(bytes) {}
  Picture Take() {
    std::unique_ptr<Bytes> p;
    {
      std::lock_guard<std::mutex> lock(free_->m);
      if (!free_->list.empty()) {
        p = std::move(free_->list.back());
        free_->list.pop_back();
      }
    }
    if (!p) p = std::make_unique<Bytes>(bytes_);
    return Picture(p.release(), [free = free_](Bytes* v) {
      std::unique_ptr<Bytes> back(v);
      std::lock_guard<std::mutex> lock(free->m);
      free->list.push_back(std::move(back));
    });
  }

 private:
  struct FreeList {
    std::mutex m;
    std::vector<std::unique_ptr<Bytes>> list;
  };
  size_t bytes_;
  std::shared_ptr<FreeList> free_ = std::make_shared<FreeList>();
};
// Decoded pictures, never cleared; the encoder's sources read into vectors.
using PictureBuffers = PictureBuffersOf<PictureBytes>;
using SourceBuffers = PictureBuffersOf<std::vector<uint8_t>>;

}  // namespace zrv::tool
