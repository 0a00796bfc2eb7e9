/*
 * Counts event bytes in two stages under one mutex: a shared queue total, then a count for each
 * view. Bytes enter with queued() and leave with dequeued(); handed() counts them again on a view
 * and returns a receipt that ran() or failed() takes back. Calls that lower a count wake the
 * waiters once the mutex is free.
 */
#include "host/event_backlog.hpp"

#include <algorithm>

namespace velto::host {

std::shared_ptr<EventBacklog::View> EventBacklog::add_view() {
  auto view = std::make_shared<View>();
  std::lock_guard lock(mutex_);
  views_.push_back(view);
  return view;
}

void EventBacklog::remove_view(const std::shared_ptr<View>& view) {
  {
    std::lock_guard lock(mutex_);
    std::erase(views_, view);
    view->bytes = 0;
  }
  room_.notify_all();
}

void EventBacklog::queued(size_t bytes) {
  std::lock_guard lock(mutex_);
  queued_ += bytes;
}

void EventBacklog::dequeued(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    queued_ -= std::min(bytes, queued_);
  }
  room_.notify_all();
}

EventBacklog::Handed EventBacklog::handed(const std::shared_ptr<View>& view, size_t bytes) {
  std::lock_guard lock(mutex_);
  // A removed view gets a receipt for zero bytes, so a later ran() subtracts nothing.
  if (std::find(views_.begin(), views_.end(), view) == views_.end()) return {view, 0, 0};
  view->bytes += bytes;
  return {view, view->document, bytes};
}

void EventBacklog::ran(const Handed& event) {
  {
    std::lock_guard lock(mutex_);
    View& view = *event.view;
    // An event of document 3 that finishes once the view is at 4 must not reduce the new
    // document's count.
    if (event.document != view.document) return;
    view.bytes -= std::min(event.bytes, view.bytes);
  }
  room_.notify_all();
}

void EventBacklog::release_locked(View& view) {
  view.bytes = 0;
  ++view.document;
}

void EventBacklog::release(const std::shared_ptr<View>& view) {
  {
    std::lock_guard lock(mutex_);
    release_locked(*view);
  }
  room_.notify_all();
}

void EventBacklog::failed(const Handed& event) {
  {
    std::lock_guard lock(mutex_);
    if (event.document != event.view->document) return;
    release_locked(*event.view);
  }
  room_.notify_all();
}

size_t EventBacklog::pending_locked() const {
  size_t largest = 0;
  // The largest, not the sum: 100 queued with views at 300 and 50 gives 400.
  for (const auto& view : views_) largest = std::max(largest, view->bytes);
  return queued_ + largest;
}

size_t EventBacklog::pending() const {
  std::lock_guard lock(mutex_);
  return pending_locked();
}

bool EventBacklog::wait_for_room(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return room_.wait(lock, stop, [&] { return closed_ || pending_locked() < limit_; });
}

void EventBacklog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

}  // namespace velto::host
