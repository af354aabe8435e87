#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "threads/threads.h"

namespace zt = zrv::threads;

namespace {

TEST(ThreadPool, ThreadCountSetting) {
  const int automatic = zt::ThreadsFor(0);
  EXPECT_GE(automatic, 1);
  EXPECT_LE(automatic, zt::kAutomaticLimit);
  EXPECT_EQ(zt::ThreadsFor(-3), automatic);
  EXPECT_EQ(zt::ThreadsFor(1), 1);
  EXPECT_EQ(zt::ThreadsFor(16), 16);
  EXPECT_EQ(zt::ThreadsFor(int64_t(1) << 40), zt::kMaxThreads);
}

// Without workers every job runs at once on the caller, in order.
TEST(ThreadPool, NoWorkersRunsInlineInOrder) {
  for (zt::Pool* pool : {static_cast<zt::Pool*>(nullptr), new zt::Pool}) {
    std::vector<int> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool sameThread = true;
    zt::Group g(pool);
    EXPECT_FALSE(g.Parallel());
    for (int i = 0; i < 5; ++i) {
      auto job = [&order, &sameThread, caller, i] {
        order.push_back(i);
        sameThread &= std::this_thread::get_id() == caller;
      };
      g.Run(job);
      EXPECT_EQ(order.size(), size_t(i + 1));  // already ran
    }
    g.Wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(sameThread);
    delete pool;
  }
}

// Many groups, nested groups and more jobs than the queue holds; every job
// runs exactly once before its group's Wait returns.
TEST(ThreadPool, GroupsJoinEveryJob) {
  zt::Pool pool;
  pool.Start(3);
  ASSERT_EQ(pool.Workers(), 3);
  EXPECT_EQ(pool.Concurrency(), 4);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::atomic<int>> hits(1000);
    zt::Group outer(&pool);
    EXPECT_TRUE(outer.Parallel());
    std::vector<std::function<void()>> jobs;
    jobs.reserve(10);
    for (int j = 0; j < 10; ++j) {
      jobs.emplace_back([&pool, &hits, j] {
        zt::Group inner(&pool);
        std::vector<std::function<void()>> leaves;
        leaves.reserve(100);
        for (int k = 0; k < 100; ++k) {
          leaves.emplace_back([&hits, j, k] { hits[size_t(j * 100 + k)].fetch_add(1); });
          inner.Run(leaves.back());
        }
        inner.Wait();
        for (int k = 0; k < 100; ++k) EXPECT_EQ(hits[size_t(j * 100 + k)].load(), 1);
      });
      outer.Run(jobs.back());
    }
    outer.Wait();
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  }
  pool.Stop();
  EXPECT_EQ(pool.Workers(), 0);
  pool.Start(2);  // a pool can start again after it stopped
  EXPECT_EQ(pool.Workers(), 2);
}

// A job queued while a worker is idle starts without waiting for some other
// event, even when a thread waiting on another group sleeps beside that
// worker (a wake-up that reaches the waiter instead of the worker is lost).
TEST(ThreadPool, QueuedJobWakesAnIdleWorkerBesideAWaiter) {
  zt::Pool pool;
  pool.Start(3);
  ASSERT_EQ(pool.Workers(), 3);
  auto until = [](const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    return flag.load();
  };
  int late = 0;
  for (int trial = 0; trial < 20; ++trial) {
    std::atomic<bool> release{false}, holding{false}, otherHolding{false}, briefGo{false},
        briefDone{false}, started{false};
    auto hold = [&] {
      holding = true;
      while (!release.load()) std::this_thread::yield();
    };
    auto otherHold = [&] {
      otherHolding = true;
      while (!release.load()) std::this_thread::yield();
    };
    auto brief = [&] {
      while (!briefGo.load()) std::this_thread::yield();
      briefDone = true;
    };
    // Worker 1 holds the waiter's group, worker 2 holds one job of a second
    // group and worker 3 finishes its other job (not the group's last) only
    // once the waiter sleeps, so the idle worker sleeps after the waiter.
    zt::Group held(&pool), other(&pool);
    ASSERT_TRUE(held.Offer(hold));
    ASSERT_TRUE(until(holding, std::chrono::seconds(5)));
    ASSERT_TRUE(other.Offer(otherHold));
    ASSERT_TRUE(until(otherHolding, std::chrono::seconds(5)));
    ASSERT_TRUE(other.Offer(brief));
    std::thread waiter([&] { held.Wait(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    briefGo = true;
    ASSERT_TRUE(until(briefDone, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto job = [&] { started = true; };
    zt::Group queued(&pool);
    ASSERT_TRUE(queued.Offer(job));
    if (!until(started, std::chrono::milliseconds(500))) ++late;
    release = true;
    queued.Wait();
    other.Wait();
    waiter.join();
  }
  EXPECT_EQ(late, 0) << "trials in which a queued job sat beside an idle worker";
}

// Threads that cannot be created leave the pool smaller; jobs still run. In
// a child process, whose address space is limited below a thread's stack.
TEST(ThreadPool, ThreadsThatCannotStartMeanFewerWorkers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizers' shadow memory";
#else
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    rlimit limited{};
    getrlimit(RLIMIT_AS, &limited);
    limited.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + (size_t(4) << 20);
    if (setrlimit(RLIMIT_AS, &limited) != 0) _exit(2);
    zt::Pool pool;
    pool.Start(8);
    if (pool.Workers() >= 8) _exit(3);
    int sum = 0;
    zt::ParallelFor(&pool, 10, [&](int i) {
      static std::mutex m;
      std::lock_guard<std::mutex> lock(m);
      sum += i;
    });
    pool.Stop();
    _exit(sum == 45 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// A job that throws before it publishes its progress would leave the job
// that waits on that progress, and the group's Wait, stuck for ever: the
// throw ends the process instead, with workers and on the caller's thread.
TEST(ThreadPoolDeathTest, ThrowingJobTerminatesInsteadOfHangingItsWaiters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int workers : {0, 2}) {
    SCOPED_TRACE(workers);
    EXPECT_DEATH(
        {
          zt::Pool pool;
          pool.Start(workers);
          zt::Progress published;
          auto producer = [&] {
            throw std::runtime_error("job failed");
            published.Publish(1);  // never reached
          };
          auto consumer = [&] { published.WaitFor(1); };
          zt::Group g(&pool);
          g.Run(producer);
          g.Run(consumer);
          g.Wait();
        },
        "job failed");
  }
}

// ParallelFor claims indices in order, so a wavefront (index i waits for
// index i - 1 to pass a point) cannot deadlock, at any thread count.
TEST(ThreadPool, ParallelForWavefront) {
  for (int workers : {0, 1, 2, 7}) {
    zt::Pool pool;
    pool.Start(workers);
    constexpr int kRows = 40, kColumns = 30;
    std::vector<zt::Progress> progress(kRows);
    std::vector<int> grid(kRows * kColumns, 0);
    zt::ParallelFor(&pool, kRows, [&](int r) {
      for (int c = 0; c < kColumns; ++c) {
        if (r > 0) progress[size_t(r - 1)].WaitFor(std::min(c + 2, kColumns));
        const int above =
            r > 0 ? grid[size_t((r - 1) * kColumns + std::min(c + 1, kColumns - 1))] : 0;
        const int left = c > 0 ? grid[size_t(r * kColumns + c - 1)] : 0;
        grid[size_t(r * kColumns + c)] = std::max(above, left) + 1;
        progress[size_t(r)].Publish(c + 1);
      }
    });
    // The same values as the sequential order gives.
    std::vector<int> expected(kRows * kColumns, 0);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        const int above =
            r > 0 ? expected[size_t((r - 1) * kColumns + std::min(c + 1, kColumns - 1))] : 0;
        const int left = c > 0 ? expected[size_t(r * kColumns + c - 1)] : 0;
        expected[size_t(r * kColumns + c)] = std::max(above, left) + 1;
      }
    EXPECT_EQ(grid, expected) << workers << " workers";
  }
}

}  // namespace
