// The remote-desktop build on its own page, on a fake engine and a fake pkexec: what the page
// shows and answers for the engine's info, the service start and the passwords.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_programs.hpp"
#include "support/page_steps.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The engine's flags, one a line, once `count` of them are there.
std::string engine_flags(const fs::path& log, size_t count) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text = fs::exists(log) ? read_file(log) : "";
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
    std::this_thread::sleep_for(50ms);
  }
  return text;
}

TEST(RemoteDesktopPage, ShowsTheEngineAndDrivesIt) {
  VELTO_REQUIRE_DESKTOP_SESSION();
#ifndef VELTO_REMOTE_DESKTOP_SHELL
  GTEST_SKIP() << "built without the remote-desktop shell";
#else
  TempDir dir;
  const fs::path log = dir / "engine.log";
  // Records its first argument; describes itself after a banner line.
  const fs::path engine = dir.write("pf/VeltoRemoteDesktop/VeltoRemoteDesktop.exe",
                                    "#!/bin/sh\necho \"$1\" >>'" + log.string() + "'\n" +
                                        R"(if [ "$1" = --velto-info ]; then
  echo 'Velto remote desktop engine'
  echo '{"id":"123 456 789","service":true,"version":"2.1"}'
fi
)");
  fs::permissions(engine, fs::perms::owner_all);
  FakePrograms fakes;
  fakes.add("pkexec", {.script = "exec \"$@\""});

  ReportChannel out;
  PageSteps steps(out);
  ShellOptions options;
  options.program = VELTO_REMOTE_DESKTOP_SHELL;
  options.args = {out.page("/app/remote-desktop?steps=" + steps.token())};
  options.env = {"ProgramFiles=" + (dir / "pf").string(),
                 "ProgramW6432=" + (dir / "none").string()};
  ShellProcess shell(options);
  const auto step = [&](const Json& s) { return steps(s, shell); };

  const Json info = {
      {"id", "123 456 789"}, {"installed", true}, {"service", true}, {"version", "2.1"}};
  const Json ready = find_report(out.wait(1, 30s), "rd-ready");
  ASSERT_TRUE(ready.is_object()) << shell.stderr_text();
  EXPECT_EQ(ready["info"], info) << ready;
  EXPECT_EQ(ready["shown"], "InstalledyesServicerunningID123 456 789version2.1");

  Json r = step({{"do", "start"}});
  EXPECT_TRUE(r["ok"]) << r;
  EXPECT_EQ(r["status"], "The service is being started.");
  r = step({{"do", "new-password"}});
  EXPECT_TRUE(r["ok"]) << r;
  EXPECT_EQ(r["status"], "A new password was made.");
  r = step({{"do", "set-password"}, {"password", "it's bad"}});
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["status"], "bad password");
  r = step({{"do", "set-password"}, {"password", "eight ch"}});
  EXPECT_TRUE(r["ok"]) << r;
  EXPECT_EQ(r["status"], "The password was set.");

  // Each command started the engine with its flag (the start through pkexec, not waited for).
  const std::string flags = engine_flags(log, 5);
  for (const char* flag : {"--velto-info", "--install-service", "--velto-new-password"})
    EXPECT_NE(flags.find(std::string(flag) + "\n"), std::string::npos) << flag << " in\n" << flags;
  EXPECT_FALSE(fakes.calls("pkexec").empty());

  // Without an engine the page says so.
  fs::remove(engine);
  r = step({{"do", "info"}});
  EXPECT_EQ(r["value"], (Json{{"installed", false}})) << r;
  EXPECT_EQ(r["shown"], "Installedno");
  r = step({{"do", "start"}});
  EXPECT_EQ(r["status"], "engine not installed");
#endif
}

}  // namespace
}  // namespace velto::test
