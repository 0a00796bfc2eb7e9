// A terminal flood: `yes` in a session of the terminal build's xterm.js page for 20 s, run in
// the desktop session (./scripts/bench runs it). Rows: the peak memory (PSS) of the shell and
// its web processes above their figure before the flood, beside the same figure for the same
// page drawing output it makes itself for 20 s (no terminal session involved); whether it stays
// flat (the median over the flood's last third beside the median over its second third); how
// long the page waits for the answer of pty_kill during the flood, beside a pty_kill of an idle
// session; the rate of 200 MiB of output to the page in a minimised window, beside the same
// shown; and how long a reload of the page during the flood takes to the first "pty-data" of
// the new document, beside the same reload of an idle page. The log gives each process's share.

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
#include "host/event_backlog.hpp"
#include "support/bench.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/x11.hpp"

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

// The rise over `start` while sampling for `span`: its peak, and its medians over the second
// and the last third of the span (single samples swing widely).
struct Rise {
  double peak = 0, second_third = 0, last_third = 0;
};

double median_mib(std::vector<long> kib) {
  if (kib.empty()) return 0;
  std::nth_element(kib.begin(), kib.begin() + kib.size() / 2, kib.end());
  return static_cast<double>(kib[kib.size() / 2]) / 1024;
}

Rise rise_mib(pid_t group, long start, Clock::duration span) {
  std::map<std::string, long> peak;
  std::vector<long> samples;
  for (const auto end = Clock::now() + span; Clock::now() < end;) {
    auto now = group_pss_kib(group);
    samples.push_back(std::max(total(now), start) - start);
    if (total(now) > total(peak)) peak = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  note("peak:" + breakdown(peak));
  const auto third = static_cast<std::ptrdiff_t>(samples.size() / 3);
  return {static_cast<double>(std::max(total(peak), start) - start) / 1024,
          median_mib({samples.begin() + third, samples.begin() + 2 * third}),
          median_mib({samples.begin() + 2 * third, samples.end()})};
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
  const ShellProcess& process() const { return *process_; }

  // The report whose "event" is `event` after `skip` earlier ones (one per document of a
  // reloaded page).
  Json report(const std::string& event, std::chrono::seconds timeout, int skip = 0) const {
    for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
      int seen = 0;
      for (const auto& r : out_.all())
        if (r.is_object() && r.value("event", "") == event && seen++ == skip) return r;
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

// 150 MiB through base64 in lines of 120: 200 MiB of output (201.7 with the line ends).
constexpr double kOutputMiB = 200;
constexpr auto kOutputLimit = std::chrono::seconds(300);

// Seconds the program took, as it measured itself (the limit when it did not end in it).
double output_seconds(Page& page, const std::string& name) {
  const auto file = page.process().home() / name;
  if (!answered(page.step({{"cmd", "type"},
                           {"text",
                            "s=$(date +%s%N); head -c 150M /dev/zero | base64 -w 120; "
                            "e=$(date +%s%N); echo $(((e-s)/1000000)) > " +
                                file.string() + "\r"}})))
    return note("could not type into the session"), -1;
  for (const auto end = Clock::now() + kOutputLimit; Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    long ms = 0;
    if (std::ifstream(file) >> ms) return static_cast<double>(ms) / 1000;
  }
  note(name + ": the output did not end in " + std::to_string(kOutputLimit.count()) + " s");
  return static_cast<double>(kOutputLimit.count());
}

// The same output to the page shown, then minimised.
bool minimised_row() {
  Page page;
  if (page.report("terminal-ready", std::chrono::seconds(60)).is_null())
    return note("the terminal page did not get ready"), false;
  if (!page.process().wait_for_stderr("splash: closed after"))
    return note("the main window was not shown"), false;
  const auto shown_window = x11::wait_window([&] {
    std::vector<x11::Window> shown;
    for (auto w : x11::windows_of_pid(page.group()))
      if (x11::mapped(w)) shown.push_back(w);
    return shown;
  });
  if (!shown_window) return note("no window of the shell is mapped"), false;
  const double shown = output_seconds(page, "shown");
  if (shown <= 0) return false;
  const Json minimised = page.invoke("velto_window_ctl", {{"op", "minimize"}});
  if (!answered(minimised) || !x11::wait_until([&] { return !x11::mapped(*shown_window); }))
    return note("minimise: " + minimised.dump()), false;
  const double hidden = output_seconds(page, "minimised");
  if (hidden <= 0) return false;
  if (x11::mapped(*shown_window)) note("the window was shown again during the output");
  note("200 MiB of output: shown " + std::to_string(shown) + " s, minimised " +
       std::to_string(hidden) + " s");
  bench::row("pty output of 200 MiB to a minimised terminal window", kOutputMiB / hidden,
             "the same to a shown one", kOutputMiB / shown, "MiB/s", ">= 0.8x");
  return true;
}

constexpr auto kReloadLimit = std::chrono::seconds(30);

// From a reload of the page to the first "pty-data" of its new document, in ms (the limit when
// none came in it).
double reload_ms(Page& page, int document) {
  const Json reloaded = page.step({{"cmd", "reload"}});
  if (!answered(reloaded)) return note("reload: " + reloaded.dump()), -1;
  const Json first = page.report("first-data", kReloadLimit, document);
  if (first.is_null()) {
    note("no pty-data in the new document within " + std::to_string(kReloadLimit.count()) + " s");
    return std::chrono::duration<double, std::milli>(kReloadLimit).count();
  }
  return first["at"].get<double>() - reloaded["at"].get<double>();
}

// A reload of an idle page (its new session's prompt comes first), then one during a flood.
bool reload_row() {
  Page page;
  if (page.report("terminal-ready", std::chrono::seconds(60)).is_null())
    return note("the terminal page did not get ready"), false;
  if (page.report("first-data", std::chrono::seconds(10)).is_null())
    return note("the page had no output"), false;
  const double idle = reload_ms(page, 1);
  if (idle < 0 || page.report("terminal-ready", std::chrono::seconds(60), 1).is_null())
    return note("the reloaded page did not get ready"), false;
  if (!answered(page.step({{"cmd", "type"}, {"text", "yes\r"}})))
    return note("could not type into the session"), false;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood under way
  const double flooded = reload_ms(page, 2);
  if (flooded < 0) return false;
  bench::row("reload of the terminal page during a flood, to its first pty-data", flooded,
             "the same reload of an idle page", idle, "ms", "< 500 ms");
  return true;
}

// The flood beside the page drawing its own output, and pty_kill during it.
bool flood_rows() {
  // The floor: the same page drawing output it makes itself, as fast as its screen takes it,
  // with as much written ahead as the shell's events may be.
  double own_rise = 0;
  {
    Page page;
    if (page.report("terminal-ready", std::chrono::seconds(60)).is_null())
      return note("the terminal page did not get ready"), false;
    std::this_thread::sleep_for(kIdle);  // as the flood's page idles first: the splash has gone
    const auto start = group_pss_kib(page.group());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kFlood).count();
    const int feed =
        page.post({{"cmd", "feed"}, {"ms", ms}, {"pending", host::kEventBacklogLimit}});
    own_rise = rise_mib(page.group(), total(start), kFlood).peak;
    const Json fed = page.outcome(feed);
    if (!answered(fed)) return note("feed: " + fed.dump()), false;
    note("the page's own output: before" + breakdown(start) + "; it drew " +
         std::to_string(fed.value("bytes", 0L) >> 20) + " MiB");
  }

  Page page;
  const Json ready = page.report("terminal-ready", std::chrono::seconds(60));
  if (ready.is_null()) return note("the terminal page did not get ready"), false;
  const Json id = ready["id"];

  // Floors: an idle stretch of the same session, and killing an idle session.
  const double idle_rise = rise_mib(page.group(), total(group_pss_kib(page.group())), kIdle).peak;
  const Json spare = page.invoke("pty_spawn", {{"shell", "/bin/sh"}});
  if (!answered(spare)) return note("spawn: " + spare.dump()), false;
  const Json idle_kill = page.invoke("pty_kill", {{"id", spare["value"]["id"]}});
  if (!answered(idle_kill)) return note("idle kill: " + idle_kill.dump()), false;

  const auto start = group_pss_kib(page.group());
  note("before the flood:" + breakdown(start));
  const long before = total(start);
  if (!answered(page.step({{"cmd", "type"}, {"text", "yes\r"}})))
    return note("could not type into the session"), false;
  const Rise flood_rise = rise_mib(page.group(), before, kFlood);
  const Json kill = page.invoke("pty_kill", {{"id", id}});
  if (!answered(kill)) return note("kill during the flood: " + kill.dump()), false;
  const Json seen = page.step({{"cmd", "wait"}, {"text", "y\r\ny\r\n"}, {"ms", 1}});
  note("PSS before the flood " + std::to_string(before / 1024) + " MiB; the page took " +
       (seen.is_object() ? std::to_string(seen.value("bytes", 0) >> 20) : "?") + " MiB of output");

  note("an idle session's rise over 5 s: " + std::to_string(idle_rise) + " MiB");
  bench::row("terminal flood (yes, 20 s): peak memory above its start", flood_rise.peak,
             "the page drawing its own output, 20 s", own_rise, "MiB", "<= 1.3x");
  bench::row("terminal flood: median memory above its start, last third", flood_rise.last_third,
             "the same, second third", flood_rise.second_third, "MiB", "0.9x to 1.1x");
  bench::row("pty_kill answer during the flood", kill["ms"].get<double>(), "pty_kill, idle session",
             idle_kill["ms"].get<double>(), "ms", "< 100 ms");
  return true;
}

}  // namespace

int main() {
  bool ok = flood_rows();
  ok = minimised_row() && ok;
  ok = reload_row() && ok;
  return ok ? 0 : 1;
}
