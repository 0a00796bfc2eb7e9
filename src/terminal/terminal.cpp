#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "common/thread.hpp"
#include "context/panel.hpp"
#include "platform/io_error.hpp"

extern char** environ;

namespace velto::terminal {

Status terminal_gate(std::string_view main_url) {
  if (main_url.find(kTerminalPanelPath) != std::string_view::npos) return ok_status();
  return error(std::string(kGateText));
}

Status terminal_gate() { return terminal_gate(build::main_url()); }

// ---- output ---------------------------------------------------------------------------------

size_t utf8_ready_length(std::string_view pending) {
  const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
  const size_t size = pending.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return size;  // not a lead byte: invalid, all of it goes
    }
    for (size_t k = 1; k < length; ++k) {
      if (i + k == size) return i;  // a proper prefix runs to the end: wait for the rest
      const unsigned char c = p[i + k];
      const bool fits = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      if (!fits) return size;
    }
    i += length;
  }
  return size;
}

std::string OutputDecoder::take(std::string_view read) {
  pending_.append(read);
  const size_t ready = utf8_ready_length(pending_);
  std::string text = utf8_lossy(std::string_view(pending_).substr(0, ready));
  pending_.erase(0, ready);
  return text;
}

namespace {

void emit_data(host::AppOps& app, uint32_t id, std::string text, std::stop_token stop) {
  Json payload = Json::object();
  payload["data"] = std::move(text);
  payload["id"] = id;
  // Waits while the pages are behind: the program then blocks on its full terminal.
  app.emit_paced("pty-data", payload, std::move(stop));
}

// Streams one session's output until its terminal closes, fails or is stopped, then says so.
// Its end is the session's: the writer is stopped with it.
void pty_reader_thread(host::App app, std::shared_ptr<const platform::UniqueFd> master,
                       platform::StopSignal wake, std::stop_source session, uint32_t id) {
  const std::stop_token stop = session.get_token();
  std::stop_callback on_stop(stop, [&wake] { wake.raise(); });
  std::vector<char> buffer(16384);
  OutputDecoder decoder;
  const int fd = master->get();
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    // One block: what the terminal holds now, up to the buffer's size (a terminal hands
    // out at most a few KiB per read).
    size_t filled = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data() + filled, buffer.size() - filled)) > 0 &&
           (filled += static_cast<size_t>(n)) < buffer.size()) {
    }
    const bool more = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    if (filled > 0)
      emit_data(*app, id, decoder.take(std::string_view(buffer.data(), filled)), stop);
    if (more) continue;
    break;  // end of the stream (EIO once the terminal side is closed) or a failure
  }
  master.reset();
  session.request_stop();
  app->emit("pty-exit", Json{{"id", id}});
}

std::string refusal(size_t written, size_t size) {
  return "pty_write: the terminal takes no input: " + std::to_string(written) + " of " +
         std::to_string(size) + " bytes written";
}

// The answer of a waiting write, given once the queue's lock is let go: null, or the error.
struct Reply {
  host::Invocation call;
  std::optional<std::string> failure;
};

void answer(Reply& reply) {
  reply.failure ? reply.call.answer_error(std::move(*reply.failure)) : reply.call.answer(nullptr);
}

// Answers on the main thread, where the calls then also let their windows go.
void send(std::vector<Reply>& replies) {
  for (Reply& reply : replies) {
    const host::App app = reply.call.app();
    if (!app) {
      answer(reply);
      continue;
    }
    app->post([owned = std::make_shared<Reply>(std::move(reply))] { answer(*owned); });
  }
  replies.clear();
}

void finish(InputQueue& input, std::vector<Reply>& replies, std::optional<std::string> failure) {
  replies.push_back({std::move(input.writes.front().call), std::move(failure)});
  input.writes.pop_front();
}

// Writes what waits, in order, as far as the terminal takes it now; true when it takes no more.
bool write_waiting(InputQueue& input, int fd, std::vector<Reply>& replies) {
  const auto now = std::chrono::steady_clock::now();
  if (input.waiting() > 0) {
    auto written = platform::write_some(fd, std::string_view(input.bytes).substr(input.offset));
    if (!written) {
      input.failure = written.error();
      input.bytes.clear();
      input.offset = 0;
      return false;
    }
    if (*written > 0) input.taken = now;
    input.offset += *written;
    if (input.waiting() > 0) return true;
    input.bytes.clear();
    input.offset = 0;
  }
  while (!input.writes.empty()) {
    if (!input.failure.empty()) {
      finish(input, replies, std::exchange(input.failure, {}));
      continue;
    }
    WaitingWrite& write = input.writes.front();
    auto written = platform::write_some(fd, std::string_view(write.data).substr(write.written));
    if (!written) {
      finish(input, replies, written.error());
      continue;
    }
    if (*written > 0) input.taken = now;
    write.written += *written;
    if (write.written < write.data.size()) return true;
    finish(input, replies, std::nullopt);
  }
  return false;
}

// When the oldest waiting write has waited out kWriteWait with nothing taken.
std::optional<std::chrono::steady_clock::time_point> next_refusal(const InputQueue& input) {
  if (input.writes.empty()) return std::nullopt;
  return std::max(input.taken, input.writes.front().since) + kWriteWait;
}

void refuse_stalled(InputQueue& input, std::vector<Reply>& replies) {
  const auto now = std::chrono::steady_clock::now();
  for (auto due = next_refusal(input); due && *due <= now; due = next_refusal(input)) {
    const WaitingWrite& write = input.writes.front();
    finish(input, replies, refusal(write.written, write.data.size()));
  }
}

// The session has ended: what waits is dropped, the waiting writes are refused, and later
// input goes only as far as the terminal takes it at once.
void close_input(InputQueue& input, std::vector<Reply>& replies) {
  input.closed = true;
  input.bytes = std::string();
  input.offset = 0;
  while (!input.writes.empty()) {
    const WaitingWrite& write = input.writes.front();
    finish(input, replies, refusal(write.written, write.data.size()));
  }
}

// Writes the input that waits, in order, as the terminal takes it, until the session ends.
void pty_writer_thread(std::shared_ptr<const platform::UniqueFd> master,
                       std::shared_ptr<InputQueue> input, std::stop_token stop) {
  const platform::StopSignal& wake = *input->wake;
  std::stop_callback on_stop(stop, [&wake] { wake.raise(); });
  const int fd = master->get();
  std::vector<Reply> replies;
  std::unique_lock lock(input->mutex);
  for (;;) {
    input->more.wait(lock, stop, [&] { return input->waiting() > 0 || !input->writes.empty(); });
    if (stop.stop_requested()) break;
    if (write_waiting(*input, fd, replies)) {
      // Until the terminal takes more, the oldest write has waited long enough, or the end.
      int timeout = -1;
      if (const auto due = next_refusal(*input)) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      lock.unlock();
      send(replies);
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
      int ready;
      while ((ready = ::poll(fds, 2, timeout)) < 0 && errno == EINTR) {
      }
      lock.lock();
      if (fds[1].revents) wake.clear();
      if (ready < 0 || stop.stop_requested()) break;
      refuse_stalled(*input, replies);
    }
    if (!replies.empty()) {
      lock.unlock();
      send(replies);
      lock.lock();
    }
  }
  close_input(*input, replies);
  lock.unlock();
  send(replies);
  master.reset();
}

// Takes input for the terminal, behind what already waits: written at once as far as the
// terminal takes it, the rest accepted while it fits the limit (answered now), else kept with
// its call until the writer has written it (no answer now).
std::optional<Status> offer_input(InputQueue& input, int fd, host::Invocation& call,
                                  std::string data) {
  std::lock_guard lock(input.mutex);
  if (!input.failure.empty()) return error(std::exchange(input.failure, {}));
  size_t written = 0;
  if (input.waiting() == 0 && input.writes.empty()) {
    auto now = platform::write_some(fd, data);
    if (!now) return error(now.error());
    written = *now;
    if (written > 0) input.taken = std::chrono::steady_clock::now();
  }
  const std::string_view rest = std::string_view(data).substr(written);
  if (rest.empty()) return ok_status();
  if (input.closed) return error(refusal(written, data.size()));
  if (input.writes.empty() && input.waiting() + rest.size() <= kInputLimit) {
    if (input.offset > 0 && input.offset >= input.bytes.size() / 2) {
      input.bytes.erase(0, input.offset);
      input.offset = 0;
    }
    input.bytes.append(rest);
    input.more.notify_one();
    return ok_status();
  }
  input.writes.push_back(
      {std::move(call), std::move(data), written, std::chrono::steady_clock::now()});
  input.more.notify_one();
  if (input.writes.size() == 1 && input.wake) input.wake->raise();  // its wait starts now
  return std::nullopt;
}

// ---- spawning -------------------------------------------------------------------------------

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The argument a shell gets by the ending of its program string.
std::optional<std::string> shell_argument(std::string_view program) {
  const std::string lower = ascii_lower(program);
  if (ends_with(lower, "powershell.exe") || ends_with(lower, "pwsh.exe")) return "-NoLogo";
  if (ends_with(lower, "cmd.exe")) return "/k";
  const size_t slash = lower.rfind('/');
  if (std::string_view(lower).substr(slash == std::string::npos ? 0 : slash + 1) == "pwsh")
    return "-NoLogo";
  return std::nullopt;
}

bool is_directory(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> working_folder(const std::optional<std::string>& cwd) {
  if (cwd && is_directory(*cwd)) return *cwd;
  const char* home = std::getenv("HOME");
  if (home && is_utf8(home)) return std::string(home);
  return std::nullopt;
}

std::vector<std::string> session_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == "TERM" || name == "COLORTERM" || name == "TERM_PROGRAM") continue;
    out.emplace_back(entry);
  }
  out.emplace_back("TERM=xterm-256color");
  out.emplace_back("COLORTERM=truecolor");
  out.emplace_back("TERM_PROGRAM=VeltoTerminal");
  return out;
}

std::string current_folder() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? utf8_lossy(cwd) : std::string();
}

std::string spawn_failure(const std::string& program, const std::optional<std::string>& cwd,
                          const std::string& reason) {
  return "spawn `" + utf8_lossy(program) + "` in cwd `" +
         (cwd ? utf8_lossy(*cwd) : current_folder()) + "` failed: " + reason;
}

// The next id that no session in the table holds.
uint32_t take_id(TerminalTable& table) {
  do {
    ++table.next_id;  // wraps to 0 after the largest
  } while (table.sessions.count(table.next_id));
  return table.next_id;
}

// Hangs the terminal up, so that the session's shell (and, through it, its jobs) gets SIGHUP;
// a shell still running after the grace is killed.
void end_session(TerminalSession session) {
  if (session.input) {
    std::vector<Reply> replies;
    {
      std::lock_guard lock(session.input->mutex);
      close_input(*session.input, replies);
    }
    send(replies);
  }
  session.stop.request_stop();
  session.master.reset();
  platform::end_in_background(std::move(session.child), kHangupGrace);
}

Result<Json> spawn_terminal(const host::App& app, TerminalState& state,
                            const std::optional<std::string>& shell,
                            const std::optional<std::string>& cwd, std::optional<uint16_t> cols,
                            std::optional<uint16_t> rows) {
  if (auto gate = terminal_gate(); !gate) return error(gate.error());
  const uint16_t columns = cols ? std::max<uint16_t>(*cols, 10) : 100;
  const uint16_t lines = rows ? std::max<uint16_t>(*rows, 2) : 30;

  auto pty = platform::open_pty(lines, columns);
  if (!pty) return error("failed to create psuedo console: " + pty.error());

  platform::PtySpawn launch;
  launch.program = shell && !shell->empty() ? *shell : default_shell();
  if (auto arg = shell_argument(launch.program)) launch.args.push_back(*arg);
  launch.cwd = working_folder(cwd);
  launch.env = session_environment();

  // The reader's and the writer's wake-ups, made before anything runs.
  auto reader_wake = platform::StopSignal::make();
  if (!reader_wake) return error(reader_wake.error());
  auto writer_wake = platform::StopSignal::make();
  if (!writer_wake) return error(writer_wake.error());

  // Resolved before the change of folder, so the folder cannot pick another program.
  auto file = platform::resolve_program(launch.program);
  if (!file) return error(spawn_failure(launch.program, launch.cwd, file.error()));
  launch.file = std::move(*file);
  auto child = platform::spawn_on_pty(pty->terminal, launch);
  if (!child) return error(spawn_failure(launch.program, launch.cwd, child.error()));

  auto master = std::make_shared<const platform::UniqueFd>(std::move(pty->fd));
  auto input = std::make_shared<InputQueue>();
  input->wake.emplace(std::move(*writer_wake));
  std::stop_source stop;
  uint32_t id;
  {
    auto table = state.table.lock();
    if (!table) {
      // Closing the terminal hangs the shell up; it is only waited for.
      master.reset();
      platform::reap_in_background(std::move(*child));
      return error("busy");
    }
    id = take_id(**table);
    (*table)->sessions.emplace(id, TerminalSession{master, std::move(*child), input, stop});
  }

  const std::string number = std::to_string(id);
  Status started = start_thread(
      "pty-reader " + number,
      [app, master, wake = std::make_shared<platform::StopSignal>(std::move(*reader_wake)), stop,
       id]() mutable { pty_reader_thread(app, std::move(master), std::move(*wake), stop, id); });
  if (started)
    started =
        start_thread("pty-writer " + number, [master, input, token = stop.get_token()]() mutable {
          pty_writer_thread(std::move(master), std::move(input), token);
        });
  if (!started) {
    std::optional<TerminalSession> session;
    if (auto table = state.table.lock()) {
      auto node = (*table)->sessions.extract(id);
      if (node) session.emplace(std::move(node.mapped()));
    }
    if (session) end_session(std::move(*session));
    return error("failed to start the terminal's threads: " + started.error());
  }
  return Json{{"id", id}, {"shell", utf8_lossy(launch.program)}};
}

}  // namespace

std::string default_shell() {
  auto usable = [](const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (const char* env = std::getenv("SHELL"); env && usable(env)) return env;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_shell && usable(found->pw_shell))
    return found->pw_shell;
  return "/bin/sh";
}

// ---- commands -------------------------------------------------------------------------------

void pty_spawn(host::Invocation call) {
  const host::App app = call.app();
  auto state = call.state<TerminalState>("state");
  if (!state) return call.answer_error(state.error());
  auto shell = call.optional_text("shell");
  if (!shell) return call.answer_error(shell.error());
  auto cwd = call.optional_text("cwd");
  if (!cwd) return call.answer_error(cwd.error());
  auto cols = call.optional_u16("cols");
  if (!cols) return call.answer_error(cols.error());
  auto rows = call.optional_u16("rows");
  if (!rows) return call.answer_error(rows.error());
  call.answer(spawn_terminal(app, **state, *shell, *cwd, *cols, *rows));
}

void pty_write(host::Invocation call) {
  auto state = call.state<TerminalState>("state");
  if (!state) return call.answer_error(state.error());
  auto id = call.u32("id");
  if (!id) return call.answer_error(id.error());
  auto data = call.take_text("data");
  if (!data) return call.answer_error(data.error());
  if (auto gate = terminal_gate(); !gate) return call.answer_error(gate.error());

  auto table = (*state)->table.lock();
  if (!table) return call.answer_error("busy");
  auto it = (*table)->sessions.find(*id);
  if (it == (*table)->sessions.end()) return call.answer_error(std::string(kUnknownTerminal));
  TerminalSession& session = it->second;
  if (!session.master || !session.input) return call.answer_error(std::string(kUnknownTerminal));
  const auto offered = offer_input(*session.input, session.master->get(), call, std::move(*data));
  if (!offered) return;  // the writer answers
  if (!*offered) return call.answer_error(offered->error());
  call.answer(nullptr);
}

void pty_resize(host::Invocation call) {
  auto state = call.state<TerminalState>("state");
  if (!state) return call.answer_error(state.error());
  auto id = call.u32("id");
  if (!id) return call.answer_error(id.error());
  auto cols = call.u16("cols");
  if (!cols) return call.answer_error(cols.error());
  auto rows = call.u16("rows");
  if (!rows) return call.answer_error(rows.error());
  if (auto gate = terminal_gate(); !gate) return call.answer_error(gate.error());

  auto table = (*state)->table.lock();
  if (!table) return call.answer_error("busy");
  auto it = (*table)->sessions.find(*id);
  if (it == (*table)->sessions.end()) return call.answer_error(std::string(kUnknownTerminal));
  const uint16_t columns = std::max<uint16_t>(*cols, 10);
  const uint16_t lines = std::max<uint16_t>(*rows, 2);
  if (!it->second.master) return call.answer_error(std::string(kUnknownTerminal));
  if (auto sized = platform::resize_pty(it->second.master->get(), lines, columns); !sized)
    return call.answer_error("failed to resize console to " + std::to_string(columns) + "x" +
                             std::to_string(lines) + ": " + sized.error());
  call.answer(nullptr);
}

void pty_kill(host::Invocation call) {
  auto state = call.state<TerminalState>("state");
  if (!state) return call.answer_error(state.error());
  auto id = call.u32("id");
  if (!id) return call.answer_error(id.error());
  if (auto gate = terminal_gate(); !gate) return call.answer_error(gate.error());

  auto table = (*state)->table.lock();
  if (!table) return call.answer_error("busy");
  auto node = (*table)->sessions.extract(*id);
  if (node) end_session(std::move(node.mapped()));
  call.answer(nullptr);
}

}  // namespace velto::terminal
