#include "main/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/fatal.hpp"
#include "common/thread.hpp"
#include "host/runtime.hpp"

namespace velto::shell {
namespace {

TEST(WebKitEnvironment, SetsOnlyAbsentVariables) {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  prepare_webkit_environment();
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
  prepare_webkit_environment();
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");
}

TEST(ContextThread, BuildsTheContext) {
  const auto context = build_context_on_big_stack();
  EXPECT_EQ(context.config.identifier, "io.velto.desktop.messenger");
}

int deeper(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return deeper(depth + 1) + frame[0];
}

TEST(StackOverflowReport, NamesTheThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reports stack overflows itself";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_stack_overflow_report("main");
        deeper(0);
      },
      "thread 'main' has overflowed its stack");
  // Every thread the shell starts: the runtime's workers and pool, and any it names.
  EXPECT_DEATH(
      {
        host::Runtime runtime(host::Runtime::Options{.workers = 1});
        runtime.spawn([] { deeper(0); });
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "thread 'velto-worker-0' has overflowed its stack\nfatal runtime error: stack overflow");
  EXPECT_DEATH(
      {
        host::runtime().spawn_blocking([] { deeper(0); });
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "thread 'velto-blocking' has overflowed its stack");
  EXPECT_DEATH(
      {
        std::thread([] {
          set_thread_name("context");
          deeper(0);
        }).join();
      },
      "thread 'context' has overflowed its stack");
  // And those started through the one start function.
  EXPECT_DEATH(
      {
        (void)start_thread("pty-reader 1", [] { deeper(0); });
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "thread 'pty-reader 1' has overflowed its stack");
#endif
}

}  // namespace
}  // namespace velto::shell
