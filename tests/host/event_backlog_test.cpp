#include "host/event_backlog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

namespace velto::host {
namespace {

using namespace std::chrono_literals;

// A producer's wait, run beside the test.
std::future<bool> wait_beside(EventBacklog& backlog, std::stop_token stop = {}) {
  return std::async(std::launch::async, [&backlog, stop] { return backlog.wait_for_room(stop); });
}

bool still_waiting(std::future<bool>& wait) {
  return wait.wait_for(100ms) == std::future_status::timeout;
}

TEST(EventBacklog, CountsQueuedBytesAndEachViewsUnrunBytes) {
  EventBacklog backlog(100);
  auto first = backlog.add_view();
  auto second = backlog.add_view();
  backlog.queued(30);
  backlog.handed(first, 40);
  const auto behind = backlog.handed(second, 60);
  EXPECT_EQ(backlog.pending(), 90u);  // the queue and the view furthest behind
  backlog.dequeued(30);
  backlog.ran(behind);
  EXPECT_EQ(backlog.pending(), 40u);
  backlog.remove_view(first);
  EXPECT_EQ(backlog.pending(), 0u);
  backlog.ran(backlog.handed(first, 500));  // a view that is gone counts nothing
  EXPECT_EQ(backlog.pending(), 0u);
}

// What was handed to a document that has gone counts nothing, nor does it touch what the
// view's next document is handed.
TEST(EventBacklog, AGoneDocumentsEventsCountNothingForTheNextOne) {
  struct Case {
    const char* how;
    void (*go)(EventBacklog&, const std::shared_ptr<EventBacklog::View>&,
               const EventBacklog::Handed&);
  };
  const Case cases[] = {
      {"released", [](EventBacklog& b, const auto& view, const auto&) { b.release(view); }},
      {"failed", [](EventBacklog& b, const auto&, const auto& old) { b.failed(old); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    EventBacklog backlog(100);
    auto view = backlog.add_view();
    const auto old = backlog.handed(view, 70);
    const auto older = backlog.handed(view, 30);
    auto wait = wait_beside(backlog);
    EXPECT_TRUE(still_waiting(wait));
    c.go(backlog, view, old);
    EXPECT_TRUE(wait.get());
    EXPECT_EQ(backlog.pending(), 0u);

    const auto next = backlog.handed(view, 40);
    backlog.ran(old);  // late completions of the gone document's events
    backlog.failed(older);
    EXPECT_EQ(backlog.pending(), 40u);
    backlog.failed(next);  // a failure of the document shown now releases it
    EXPECT_EQ(backlog.pending(), 0u);
    backlog.ran(next);
    backlog.handed(view, 10);
    EXPECT_EQ(backlog.pending(), 10u);
  }
}

TEST(EventBacklog, AProducerWaitsAtTheLimitUntilThePageRunsWhatItWasHanded) {
  EventBacklog backlog(100);
  auto view = backlog.add_view();
  EXPECT_TRUE(backlog.wait_for_room({}));  // empty: no wait

  backlog.handed(view, 99);
  const auto last = backlog.handed(view, 1);
  auto wait = wait_beside(backlog);
  EXPECT_TRUE(still_waiting(wait));
  backlog.ran(last);
  EXPECT_TRUE(wait.get());

  // A view that goes takes its backlog with it.
  backlog.handed(view, 1);
  auto gone = wait_beside(backlog);
  EXPECT_TRUE(still_waiting(gone));
  backlog.remove_view(view);
  EXPECT_TRUE(gone.get());

  // So does a main loop that has not run what was queued yet.
  backlog.queued(150);
  auto queued = wait_beside(backlog);
  EXPECT_TRUE(still_waiting(queued));
  backlog.dequeued(150);
  EXPECT_TRUE(queued.get());
}

TEST(EventBacklog, AStopOrTheLoopsEndEndsTheWait) {
  EventBacklog backlog(10);
  backlog.queued(10);
  std::stop_source stop;
  auto stopped = wait_beside(backlog, stop.get_token());
  EXPECT_TRUE(still_waiting(stopped));
  stop.request_stop();
  EXPECT_FALSE(stopped.get());

  auto closed = wait_beside(backlog);
  EXPECT_TRUE(still_waiting(closed));
  backlog.close();
  EXPECT_TRUE(closed.get());
  EXPECT_TRUE(backlog.wait_for_room({}));  // and none waits after it
}

}  // namespace
}  // namespace velto::host
