#include "platform/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.hpp"
#include "common/thread.hpp"
#include "platform/io_error.hpp"
#include "platform/spawn.hpp"

namespace velto::platform {

Result<PtyMaster> open_pty(uint16_t rows, uint16_t cols) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return error(last_io_error_text());
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return error(last_io_error_text());
  char name[128];
  if (const int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0)
    return error(io_error_text(rc));
  // Settings go on through the terminal side, which no program holds yet.
  UniqueFd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal) return error(last_io_error_text());
  termios modes{};
  if (::tcgetattr(terminal.get(), &modes) != 0) return error(last_io_error_text());
  modes.c_iflag |= IUTF8;
  if (::tcsetattr(terminal.get(), TCSANOW, &modes) != 0) return error(last_io_error_text());
  if (auto sized = resize_pty(master.get(), rows, cols); !sized) return error(sized.error());
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return error(last_io_error_text());
  return PtyMaster{std::move(master), name};
}

Status resize_pty(int master, uint16_t rows, uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return error(last_io_error_text());
  return ok_status();
}

Result<PtyChild> spawn_on_pty(const std::string& terminal, const PtySpawn& launch) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The new session's leader opens the terminal without O_NOCTTY: it becomes the session's
  // controlling terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (launch.cwd) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd->c_str());

  const SpawnAttributes attr(/*new_session=*/true);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(launch.program);
  argv_strings.insert(argv_strings.end(), launch.args.begin(), launch.args.end());
  auto argv = c_strings(argv_strings);
  std::vector<std::string> env_strings = launch.env;
  auto envp = c_strings(env_strings);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, launch.file.c_str(), &actions, attr.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return error(io_error_text(rc));

  PtyChild child;
  child.pid = pid;
  child.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!child.pidfd) {
    const int code = errno;
    // Not reaped yet, so the pid still names our child.
    ::kill(pid, SIGKILL);
    reap_in_background(std::move(child));
    return error(io_error_text(code));
  }
  return child;
}

namespace {

// The session of process `pid`, or -1. Read while a pidfd of it is open, it is that process's.
pid_t session_of(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!file) return -1;
  char buffer[1024];
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  // pid (comm) state ppid pgrp session ...; comm may hold anything but its last ')'.
  const char* close = std::strrchr(buffer, ')');
  char state;
  int ppid, group, session;
  if (!close || std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &group, &session) != 4)
    return -1;
  return session;
}

// What the killed leader of `session` did not pass on: a hang-up to every process still in it.
void hang_up_session(pid_t session) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == session) continue;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (pidfd && session_of(static_cast<pid_t>(pid)) == session)
      (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGHUP, nullptr, 0);
  }
  ::closedir(proc);
}

}  // namespace

void end_in_background(PtyChild child, std::chrono::milliseconds grace) {
  if (child.pid <= 0) return;
  const pid_t pid = child.pid;
  auto pidfd = std::make_shared<UniqueFd>(std::move(child.pidfd));
  const Status started = start_thread("pty-waiter", [pid, pidfd, grace] {
    if (*pidfd) {
      pollfd ended{pidfd->get(), POLLIN, 0};
      int ready;
      const int timeout = grace.count() < 0 ? -1 : static_cast<int>(grace.count());
      while ((ready = ::poll(&ended, 1, timeout)) < 0 && errno == EINTR) {
      }
      if (ready == 0) {
        (void)::syscall(SYS_pidfd_send_signal, pidfd->get(), SIGKILL, nullptr, 0);
        hang_up_session(pid);
      }
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  if (!started)
    log_line("pty: cannot start a waiter for process " + std::to_string(pid) + ": " +
             started.error());
}

void reap_in_background(PtyChild child) {
  end_in_background(std::move(child), std::chrono::milliseconds(-1));
}

Result<size_t> write_some(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return error(last_io_error_text());
    break;
  }
  return written;
}

Result<StopSignal> StopSignal::make() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return error(last_io_error_text());
  return StopSignal(std::move(fd));
}

void StopSignal::raise() const {
  const uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

void StopSignal::clear() const {
  uint64_t count;
  (void)!::read(fd_.get(), &count, sizeof count);
}

}  // namespace velto::platform
