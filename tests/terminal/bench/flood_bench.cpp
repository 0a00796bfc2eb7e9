// A terminal flood: `yes` in a session of the terminal build's xterm.js page for 20 s, run in
// the desktop session (./scripts/bench runs it). Rows: the peak memory (PSS) of the shell and
// its web processes above their figure before the flood, beside the same figure for the same
// page drawing output it makes itself for 20 s (no terminal session involved); and how long
// the page waits for the answer of pty_kill during the flood, beside a pty_kill of an idle
// session. The log gives each process's share.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "support/bench.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"

using namespace velto;
using namespace velto::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kFlood = std::chrono::seconds(20);
constexpr auto kIdle = std::chrono::seconds(5);

void note(const std::string& line) { bench::note("flood_bench: " + line); }

// The shell's process group: the shell and the web and network processes it started (the
// terminal's programs run in sessions of their own). PSS in KiB by process name.
std::map<std::string, long> group_pss_kib(pid_t group) {
  std::map<std::string, long> by_name;
  DIR* proc = opendir("/proc");
  if (!proc) return by_name;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || getpgid(pid) != group) continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Pss:", 0) == 0) by_name[name] += std::stol(line.substr(4));
  }
  closedir(proc);
  return by_name;
}

long total(const std::map<std::string, long>& by_name) {
  long sum = 0;
  for (const auto& [name, kib] : by_name) sum += kib;
  return sum;
}

std::string breakdown(const std::map<std::string, long>& by_name) {
  std::string text;
  for (const auto& [name, kib] : by_name)
    text += " " + name + " " + std::to_string(kib / 1024) + " MiB";
  return text;
}

// The highest rise over `start` seen while sampling for `span`.
double peak_rise_mib(pid_t group, long start, Clock::duration span) {
  std::map<std::string, long> peak;
  for (const auto end = Clock::now() + span; Clock::now() < end;) {
    auto now = group_pss_kib(group);
    if (total(now) > total(peak)) peak = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  note("peak:" + breakdown(peak));
  return static_cast<double>(std::max(total(peak), start) - start) / 1024;
}

class Page {
 public:
  Page() {
    ShellOptions options;
    options.program = VELTO_TERMINAL_SHELL_BINARY;
    options.env = {"SHELL=/bin/sh"};
    options.args = {out_.page("/app/terminal?flood=1&steps=" + steps_.token())};
    process_ = std::make_unique<ShellProcess>(std::move(options));
  }
  pid_t group() const { return process_->pid(); }

  Json report(const std::string& event, std::chrono::seconds timeout) const {
    for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
      for (const auto& r : out_.all())
        if (r.is_object() && r.value("event", "") == event) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  Json step(const Json& step) { return outcome(post(step)); }

  // A step handed to the page, by its number (-1 when it could not be handed).
  int post(const Json& step) {
    if (!https_request("POST", steps_.url(), step.dump()).ok()) return -1;
    return count_++;
  }

  Json outcome(int i) const {
    if (i < 0) return nullptr;
    for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      for (const auto& r : out_.all())
        if (r.is_object() && r.value("event", "") == "step" && r.value("i", -1) == i) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
  }

  Json invoke(const std::string& name, const Json& args) {
    return step({{"cmd", "invoke"}, {"name", name}, {"args", args}});
  }

 private:
  ReportChannel out_, steps_;
  std::unique_ptr<ShellProcess> process_;
  int count_ = 0;
};

bool answered(const Json& outcome) { return outcome.is_object() && outcome.value("ok", false); }

}  // namespace

int main() {
  // The floor: the same page drawing output it makes itself, as fast as its screen takes it.
  double own_rise = 0;
  {
    Page page;
    if (page.report("terminal-ready", std::chrono::seconds(60)).is_null())
      return note("the terminal page did not get ready"), 1;
    std::this_thread::sleep_for(kIdle);  // as the flood's page idles first: the splash has gone
    const auto start = group_pss_kib(page.group());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kFlood).count();
    const int feed = page.post({{"cmd", "feed"}, {"ms", ms}});
    own_rise = peak_rise_mib(page.group(), total(start), kFlood);
    const Json fed = page.outcome(feed);
    if (!answered(fed)) return note("feed: " + fed.dump()), 1;
    note("the page's own output: before" + breakdown(start) + "; it drew " +
         std::to_string(fed.value("bytes", 0L) >> 20) + " MiB");
  }

  Page page;
  const Json ready = page.report("terminal-ready", std::chrono::seconds(60));
  if (ready.is_null()) return note("the terminal page did not get ready"), 1;
  const Json id = ready["id"];

  // Floors: an idle stretch of the same session, and killing an idle session.
  const double idle_rise = peak_rise_mib(page.group(), total(group_pss_kib(page.group())), kIdle);
  const Json spare = page.invoke("pty_spawn", {{"shell", "/bin/sh"}});
  if (!answered(spare)) return note("spawn: " + spare.dump()), 1;
  const Json idle_kill = page.invoke("pty_kill", {{"id", spare["value"]["id"]}});
  if (!answered(idle_kill)) return note("idle kill: " + idle_kill.dump()), 1;

  const auto start = group_pss_kib(page.group());
  note("before the flood:" + breakdown(start));
  const long before = total(start);
  if (!answered(page.step({{"cmd", "type"}, {"text", "yes\r"}})))
    return note("could not type into the session"), 1;
  const double flood_rise = peak_rise_mib(page.group(), before, kFlood);
  const Json kill = page.invoke("pty_kill", {{"id", id}});
  if (!answered(kill)) return note("kill during the flood: " + kill.dump()), 1;
  const Json seen = page.step({{"cmd", "wait"}, {"text", "y\r\ny\r\n"}, {"ms", 1}});
  note("PSS before the flood " + std::to_string(before / 1024) + " MiB; the page took " +
       (seen.is_object() ? std::to_string(seen.value("bytes", 0) >> 20) : "?") + " MiB of output");

  note("an idle session's rise over 5 s: " + std::to_string(idle_rise) + " MiB");
  bench::row("terminal flood (yes, 20 s): peak memory above its start", flood_rise,
             "the page drawing its own output, 20 s", own_rise, "MiB", "< 100 MiB");
  bench::row("pty_kill answer during the flood", kill["ms"].get<double>(), "pty_kill, idle session",
             idle_kill["ms"].get<double>(), "ms", "< 100 ms");
  return 0;
}
