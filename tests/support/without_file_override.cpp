/*
 * Runs a function in a forked child that has given up two capabilities, and turns the child's exit
 * code into an expectation in the parent. The code is 0 for success, 1 for failed expectations, 2
 * for an exception and 3 when the capabilities could not be dropped.
 */
#include "support/without_file_override.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velto::test {
namespace {

bool drop_file_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // Each word covers 32 capabilities: CAP_DAC_OVERRIDE is 1, so it is bit 1 of word 0.
    const unsigned bit = 1u << (cap % 32);
    auto& word = data[cap / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

void without_file_override(const std::function<void()>& body) {
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    int code = 0;
    if (!drop_file_override()) {
      std::perror("capset");
      code = 3;
    } else {
      try {
        body();
        code = ::testing::Test::HasFailure() ? 1 : 0;
      } catch (...) {
        code = 2;
      }
    }
    // _exit flushes no stdio buffers, so the child's failure messages would be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH failed (status " << status
      << ")";
}

}  // namespace velto::test
