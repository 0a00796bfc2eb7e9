// The system monitor in the real shell: the system-monitor build's own page lists processes,
// ends a child of the test and shows the snapshot; the messenger build refuses the family.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

Json find_report(const std::vector<Json>& reports, const std::string& event) {
  for (const auto& r : reports)
    if (r.is_object() && r.value("event", "") == event) return r;
  return nullptr;
}

bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool has_sleeping_child(pid_t parent) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == "sleep") return true;
  }
  return false;
}

TEST(SystemMonitorPanel, ListsProcessesEndsAChildAndShowsTheSnapshot) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  // A parent that stays when its child ends (a shell's wait would return and end it).
  auto child = platform::spawn_detached(
      "/usr/bin/python3",
      {"-c", "import subprocess, time\nc = subprocess.Popen(['sleep', '120'])\ntime.sleep(120)\n"},
      {.discard_output = true});
  ASSERT_TRUE(child.ok());
  const pid_t pid = *child;
  // Python starts its sleep.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!has_sleeping_child(pid) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(has_sleeping_child(pid));
  // The idle child's resident memory (VmRSS), read before the page ends it.
  uint64_t resident = 0;
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line) && !line.starts_with("VmRSS:")) {
    }
    ASSERT_TRUE(line.starts_with("VmRSS:"));
    resident = std::stoull(line.substr(6)) * 1024;
  }

  ReportChannel channel;
  ShellProcess shell(ShellOptions{VELTO_SYSMON_SHELL_BINARY,
                                  {channel.page("/app/system-monitor?end=" + std::to_string(pid))},
                                  {}});
  const auto reports = channel.wait(2, 60s);
  const Json listed = find_report(reports, "listed");
  ASSERT_FALSE(listed.is_null()) << Json(reports).dump() << shell.stderr_text();
  EXPECT_EQ(listed["self"], shell.pid());
  EXPECT_GT(listed["count"].get<int>(), 3);
  ASSERT_TRUE(listed["target"].is_object()) << listed;
  EXPECT_EQ(listed["target"]["name"], "python3");
  EXPECT_EQ(listed["target"]["ppid"], ::getpid());
  EXPECT_TRUE(listed["target"]["cmd"].get<std::string>().starts_with("/usr/bin/python3 -c import"))
      << listed["target"];
  // Resident memory as ps shows it for the idle child.
  EXPECT_EQ(listed["target"]["mem"], resident) << listed["target"];
  const Json& snap = listed["snapshot"];
  EXPECT_EQ(snap.size(), 8u);
  EXPECT_GT(snap["memory"]["total"].get<uint64_t>(), 0u);
  EXPECT_EQ(snap["cpu"]["logical"], ::sysconf(_SC_NPROCESSORS_ONLN));
  bool own_window = false;
  for (const auto& w : listed["windows"]) own_window = own_window || w == shell.pid();
  EXPECT_TRUE(own_window) << listed["windows"];

  const Json ended = find_report(reports, "ended");
  ASSERT_FALSE(ended.is_null()) << Json(reports).dump();
  EXPECT_EQ(ended["answer"], (Json{{"asked", 2}, {"ended", 2}}));
  EXPECT_EQ(ended["still"], false);
  EXPECT_EQ(ended["shown"], "Ended 2 of 2");
  EXPECT_FALSE(alive(pid));
  ::kill(pid, SIGKILL);
}

TEST(SystemMonitorPanel, TheMessengerBuildRefusesTheFamily) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel out, steps;
  ShellProcess shell(ShellOptions{shell_binary(),
                                  {out.page("/shell/driver.html?steps=" + steps.token())}, {}});
  const std::vector<std::pair<std::string, Json>> calls = {
      {"sysmon_snapshot", Json::object()},
      {"sysmon_processes", Json::object()},
      {"sysmon_kill", {{"pid", 1}}},
      {"sysmon_gpus", Json::object()},
      {"sysmon_priority", {{"pid", 1}, {"level", "low"}}},
      {"sysmon_services", Json::object()},
      {"sysmon_startup", Json::object()},
      {"sysmon_app_windows", Json::object()},
      {"sysmon_run", {{"cmd", "true"}}},
  };
  for (const auto& [cmd, args] : calls) {
    const auto sent = https_request("POST", steps.url(), Json{{"cmd", cmd}, {"args", args}}.dump());
    ASSERT_TRUE(sent.ok());
  }
  const auto reports = out.wait(calls.size() + 1, 60s);
  std::vector<Json> outcomes(calls.size());
  for (const auto& r : reports)
    if (r.value("event", "") == "step") outcomes.at(r["i"].get<size_t>()) = r;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Json& o = outcomes[i];
    ASSERT_TRUE(o.is_object()) << calls[i].first;
    EXPECT_EQ(o["ok"], false) << calls[i].first;
    const std::string text = o.value("error", "");
    if (i < 4) {
      EXPECT_TRUE(text.starts_with("state not managed for field `state` on command `" +
                                   calls[i].first + "`"))
          << text;
    } else {
      EXPECT_EQ(text, "system monitor commands are only available in the System Monitor app")
          << calls[i].first;
    }
  }
}

}  // namespace
}  // namespace velto::test
