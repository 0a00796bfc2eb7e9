#pragma once
// Work posted to the GLib main context from any thread, run there in arrival order: one FIFO
// drained by one source.

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace velto::host {

class MainQueue {
 public:
  // Create it on the thread that runs `context` (nullptr: the default main context).
  explicit MainQueue(GMainContext* context = nullptr);
  ~MainQueue();  // close()
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues the task behind everything posted before it; false once closed.
  bool post(std::function<void()> task);

  // Runs `work` on the main thread and gives its value; nullopt when it could not be delivered
  // (closed before it ran). On the main thread itself it runs at once.
  template <class F>
  auto post_and_wait(F work) -> std::optional<std::invoke_result_t<F&>>;

  // Ends delivery: later posts fail, and queued tasks are dropped unrun. Call it on the main
  // thread when the loop has ended.
  void close();
  bool closed() const;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  struct Source;
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  void drain();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  GMainContext* context_;
  GSource* source_ = nullptr;
  std::thread::id main_thread_;
};

template <class F>
auto MainQueue::post_and_wait(F work) -> std::optional<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  if (on_main_thread()) {
    if (closed()) return std::nullopt;
    return std::optional<T>(work());
  }
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool done = false;
  };
  // Signals the waiter when the last copy of the task goes, whether it ran or was dropped.
  struct Notify {
    explicit Notify(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    Notify(const Notify&) = delete;
    std::shared_ptr<Slot> slot;
    ~Notify() {
      std::lock_guard lock(slot->mutex);
      slot->done = true;
      slot->cv.notify_all();
    }
  };
  auto slot = std::make_shared<Slot>();
  auto notify = std::make_shared<Notify>(slot);
  bool posted = post([notify, work = std::move(work)]() mutable {
    auto value = work();
    std::lock_guard lock(notify->slot->mutex);
    notify->slot->value.emplace(std::move(value));
  });
  notify.reset();
  if (!posted) return std::nullopt;
  std::unique_lock lock(slot->mutex);
  slot->cv.wait(lock, [&] { return slot->done; });
  return std::move(slot->value);
}

}  // namespace velto::host
