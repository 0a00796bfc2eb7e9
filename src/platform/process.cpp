#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/fatal.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "platform/fd.hpp"
#include "platform/io_error.hpp"
#include "platform/spawn.hpp"

extern char** environ;

namespace velto::platform {
namespace {

using Fd = UniqueFd;

// Builds the child's environment: ours, with each "NAME=value" of extra replacing its name.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extra) {
      const auto eq = x.find('=');
      if (eq != std::string::npos && entry.size() > eq &&
          entry.substr(0, eq + 1) == x.substr(0, eq + 1)) {
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The read end of a pipe that holds `text` and whose write end is closed.
Result<Fd> filled_pipe(const std::string& text) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return error(last_io_error_text());
  Fd read_end(ends[0]), write_end(ends[1]);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(write_end.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(io_error_text(errno == EAGAIN ? EMSGSIZE : errno));
    done += size_t(n);
  }
  // The child's standard input blocks as usual.
  if (::fcntl(read_end.get(), F_SETFL, 0) != 0) return error(last_io_error_text());
  return read_end;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Spawns with stdin from /dev/null (or ours); stdout/stderr go to the given descriptors, to
// /dev/null when discarded, or are shared with ours. All other descriptors are closed.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options, int out_fd, int err_fd) {
  const auto file = resolve_program(program);
  if (!file) return error(file.error());
  Fd input;
  if (options.input) {
    auto filled = filled_pipe(*options.input);
    if (!filled) return error(filled.error());
    input = std::move(*filled);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input)
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
  else if (!options.inherit_stdin)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  } else if (options.discard_output) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  const SpawnAttributes attr(options.new_session);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = c_strings(argv_strings);
  std::vector<std::string> env_strings = child_environment(options.env);
  auto envp = c_strings(env_strings);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, file->c_str(), &actions, attr.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return error(io_error_text(rc));
  return pid;
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> resolve_program(const std::string& program) {
  if (program.empty() || program.find('\0') != std::string::npos)
    return error(io_error_text(ENOENT));
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/') return program;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return error(last_io_error_text());
    return std::string(cwd) + "/" + program;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return error(io_error_text(ENOENT));
}

Result<std::string> program_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return error(last_io_error_text());
  if (static_cast<size_t>(n) == sizeof buffer) return error(io_error_text(ENAMETOOLONG));
  return std::string(buffer, static_cast<size_t>(n));
}

Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return error(last_io_error_text());
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return error(last_io_error_text());
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  auto pid = spawn(program, args, options, out_w.get(), err_w.get());
  if (!pid) return error(pid.error());
  out_w.reset();
  err_w.reset();

  std::string out, err;
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_streams = 2;
  char buf[65536];
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fatal("poll on a child's output failed", last_io_error_text());
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  reap(*pid, &status);
  ProcessOutput result;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = utf8_lossy(out);
  result.err = utf8_lossy(err);
  return result;
}

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options) {
  auto pid = spawn(program, args, options, -1, -1);
  if (!pid) return pid;
  const pid_t child = *pid;
  const Status started = start_thread("reaper", [child] {
    int status;
    reap(child, &status);
  });
  if (!started)
    log_line("process: cannot start a waiter for process " + std::to_string(child) + ": " +
             started.error());
  return pid;
}

}  // namespace velto::platform
