/*
 * Starts a program with posix_spawn in a process group of its own and watches it until the object
 * goes away. The constructor prepares the folders, environment, descriptors and signal state;
 * after that the output is read back from files, and the end is only peeked at, so the exit status
 * can be asked for repeatedly. Reaping happens in the destructor alone, after the last signal to
 * the group. When the start fails pid_ stays -1, and the methods that use it then do nothing or
 * report no process.
 */
#include "support/shell_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

// The leader's end as seen without reaping it: the zombie keeps the group id ours.
std::optional<ExitStatus> peek_exit(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG a child that still runs gives success and leaves si_pid at 0, which is why info
  // starts zeroed. A failed call also counts as no exit seen.
  if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
    return std::nullopt;
  }
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    // For a child that was killed or dumped core, si_status holds the signal number.
    status.signal = info.si_status;
  }
  return status;
}

}  // namespace

ShellProcess::ShellProcess(ShellOptions options) {
  for (const char* sub : {"home", "data", "cache", "config"}) {
    std::filesystem::create_directories(dir_ / sub);
  }
  // A map, so that a later value replaces an earlier one of the same name: the fresh folders win
  // over the inherited environment, and options.env wins over both.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["HOME"] = home().string();
  env["XDG_DATA_HOME"] = data_home().string();
  env["XDG_CACHE_HOME"] = cache_home().string();
  env["XDG_CONFIG_HOME"] = config_home().string();
  for (const auto& entry : options.env) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> env_entries;
  for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers refer into env_entries, which must not grow or go away before the spawn.
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{options.program};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string out = (dir_ / "stdout.txt").string();
  const std::string err = (dir_ / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The program inherits none of the test's other open files or sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would survive the exec; with both reset, the destructor's SIGTERM
  // acts on the program as usual.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 means a new group whose id is the child's pid, so kill(-pid_) reaches the program and
  // the children that stay in its group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = options.program.empty() ? ENOENT
                                         : posix_spawn(&pid, options.program.c_str(), &actions,
                                                       &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << options.program << ": " << std::strerror(rc);
    return;
  }
  pid_ = pid;
}

ShellProcess::~ShellProcess() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (!peek_exit(pid_) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);  // the rest of the group, and the leader if it is still there
  int status = 0;
  // The leader's id is given up only here; a signal that interrupts the wait just repeats it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string ShellProcess::stderr_text() const { return read_file(dir_ / "stderr.txt"); }

std::string ShellProcess::stdout_text() const { return read_file(dir_ / "stdout.txt"); }

bool ShellProcess::wait_for_stderr(const std::string& text, Duration timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (stderr_text().find(text) != std::string::npos) return true;
    if (!running() || Clock::now() >= deadline) {
      // Reads once more, since the text may have been written between the read above and the
      // program's end.
      return stderr_text().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ShellProcess::running() const { return pid_ > 0 && !peek_exit(pid_); }

std::optional<ExitStatus> ShellProcess::wait_exit(Duration timeout) const {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Looks before checking the time, so a zero timeout still reports a program that has already
    // ended.
    if (auto status = peek_exit(pid_)) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ShellProcess::signal(int sig) const {
  if (pid_ > 0) kill(-pid_, sig);
}

}  // namespace velto::test
