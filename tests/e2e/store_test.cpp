// The program store and the self-update in the real shell: a store page downloads a signed
// installer from the test service through the bridge and installs it; a self-update streams
// into its slot with progress events, starts the installer and the shell exits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "halvek/fixtures.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_programs.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr size_t kInstallerBytes = 5 * 1024 * 1024 + 12345;  // three chunks of ~2 MiB

// Makes a signed installer and hands it to the test service; answers its address.
std::string serve_installer(const ReportChannel& channel, const Fixtures& fixtures,
                            const std::string& name, std::string* bytes) {
  const fs::path file = fixtures.dir() / "served" / name;
  fs::create_directories(file.parent_path());
  fixtures.pe(file, Signer::accepted, kInstallerBytes);
  *bytes = read_file(file);
  const std::string url =
      "https://" + channel.host() + "/halvek-fixture/" + channel.token() + "/" + name;
  auto posted = https_request("POST", url, *bytes);
  EXPECT_TRUE(posted.ok() && posted->status == 204) << (posted.ok() ? posted->body : posted.error());
  return url;
}

TEST(StoreEndToEnd, APageInstallsASignedInstallerThroughTheBridge) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  if (test_signer_dir().empty()) GTEST_SKIP() << "this build has no test signer";
  Fixtures fixtures;
  ReportChannel channel;
  std::string bytes;
  const std::string url = serve_installer(channel, fixtures, "VeltoSetup.exe", &bytes);
  FakePrograms fakes;
  const fs::path copy = fixtures.dir() / "installed.exe";
  // cmd /C start "" /wait FILE /S: the fake keeps what it was given.
  fakes.add("cmd", {.script = "cp \"$5\" '" + copy.string() + "'"});

  ShellProcess shell(ShellOptions{
      shell_binary(), {channel.page("/app/halvek-desktop?mode=store&file=" + url)}, {}});
  const auto reports = channel.wait(1, 60s);
  ASSERT_EQ(reports.size(), 1u) << shell.stderr_text();
  const Json& done = reports[0];
  EXPECT_EQ(done["state"], "installed") << done;
  EXPECT_EQ(done["states"], Json({"downloading", "verifying", "installing", "installed"})) << done;
  EXPECT_GE(done["progress"].get<int>(), 1) << done;

  ASSERT_EQ(fakes.calls("cmd").size(), 1u);
  const auto args = fakes.calls("cmd")[0];
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(fs::path(args[4]).filename(), "VeltoSetup.exe");
  EXPECT_EQ(read_file(copy), bytes);  // every chunk arrived, in order
  EXPECT_FALSE(fs::exists(args[4]));  // the download is gone after the run
  EXPECT_TRUE(shell.running());
}

TEST(StoreEndToEnd, ASelfUpdateReportsProgressStartsTheInstallerAndTheShellExits) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  if (test_signer_dir().empty()) GTEST_SKIP() << "this build has no test signer";
  Fixtures fixtures;
  ReportChannel channel;
  std::string bytes;
  const std::string url = serve_installer(channel, fixtures, "Velto-1.2.exe", &bytes);
  FakePrograms fakes;
  fakes.add("cmd");

  ShellProcess shell(ShellOptions{
      shell_binary(), {channel.page("/app/halvek-desktop?mode=update&file=" + url)}, {}});
  const auto reports = channel.wait(1, 60s);
  ASSERT_EQ(reports.size(), 1u) << shell.stderr_text();
  const auto answered_at = std::chrono::steady_clock::now();
  const Json& done = reports[0];
  ASSERT_EQ(done["event"], "update-installed") << done;
  const uint64_t total = bytes.size();
  EXPECT_EQ(done["answers"],
            Json({uint64_t(2097152), uint64_t(4194304), total})) << done;
  const Json progress = {{{"received", 2097152}, {"total", total}, {"percent", 40}},
                         {{"received", 4194304}, {"total", total}, {"percent", 80}},
                         {{"received", total}, {"total", total}, {"percent", 100}}};
  EXPECT_EQ(done["progress"], progress) << done;

  auto exited = shell.wait_exit(10s);
  ASSERT_TRUE(exited.has_value()) << shell.stderr_text();
  EXPECT_EQ(exited->code, 0) << shell.stderr_text();
  // The exit comes about 900 ms after the answer (the report itself took part of that).
  EXPECT_LE(std::chrono::steady_clock::now() - answered_at, 5s);
  ASSERT_EQ(fakes.calls("cmd").size(), 1u);
  const auto args = fakes.calls("cmd")[0];
  ASSERT_EQ(args.size(), 7u);
  // The installer gets its own checked copy of the download, which stays in the slot's folder.
  const fs::path slot_file = done["path"].get<std::string>(), started = args[3];
  EXPECT_EQ(started.filename(), slot_file.filename());
  EXPECT_EQ(started.parent_path().parent_path(), slot_file.parent_path());
  EXPECT_EQ(read_file(started), bytes);
  EXPECT_EQ(read_file(slot_file), bytes);
  EXPECT_EQ((std::vector<std::string>{args[0], args[1], args[2], args[4], args[5], args[6]}),
            (std::vector<std::string>{"/C", "start", "", "/S", "/UPDATE", "/R"}));
}

}  // namespace
}  // namespace velto::test
