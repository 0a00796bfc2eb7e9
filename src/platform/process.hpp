#pragma once
// Starts external programs by name from PATH (its absolute entries) with an argument vector;
// never through a shell. Standard input is the null device unless asked otherwise, and no
// descriptor of ours but the standard three reaches the child.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velto::platform {

struct ProcessOutput {
  std::optional<int> exit_code;  // absent when a signal ended the program
  int signal = 0;
  std::string out;  // standard output, decoded as UTF-8 with invalid bytes replaced
  std::string err;  // standard error, decoded the same way

  bool success() const { return exit_code == 0; }
};

struct RunOptions {
  std::optional<std::string> cwd;
  // Extra "NAME=value" entries set on top of the shell's own environment.
  std::vector<std::string> env;
  // The child reads our standard input instead of the null device.
  bool inherit_stdin = false;
  // The child reads this text and then the end of its standard input (a pipe filled before the
  // start, so at most the pipe's capacity, 64 KiB).
  std::optional<std::string> input;
  // Detached children only: standard output and error go to the null device instead of ours.
  bool discard_output = false;
  // The child leads a session of its own, so it outlives our exit and a terminal hang-up.
  bool new_session = false;
};

// The running program's file ("/proc/self/exe" resolved), or the I/O error text.
Result<std::string> program_path();

// Runs the program and waits for it, draining both output streams. A program that cannot be
// started answers its I/O error text.
Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options = {});

// Starts the program without waiting; it shares our standard output and error (unless
// `discard_output`), and a background waiter reaps it when it ends.
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options = {});

}  // namespace velto::platform
