#include "main/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/fatal.hpp"
#include "common/thread.hpp"
#include "signin/signin.hpp"

namespace velto::shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

void install_stack_overflow_report(const char* thread_name) { guard_thread_stack(thread_name); }

context::AppContext build_context_on_big_stack() {
  std::optional<context::AppContext> result;
  const Status ran = run_on_thread(
      "context", [&result] { result.emplace(context::generated_context()); }, kContextStack);
  if (!ran) fatal("unable to create thread with 8MiB stack", ran.error());
  if (!result) fatal("the context thread ended without a context");
  return std::move(*result);
}

void prepare_webkit_environment() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (::setenv(name, "1", 0) != 0)
      fatal(std::string("cannot set the environment variable ") + name + " to \"1\"",
            std::strerror(errno));
  }
}

std::optional<int> answer_signin_flags(const std::vector<std::string>& args) {
  return signin::handle_signin_flags(args);
}

void leave_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace velto::shell
