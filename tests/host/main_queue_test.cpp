/*
 * Exercises a queue that carries tasks to the thread running a GLib main loop. The test thread
 * plays the main thread: it builds a MainQueue on the fixture's own context, posts tasks from
 * itself or from workers, then blocks in run() until a posted task quits the loop. Results are
 * read once the loop has returned or the workers are joined.
 */
#include "host/main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velto::host {
namespace {

class MainQueueTest : public ::testing::Test {
 protected:
  MainQueueTest() : context(g_main_context_new()), loop(g_main_loop_new(context, FALSE)) {}
  ~MainQueueTest() override {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  // Runs the loop until a task quits it.
  void run() { g_main_loop_run(loop); }
  void post_quit(MainQueue& queue) {
    ASSERT_TRUE(queue.post([this] { g_main_loop_quit(loop); }));
  }

  GMainContext* context;
  GMainLoop* loop;
};

TEST_F(MainQueueTest, RunsTasksFromManyThreadsInArrivalOrder) {
  MainQueue queue(context);
  std::mutex order;  // makes the ticket order the posting order
  size_t next_ticket = 0;
  std::vector<size_t> ran;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // Held over both taking the number and posting; otherwise the thread with ticket 5 could
        // post after the one with ticket 6.
        std::lock_guard lock(order);
        size_t ticket = next_ticket++;
        EXPECT_TRUE(queue.post([&ran, &queue, ticket] {
          EXPECT_TRUE(queue.on_main_thread());
          ran.push_back(ticket);
        }));
      }
    });
  for (auto& t : threads) t.join();
  // Posted after the joins, so it queues behind all 8 * 500 tasks and the loop cannot end before
  // them.
  post_quit(queue);
  run();
  ASSERT_EQ(ran.size(), 4000u);
  for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], i);
}

TEST_F(MainQueueTest, TaskPostedByATaskRunsAfterThoseAlreadyQueued) {
  MainQueue queue(context);
  std::string ran;
  queue.post([&] {
    ran += "a";
    queue.post([&] { ran += "c"; });
  });
  queue.post([&] { ran += "b"; });
  // Queued third, before "a" has run, so "c" lands behind the quit and stays queued until the
  // second run.
  std::thread([&] { queue.post([&] { g_main_loop_quit(loop); }); }).join();
  run();
  EXPECT_EQ(ran, "ab");
  post_quit(queue);
  run();
  EXPECT_EQ(ran, "abc");
}

TEST_F(MainQueueTest, PostAndWaitGivesTheMainThreadsValue) {
  MainQueue queue(context);
  // On the main thread it runs at once, even with the loop not running.
  EXPECT_EQ(queue.post_and_wait([] { return 7; }), std::optional<int>(7));

  std::optional<std::thread::id> ran_on;
  std::thread worker([&] {
    ran_on = queue.post_and_wait([] { return std::this_thread::get_id(); });
    queue.post([&] { g_main_loop_quit(loop); });
  });
  run();
  worker.join();
  EXPECT_EQ(ran_on, std::optional(std::this_thread::get_id()));
}

TEST_F(MainQueueTest, NothingIsDeliveredAfterClose) {
  MainQueue queue(context);
  bool dropped_ran = false;
  ASSERT_TRUE(queue.post([&] { dropped_ran = true; }));

  // A waiter whose task is still queued when the loop ends gets nothing, and is not left hanging.
  std::atomic<bool> waiting{false};
  std::optional<int> waited = 1;
  std::thread waiter([&] {
    waiting = true;
    waited = queue.post_and_wait([] { return 2; });
  });
  while (!waiting) std::this_thread::yield();
  // The flag is set just before the call, so this gives the waiter time to queue its task before
  // close.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.close();
  waiter.join();
  EXPECT_EQ(waited, std::nullopt);

  EXPECT_TRUE(queue.closed());
  EXPECT_FALSE(queue.post([] {}));
  EXPECT_EQ(queue.post_and_wait([] { return 3; }), std::nullopt);
  std::optional<int> from_thread = 1;
  std::thread([&] { from_thread = queue.post_and_wait([] { return 4; }); }).join();
  EXPECT_EQ(from_thread, std::nullopt);
  // Dispatches whatever is still pending without blocking; a task that outlived close would set
  // dropped_ran here.
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_FALSE(dropped_ran);
}

}  // namespace
}  // namespace velto::host
