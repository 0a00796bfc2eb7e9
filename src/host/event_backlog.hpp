#pragma once
// Event bytes on their way to the pages: queued toward the main loop, then handed to each web
// view until its evaluation has run there. A producer that can outrun the pages waits while
// that backlog is at its limit; nothing else ever waits on it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace velto::host {

// Above this many bytes a paced producer waits.
inline constexpr size_t kEventBacklogLimit = size_t{2} << 20;

class EventBacklog {
 public:
  explicit EventBacklog(size_t limit = kEventBacklogLimit) : limit_(limit) {}

  // One web view's count; it stops counting when the view goes.
  class View;
  std::shared_ptr<View> add_view();
  void remove_view(const std::shared_ptr<View>& view);

  // An event handed to a view: it counts there until it has run or its document has gone.
  struct Handed {
    std::shared_ptr<View> view;
    uint64_t document = 0;
    size_t bytes = 0;
  };

  void queued(size_t bytes);
  void dequeued(size_t bytes);
  Handed handed(const std::shared_ptr<View>& view, size_t bytes);
  // The event has run; one of a document that has gone since counts nothing any more.
  void ran(const Handed& event);
  // The view's document has gone (replaced, or its web process ended): nothing handed to it so
  // far counts.
  void release(const std::shared_ptr<View>& view);
  // The event could not be run: its document is taken to have gone, if it is still the view's.
  void failed(const Handed& event);

  // The queued bytes and the largest view's count.
  size_t pending() const;

  // Waits while the backlog is at the limit or above, until `stop` or close(); false when
  // stopped.
  bool wait_for_room(std::stop_token stop);
  // The loop has ended: no wait lasts from now on.
  void close();

 private:
  size_t pending_locked() const;
  void release_locked(View& view);

  const size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable_any room_;
  size_t queued_ = 0;
  std::vector<std::shared_ptr<View>> views_;
  bool closed_ = false;
};

class EventBacklog::View {
  friend class EventBacklog;
  size_t bytes = 0;
  uint64_t document = 0;  // how many documents have gone before the one counted now
};

}  // namespace velto::host
