/*
 * Checks that a thread's name, stack size and alternate signal stack are in place when its body
 * runs, and that a refused start comes back as an error. In the first test the bodies inspect
 * their own thread and pass a Seen back for the test thread to compare.
 */
#include "common/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <future>
#include <string>

#include "common/fatal.hpp"

namespace velto {
namespace {

struct Seen {
  std::string name, kernel_name;
  size_t stack = 0;
  bool alternate_stack = false;
};

Seen look_at_this_thread() {
  Seen seen;
  seen.name = thread_name();
  char kernel[32] = {};
  pthread_getname_np(pthread_self(), kernel, sizeof kernel);
  seen.kernel_name = kernel;
  pthread_attr_t attr;
  // Reads the running thread's actual attributes; a successful call must be paired with the
  // destroy below.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    pthread_attr_getstack(&attr, &low, &seen.stack);
    pthread_attr_destroy(&attr);
  }
  stack_t alt{};
  // With a null first argument sigaltstack changes nothing and only reports the current setting.
  seen.alternate_stack = sigaltstack(nullptr, &alt) == 0 && !(alt.ss_flags & SS_DISABLE);
  return seen;
}

TEST(StartThread, TheThreadHasItsNameAndStackBeforeItsBodyRuns) {
  std::promise<Seen> detached;
  ASSERT_TRUE(
      start_thread("pty-reader 4294967295", [&] { detached.set_value(look_at_this_thread()); }));
  const Seen a = detached.get_future().get();
  EXPECT_EQ(a.name, "pty-reader 4294967295");
  EXPECT_EQ(a.kernel_name, "pty-reader 4294");  // the kernel keeps 15 bytes
  EXPECT_TRUE(a.alternate_stack);

  Seen b;
  // b is read with no further wait, so run_on_thread must not return before the body has finished.
  ASSERT_TRUE(run_on_thread(
      "context", [&] { b = look_at_this_thread(); }, 8u << 20));
  EXPECT_EQ(b.name, "context");
  EXPECT_GE(b.stack, size_t{8} << 20);
  EXPECT_TRUE(b.alternate_stack);
}

TEST(StartThread, AThreadThatCannotStartIsAnError) {
  // A stack size below the least a thread can have.
  const Status refused = run_on_thread(
      "tiny", [] {}, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument");
}

}  // namespace
}  // namespace velto
