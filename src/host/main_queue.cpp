#include "host/main_queue.hpp"

#include "host/runtime.hpp"

namespace velto::host {

struct MainQueue::Source {
  GSource base;
  MainQueue* queue;
};

MainQueue::MainQueue(GMainContext* context)
    : context_(context ? context : g_main_context_default()),
      main_thread_(std::this_thread::get_id()) {
  static GSourceFuncs funcs = {nullptr, nullptr, &MainQueue::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->queue = this;
  g_source_set_name(source_, "velto main queue");
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  // A task that runs a nested loop must not stall the tasks behind it.
  g_source_set_can_recurse(source_, TRUE);
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, context_);
}

MainQueue::~MainQueue() {
  close();
  g_source_unref(source_);
}

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  g_source_set_ready_time(source_, 0);  // also wakes the context
  return true;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(tasks_);
    g_source_destroy(source_);
  }
  // Dropped tasks are destroyed outside the lock: waiters are told when theirs goes.
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->queue->drain();
  return G_SOURCE_CONTINUE;
}

void MainQueue::drain() {
  // Runs what is queued now; what those tasks post waits for the next turn, so other sources
  // are not starved.
  size_t budget;
  {
    std::lock_guard lock(mutex_);
    budget = tasks_.size();
  }
  for (; budget > 0; --budget) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_guarded(task, "a task posted to the main loop threw");
  }
  std::lock_guard lock(mutex_);
  if (tasks_.empty() && !closed_) g_source_set_ready_time(source_, -1);
}

}  // namespace velto::host
