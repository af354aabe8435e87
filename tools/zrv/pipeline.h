// Runs a stream of items through coders in segments, in parallel, with the
// results delivered in stream order. Each segment gets a coder of its own
// (fresh state), so the results never depend on the number of threads. The
// number of items in flight is fixed: the producer waits while `maxInputs`
// items wait for a worker, and a worker waits while its results are not
// taken. The oldest segment never waits for the others, so the run always
// progresses. Threads the system refuses to start are not fatal: the run goes
// on with the workers it got (in the calling thread when it got none) and
// says so once. Coders are made one at a time in stream order, and as many
// live at once as `coders` allows; a coder the system has no memory for is
// not fatal either while others live: the run goes on with fewer side by
// side.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tool.h"

namespace zrv::tool {

struct PipelineLimits {
  size_t maxInputs = 4;  // items read but not yet taken by a worker
  size_t maxOutputsPerSegment = 4;
  size_t maxOutputs = 16;  // results waiting for the consumer, over all segments
  // The coders that may live at once (null: one per worker); asked again
  // after every result, so that a run can widen once it has seen its input.
  std::function<int()> coders;
};

// Thrown by newCoder when the coder cannot be had for want of memory.
struct CoderRefused : Failure {
  using Failure::Failure;
};

// threads: the workers wanted; 1 runs everything in the calling thread.
// limitsFor(int workers) -> PipelineLimits: the items in flight for the
// workers that were started.
// produce(In&) -> bool: the next item, false at the end.
// startsSegment(const In&, int64_t index) -> bool: the item opens a segment.
// newCoder() -> callable(In&, Out&): the coder of one segment.
// consume(Out&): takes the results in stream order.
template <class In, class Out, class LimitsFor, class Produce, class StartsSegment, class NewCoder,
          class Consume>
void RunSegments(int threads, LimitsFor limitsFor, Produce produce, StartsSegment startsSegment,
                 NewCoder newCoder, Consume consume) {
  auto inline_ = [&] {
    using Coder = decltype(newCoder());
    std::unique_ptr<Coder> coder;
    In item;
    Out out;
    for (int64_t i = 0; produce(item); ++i) {
      if (!coder || startsSegment(item, i)) {
        coder.reset();
        coder = std::make_unique<Coder>(newCoder());
      }
      (*coder)(item, out);
      consume(out);
    }
  };
  if (threads <= 1) return inline_();

  struct Segment {
    std::deque<In> in;
    std::deque<Out> out;
    bool inputDone = false;
    bool outputDone = false;
    bool assigned = false;
    int64_t index = 0;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Segment>> segments;
  size_t waitingInputs = 0, waitingOutputs = 0;
  // Coders are made in segment order: `nextCoder` is the segment whose turn
  // it is, `liveCoders` those made and not yet ended, `fitting` how many the
  // memory held when one was refused.
  int64_t segmentCount = 0, nextCoder = 0;
  int liveCoders = 0, fitting = INT32_MAX;
  bool producerDone = false, stop = false;
  std::exception_ptr error;
  PipelineLimits limits = limitsFor(threads);

  auto fail = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(m);
    if (!error) error = e;
    stop = true;
    cv.notify_all();
  };

  auto worker = [&] {
    for (;;) {
      Segment* seg = nullptr;
      {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
          if (stop) return;
          for (auto& s : segments)
            if (!s->assigned) {
              seg = s.get();
              break;
            }
          if (seg || producerDone) break;
          cv.wait(lock);
        }
        if (!seg) return;
        seg->assigned = true;
      }
      try {
        using Coder = decltype(newCoder());
        std::optional<Coder> coder;
        for (;;) {
          {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] {
              if (stop) return true;
              const int allowed = std::min(fitting, limits.coders ? limits.coders() : INT32_MAX);
              return seg->index == nextCoder && liveCoders < std::max(allowed, 1);
            });
            if (stop) return;
          }
          try {
            coder.emplace(newCoder());
          } catch (const CoderRefused&) {
            std::lock_guard<std::mutex> lock(m);
            if (liveCoders == 0) throw;
            // The earlier segments' coders hold the memory: wait for one of
            // them to end, and run no more than these side by side.
            fitting = liveCoders;
            continue;
          }
          std::lock_guard<std::mutex> lock(m);
          ++liveCoders;
          ++nextCoder;
          cv.notify_all();
          break;
        }
        auto ended = [&] {
          coder.reset();
          ReleaseFreedMemory();
          std::lock_guard<std::mutex> lock(m);
          --liveCoders;
          cv.notify_all();
        };
        for (;;) {
          In item;
          {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return stop || !seg->in.empty() || seg->inputDone; });
            if (stop) return;
            if (seg->in.empty()) {
              seg->outputDone = true;
              cv.notify_all();
              lock.unlock();
              ended();
              break;
            }
            item = std::move(seg->in.front());
            seg->in.pop_front();
            --waitingInputs;
            cv.notify_all();
          }
          Out out;
          (*coder)(item, out);
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] {
            if (stop) return true;
            if (seg == segments.front().get()) return seg->out.size() < limits.maxOutputsPerSegment;
            return seg->out.size() < limits.maxOutputsPerSegment &&
                   waitingOutputs < limits.maxOutputs;
          });
          if (stop) return;
          seg->out.push_back(std::move(out));
          ++waitingOutputs;
          cv.notify_all();
        }
      } catch (...) {
        fail(std::current_exception());
        return;
      }
    }
  };

  auto consumer = [&] {
    for (;;) {
      Out out;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] {
          return stop || (segments.empty() && producerDone) ||
                 (!segments.empty() &&
                  (!segments.front()->out.empty() || segments.front()->outputDone));
        });
        if (stop || segments.empty()) return;
        Segment& front = *segments.front();
        if (front.out.empty()) {
          segments.pop_front();
          cv.notify_all();
          continue;
        }
        out = std::move(front.out.front());
        front.out.pop_front();
        --waitingOutputs;
        cv.notify_all();
      }
      try {
        consume(out);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
    }
  };

  std::vector<std::thread> running;
  running.reserve(size_t(threads) + 1);
  auto start = [&](auto& body) {
    try {
      running.emplace_back(body);
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  if (start(consumer))
    while (int(running.size()) <= threads && start(worker)) {
    }
  if (running.size() == 1) {
    // No worker beside the consumer, and nothing was read yet: the calling
    // thread does it all.
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
      cv.notify_all();
    }
    for (auto& t : running) t.join();
    running.clear();
  }
  if (running.empty()) {
    Note("no thread could be started: running in one thread instead of " + std::to_string(threads));
    return inline_();
  }
  const int workers = int(running.size()) - 1;
  if (workers < threads) {
    Note("only " + std::to_string(workers) + " of " + std::to_string(threads) +
         " threads could be started: running with " + std::to_string(workers));
    std::lock_guard<std::mutex> lock(m);
    limits = limitsFor(workers);
  }
  try {
    for (int64_t i = 0;; ++i) {
      In item;
      if (!produce(item)) break;
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return stop || waitingInputs < limits.maxInputs; });
      if (stop) break;
      if (segments.empty() || startsSegment(item, i)) {
        if (!segments.empty()) segments.back()->inputDone = true;
        segments.push_back(std::make_unique<Segment>());
        segments.back()->index = segmentCount++;
      }
      segments.back()->in.push_back(std::move(item));
      ++waitingInputs;
      cv.notify_all();
    }
  } catch (...) {
    fail(std::current_exception());
  }
  {
    std::lock_guard<std::mutex> lock(m);
    if (!segments.empty()) segments.back()->inputDone = true;
    producerDone = true;
    cv.notify_all();
  }
  for (auto& t : running) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace zrv::tool
