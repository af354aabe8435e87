// The worker pool of a session and the ways the frame coders hand it work.
//
// A pool is started once per session with the number of workers it should
// have and stopped (its threads joined) when the session ends; nothing on the
// frame path creates a thread or allocates. A thread that cannot be created
// leaves the pool smaller, and a pool without workers runs every job on the
// caller's thread, in submission order, so one thread is exactly the
// sequential path.
//
// Work is submitted to a Group and Group::Wait() is the join: nothing may
// read what a job writes before the Wait of its group returned. A thread in
// Wait runs its group's queued jobs itself (only those: a job of another
// group might wait for the waiter), so groups may nest. Workers take jobs in
// submission order; a job may wait on the progress of a job submitted before
// it (a wavefront, a pipeline stage), never on a later one.
//
// Jobs do not throw: a job that throws ends the process (std::terminate),
// since the jobs waiting on its progress would otherwise wait for ever. The
// frame path allocates nothing and reports bad input as a result, so only a
// fault of the code can get there.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zrv::threads {

// Threads a session uses for a `Threads` setting: 0 means the hardware's
// threads, at most kAutomaticLimit; other values are kept within 1..kMaxThreads.
constexpr int kAutomaticLimit = 8;
constexpr int kMaxThreads = 64;
int ThreadsFor(int64_t setting);

class Group;

class Pool {
 public:
  Pool() = default;
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Stops an earlier start, then starts up to `workers` threads.
  void Start(int workers);
  // Joins every worker. Jobs still queued run first, on the workers (their
  // groups are waiting for them).
  void Stop();
  int Workers() const { return int(workers_.size()); }
  // Threads that run a group's jobs: the workers and the thread that waits.
  int Concurrency() const { return Workers() + 1; }

 private:
  friend class Group;
  struct Job {
    void (*run)(void*);
    void* context;
    Group* group;
  };
  static constexpr size_t kQueueSize = 256;

  // False when the queue is full (the caller then runs the job itself).
  bool Push(const Job& job);
  // Takes the oldest job (of `group` only, unless null); the lock must be
  // held.
  bool PopLocked(Job& job, const Group* group);
  void Execute(const Job& job);
  void WorkerLoop();

  std::mutex mutex_;
  // Idle workers: a job was queued, or the pool stops.
  std::condition_variable work_;
  // Threads in Group::Wait: a job of a group with waiters was queued, or a
  // group's last job finished. Kept apart from `work_` so that a wake-up
  // meant for a worker never lands on a waiter that cannot take the job.
  std::condition_variable done_;
  Job queue_[kQueueSize] = {};
  size_t head_ = 0, count_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Jobs whose results are read together. Destroying a group waits for it.
class Group {
 public:
  // A null pool, or one without workers, runs each job as it is submitted.
  explicit Group(Pool* pool) : pool_(pool && pool->Workers() > 0 ? pool : nullptr) {}
  ~Group() { Wait(); }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Runs f() on some thread of the pool; `f` must live until Wait returns.
  template <class F>
  void Run(F& f) {
    Submit([](void* c) { (*static_cast<F*>(c))(); },
           const_cast<void*>(static_cast<const void*>(&f)));
  }
  void Submit(void (*run)(void*), void* context);
  // Queues f() like Run, but never runs it inside this call: false, with
  // nothing queued, when there is no worker or no room. A queued job may still
  // run on the thread that waits for the group.
  template <class F>
  bool Offer(F& f) {
    return pool_ && pool_->Push({[](void* c) { (*static_cast<F*>(c))(); },
                                 const_cast<void*>(static_cast<const void*>(&f)), this});
  }
  // Returns once every job of the group has finished.
  void Wait();
  bool Parallel() const { return pool_ != nullptr; }

 private:
  friend class Pool;
  Pool* pool_;
  size_t pending_ = 0;  // guarded by the pool's mutex
  int waiters_ = 0;     // threads in Wait; guarded by the pool's mutex
};

// Threads that can work on one group of `pool` (1 without a pool).
inline int ConcurrencyOf(const Pool* pool) {
  return pool ? pool->Concurrency() : 1;
}

// Runs body(i) for i in 0..count-1, spread over up to `maxThreads` threads of
// the pool; indices are claimed in increasing order.
template <class Body>
void ParallelFor(Pool* pool, int count, Body&& body, int maxThreads = kMaxThreads) {
  const int threads = std::min({ConcurrencyOf(pool), count, maxThreads});
  if (threads <= 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<int> next{0};
  auto claim = [&] {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
  };
  Group g(pool);
  for (int t = 1; t < threads; ++t) g.Run(claim);
  claim();
  g.Wait();
}

// A count that grows as work is done and that other threads wait on (the
// progress of a row in a wavefront). Waiting spins briefly, then sleeps on a
// condition variable (not on the atomic itself: some C++ runtimes lose wakeups
// there).
class Progress {
 public:
  void Reset(int value = 0) { value_.store(value, std::memory_order_relaxed); }
  void Publish(int value) {
    value_.store(value, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
    }
  }
  int Get() const { return value_.load(std::memory_order_acquire); }
  // Returns once the count has reached `target`.
  void WaitFor(int target) const;

 private:
  std::atomic<int> value_{0};
  mutable std::atomic<int> waiters_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

}  // namespace zrv::threads
