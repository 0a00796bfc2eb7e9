// The host's calls from a real page, in the desktop session (./scripts/bench runs it):
// - a large answer from the call to its result: fm_preview of a 12 MiB picture in the
//   file-manager build (16 MiB of base64) against a bare WebKit script message answered with a
//   text of the same size (host_app's "bare" handler), on the same page;
// - where a trivial call's round trip goes, in host_app: the page's invoke against a bare script
//   message of the host's own world reached through the same events, and that against a bare
//   script message of the page's world.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/bench.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"

using namespace velto;
using namespace velto::test;

namespace {

constexpr int kCalls = 10;
constexpr int kRounds = 3;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The page's report (an object with `figure`), or null.
Json measure(const std::string& program, const std::string& arg, const ReportChannel& channel,
             const std::string& figure = "ms_per_call") {
  ShellProcess process(ShellOptions{program, {arg}, {}});
  for (const Json& report : channel.wait(1, std::chrono::seconds(120))) {
    if (report.is_object() && report.contains(figure)) return report;
    bench::note("host_page_bench: " + report.dump());
  }
  bench::note("host_page_bench: no report from " + program + "\n" + process.stderr_text());
  return nullptr;
}

}  // namespace

int main() {
  TempDir files;
  std::string bytes(size_t{12} << 20, '\0');
  uint32_t seed = 7;
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  const std::string picture = files.write("picture.png", bytes).string();
  const size_t answer = bytes.size() / 3 * 4;

  const std::string query = "/host-bench/large-answer.html?n=" + std::to_string(kCalls);
  std::vector<double> shell_ms, floor_ms;
  for (int round = 0; round < kRounds; ++round) {
    ReportChannel shell_channel, floor_channel;
    const Json shell = measure(VELTO_FILE_MANAGER_SHELL,
                               shell_channel.page(query + "&path=" + picture), shell_channel);
    const Json scenario = {
        {"windows",
         {{{"label", "main"},
           {"url", floor_channel.page(query + "&bytes=" + std::to_string(answer))},
           {"bare", true}}}}};
    const Json floor = measure(VELTO_HOST_APP_BINARY, scenario.dump(), floor_channel);
    if (shell.is_null() || floor.is_null()) return 1;
    if (shell["length"] != answer || floor["length"] != answer) {
      bench::note("host_page_bench: wrong lengths " + shell.dump() + " " + floor.dump());
      return 1;
    }
    shell_ms.push_back(shell["ms_per_call"].get<double>());
    floor_ms.push_back(floor["ms_per_call"].get<double>());
    bench::note("round " + std::to_string(round + 1) + ": " + shell.dump() + " | floor " +
                floor.dump());
  }
  bench::row("fm_preview of a 12 MiB picture, call to result", median(shell_ms),
             "bare script message with a 16 MiB text reply", median(floor_ms), "ms",
             "<= 1.5x floor");

  ReportChannel ways_channel;
  const Json ways_scenario = {{"windows",
                               {{{"label", "main"},
                                 {"url", ways_channel.page("/host-bench/roundtrip.html?n=2000")},
                                 {"bare", true},
                                 {"relay", true}}}}};
  const Json ways = measure(VELTO_HOST_APP_BINARY, ways_scenario.dump(), ways_channel, "invoke_us");
  if (ways.is_null()) return 1;
  bench::row("page call round trip (host_app, trivial command)", ways["invoke_us"].get<double>(),
             "bare script message of the host's world, same events", ways["relay_us"].get<double>(),
             "us", "<= 1.15x floor");
  bench::row("bare script message of the host's world, same events", ways["relay_us"].get<double>(),
             "bare script message of the page's world", ways["bare_us"].get<double>(), "us",
             "WebKit's own");
  return 0;
}
