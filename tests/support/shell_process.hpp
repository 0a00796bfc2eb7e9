#pragma once
// A program under test (the shell, or any other) started in a fresh home: HOME and the XDG
// data, cache and config folders point into a temporary folder, standard input is the null
// device and standard output and error go to files the test reads. The program gets a process
// group of its own, which is ended with it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velto::test {

// The shell built beside the test (end-to-end test binaries know its path).
inline std::string shell_binary() {
#ifdef VELTO_SHELL_BINARY
  return VELTO_SHELL_BINARY;
#else
  return {};
#endif
}

struct ShellOptions {
  std::string program = shell_binary();
  std::vector<std::string> args;
  // "NAME=value" entries set on top of the inherited environment and the fresh folders. PATH
  // is inherited: a test's FakePrograms puts its fakes first.
  std::vector<std::string> env;
};

struct ExitStatus {
  std::optional<int> code;  // absent when a signal ended it
  int signal = 0;
};

class ShellProcess {
 public:
  using Duration = std::chrono::milliseconds;

  // Starts the program; a program that cannot be started fails the test (pid() is then -1).
  explicit ShellProcess(ShellOptions options = {});
  ~ShellProcess();  // SIGTERM to the group, SIGKILL after a grace period, reaped
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  pid_t pid() const { return pid_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path data_home() const { return dir_ / "data"; }
  std::filesystem::path cache_home() const { return dir_ / "cache"; }
  std::filesystem::path config_home() const { return dir_ / "config"; }

  // What it wrote so far.
  std::string stderr_text() const;
  std::string stdout_text() const;
  // Waits until standard error contains the text; false at the timeout or when it ended
  // without writing it.
  bool wait_for_stderr(const std::string& text, Duration timeout = Duration(15000)) const;

  bool running() const;
  // Waits for its end without reaping it (its group is still ended by the destructor);
  // absent at the timeout.
  std::optional<ExitStatus> wait_exit(Duration timeout = Duration(10000)) const;
  // Sends a signal to the whole group.
  void signal(int sig) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace velto::test
