#include "common/fatal.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velto {
namespace {
thread_local std::string t_name;

#if !defined(__SANITIZE_ADDRESS__)
// What the signal handler reads of the faulting thread: plain values only.
thread_local uintptr_t t_guard_low = 0, t_guard_high = 0;
thread_local char t_guard_name[64] = {};

void write_text(const char* text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void on_fault(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (t_guard_high != 0 && address >= t_guard_low && address < t_guard_high) {
    write_text("\nthread '");
    write_text(t_guard_name);
    write_text("' has overflowed its stack\nfatal runtime error: stack overflow\n");
    std::abort();
  }
  // Any other fault: the default action, when the instruction faults again.
  signal(SIGSEGV, SIG_DFL);
  signal(SIGBUS, SIG_DFL);
}

// The thread's alternate signal stack, given back when the thread ends.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_alt_stack;
#endif
}  // namespace

void guard_thread_stack(std::string_view name) {
#if !defined(__SANITIZE_ADDRESS__)
  const size_t n = std::min(name.size(), sizeof t_guard_name - 1);
  std::memcpy(t_guard_name, name.data(), n);
  t_guard_name[n] = '\0';
  if (t_alt_stack.memory) return;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Room for the handler: 20,480 bytes, rounded up to whole pages, at least 64 KiB.
  const size_t reserve = std::max<size_t>(65536, (20480 + page - 1) / page * page);
  stack_t alt{};
  alt.ss_sp = std::malloc(reserve);
  alt.ss_size = reserve;
  if (!alt.ss_sp) return;
  if (::sigaltstack(&alt, nullptr) != 0) {
    std::free(alt.ss_sp);
    return;
  }
  t_alt_stack.memory = alt.ss_sp;
  // A fault this far below the stack is an overflow: the guard of a thread's stack, or the
  // kernel's gap below the main thread's.
  t_guard_high = reinterpret_cast<uintptr_t>(low);
  t_guard_low = t_guard_high - 256 * page;
  static std::once_flag handler;
  std::call_once(handler, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGBUS, &action, nullptr);
  });
#else
  (void)name;
#endif
}

void set_thread_name(std::string name) {
  // The kernel keeps at most 15 bytes; the main thread's kernel name is the process name, so
  // it is left alone there.
  if (getpid() != gettid()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  guard_thread_stack(name);
  t_name = std::move(name);
}

std::string thread_name() {
  if (!t_name.empty()) return t_name;
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0]) return buf;
  return "<unnamed>";
}

std::string fatal_report(std::string_view thread, std::string_view message,
                         std::string_view description, const std::source_location& where) {
  std::string out = "thread '";
  out.append(thread);
  out += "' failed at ";
  out += where.file_name();
  out += ':';
  out += std::to_string(where.line());
  out += ":\n";
  out.append(message);
  if (!description.empty()) {
    out += ": ";
    out.append(description);
  }
  out += '\n';
  return out;
}

void fatal(std::string_view message, std::string_view description, std::source_location where) {
  const std::string report = fatal_report(thread_name(), message, description, where);
  ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
  (void)ignored;
  std::abort();
}

}  // namespace velto
