#pragma once
// Terminal sessions: shells on pseudo-terminals, their input, size and end, and one reader
// thread per session that streams the output to the page as "pty-data" and "pty-exit".

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.hpp"
#include "common/poison_lock.hpp"
#include "common/result.hpp"
#include "host/api.hpp"
#include "platform/pty.hpp"

namespace velto::terminal {

inline constexpr std::string_view kTerminalPanelPath = "/app/terminal";
inline constexpr std::string_view kGateText =
    "terminal commands are only available in the Terminal app";
inline constexpr std::string_view kUnknownTerminal = "no such terminal";
// Input that the terminal did not take at once waits for the session's writer: up to this many
// bytes are accepted and answered at once; a write beyond it is answered once it is written.
inline constexpr size_t kInputLimit = size_t{1} << 20;
// A waiting write is refused once the terminal has taken nothing for this long.
inline constexpr std::chrono::milliseconds kWriteWait{2000};
// How long a killed session's shell has to end after the terminal's hang-up.
inline constexpr std::chrono::milliseconds kHangupGrace{500};

// A pty_write that is answered once the writer has written all of its bytes.
struct WaitingWrite {
  host::Invocation call;
  std::string data;
  size_t written = 0;
  std::chrono::steady_clock::time_point since;  // when it came
};

// Input for a terminal not yet written to it, in order: the accepted bytes, then the writes
// that wait.
struct InputQueue {
  std::mutex mutex;
  std::condition_variable_any more;
  std::string bytes;
  size_t offset = 0;    // bytes before it are written
  std::string failure;  // a failed write of accepted input, answered by the next pty_write
  std::deque<WaitingWrite> writes;
  std::chrono::steady_clock::time_point taken;  // when the terminal last took input
  bool closed = false;                          // the session's writer has ended
  // Raised for the writer when a write starts to wait and when the session ends.
  std::optional<platform::StopSignal> wake;
  size_t waiting() const { return bytes.size() - offset; }
};

struct TerminalSession {
  // Resized and written to; the reader and writer hold it too, and the last one to let it go
  // closes the terminal, which hangs it up.
  std::shared_ptr<const platform::UniqueFd> master;
  platform::PtyChild child;
  std::shared_ptr<InputQueue> input;
  std::stop_source stop;  // ends the session's reader and writer
};

struct TerminalTable {
  std::unordered_map<uint32_t, TerminalSession> sessions;
  uint32_t next_id = 0;  // the last id given out
};

// The managed state of the terminal build.
struct TerminalState {
  PoisonLock<TerminalTable> table;
};

// Passes when the main URL names the terminal panel.
Status terminal_gate(std::string_view main_url);
Status terminal_gate();  // the build's main URL

// How many of the pending output bytes go out now: all of them, unless the first defect is an
// incomplete character at the very end, which waits for its remaining bytes.
size_t utf8_ready_length(std::string_view pending);

// The reader's split rule over successive reads: each read gives the text of one event.
class OutputDecoder {
 public:
  std::string take(std::string_view read);

 private:
  std::string pending_;
};

// The shell a session starts when the page names none: SHELL, else the password database's,
// else /bin/sh.
std::string default_shell();

// The shells this machine offers; `root` is put before each candidate's path for the existence
// test only (tests give a fixture folder; the command gives "").
Json list_shells(std::string_view root = {});

void pty_spawn(host::Invocation call);
void pty_write(host::Invocation call);
void pty_resize(host::Invocation call);
void pty_kill(host::Invocation call);
void pty_shells(host::Invocation call);

}  // namespace velto::terminal
