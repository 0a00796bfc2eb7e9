#include "common/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace velto {
namespace {
thread_local std::string t_name;
}

void set_thread_name(std::string name) {
  // The kernel keeps at most 15 bytes; the main thread's kernel name is the process name, so
  // it is left alone there.
  if (getpid() != gettid()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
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
