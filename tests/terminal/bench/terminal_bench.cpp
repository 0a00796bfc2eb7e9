// Terminal output throughput: a program writing 200 MiB of base64 on a session's terminal,
// counted by the terminal page's listener in a real window, beside two floors measured in the
// same run: a bare read of the same output from a pseudo-terminal, and the host's own event
// rate for payloads of the same size. Needs the desktop session (X server, test service).

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "context/app_context.hpp"
#include "host/application.hpp"
#include "main/dispatcher.hpp"
#include "platform/pty.hpp"
#include "support/report_channel.hpp"
#include "support/temp_dir.hpp"
#include "terminal/terminal.hpp"

using namespace velto;
using Clock = std::chrono::steady_clock;

namespace {

uint64_t kBytes = 200ull << 20;  // argv[1] in MiB for a shorter run
constexpr uint32_t kFloorId = 4000000000u;

void say(const std::string& line) { std::fprintf(stderr, "terminal_bench: %s\n", line.c_str()); }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The writer: 200 MiB through base64, so the output is text in lines.
std::string write_script(const test::TempDir& dir) {
  const auto path = dir / "writer.sh";
  std::ofstream(path) << "#!/bin/sh\nhead -c " << kBytes << " /dev/zero | base64\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// Floor: the same program on a pseudo-terminal, read to its end with the reader's buffer size.
struct BareRead {
  uint64_t bytes = 0;
  double seconds = 0;
};
BareRead bare_read(const std::string& script) {
  auto pty = platform::open_pty(30, 100);
  if (!pty) say("pty: " + pty.error()), std::exit(1);
  platform::PtySpawn launch;
  launch.program = launch.file = script;
  launch.env = {"PATH=/usr/bin:/bin"};
  const auto start = Clock::now();
  auto child = platform::spawn_on_pty(pty->terminal, launch);
  if (!child) say("spawn: " + child.error()), std::exit(1);
  BareRead out;
  std::string buffer(16384, '\0');
  pollfd fd{pty->fd.get(), POLLIN, 0};
  while (true) {
    ::poll(&fd, 1, -1);
    const ssize_t n = ::read(pty->fd.get(), buffer.data(), buffer.size());
    if (n > 0)
      out.bytes += static_cast<uint64_t>(n);
    else if (n < 0 && errno == EAGAIN)
      continue;
    else
      break;
  }
  out.seconds = seconds_since(start);
  platform::reap_in_background(std::move(*child));
  return out;
}

Json find(const std::vector<Json>& reports, const std::string& event, const Json& id = nullptr) {
  for (const auto& r : reports)
    if (r.is_object() && r.value("event", "") == event && (id.is_null() || r["id"] == id)) return r;
  return nullptr;
}

Json wait_for(const test::ReportChannel& channel, const std::string& event, const Json& id,
              std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (Json r = find(channel.wait(0, std::chrono::milliseconds(0)), event, id); !r.is_null())
      return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

void row(const std::string& name, double figure, const std::string& floor_name, double floor,
         const std::string& target) {
  std::printf("bench\t%s\t%.1f\t%s\t%.1f\tMiB/s\t%s\n", name.c_str(), figure, floor_name.c_str(),
              floor, target.c_str());
  std::fflush(stdout);
}

int run_bench(const host::App& app, const std::string& script) {
  test::ReportChannel out, steps;
  const std::string page = out.page("/app/terminal?bench=1&steps=" + steps.token());
  host::WindowSpec window;
  window.label = "main";
  window.url = page;
  window.title = "terminal bench";
  if (auto built = app->build_window(std::move(window)); !built) return say(built.error()), 1;
  if (wait_for(out, "bench-ready", nullptr, std::chrono::seconds(30)).is_null())
    return say("the page did not get ready"), 1;

  // The session: the page starts the writer and counts what reaches its listener.
  const Json step = {{"cmd", "invoke"}, {"name", "pty_spawn"}, {"args", {{"shell", script}}}};
  auto start = Clock::now();
  if (!test::https_request("POST", steps.url(), step.dump()).ok()) return say("no step"), 1;
  const Json spawned = wait_for(out, "step", nullptr, std::chrono::seconds(30));
  if (spawned.is_null() || !spawned.value("ok", false)) return say("spawn: " + spawned.dump()), 1;
  const Json id = spawned["value"]["id"];
  const Json done = wait_for(out, "bench-done", id, std::chrono::seconds(600));
  const double session_s = seconds_since(start);
  if (done.is_null()) return say("the session did not end"), 1;
  const uint64_t page_bytes = done["bytes"];
  const uint64_t events = done["events"];

  const BareRead bare = bare_read(script);
  if (page_bytes != bare.bytes) {
    say("bytes lost: the page counted " + std::to_string(page_bytes) + ", the terminal gave " +
        std::to_string(bare.bytes));
    return 1;
  }

  // The host alone: as many events of the session's mean size, emitted from one thread.
  const uint64_t size = std::max<uint64_t>(1, page_bytes / std::max<uint64_t>(1, events));
  const std::string chunk(size, 'A');
  start = Clock::now();
  for (uint64_t sent = 0; sent < page_bytes; sent += size)
    app->emit("pty-data",
              Json{{"data", chunk.substr(0, std::min(size, page_bytes - sent))}, {"id", kFloorId}});
  app->emit("pty-exit", Json{{"id", kFloorId}});
  const Json floor_done = wait_for(out, "bench-done", kFloorId, std::chrono::seconds(600));
  const double host_s = seconds_since(start);
  if (floor_done.is_null() || floor_done["bytes"] != page_bytes)
    return say("the host floor lost bytes: " + floor_done.dump()), 1;

  const double mib = static_cast<double>(page_bytes) / (1 << 20);
  say("session: " + std::to_string(page_bytes) + " bytes in " + std::to_string(events) +
      " events (" + std::to_string(size) + " bytes each on average), none lost");
  const double bare_rate = mib / bare.seconds, host_rate = mib / host_s;
  const std::string name = "pty " + std::to_string(kBytes >> 20) + " MiB to the page's listener";
  const std::string bare_name = "bare pty read", host_name = "host events of the same size";
  const bool bare_lower = bare_rate <= host_rate;
  // The target holds against the lower floor; the other one is shown beside it.
  row(name, mib / session_s, bare_lower ? bare_name : host_name, bare_lower ? bare_rate : host_rate,
      ">= 0.8x floor");
  row(name + " (other floor)", mib / session_s, bare_lower ? host_name : bare_name,
      bare_lower ? host_rate : bare_rate, "none");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kBytes = std::strtoull(argv[1], nullptr, 10) << 20;
  test::TempDir dir;
  const std::string script = write_script(dir);
  int code = 1;
  host::Application application(context::generated_context());
  application.on_command(shell::command_dispatcher);
  application.on_setup([&](const host::App& app) -> Status {
    app->states().manage(std::make_shared<terminal::TerminalState>());
    std::thread([app, script, &code] {
      code = run_bench(app, script);
      app->exit(code);
    }).detach();
    return ok_status();
  });
  const int loop = application.run();
  std::fflush(stdout);
  std::_Exit(loop != 0 ? loop : code);
}
