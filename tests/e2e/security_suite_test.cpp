// The security suite in the real shell: refused by the messenger build's permission check, and
// answering in the security-suite build (a scan of a fixture folder, a quarantine round trip).

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "context/permissions.hpp"
#include "security_suite/scan.hpp"
#include "security_suite_settings.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

std::string escaped(const std::string& text) {
  gchar* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

// Runs the calls in order from the invoke page in the shell's main window; their results, and
// in `running_after` whether the shell still runs once they are answered.
Json run_calls(const std::string& program, const Json& calls, bool* running_after = nullptr) {
  ReportChannel channel;
  ShellProcess shell(ShellOptions{program, {channel.page("/invoke.html?calls=" + escaped(calls.dump()))}, {}});
  for (const auto& report : channel.wait(1, 40s))
    if (report.is_object() && report.value("event", "") == "invoke") {
      if (running_after) *running_after = shell.running();
      return report["results"];
    }
  ADD_FAILURE() << "no invoke report; shell said:\n" << shell.stderr_text();
  return Json::array();
}

TEST(SecuritySuiteShell, TheMessengerBuildRefusesEveryCommandByItsPermissionCheck) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Json calls = Json::array();
  for (auto name : context::kSecuritySuiteCommands) calls.push_back({{"cmd", name}});
  const Json results = run_calls(shell_binary(), calls);
  ASSERT_EQ(results.size(), context::kSecuritySuiteCommands.size());
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string name(context::kSecuritySuiteCommands[i]);
    EXPECT_EQ(results[i], (Json{{"cmd", name}, {"ok", false}, {"error", "Command " + name + " not allowed by ACL"}}));
  }
}

TEST(SecuritySuiteShell, ScansAFolderAndTakesAFileInAndBack) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  TempDir dir;
  const std::string name = "e2e-" + std::to_string(::getpid()) + ".com";
  const std::string content = "head " + security::test_string() + " tail";
  dir.write("scan/clean.txt", "nothing here");
  const auto infected = dir.write("scan/deep/" + name, content);
  const std::string root = (dir / "scan").string();
  const auto copy = std::filesystem::path(std::string(build::kQuarantineDir)) / name;

  const Json results = run_calls(
      VELTO_SECURITY_SUITE_BINARY,
      Json::array({{{"cmd", "status"}},
                   {{"cmd", "av_scan"}, {"args", {{"mode", "custom"}, {"path", root}}}},
                   {{"cmd", "av_quarantine"}, {"args", {{"path", infected.string()}}}},
                   {{"cmd", "av_quarantine_list"}},
                   {{"cmd", "av_quarantine_restore"}, {"args", {{"name", name}}}},
                   {{"cmd", "av_quarantine_restore"}, {"args", {{"name", name}}}},
                   {{"cmd", "av_scan"}, {"args", {{"mode", "Full"}}}}}));
  ASSERT_EQ(results.size(), 7u) << results;
  EXPECT_EQ(results[0]["value"],
            (Json{{"quarantine_count", 0}, {"rt_dirs", Json::array()}, {"rt_on", false}, {"shield", Json::array()}}));
  EXPECT_EQ(results[1]["value"],
            (Json{{"files", {{{"path", infected.string()}, {"signature", "EICAR-Test-File"}}}},
                  {"infected", 1}, {"mode", "custom"}, {"root", root}, {"scanned", 2}}))
      << results[1];
  EXPECT_EQ(results[2]["value"],
            (Json{{"original", infected.string()}, {"quarantined", name}, {"size", content.size()}}));
  EXPECT_EQ(results[3]["value"],
            (Json{{"items", {{{"name", name}, {"original", infected.string()}, {"size", content.size()}}}}}));
  EXPECT_EQ(results[4]["value"], (Json{{"restored", name}, {"to", infected.string()}}));
  EXPECT_EQ(results[5]["error"], "not quarantined");
  EXPECT_EQ(results[6]["error"], "unknown scan mode");
  EXPECT_EQ(read_file(copy), content);
  EXPECT_EQ(read_file(infected), content);
  std::filesystem::remove(copy);
}

TEST(SecuritySuiteShell, RuleNamesTooLongForTheFirewallAreRefusedAndTheShellRuns) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  const size_t sizes[] = {129, 254, 300, 4000};
  Json calls = Json::array();
  for (size_t size : sizes)
    calls.push_back({{"cmd", "fw_set_rule"},
                     {"args", {{"name", std::string(size, 'x')}, {"action", "block"}}}});
  calls.push_back({{"cmd", "status"}});
  bool running = false;
  const Json results = run_calls(VELTO_SECURITY_SUITE_BINARY, calls, &running);
  ASSERT_EQ(results.size(), std::size(sizes) + 1) << results;
  for (size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_EQ(results[i]["error"],
              "rule name too long: " + std::to_string(sizes[i]) + " bytes (at most 128)");
  EXPECT_EQ(results.back()["value"]["quarantine_count"], 0) << results.back();
  EXPECT_TRUE(running);
}

}  // namespace
}  // namespace velto::test
