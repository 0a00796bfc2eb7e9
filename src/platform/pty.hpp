#pragma once
// Pseudo-terminals: open one at a size, start a program on it as the leader of a new session
// (the terminal becomes its controlling terminal), resize it, write to it without waiting, and
// end the program through a pidfd so that a reused pid is never hit.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/fd.hpp"
#include "platform/spawn.hpp"

namespace velto::platform {

// The master side of a new pseudo-terminal (non-blocking, close-on-exec) and the name of its
// terminal. The terminal is set to `rows` x `cols` and to UTF-8 input (IUTF8) before anything
// runs on it.
struct PtyMaster {
  UniqueFd fd;
  std::string terminal;  // "/dev/pts/N"
};
Result<PtyMaster> open_pty(uint16_t rows, uint16_t cols);

Status resize_pty(int master, uint16_t rows, uint16_t cols);

// A program running on a terminal. The pid stays ours until `reap_in_background` (nobody else
// waits for it), and the pidfd names exactly that process.
struct PtyChild {
  pid_t pid = -1;
  UniqueFd pidfd;
};

struct PtySpawn {
  std::string program;            // as given; argv[0]
  std::string file;               // the resolved file that runs
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::optional<std::string> cwd;
};

// Starts the program in a new session with the terminal as its standard streams and its
// controlling terminal, default signal handling, an empty signal mask and no other descriptor
// of ours. A failure answers the system's error text.
Result<PtyChild> spawn_on_pty(const std::string& terminal, const PtySpawn& launch);

// Waits for the process's end on a thread of its own, then lets the pidfd go.
void reap_in_background(PtyChild child);
// The same, but a process still running after `grace` (negative: no limit) is ended with
// SIGKILL through its pidfd.
void end_in_background(PtyChild child, std::chrono::milliseconds grace);

// Writes to a non-blocking descriptor as much as it takes now; the count, or the system's error
// text.
Result<size_t> write_some(int fd, std::string_view bytes);

// A wake-up that a thread polls beside its other descriptors; once raised it stays readable
// until cleared.
class StopSignal {
 public:
  static Result<StopSignal> make();
  int fd() const { return fd_.get(); }
  void raise() const;
  void clear() const;

 private:
  explicit StopSignal(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace velto::platform
