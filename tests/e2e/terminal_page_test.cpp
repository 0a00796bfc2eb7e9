// The terminal build's page: xterm.js on the pty commands in the real shell. The test types
// through the page, reads the output back, resizes and kills; the messenger build refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// A page that takes steps from one channel and reports on another.
class StepPage {
 public:
  StepPage(const std::string& program, const std::string& path) {
    ShellOptions options;
    options.program = program;
    options.env = {"SHELL=/bin/bash"};
    const char sep = path.find('?') == std::string::npos ? '?' : '&';
    options.args = {out_.page(path + sep + "steps=" + steps_.token())};
    process_ = std::make_unique<ShellProcess>(std::move(options));
  }

  // The first report whose "event" is `event`, waiting for it.
  Json report(const std::string& event, std::chrono::milliseconds timeout = 30s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (size_t n = 1;; ++n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      const auto reports = out_.wait(n, std::max(left, 0ms));
      for (const auto& r : reports)
        if (r.is_object() && r.value("event", "") == event) return r;
      if (reports.size() < n) return nullptr;
    }
  }

  // The main window shown: its size is settled, so the page's fit to the window is done.
  bool shown() const { return process_->wait_for_stderr("splash: closed after"); }

  Json step(Json step) {
    const auto sent = https_request("POST", steps_.url(), step.dump());
    EXPECT_TRUE(sent.ok()) << (sent ? "" : sent.error());
    const int i = count_++;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& r : out_.wait(0, 0ms))
        if (r.is_object() && r.value("event", "") == "step" && r.value("i", -1) == i) return r;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no outcome for " << step << "\n" << process_->stderr_text();
    return Json::object();
  }

 private:
  ReportChannel out_, steps_;
  std::unique_ptr<ShellProcess> process_;
  int count_ = 0;
};

TEST(TerminalPage, TypesACommandReadsItsOutputResizesAndKills) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  StepPage page(VELTO_TERMINAL_SHELL_BINARY, "/app/terminal");
  const Json ready = page.report("terminal-ready");
  ASSERT_TRUE(ready.is_object()) << page.report("terminal-failed", 0ms);
  EXPECT_EQ(ready["shell"], "/bin/bash");
  EXPECT_GE(ready["cols"].get<int>(), 10);
  // A size step made before the window is shown would be undone by its first fit.
  ASSERT_TRUE(page.shown());

  EXPECT_TRUE(page.step({{"cmd", "type"}, {"text", "echo T$((6*7))X\r"}})["ok"]);
  Json seen = page.step({{"cmd", "wait"}, {"text", "T42X"}});
  EXPECT_TRUE(seen["found"]) << seen;

  Json resized = page.step({{"cmd", "resize"}, {"cols", 77}, {"rows", 19}});
  EXPECT_TRUE(resized["ok"]) << resized;
  EXPECT_TRUE(page.step({{"cmd", "type"}, {"text", "echo \"S:$(stty size)\"\r"}})["ok"]);
  seen = page.step({{"cmd", "wait"}, {"text", "S:19 77"}});
  EXPECT_TRUE(seen["found"]) << seen;

  const Json killed = page.step({{"cmd", "kill"}});
  EXPECT_TRUE(killed["ok"]) << killed;
  EXPECT_TRUE(killed["exited"]) << killed;
  EXPECT_LT(killed["ms"].get<int>(), 2000);
  const Json after = page.step(
      {{"cmd", "invoke"}, {"name", "pty_write"}, {"args", {{"id", killed["id"]}, {"data", "x"}}}});
  EXPECT_EQ(after["error"], "no such terminal") << after;
}

TEST(TerminalPage, TheMessengerBuildRefusesTheTerminal) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  StepPage page(shell_binary(), "/shell/driver.html");
  // The driver page runs {cmd, args} steps through the public invoke.
  for (const char* command : {"pty_spawn", "pty_write", "pty_resize", "pty_kill"}) {
    const Json outcome = page.step({{"cmd", command}, {"args", Json::object()}});
    EXPECT_EQ(outcome["error"],
              std::string("state not managed for field `state` on command `") + command +
                  "`. Register the state with the application before the command is used.");
  }
  const Json shells = page.step({{"cmd", "pty_shells"}, {"args", Json::object()}});
  EXPECT_EQ(shells["error"], "terminal commands are only available in the Terminal app");
}

}  // namespace
}  // namespace velto::test
