// Start-up time, memory and the page's call round trip of the shell against the floor (a bare
// WebKitGTK window on the same page), run in the desktop session (./scripts/bench runs it):
//   tests/support/desktop-session --ca-dir BUILD/test-ca -- BUILD/shell_bench [rounds]
// Page ready: the panel page's load report reaches the test service. Shown: the shell's main
// window appears with "page ready" (the splash stands at least 1.5 s by design); the floor's
// window is shown from the start, so its page ready is its shown. Memory: proportional set
// size of the program and every process it started (web and network processes), 3 s after
// the page was ready.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"

using namespace velto::test;
using Clock = std::chrono::steady_clock;

namespace {

// The process group's members (ShellProcess gives each program a group of its own).
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid > 0 && getpgid(pid) == group) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

long group_pss_kib(pid_t group) {
  long total = 0;
  for (pid_t pid : group_members(group)) total += pss_kib(pid);
  return total;
}

struct Sample {
  double page_ms = -1, shown_ms = -1;
  long pss_kib = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Sample run(const std::string& program, bool shell) {
  ReportChannel channel;
  const std::string page = channel.page("/app/messenger?standalone=1");
  Sample s;
  const auto start = Clock::now();
  ShellProcess process(ShellOptions{program, {page}, {}});
  bool shown = !shell;
  while (ms_since(start) < 20000 && (s.page_ms < 0 || !shown)) {
    if (s.page_ms < 0 && !channel.all().empty()) s.page_ms = ms_since(start);
    if (!shown && process.stderr_text().find("(page ready)") != std::string::npos) {
      s.shown_ms = ms_since(start);
      shown = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!shell) s.shown_ms = s.page_ms;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  s.pss_kib = group_pss_kib(process.pid());
  return s;
}

// The mean microseconds of one call from the page (tests/main/pages/bench/roundtrip.html), or -1.
double round_trip_us(const std::string& program) {
  ReportChannel channel;
  ShellProcess process(ShellOptions{program, {channel.page("/bench/roundtrip.html?n=2000")}, {}});
  for (const velto::Json& report : channel.wait(1, std::chrono::seconds(60))) {
    if (report.is_object() && report.contains("us_per_call"))
      return report["us_per_call"].get<double>();
    velto::test::bench::note("shell_bench: round trip: " + report.dump());
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  namespace bench = velto::test::bench;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<double> shell_page, shell_shown, shell_pss, floor_page, floor_pss;
  for (int i = 0; i < rounds; ++i) {
    const Sample f = run(VELTO_FLOOR_BINARY, false);
    const Sample s = run(VELTO_SHELL_BINARY, true);
    char line[200];
    std::snprintf(
        line, sizeof line,
        "round %d: shell page %.0f ms shown %.0f ms pss %ld KiB | floor page %.0f ms pss %ld KiB",
        i + 1, s.page_ms, s.shown_ms, s.pss_kib, f.page_ms, f.pss_kib);
    bench::note(line);
    if (s.page_ms < 0 || s.shown_ms < 0 || f.page_ms < 0) {
      bench::note("shell_bench: a page did not report ready within 20 s");
      return 1;
    }
    shell_page.push_back(s.page_ms);
    shell_shown.push_back(s.shown_ms);
    shell_pss.push_back(static_cast<double>(s.pss_kib));
    floor_page.push_back(f.page_ms);
    floor_pss.push_back(static_cast<double>(f.pss_kib));
  }
  const double shell_call = round_trip_us(VELTO_SHELL_BINARY);
  const double floor_call = round_trip_us(VELTO_FLOOR_BINARY);
  if (shell_call < 0 || floor_call < 0) {
    bench::note("shell_bench: a round trip page did not report");
    return 1;
  }
  bench::row("page call round trip (velto_app_ready)", shell_call,
             "bare WebKitGTK script message with reply", floor_call, "us", "<= 2x floor");

  const std::string floor = "bare WebKitGTK window";
  bench::row("start to page ready", median(shell_page), floor + ", page ready", median(floor_page),
             "ms", "<= 1.3x floor");
  // The splash stands at least 1.5 s by design.
  bench::row("start to main window shown", median(shell_shown), floor + ", page ready",
             median(floor_page), "ms", "<= floor + 1.5 s splash");
  bench::row("memory (PSS, all processes)", median(shell_pss) / 1024, floor + ", PSS",
             median(floor_pss) / 1024, "MiB", "<= 1.3x floor");
  return 0;
}
