#include "main/startup.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/fatal.hpp"
#include "signin/signin.hpp"

namespace velto::shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

void* make_context(void* out) {
  set_thread_name("context");
  static_cast<std::optional<context::AppContext>*>(out)->emplace(context::generated_context());
  return nullptr;
}

#if !defined(__SANITIZE_ADDRESS__)
// The guard below the stack of the thread that installed the report, and its name.
thread_local uintptr_t guard_low = 0, guard_high = 0;
thread_local const char* guarded_thread = nullptr;

void write_text(const char* text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void on_segv(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (guarded_thread && address >= guard_low && address < guard_high) {
    write_text("\nthread '");
    write_text(guarded_thread);
    write_text("' has overflowed its stack\nfatal runtime error: stack overflow\n");
    std::abort();
  }
  // Any other fault: the default action, when the instruction faults again.
  signal(SIGSEGV, SIG_DFL);
}
#endif

}  // namespace

void install_stack_overflow_report(const char* thread_name) {
#if !defined(__SANITIZE_ADDRESS__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Reserve for the handler: 20,480 bytes, rounded up to whole pages, at least 64 KiB.
  const size_t reserve = std::max<size_t>(65536, (20480 + page - 1) / page * page);
  stack_t alt{};
  alt.ss_sp = std::malloc(reserve);
  alt.ss_size = reserve;
  if (!alt.ss_sp || ::sigaltstack(&alt, nullptr) != 0) return;
  guard_high = reinterpret_cast<uintptr_t>(low);
  guard_low = guard_high - 256 * page;  // the kernel's gap below a stack
  guarded_thread = thread_name;
  struct sigaction action {};
  action.sa_sigaction = on_segv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, nullptr);
  ::sigaction(SIGBUS, &action, nullptr);
#else
  (void)thread_name;
#endif
}

context::AppContext build_context_on_big_stack() {
  std::optional<context::AppContext> result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, make_context, &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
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
