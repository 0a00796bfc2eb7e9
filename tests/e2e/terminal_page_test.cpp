// The terminal build's page: xterm.js on the pty commands in the real shell. The test types
// through the page, reads the output back, resizes and kills, pastes, minimises the window and
// reloads the page during output; the messenger build refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/x11.hpp"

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

  // The report whose "event" is `event` after `skip` earlier ones (one per document of a
  // reloaded page), waiting for it.
  Json report(const std::string& event, std::chrono::milliseconds timeout = 30s,
              int skip = 0) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (size_t n = 1;; ++n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      const auto reports = out_.wait(n, std::max(left, 0ms));
      int seen = 0;
      for (const auto& r : reports)
        if (r.is_object() && r.value("event", "") == event && seen++ == skip) return r;
      if (reports.size() < n) return nullptr;
    }
  }

  const ShellProcess& process() const { return *process_; }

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

// The terminal page's main window, once shown.
std::optional<x11::Window> main_window(StepPage& page) {
  if (!page.shown()) return std::nullopt;
  return x11::wait_window([&] {
    std::vector<x11::Window> shown;
    for (auto w : x11::windows_of_pid(page.process().pid()))
      if (x11::mapped(w)) shown.push_back(w);
    return shown;
  });
}

// The size of a file the terminal's program writes, 0 while it is missing.
uintmax_t bytes_in(const std::filesystem::path& path) {
  std::error_code failed;
  const auto bytes = std::filesystem::file_size(path, failed);
  return failed ? 0 : bytes;
}

// Polls the files a program writes until `check` holds; false at the timeout.
bool eventually(const std::function<bool()>& check, std::chrono::seconds timeout) {
  for (const auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
    if (check()) return true;
  return check();
}

// A minimised window's page takes output as fast as a shown one's: the program in it ends
// while it stays minimised. A screen cleared over and over keeps the page's parsing, not the
// shell, the slower side (shown, this output takes a few seconds).
TEST(TerminalPage, OutputGoesOnWhileTheWindowIsMinimised) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  StepPage page(VELTO_TERMINAL_SHELL_BINARY, "/app/terminal?flood=1");
  ASSERT_TRUE(page.report("terminal-ready").is_object()) << page.report("terminal-failed", 0ms);
  const auto window = main_window(page);
  ASSERT_TRUE(window);

  const Json minimised =
      page.step({{"cmd", "invoke"}, {"name", "velto_window_ctl"}, {"args", {{"op", "minimize"}}}});
  ASSERT_TRUE(minimised["ok"]) << minimised;
  ASSERT_TRUE(x11::wait_until([&] { return !x11::mapped(*window); }));
  const auto done = page.process().home() / "done";
  EXPECT_TRUE(page.step(
      {{"cmd", "type"},
       {"text", "yes $'\\e[2J\\e[H' | head -c 6M; echo ended > " + done.string() + "\r"}})["ok"]);
  EXPECT_TRUE(eventually([&] { return bytes_in(done) > 0; }, 120s))
      << "the output did not end while minimised";
  EXPECT_FALSE(x11::mapped(*window));
}

// A reload during output: the new document's session answers, whatever the old one held.
TEST(TerminalPage, OutputResumesInTheReloadedDocument) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  StepPage page(VELTO_TERMINAL_SHELL_BINARY, "/app/terminal");
  ASSERT_TRUE(page.report("terminal-ready").is_object()) << page.report("terminal-failed", 0ms);
  ASSERT_TRUE(page.shown());
  EXPECT_TRUE(page.step({{"cmd", "type"}, {"text", "yes\r"}})["ok"]);
  const Json flooding = page.step({{"cmd", "wait"}, {"text", "y\r\ny\r\n"}});
  ASSERT_TRUE(flooding["found"]) << flooding;

  EXPECT_TRUE(page.step({{"cmd", "reload"}})["ok"]);
  const Json again = page.report("terminal-ready", 30s, 1);
  ASSERT_TRUE(again.is_object()) << page.report("terminal-failed", 0ms);
  EXPECT_NE(again["id"], flooding["id"]);
  EXPECT_TRUE(page.step({{"cmd", "type"}, {"text", "echo T$((6*7))X\r"}})["ok"]);
  const Json seen = page.step({{"cmd", "wait"}, {"text", "T42X"}});
  EXPECT_TRUE(seen["found"]) << seen;
}

// The page sends a paste as one pty_write: 8 MiB reach the program whole and in order.
TEST(TerminalPage, APasteOf8MiBReachesTheProgramWhole) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  StepPage page(VELTO_TERMINAL_SHELL_BINARY, "/app/terminal");
  ASSERT_TRUE(page.report("terminal-ready").is_object()) << page.report("terminal-failed", 0ms);
  ASSERT_TRUE(page.shown());
  const auto file = page.process().home() / "pasted";
  EXPECT_TRUE(page.step(
      {{"cmd", "type"},
       {"text", "stty raw -echo; echo R$((6*7))Y; exec cat > " + file.string() + "\r"}})["ok"]);
  const Json raw = page.step({{"cmd", "wait"}, {"text", "R42Y"}});
  ASSERT_TRUE(raw["found"]) << raw;

  constexpr size_t kBytes = 8 << 20;
  const Json pasted = page.step({{"cmd", "paste"}, {"bytes", kBytes}});
  ASSERT_TRUE(pasted["ok"]) << pasted.value("error", "");
  EXPECT_TRUE(pasted["value"].is_null()) << pasted;
  std::string expected;
  for (size_t n = 0; expected.size() < kBytes; ++n) {
    std::string digits = std::to_string(n);
    expected += std::string(15 - digits.size(), '0') + digits + '\r';
  }
  expected.resize(kBytes);
  EXPECT_TRUE(eventually([&] { return bytes_in(file) >= kBytes; }, 60s))
      << bytes_in(file) << " bytes";
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.size(), kBytes);
  EXPECT_TRUE(written == expected)
      << "the file differs at byte "
      << std::distance(
             written.begin(),
             std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first);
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
