/*
 * Runs tasks on a runtime's workers and its blocking pool and checks, through shared atomics and
 * latches, where they ran and how many ran at once. Tasks capture locals by reference, so a test
 * with its own runtime declares those locals first: the runtime is then destroyed before them.
 */
#include "host/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

namespace velto::host {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, SpawnedTasksRunOnWorkerThreads) {
  std::atomic<int> ran{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  {
    // The inner scope makes the destructor the wait: queued tasks must be run, not dropped, for
    // the count of 1000 to hold.
    Runtime rt({.workers = 3});
    EXPECT_EQ(rt.workers(), 3u);
    for (int i = 0; i < 1000; ++i)
      rt.spawn([&] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++ran;
      });
  }  // ends after the queue is done
  EXPECT_EQ(ran, 1000);
  EXPECT_FALSE(on_caller);
}

TEST(Runtime, BlockingPoolGrowsForTasksThatWaitForEachOther) {
  // Each task waits until all 16 run at once: only a pool that grows gets there.
  constexpr int kTasks = 16;
  std::latch all_running(kTasks);
  std::latch done(kTasks);
  Runtime rt({.workers = 2});  // ends (waiting for its threads) before the latches
  for (int i = 0; i < kTasks; ++i)
    rt.spawn_blocking([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  done.wait();
  // The tasks may already be over here, so this also needs idle threads to stay counted for a
  // while under the default keep_alive.
  EXPECT_GE(rt.blocking_threads(), static_cast<size_t>(kTasks));
}

TEST(Runtime, BlockingPoolKeepsItsLimitAndShrinksWhenIdle) {
  std::atomic<int> running{0}, most{0}, ran{0};
  std::latch again(1);
  Runtime rt({.workers = 2, .max_blocking = 2, .keep_alive = 20ms});
  for (int i = 0; i < 10; ++i)
    rt.spawn_blocking([&] {
      int now = ++running;
      int seen = most;
      // Raises the maximum without a lock: a failed exchange reloads seen, so the loop ends once
      // another thread has recorded a value at least as high.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
      ++ran;
    });
  for (int i = 0; i < 500 && ran < 10; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran, 10);
  EXPECT_LE(most, 2);
  for (int i = 0; i < 200 && rt.blocking_threads() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt.blocking_threads(), 0u);
  // A thread comes back for new work.
  rt.spawn_blocking([&] { again.count_down(); });
  again.wait();
}

TEST(Runtime, TaskWaitsForItsBlockingWork) {
  std::latch done(1);
  int value = 0;
  // With one worker, the waiting task holds the only one; the blocking work must run elsewhere or
  // the test hangs.
  Runtime rt({.workers = 1});
  rt.spawn([&] {
    auto blocking_done = std::make_shared<std::latch>(1);
    rt.spawn_blocking([&value, blocking_done] {
      // A plain int is enough: the two latches order this write before the read at the end.
      value = 42;
      blocking_done->count_down();
    });
    blocking_done->wait();
    done.count_down();
  });
  done.wait();
  EXPECT_EQ(value, 42);
}

TEST(Runtime, ProcessRuntimeIsMadeOnce) {
  EXPECT_EQ(&runtime(), &runtime());
  auto done = std::make_shared<std::latch>(2);  // the process's runtime is never joined
  runtime().spawn([done] { done->count_down(); });
  runtime().spawn_blocking([done] { done->count_down(); });
  done->wait();
}

}  // namespace
}  // namespace velto::host
