// sysmon_processes on this machine, with about 1,000 extra sleeping children, beside `ps`
// doing the same listing; and sysmon_snapshot alone. Rows on standard output:
//   bench<TAB>row<TAB>figure<TAB>floor name<TAB>floor figure<TAB>unit<TAB>target
// Usage: sysmon_bench [children] [rounds]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/process.hpp"
#include "system_monitor/commands.hpp"
#include "system_monitor/snapshot.hpp"
#include "system_monitor/state.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_ms(int rounds, F work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void row(const std::string& name, double figure, const std::string& floor_name,
         const std::string& floor, const std::string& target) {
  char fig[32];
  std::snprintf(fig, sizeof fig, "%.1f", figure);
  std::cout << "bench\t" << name << '\t' << fig << '\t' << floor_name << '\t' << floor
            << "\tms\t" << target << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const int children = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

  std::vector<pid_t> pids;
  char sleep_name[] = "sleep", seconds[] = "900";
  char* sleep_argv[] = {sleep_name, seconds, nullptr};
  for (int i = 0; i < children; ++i) {
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, sleep_argv, environ) == 0) pids.push_back(pid);
  }
  std::cerr << "sysmon_bench: " << pids.size() << " sleeping children\n";

  auto state = velto::sysmon::create_sysmon_state();
  auto data = state->data.lock();
  const auto self = static_cast<uint32_t>(::getpid());
  size_t listed = 0, bytes = 0;
  const double ours = median_ms(rounds, [&] {
    const auto answer = velto::sysmon::list_processes(**data, self);
    listed = answer["processes"].size();
    bytes = velto::to_json_text(answer).size();
  });
  size_t lines = 0;
  const double ps = median_ms(rounds, [&] {
    auto out = velto::platform::run_program("ps", {"-eo", "pid,ppid,user,stat,rss,vsz,lstart,args"});
    lines = out ? static_cast<size_t>(std::count(out->out.begin(), out->out.end(), '\n')) : 0;
  });
  std::cerr << "sysmon_bench: " << listed << " processes (" << bytes << " bytes of JSON), ps "
            << lines << " lines\n";
  char floor[32];
  std::snprintf(floor, sizeof floor, "%.1f", ps);
  row("sysmon_processes " + std::to_string(listed) + " processes", ours,
      "ps -eo pid,ppid,user,stat,rss,vsz,lstart,args", floor, "<= 1.5x floor");
  const double snapshot = median_ms(rounds, [&] { (void)velto::sysmon::build_snapshot(**data); });
  row("sysmon_snapshot", snapshot, "-", "-", "-");

  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  return 0;
}
