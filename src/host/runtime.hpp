#pragma once
// The async runtime: a few worker threads for detached tasks, and a pool that grows on demand
// for their blocking work.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace velto::host {

class Runtime {
 public:
  struct Options {
    size_t workers = 0;        // 0: the number of processors, within 2 to 4
    size_t max_blocking = 64;  // more blocking tasks than this wait for a free thread
    std::chrono::milliseconds keep_alive{10'000};  // an idle blocking thread ends after this
  };

  explicit Runtime(Options options);
  // Runs what is queued and waits for every thread. Only owned instances end; the process's
  // runtime never does.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Nobody waits for a task; one still running when the process ends ends with it.
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  size_t workers() const;
  size_t blocking_threads() const;  // alive now

 private:
  struct Pool;
  std::shared_ptr<Pool> tasks_;
  std::shared_ptr<Pool> blocking_;
  Options options_;
};

// Runs a task at a thread's outer edge: an exception escaping it is a fatal report.
void run_guarded(const std::function<void()>& task, std::string_view what);

// The process's runtime, made on first use and never destroyed, so that no static destructor
// runs under a live task.
Runtime& runtime();

}  // namespace velto::host
