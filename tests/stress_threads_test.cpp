// Many instances on many threads at once, each used by one thread at a time
// but handed from thread to thread between frames, compressing and
// decompressing different streams: every chunk and every picture must be
// bit-exact with a single-threaded run of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stress_common.h"
#include "support/host.h"
#include "zrv/zrv.h"

namespace zrv::test {
namespace {

using api::Method;
using api::PixelFormat;
using stress::Scale;

struct Stream {
  Raw input;
  Method method;
  int w, h;
  int quality;
  int model;
  int keyInterval;
  bool fullSearch;
};

// Sessions pick a row by index modulo the row count, so an added row joins the test by itself. The
// rows mix odd sizes, interlaced methods and inputs that the method must convert, such as Rgb24
// coded as Yv12.
const Stream kStreams[] = {
    {Raw::Yv12, Method::Yv12, 64, 48, 12, 2, 0, false},
    {Raw::Yv12, Method::Yv12Interlaced, 48, 64, 12, 1, 5, false},
    {Raw::Rgb24, Method::Rgb, 37, 21, 11, 2, 0, true},
    {Raw::Rgb32, Method::RgbInterlaced, 40, 30, 11, 1, 0, false},
    {Raw::Yuy2, Method::Yuy2, 50, 20, 11, 2, 3, false},
    {Raw::Uyvy, Method::Yuy2Interlaced, 32, 32, 11, 1, 0, false},
    {Raw::Rgb24, Method::Yv12, 64, 64, 13, 2, 0, false},
    {Raw::Yuy2, Method::Yv12, 96, 48, 14, 1, 0, true},
};

PixelFormat FormatOf(Raw r) {
  switch (r) {
    case Raw::Yuy2:
      return PixelFormat::Yuy2;
    case Raw::Uyvy:
      return PixelFormat::Uyvy;
    case Raw::Rgb24:
      return PixelFormat::Rgb24;
    case Raw::Rgb32:
      return PixelFormat::Rgb32;
    case Raw::Yv12:
      return PixelFormat::Yv12;
  }
  // Reached only by a value outside the enumerators.
  return PixelFormat::Yv12;
}

// The same index and seed must give the same picture, because the reference run and the threaded
// run each generate their own input.
std::vector<uint8_t> Picture(const Stream& s, int index, uint32_t seed) {
  if (s.input == Raw::Rgb24 || s.input == Raw::Rgb32)
    return SyntheticRgb(s.input, s.w, s.h, index, seed);
  return FromYv12(s.input, SyntheticYv12(s.w, s.h, index, seed), s.w, s.h);
}

api::Settings SettingsOf(const Stream& s) {
  api::Settings st;
  st.quality = s.quality;
  st.mode = 4;
  st.modelNumber = s.model;
  st.keyFramesInterval = s.keyInterval;
  st.fullSearch = s.fullSearch;
  return st;
}

// Element f of each vector belongs to frame f. Step appends to all three together, and only after
// the frame has been both coded and decoded.
struct Coded {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> keys;
  std::vector<std::vector<uint8_t>> pictures;
};

// One stream's session pair; owned by whichever thread took it last.
class Session {
 public:
  Session(const Stream& s, uint32_t seed, int frames) : s_(s), seed_(seed), frames_(frames) {}

  // Codes and decodes the next frame; false on any refusal.
  bool Step(Coded* out, std::string* error) {
    // The codec pair is created by the first Step, not by the constructor, so even creation
    // happens on whichever thread takes the session first.
    if (!enc_) {
      enc_ =
          api::Encoder::Create(FormatOf(s_.input), s_.w, s_.h, SettingsOf(s_), error, &s_.method);
      dec_ = api::Decoder::Create(s_.method, s_.w, s_.h, api::FamilyFormat(s_.method), error);
      if (!enc_ || !dec_) return false;
      // Sized once for the largest chunk and reused by each frame, which is why Step copies the n
      // used bytes out.
      chunk_.resize(enc_->maxChunkBytes());
    }
    std::vector<uint8_t> input = Picture(s_, next_, seed_);
    bool key = false;
    const size_t n = enc_->Encode(input.data(), chunk_.data(), &key);
    if (n == 0) {
      *error = "encode failed";
      return false;
    }
    std::vector<uint8_t> picture(api::PictureBytes(api::FamilyFormat(s_.method), s_.w, s_.h));
    // The decoder takes each chunk right after it is coded, so both halves of the session advance
    // in step and the frames reach it in stream order.
    if (dec_->Decode(chunk_.data(), n, key, picture.data()) != api::DecodeResult::Ok) {
      *error = "decode failed";
      return false;
    }
    out->chunks.emplace_back(chunk_.begin(), chunk_.begin() + ptrdiff_t(n));
    out->keys.push_back(key);
    out->pictures.push_back(std::move(picture));
    // Counts only frames that succeeded. After a refusal done() stays false, so the caller has to
    // stop by itself: Reference breaks out and a worker does not requeue the session.
    ++next_;
    return true;
  }
  bool done() const { return next_ >= frames_; }
  int next() const { return next_; }

 private:
  Stream s_;
  uint32_t seed_;
  int frames_;
  int next_ = 0;
  std::unique_ptr<api::Encoder> enc_;
  std::unique_ptr<api::Decoder> dec_;
  std::vector<uint8_t> chunk_;
};

Coded Reference(const Stream& s, uint32_t seed, int frames) {
  Session session(s, seed, frames);
  Coded c;
  std::string error;
  while (!session.done())
    if (!session.Step(&c, &error)) {
      ADD_FAILURE() << error;
      break;
    }
  return c;
}

TEST(StressThreads, SessionsMigrateBetweenThreadsAndStayBitExact) {
  IsolatedConfig config;
  const int frames = Scale(8, 40);
  const int copies = Scale(3, 8);
  // hardware_concurrency may return 0 when the number is unknown; the inner max turns that into 2
  // * 1 = 2 and the outer one into 8. With 16 hardware threads the result is 32.
  const unsigned threads =
      Scale(4u, std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency())));

  const int streamCount = int(std::size(kStreams));
  std::vector<Coded> reference;
  // The seed differs between copies of one row: sessions 0 and 8 both use row 0, with seeds 100
  // and 108. The second loop must use the same row and seed for each index.
  for (int i = 0; i < streamCount * copies; ++i)
    reference.push_back(Reference(kStreams[i % streamCount], uint32_t(100 + i), frames));

  std::vector<std::unique_ptr<Session>> sessions;
  // Given its full size up front, so workers write to separate elements and nothing moves under
  // them.
  std::vector<Coded> results(reference.size());
  // Holds the sessions no thread is working on. An index is either in here once or with a single
  // worker, which is what lets Step run without a lock of its own.
  std::deque<size_t> ready;
  for (size_t i = 0; i < reference.size(); ++i) {
    sessions.push_back(
        std::make_unique<Session>(kStreams[i % streamCount], uint32_t(100 + i), frames));
    ready.push_back(i);
  }
  std::mutex mutex;
  std::atomic<int> failures{0};
  std::string firstError;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (;;) {
        size_t i;
        {
          // This scope ends before Step, so the coding itself runs in parallel and the mutex
          // covers only the queue.
          std::lock_guard<std::mutex> lock(mutex);
          // A worker may leave while others are still coding. No session is lost, because the
          // thread that requeues one loops round and can take it again itself.
          if (ready.empty()) return;
          i = ready.front();
          ready.pop_front();
        }
        std::string error;
        const bool ok = sessions[i]->Step(&results[i], &error);
        // Releasing this lock and taking it in the next worker also orders memory, so that worker
        // sees all the state the last Step left in the session.
        std::lock_guard<std::mutex> lock(mutex);
        if (!ok) {
          // The old value of the counter is 0 for the first failure alone, so later ones do not
          // overwrite its message. Other sessions run on to their end.
          if (failures++ == 0) firstError = "session " + std::to_string(i) + ": " + error;
        } else if (!sessions[i]->done()) {
          ready.push_back(i);  // the next frame may go to another thread
        }
      }
    });
  }
  for (std::thread& t : pool) t.join();
  ASSERT_EQ(failures.load(), 0) << firstError;

  for (size_t i = 0; i < reference.size(); ++i) {
    // Fatal, since the loop below indexes the results by the frame count of the reference.
    ASSERT_EQ(results[i].chunks.size(), reference[i].chunks.size()) << "session " << i;
    for (size_t f = 0; f < reference[i].chunks.size(); ++f) {
      EXPECT_EQ(results[i].chunks[f], reference[i].chunks[f]) << "session " << i << " frame " << f;
      EXPECT_EQ(results[i].keys[f], reference[i].keys[f]) << "session " << i << " frame " << f;
      EXPECT_EQ(results[i].pictures[f], reference[i].pictures[f])
          << "session " << i << " frame " << f;
    }
  }
  ZRV_FIGURE("threads: %u threads, %zu sessions of %d frames, bit-exact", threads, reference.size(),
             frames);
}

// Driver instances on their own threads, all reading the one settings store
// at once (its creation on first use races: see
// regress_store_first_use_race_test.cpp).
TEST(StressThreads, DriverInstancesShareTheStore) {
  IsolatedConfig config;
  const int frames = Scale(4, 20);
  const int threads = Scale(4, 16);
  struct Job {
    Raw input;
    int method;
    Raw output;
    int w, h;
  };
  // The last job decodes into a layout other than its input, so pictures are checked against the
  // reference run and not against the source.
  const Job jobs[] = {{Raw::Yv12, 12, Raw::Yv12, 48, 32},
                      {Raw::Rgb24, 6, Raw::Rgb24, 33, 17},
                      {Raw::Yuy2, 5, Raw::Yuy2, 40, 24},
                      {Raw::Yuy2, 13, Raw::Rgb24, 32, 48}};
  // The seed is the thread number, so threads 0 and 4 share a job but code different pictures. The
  // threads call this at the same time; it only reads what it captures.
  auto picturesOf = [&](const Job& j, int t) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int f = 0; f < frames; ++f)
      pictures.push_back(
          j.input == Raw::Rgb24
              ? SyntheticRgb(j.input, j.w, j.h, f, uint32_t(t))
              : FromYv12(j.input, SyntheticYv12(j.w, j.h, f, uint32_t(t)), j.w, j.h));
    return pictures;
  };
  struct Result {
    std::vector<Chunk> chunks;
    std::vector<std::vector<uint8_t>> decoded;
  };
  std::vector<Result> reference(static_cast<size_t>(threads));
  std::vector<Result> results(static_cast<size_t>(threads));
  // The references run first, one after another, so the first use of the store is over before any
  // thread starts.
  for (int t = 0; t < threads; ++t) {
    const Job& j = jobs[size_t(t) % std::size(jobs)];
    Driver d;
    reference[size_t(t)].chunks = CompressAll(d, j.input, j.method, j.w, j.h, picturesOf(j, t));
    // Even numbers send ICM_DECOMPRESS_BEGIN here and odd ones do not; the threads below do the
    // reverse. Each stream is thus decoded both ways, and the pictures must agree.
    reference[size_t(t)].decoded =
        DecompressAll(d, j.method, j.w, j.h, j.output, reference[size_t(t)].chunks, t % 2 == 0);
  }
  std::vector<std::thread> pool;
  // t is copied because the loop goes on changing it. The other captures are references, which
  // hold until the joins below.
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      const Job& j = jobs[size_t(t) % std::size(jobs)];
      Driver d;
      results[size_t(t)].chunks = CompressAll(d, j.input, j.method, j.w, j.h, picturesOf(j, t));
      results[size_t(t)].decoded =
          DecompressAll(d, j.method, j.w, j.h, j.output, results[size_t(t)].chunks, t % 2 != 0);
    });
  for (std::thread& t : pool) t.join();
  for (int t = 0; t < threads; ++t) {
    const Result& a = results[size_t(t)];
    const Result& b = reference[size_t(t)];
    ASSERT_EQ(a.chunks.size(), b.chunks.size());
    for (size_t f = 0; f < a.chunks.size(); ++f) {
      EXPECT_EQ(a.chunks[f].bytes, b.chunks[f].bytes) << "thread " << t << " frame " << f;
      EXPECT_EQ(a.chunks[f].key, b.chunks[f].key) << "thread " << t << " frame " << f;
    }
    EXPECT_EQ(a.decoded, b.decoded) << "thread " << t;
  }
}

}  // namespace
}  // namespace zrv::test
