// The harness that starts programs under test: fresh folders, captured streams, exit status,
// and the whole process group ended with it.

#include "support/shell_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/x11.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

ShellOptions sh(const std::string& script, std::vector<std::string> env = {}) {
  return ShellOptions{"/bin/sh", {"-c", script}, std::move(env)};
}

TEST(ShellProcess, RunsInFreshFoldersAndCapturesBothStreams) {
  ShellProcess p(
      sh("printf '%s|%s|%s|%s|%s' \"$HOME\" \"$XDG_DATA_HOME\" \"$XDG_CACHE_HOME\" "
         "\"$XDG_CONFIG_HOME\" \"$EXTRA\"; echo oops >&2; exit 4",
         {"EXTRA=given", "HOME=/ignored-by-order"}));
  const auto status = p.wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4);
  // Extra entries win over the fresh folders.
  EXPECT_EQ(p.stdout_text(), "/ignored-by-order|" + p.data_home().string() + "|" +
                                 p.cache_home().string() + "|" + p.config_home().string() +
                                 "|given");
  EXPECT_EQ(p.stderr_text(), "oops\n");
  EXPECT_TRUE(p.wait_for_stderr("oops", 1s));
  EXPECT_FALSE(p.wait_for_stderr("never written", 5s)) << "must not wait past the end";
}

TEST(ShellProcess, ReportsTheSignalThatEndedIt) {
  ShellProcess p(sh("kill -USR1 $$"));
  const auto status = p.wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->code);
  EXPECT_EQ(status->signal, SIGUSR1);
}

TEST(ShellProcess, EndsTheWholeGroupWithIt) {
  pid_t child = 0;
  {
    // The child outlives its parent's wish to exit: only the group kill ends it.
    ShellProcess p(sh("sleep 300 & echo $! >&2; trap '' TERM; wait"));
    ASSERT_TRUE(p.wait_for_stderr("\n", 5s));
    child = std::stoi(p.stderr_text());
    EXPECT_EQ(kill(child, 0), 0);
    EXPECT_FALSE(p.wait_exit(200ms)) << "still running";
  }
  EXPECT_TRUE(x11::wait_until([&] { return kill(child, 0) != 0; }, 5s))
      << "the group's other member is still running";
}

}  // namespace
}  // namespace velto::test
