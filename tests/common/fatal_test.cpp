/*
 * Checks in a death test that fatal() names the calling thread and the source location before it
 * ends the process.
 */
#include "common/fatal.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velto {
namespace {

TEST(FatalDeathTest, ReportsThreadLocationMessageAndDescriptionThenAborts) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread([] {
          set_thread_name("context");
          fatal("unable to create thread with 8MiB stack", "Resource temporarily unavailable");
        }).join();
      },
      "thread 'context' failed at .*fatal_test.cpp:[0-9]+:\nunable to create thread with 8MiB "
      "stack: Resource temporarily unavailable");
}

}  // namespace
}  // namespace velto
