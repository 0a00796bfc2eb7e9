// The bridge script in the real shell: installed in every document of the main window, its
// speech answer, the launcher scope guard and the splash readiness signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_programs.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

std::vector<Json> events(const std::vector<Json>& reports, const std::string& event) {
  std::vector<Json> out;
  for (const auto& r : reports)
    if (r.is_object() && r.value("event", "") == event) out.push_back(r);
  return out;
}

// The reason and milliseconds of "splash: closed after N ms (reason)".
struct SplashLine {
  long ms = -1;
  std::string reason;
};

SplashLine splash_line(const std::string& err) {
  std::smatch m;
  static const std::regex line("splash: closed after ([0-9]+) ms \\(([a-z ]+)\\)\n");
  if (!std::regex_search(err, m, line)) return {};
  return {std::stol(m[1]), m[2]};
}

// The three documents of frames.html (the top one, a same-origin sub-frame, a srcdoc one) each
// report the bridge's globals and the pongs that one ping of their own got.
void expect_frames(const ReportChannel& channel, const ShellProcess& shell, int pongs) {
  const auto reports = events(channel.wait(3, 30s), "bridge");
  ASSERT_EQ(reports.size(), 3u) << channel.all() << shell.stderr_text();
  std::vector<std::string> frames;
  for (const auto& r : reports) {
    const std::string frame = r["frame"];
    frames.push_back(frame);
    EXPECT_EQ(r["top"], frame == "top") << r;
    EXPECT_EQ(r["installed"], true) << r;
    EXPECT_EQ(r["desktop"], true) << r;
    EXPECT_EQ(r["guard"], true) << r;
    EXPECT_EQ(r["scopeTarget"], "function") << r;
    // A second listener would answer twice.
    EXPECT_EQ(r["pongs"], pongs) << r;
  }
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<std::string>{"child", "srcdoc", "top"}));
}

TEST(BridgeFrames, InstalledOnceInEveryDocumentAndAnswersPingsOnlyWithASpeechProgram) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  for (const bool speech_program : {true, false}) {
    SCOPED_TRACE(speech_program ? "with spd-say" : "without spd-say");
    // Without: PATH holds neither "which" nor "spd-say".
    FakePrograms fakes(!speech_program);
    if (speech_program) {
      fakes.add("which");
      fakes.add("spd-say");
    }
    ReportChannel channel;
    ShellProcess shell(ShellOptions{shell_binary(), {channel.page("/bridge/frames.html")}, {}});
    expect_frames(channel, shell, speech_program ? 1 : 0);
    if (speech_program) {
      EXPECT_FALSE(fakes.calls("which").empty());
    }
  }
}

// A window opened under the default label carries the bridge too, but the capability grants
// it nothing: even with a speech program there is no pong.
TEST(BridgeFrames, AWindowTheCapabilityDoesNotListGetsTheBridgeButNoSpeech) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  FakePrograms fakes;
  fakes.add("which");
  fakes.add("spd-say");
  ReportChannel driver, steps, opened;
  ShellProcess shell(
      ShellOptions{shell_binary(), {driver.page("/shell/driver.html?steps=" + steps.token())}, {}});
  ASSERT_EQ(events(driver.wait(1, 30s), "driver-ready").size(), 1u) << shell.stderr_text();

  const Json open = {{"cmd", "velto_open_window"},
                     {"args", {{"url", opened.page("/bridge/frames.html")}}}};
  ASSERT_TRUE(https_request("POST", steps.url(), open.dump()).ok());
  const auto outcome = events(driver.wait(2, 30s), "step");
  ASSERT_EQ(outcome.size(), 1u) << driver.all();
  ASSERT_EQ(outcome[0]["ok"], true) << outcome[0];
  expect_frames(opened, shell, 0);
}

// Lines of the service's log written since `from` that contain `text`.
size_t log_lines_since(size_t from, const std::string& text) {
  const std::string log = read_file(test_service_log());
  size_t n = 0;
  for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The page assigns the launcher's root on every load: the guard sends the window back to the
// start address three times, then leaves it on the launcher.
TEST(BridgeScopeGuard, AssigningTheLauncherRootReturnsToTheStartThreeTimesThenStops) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // The guard acts only for a start on a panel path, /app/<name>, and the test service answers
  // every /app/<name> with its test panel. An escaped slash keeps the path a panel path
  // (/app/%2F..) for the guard while the service, which decodes the path, serves this page.
  const std::string start = channel.page("/app/%2F../bridge/scope.html");
  const size_t log_start = read_file(test_service_log()).size();
  ShellProcess shell(ShellOptions{shell_binary(), {start}, {}});

  const auto loads = events(channel.wait(4, 40s), "scope-load");
  ASSERT_EQ(loads.size(), 4u) << channel.all() << shell.stderr_text();
  for (size_t i = 0; i < loads.size(); ++i) {
    EXPECT_EQ(loads[i]["href"], start) << i;
    // Each assignment adds a history entry; each return replaces one.
    EXPECT_EQ(loads[i]["history"], i + 1) << loads[i];
    if (i == 0) {
      EXPECT_EQ(loads[i]["bounce"], nullptr);
    } else {
      const Json stored = Json::parse(loads[i]["bounce"].get<std::string>(), nullptr, false);
      ASSERT_TRUE(stored.is_object()) << loads[i];
      EXPECT_EQ(stored["n"], i) << loads[i];
    }
  }
  // After the fourth visit of the root, the window stays there.
  const std::string root = "\"GET /?t=" + channel.token() + " ";
  EXPECT_TRUE(x11::wait_until([&] { return log_lines_since(log_start, root) >= 4; }, 15000ms));
  EXPECT_EQ(events(channel.wait(5, 3000ms), "scope-load").size(), 4u) << channel.all();
}

TEST(BridgeReadiness, AReadyPageEndsTheSplashAndASubFrameNeverReports) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  struct Case {
    std::string query;
    std::string reason;
    long min_ms, max_ms;
    bool reports_itself;
  };
  const std::vector<Case> cases = {
      {"", "page ready", 1500, 8000, false},
      // The page opts out; only its sub-frame, which carries no opt-out, could report.
      {"?manual=1", "timeout", 8000, 10000, false},
      {"?manual=1&self=1", "page ready", 1500, 8000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ready.html" + c.query);
    ReportChannel channel;
    ShellProcess shell(
        ShellOptions{shell_binary(), {channel.page("/bridge/ready.html" + c.query)}, {}});
    ASSERT_TRUE(shell.wait_for_stderr("splash: closed after", 14000ms)) << shell.stderr_text();
    const SplashLine line = splash_line(shell.stderr_text());
    EXPECT_EQ(line.reason, c.reason) << shell.stderr_text();
    EXPECT_GE(line.ms, c.min_ms) << shell.stderr_text();
    EXPECT_LT(line.ms, c.max_ms) << shell.stderr_text();
    // The sub-frame did load (and so had its chance to report).
    const auto reports = channel.wait(c.reports_itself ? 2 : 1, 10s);
    const auto child = events(reports, "bridge");
    ASSERT_EQ(child.size(), 1u) << reports;
    EXPECT_EQ(child[0]["frame"], "ready-child");
    if (c.reports_itself) {
      const auto self = events(reports, "self-ready");
      ASSERT_EQ(self.size(), 1u) << reports;
      EXPECT_EQ(self[0]["ok"], true) << self[0];
    }
  }
}

}  // namespace
}  // namespace velto::test
