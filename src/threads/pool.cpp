#include <algorithm>

#include "threads/threads.h"

namespace zrv::threads {

int ThreadsFor(int64_t setting) {
  if (setting <= 0) {
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(int(hardware), 1, kAutomaticLimit);
  }
  // The limit is applied in 64 bits, before the cast could cut off a large setting.
  return int(std::min<int64_t>(setting, kMaxThreads));
}

Pool::~Pool() {
  Stop();
}

void Pool::Start(int workers) {
  Stop();
  workers = std::clamp(workers, 0, kMaxThreads - 1);
  try {
    workers_.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    // Fewer workers than asked for: the pool runs with those it has.
  }
}

void Pool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workers_.empty()) return;
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

bool Pool::Push(const Job& job) {
  bool waited;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == kQueueSize) return false;
    queue_[(head_ + count_) % kQueueSize] = job;
    ++count_;
    ++job.group->pending_;
    waited = job.group->waiters_ > 0;
  }
  // Any idle worker takes any job, so one is enough; a thread waiting on the
  // job's group may take it too, and the waiters of other groups cannot.
  work_.notify_one();
  if (waited) done_.notify_all();
  return true;
}

// The caller holds mutex_. A null group takes the oldest job. Taking C from A, B, C moves B and A
// up one place and head_ past the freed slot, so A still runs before B.
bool Pool::PopLocked(Job& job, const Group* group) {
  size_t i = 0;
  if (group)
    while (i < count_ && queue_[(head_ + i) % kQueueSize].group != group) ++i;
  if (i == count_) return false;
  job = queue_[(head_ + i) % kQueueSize];
  // Close the gap: the jobs before it move up one place.
  for (; i > 0; --i) queue_[(head_ + i) % kQueueSize] = queue_[(head_ + i - 1) % kQueueSize];
  head_ = (head_ + 1) % kQueueSize;
  --count_;
  return true;
}

namespace {

// Jobs do not throw (the frame path allocates nothing and reports damage
// as a result); one that does ends the process here, loudly, rather than
// leave the jobs that wait on its progress or its gate waiting for ever.
void RunJob(void (*run)(void*), void* context) noexcept {
  run(context);
}

}  // namespace

void Pool::Execute(const Job& job) {
  RunJob(job.run, job.context);
  bool last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = --job.group->pending_ == 0;
  }
  if (last) done_.notify_all();
}

void Pool::WorkerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || count_ > 0; });
      // Queued jobs still run when the pool stops: their groups wait for them.
      if (!PopLocked(job, nullptr)) return;
    }
    Execute(job);
  }
}

void Group::Submit(void (*run)(void*), void* context) {
  if (pool_ && pool_->Push({run, context, this})) return;
  RunJob(run, context);
}

void Group::Wait() {
  if (!pool_) return;
  std::unique_lock<std::mutex> lock(pool_->mutex_);
  while (pending_ > 0) {
    Pool::Job job;
    if (pool_->PopLocked(job, this)) {
      lock.unlock();
      pool_->Execute(job);
      lock.lock();
    } else {
      ++waiters_;
      pool_->done_.wait(lock);
      --waiters_;
    }
  }
}

void Progress::WaitFor(int target) const {
  for (int spin = 0; spin < 256; ++spin) {
    if (value_.load(std::memory_order_acquire) >= target) return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  while (value_.load(std::memory_order_seq_cst) < target) changed_.wait(lock);
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace zrv::threads
