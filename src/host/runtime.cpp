/*
 * Two queues, each with its own lock, feed detached threads: a fixed set started by the
 * constructor, and a set that grows when blocking work is queued and shrinks when idle. Both kinds
 * of thread loop under their pool's lock and give it up only to wait or to run a task. Destruction
 * marks a pool as stopping, and its threads leave once the queue is empty, so queued work still
 * runs.
 */
#include "host/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/fatal.hpp"
#include "common/thread.hpp"

namespace velto::host {

// `mutex` guards every other field. `live` counts threads from just before their start until
// leave(); `idle` counts only blocking threads inside their timed wait.
struct Runtime::Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<std::function<void()>> queue;
  size_t live = 0;
  size_t idle = 0;
  bool stopping = false;

  // Runs the first queued task without the lock held.
  void run_front(std::unique_lock<std::mutex>& lock) {
    auto task = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    run_guarded(task, "an async task threw");
    // Destroyed before the lock is taken again: what the task captured may run destructors that
    // call back into this pool.
    task = nullptr;
    lock.lock();
  }
  void leave() {
    --live;
    ended.notify_all();
  }
};

void run_guarded(const std::function<void()>& task, std::string_view what) {
  try {
    task();
  } catch (const std::exception& e) {
    fatal(what, e.what());
  } catch (...) {
    fatal(what);
  }
}

namespace {

// Threads are detached and hold the pool, so that one outliving its runtime stays sound.
void start_pool_thread(std::string name, std::function<void()> body) {
  if (auto started = start_thread(std::move(name), std::move(body)); !started)
    fatal("a runtime thread cannot be started", started.error());
}

}  // namespace

Runtime::Runtime(Options options)
    : tasks_(std::make_shared<Pool>()), blocking_(std::make_shared<Pool>()), options_(options) {
  if (options_.workers == 0)
    options_.workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
  options_.max_blocking = std::max<size_t>(options_.max_blocking, 1);
  // Counted before the threads start, so that a destructor running early still waits for them.
  tasks_->live = options_.workers;
  for (size_t i = 0; i < options_.workers; ++i) {
    start_pool_thread("velto-worker-" + std::to_string(i), [pool = tasks_] {
      std::unique_lock lock(pool->mutex);
      for (;;) {
        pool->wake.wait(lock, [&] { return !pool->queue.empty() || pool->stopping; });
        if (pool->queue.empty()) break;  // stopping, and nothing left
        pool->run_front(lock);
      }
      pool->leave();
    });
  }
}

Runtime::~Runtime() {
  // The async pool drains first, as its last tasks may still queue blocking work.
  for (const auto& pool : {tasks_, blocking_}) {
    std::unique_lock lock(pool->mutex);
    pool->stopping = true;
    pool->wake.notify_all();
    pool->ended.wait(lock, [&] { return pool->live == 0; });
  }
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(tasks_->mutex);
  tasks_->queue.push_back(std::move(task));
  tasks_->wake.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> task) {
  std::lock_guard lock(blocking_->mutex);
  blocking_->queue.push_back(std::move(task));
  // Every queued task beyond the idle threads gets a new thread, up to the limit.
  if (blocking_->queue.size() > blocking_->idle && blocking_->live < options_.max_blocking) {
    // With one idle thread and two queued tasks, 2 > 1 starts another. Counted under the lock, so
    // that `live` keeps to the limit.
    ++blocking_->live;
    start_pool_thread("velto-blocking", [pool = blocking_, keep_alive = options_.keep_alive] {
      std::unique_lock lock(pool->mutex);
      for (;;) {
        if (!pool->queue.empty()) {
          pool->run_front(lock);
          continue;
        }
        if (pool->stopping) break;
        ++pool->idle;
        // The result is the predicate's, so a task queued just at the timeout still keeps the
        // thread.
        bool woken = pool->wake.wait_for(lock, keep_alive,
                                         [&] { return !pool->queue.empty() || pool->stopping; });
        --pool->idle;
        if (!woken) break;  // idle too long
      }
      pool->leave();
    });
  } else {
    blocking_->wake.notify_one();
  }
}

size_t Runtime::workers() const { return options_.workers; }

size_t Runtime::blocking_threads() const {
  std::lock_guard lock(blocking_->mutex);
  return blocking_->live;
}

Runtime& runtime() {
  static Runtime* const instance = new Runtime(Runtime::Options{});
  return *instance;
}

}  // namespace velto::host
