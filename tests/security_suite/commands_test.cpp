// The 23 commands through the dispatcher, as the security-suite build runs them: the frame
// (state, arguments, gate, lock), the lists and fixed shapes, the scans and the mirror probe.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "context/panel.hpp"
#include "context/permissions.hpp"
#include "main/dispatcher.hpp"
#include "main/setup.hpp"
#include "security_suite/commands.hpp"
#include "security_suite/scan.hpp"
#include "security_suite_settings.hpp"
#include "support/fake_programs.hpp"
#include "support/host_double.hpp"
#include "support/temp_dir.hpp"

namespace velto::security {
namespace {

namespace fs = std::filesystem;
using test::error_answer;
using test::ok_answer;
using test::TempDir;

// Members are built in this order, and the window needs the app. GoogleTest makes a new fixture
// for each test, so lists, flags and quarantine records start afresh, while files in the build's
// quarantine folder outlive a test and have to be removed by it.
struct Suite : ::testing::Test {
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  std::shared_ptr<test::FakeWindow> main =
      app->add_window("main", "https://" + std::string(build::kPanelHost) + "/app/security-suite");
  // Kept here as well as in the app, so that a test can poison the state or edit its lists without
  // going through a command.
  std::shared_ptr<SecurityState> state = make_security_state();

  // Without this step the commands would give the "state not managed" error that the Frame test
  // expects.
  void SetUp() override { app->states().manage(state); }
  // Gives back the raw answer, for tests that expect an error or compare the exact JSON text.
  test::Answer run(const std::string& command, Json args = Json::object()) {
    return test::call(shell::command_dispatcher, command, std::move(args), main);
  }
  // For calls that should succeed. An error answer is recorded as a failure with its text, and
  // null comes back, so the test goes on and the comparison at the call fails too.
  Json value(const std::string& command, Json args = Json::object()) {
    auto answer = run(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.ok ? answer.json() : Json();
  }
};

TEST(SecuritySuiteBuild, GrantsTheFamilyAndPassesItsGate) {
  EXPECT_TRUE(build::main_url_names("/app/security-suite"));
  EXPECT_EQ(security_suite_gate(), std::nullopt);
  // nullopt from the gate means "let through"; the permission check is separate and is asked here
  // for each command as the main window on the panel's host.
  for (auto name : context::kSecuritySuiteCommands)
    EXPECT_TRUE(context::check_permission(name, "main", {false, "https", std::string(build::kPanelHost), {}}).ok())
        << name;
  // The manifest declares them beside the others: two permissions each.
  EXPECT_EQ(context::build_manifests().at(std::string(context::kAppManifestName)).permissions.size(),
            2u * (56 + 23));
}

// Runs the real setup instead of the fixture's manage call, to show that setup itself registers
// the state.
TEST(SecuritySuiteBuild, SetupRegistersTheStateWithEmptyValues) {
  test::FakePrograms fakes(true);
  auto app = std::make_shared<test::FakeApp>();
  shell::SetupValues values;
  values.display_name = "Tirvak";
  values.start_url = std::string(build::main_url());
  ASSERT_TRUE(shell::app_setup(app, values).ok());
  auto state = app->states().get<SecurityState>();
  ASSERT_TRUE(state);
  // lock() can fail, as the poisoned state shows, so its result is checked first and then opened
  // twice: once for the result, once for the guard.
  auto record = state->lock();
  ASSERT_TRUE(record);
  EXPECT_TRUE((*record)->shield.empty() && (*record)->rt_dirs.empty() &&
              (*record)->quarantine.empty() && !(*record)->rt_on);
}

// The gate looks for "/app/security-suite" anywhere in the URL, with case counted. The refused
// ones are another page, other capitals, a host run together with "app" so that the leading slash
// is lost, and an empty URL.
TEST(Gate, PassesOnlyWhenTheMainUrlNamesThePanel) {
  const std::string host = "https://" + std::string(build::kPanelHost);
  EXPECT_EQ(security_suite_gate(host + "/app/security-suite?standalone=1"), std::nullopt);
  EXPECT_EQ(security_suite_gate("x/app/security-suite-beta"), std::nullopt);  // a plain substring
  for (const std::string& url : {host + "/app/messenger?sv=1", host + "/app/Security-Suite",
                                 host + "app/security-suite", std::string()})
    EXPECT_EQ(security_suite_gate(url), std::string(kGateText)) << url;
}

// The argument "on" has the wrong type for rt_protect, yet the answer is still the one about the
// state, so the state is looked up before arguments are read.
TEST(Frame, AnUnregisteredStateIsAnsweredBeforeTheArguments) {
  auto bare = std::make_shared<test::FakeApp>();
  auto window = bare->add_window("main", "https://x/app/security-suite");
  for (auto name : context::kSecuritySuiteCommands) {
    auto answer = test::call(shell::command_dispatcher, std::string(name), Json{{"on", "x"}}, window);
    EXPECT_EQ(answer, error_answer("state not managed for field `state` on command `" +
                                   std::string(name) +
                                   "`. Register the state with the application before the "
                                   "command is used."));
  }
}

TEST_F(Suite, ArgumentErrorsComeFromTheHost) {
  // In order: a missing folder, text for a boolean, a number for a text id, a missing time, a port
  // above 65535, a port given as text, and a number for a path. Only the start of the message is
  // compared, since the rest differs by case.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"shield_add", Json::object()},
           {"rt_protect", {{"on", "true"}}},
           {"schedule_remove", {{"id", 7}}},
           {"schedule_add", {{"mode", "daily"}}},
           {"fw_set_rule", {{"name", "n"}, {"action", "allow"}, {"port", 70000u}}},
           {"fw_set_rule", {{"name", "n"}, {"action", "allow"}, {"port", "80"}}},
           {"av_scan", {{"mode", "custom"}, {"path", 3}}},
       }) {
    auto answer = run(command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_TRUE(answer.text.starts_with("invalid args `")) << command << ": " << answer.text;
  }
}

TEST_F(Suite, APoisonedStateAnswersBusyExceptTheTreeScan) {
  // Poisoning makes lock() fail for the rest of the test, and commands turn that failure into
  // "busy".
  state->poison();
  for (auto name : context::kSecuritySuiteCommands) {
    if (name == "av_scan") continue;
    // One object carries the arguments of all the commands together, so none stops at a missing
    // argument before it reaches the lock. Keys a command doesn't use do no harm.
    const Json args = {{"folder", "f"}, {"on", true},   {"mode", "m"},   {"time", "t"},
                       {"id", "i"},     {"path", "/x"}, {"name", "n"},   {"action", "block"}};
    EXPECT_EQ(run(std::string(name), args), error_answer("busy")) << name;
  }
  // An empty folder keeps the scan short; success here shows that av_scan doesn't depend on the
  // lock.
  TempDir dir;
  EXPECT_TRUE(run("av_scan", {{"mode", "custom"}, {"path", dir.path().string()}}).ok);
}

// Folders are compared as plain text. Adding the same text twice leaves one entry, but another
// case or a trailing backslash makes a new one, and removing a folder that isn't listed is no
// error.
TEST_F(Suite, ShieldListKeepsExactTextsInOrder) {
  EXPECT_EQ(value("shield_add", {{"folder", "C:\\Users"}}), (Json{{"folders", {"C:\\Users"}}}));
  EXPECT_EQ(value("shield_add", {{"folder", "C:\\Users"}}), (Json{{"folders", {"C:\\Users"}}}));
  value("shield_add", {{"folder", "c:\\users"}});
  EXPECT_EQ(value("shield_add", {{"folder", "C:\\Users\\"}}),
            (Json{{"folders", {"C:\\Users", "c:\\users", "C:\\Users\\"}}}));
  EXPECT_EQ(value("shield_remove", {{"folder", "/not/listed"}}),
            (Json{{"folders", {"C:\\Users", "c:\\users", "C:\\Users\\"}}}));
  // Every equal entry goes.
  state->lock().value()->shield.push_back("c:\\users");
  EXPECT_EQ(value("shield_remove", {{"folder", "c:\\users"}}),
            (Json{{"folders", {"C:\\Users", "C:\\Users\\"}}}));
  EXPECT_EQ(value("shield_folders"), (Json{{"folders", {"C:\\Users", "C:\\Users\\"}}}));
}

TEST_F(Suite, StatusAndTheRealTimeFlag) {
  // Comparing text and not parsed JSON also pins the key order, which is alphabetical, and the
  // absence of spaces.
  EXPECT_EQ(run("status").text, R"({"quarantine_count":0,"rt_dirs":[],"rt_on":false,"shield":[]})");
  EXPECT_EQ(run("rt_protect", {{"on", true}}).text, R"({"dirs":[],"on":true})");
  EXPECT_EQ(value("status")["rt_on"], true);
  EXPECT_EQ(run("rt_protect", {{"on", false}}).text, R"({"dirs":[],"on":false})");
}

TEST_F(Suite, FixedShapesKeepNothing) {
  // The order matters: each list is asked for right after an add and is still empty, which shows
  // that the add only echoes its arguments.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"schedule_add", {{"mode", "quick"}, {"time", "02:00"}},
       R"({"added":{"mode":"quick","time":"02:00"}})"},
      {"schedule", Json::object(), R"({"items":[]})"},
      {"schedule_remove", {{"id", "7"}}, R"({"removed":"7"})"},
      {"exclusion_add", {{"path", "/tmp/x"}}, R"({"added":"/tmp/x"})"},
      {"exclusions", Json::object(), R"({"paths":[]})"},
      {"exclusion_remove", {{"path", "/tmp/x"}}, R"({"removed":"/tmp/x"})"},
      {"history", Json::object(), R"({"events":[]})"},
  };
  for (const auto& [command, args, text] : cases) EXPECT_EQ(run(command, args).text, text) << command;
}

TEST_F(Suite, ScanModesAndRoots) {
  TempDir dir;
  // The newline puts the test string at offset 1, so a hit doesn't depend on the file starting
  // with it.
  dir.write("home/sub/bad", "\n" + test_string());
  dir.write("home/good", "fine");
  const std::string home = (dir / "home").string();
  const char* saved_home = getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned. The pointer itself is
  // used later only to tell "was unset" from "was empty".
  const std::string saved = saved_home ? saved_home : "";
  setenv("HOME", home.c_str(), 1);
  const Json hits = {{{"path", home + "/sub/bad"}, {"signature", "EICAR-Test-File"}}};
  // Both modes take HOME as the root and ignore the given path. Two files are scanned and the one
  // in the subfolder is the hit.
  for (const std::string mode : {"full", "quick"})
    EXPECT_EQ(value("av_scan", {{"mode", mode}, {"path", "/ignored"}}),
              (Json{{"files", hits}, {"infected", 1}, {"mode", mode}, {"root", home}, {"scanned", 2}}));
  // The byte 0xFF is not valid UTF-8, so it can't be given back as JSON text, and the root falls
  // back to ".". Only the root is compared, because what lies in the working directory depends on
  // where the test is started.
  setenv("HOME", "\xff", 1);
  EXPECT_EQ(value("av_scan", {{"mode", "full"}})["root"], ".");
  saved_home ? (void)setenv("HOME", saved.c_str(), 1) : (void)unsetenv("HOME");

  EXPECT_EQ(value("av_scan", {{"mode", "custom"}, {"path", home}})["files"], hits);
  // Mode names are matched exactly: neither other capitals nor an empty text falls back to a
  // default mode.
  EXPECT_EQ(run("av_scan", {{"mode", "FULL"}}), error_answer("unknown scan mode"));
  EXPECT_EQ(run("av_scan", {{"mode", ""}}), error_answer("unknown scan mode"));

  // A null path in custom mode means the working directory, so the test moves into its small tree
  // first. It moves back before the checks, so that later tests find the directory as it was. Hit
  // paths are built on the root as given, hence "./sub/bad".
  const auto cwd = fs::current_path();
  fs::current_path(home);
  const Json dot = value("av_scan", {{"mode", "custom"}, {"path", nullptr}});
  fs::current_path(cwd);
  EXPECT_EQ(dot["root"], ".");
  EXPECT_EQ(dot["files"], (Json{{{"path", "./sub/bad"}, {"signature", "EICAR-Test-File"}}}));
}

TEST_F(Suite, FolderScanAndDownloadCheck) {
  TempDir dir;
  dir.write("usb/a", "x");
  dir.write("usb/b", test_string());
  dir.write("usb/sub/c", test_string());
  const std::string usb = (dir / "usb").string();
  // usb_scan stays in the top folder: the three counted are its entries a, b and sub, and the test
  // string in sub/c is not reported.
  EXPECT_EQ(value("usb_scan", {{"path", usb}}),
            (Json{{"infected", {{{"path", usb + "/b"}, {"signature", "EICAR-Test-File"}}}},
                  {"path", usb},
                  {"scanned", 3}}));
  // A path that names a file instead of a folder gives an empty result with a count of 0, not an
  // error.
  EXPECT_EQ(value("usb_scan", {{"path", usb + "/a"}}),
            (Json{{"infected", Json::array()}, {"path", usb + "/a"}, {"scanned", 0}}));

  EXPECT_EQ(run("download_check", {{"path", usb + "/b"}}).text,
            R"({"infected":true,"path":")" + usb + R"(/b","signature":"EICAR-Test-File"})");
  // A missing file is answered as not infected, and the signature key stays in the answer as null.
  EXPECT_EQ(run("download_check", {{"path", usb + "/missing"}}).text,
            R"({"infected":false,"path":")" + usb + R"(/missing","signature":null})");
}

TEST_F(Suite, QuarantineRoundTripIntoTheBuildsFolder) {
  TempDir dir;
  // The quarantine folder belongs to the build and is shared by test processes, so the process id
  // keeps their file names apart.
  const std::string name = "round-trip-" + std::to_string(::getpid()) + ".bin";
  const auto file = dir.write(name, "content\n" + test_string());
  const auto copy = fs::path(std::string(build::kQuarantineDir)) / name;
  // A fatal check, made before the first command, so that nothing is moved if the build points to
  // some other folder.
  ASSERT_TRUE(std::string(build::kQuarantineDir).ends_with("/moved-aside/security-quarantine"));

  // The size is the 8 bytes of "content" and its newline plus the 68 of the test string: 76, the
  // number the list shows below.
  EXPECT_EQ(value("av_quarantine", {{"path", file.string()}}),
            (Json{{"original", file.string()}, {"quarantined", name}, {"size", 8 + 68}}));
  EXPECT_EQ(test::read_file(copy), "content\n" + test_string());
  EXPECT_EQ(value("status")["quarantine_count"], 1);
  EXPECT_EQ(value("av_quarantine_list"),
            (Json{{"items", {{{"name", name}, {"original", file.string()}, {"size", 76}}}}}));
  // With the original gone, the bytes read back below can only come from the quarantined copy.
  fs::remove(file);
  EXPECT_EQ(value("av_quarantine_restore", {{"name", name}}),
            (Json{{"restored", name}, {"to", file.string()}}));
  EXPECT_EQ(test::read_file(file), "content\n" + test_string());
  // Restoring takes the entry off the list, so a second restore of the same name is refused.
  EXPECT_EQ(run("av_quarantine_restore", {{"name", name}}), error_answer("not quarantined"));
  EXPECT_EQ(run("av_quarantine", {{"path", dir.path().string()}}), error_answer("cannot read file"));
  // The record lives in the state but the file lives on disk, so it is cleared away by hand;
  // fs::remove doesn't mind if it is already gone.
  fs::remove(copy);
}

// Entries go by file name without the folder, so the file from b/ and the one from a/ count as
// one, and a single delete brings the count to 0.
TEST_F(Suite, TwoQuarantinesOfOneNameCountOnce) {
  TempDir dir;
  const std::string name = "same-" + std::to_string(::getpid());
  value("av_quarantine", {{"path", dir.write("a/" + name, "1").string()}});
  value("av_quarantine", {{"path", dir.write("b/" + name, "22").string()}});
  EXPECT_EQ(value("status")["quarantine_count"], 1);
  EXPECT_EQ(value("av_quarantine_delete", {{"name", name}}), (Json{{"deleted", name}}));
  EXPECT_EQ(value("status")["quarantine_count"], 0);
  fs::remove(fs::path(std::string(build::kQuarantineDir)) / name);
}

TEST_F(Suite, MirrorProbeRunsCurlAndReadsTheStatusCode) {
  EXPECT_EQ(std::string(build::kSignatureMirrorUrl),
            "https://" + std::string(build::kPanelHost) + "/clamav");
  // curl throws the body away and prints only the status code, so its output is the whole answer
  // to read. The probe gives up after 5 seconds.
  const std::vector<std::string> argv = {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                                         "--max-time", "5", std::string(build::kSignatureMirrorUrl)};
  const std::string offline = "offline \u2014 last signatures kept";
  // The output must be exactly 200 once the space around it is trimmed: "2000" shows that a
  // matching start is not enough. curl prints 000 when it got no response, and a redirect such as
  // 301 counts as offline.
  for (const auto& [out, online] : std::vector<std::pair<std::string, bool>>{
           {"200\n", true}, {" 200 ", true}, {"000", false}, {"301", false}, {"2000", false}, {"", false}}) {
    // New fakes in each round start with an empty call log, so the check below sees exactly one
    // run of curl with exactly these arguments.
    test::FakePrograms fakes;
    fakes.add("curl", {.out = out});
    EXPECT_EQ(value("av_update"),
              (Json{{"message", online ? "signatures updated" : offline},
                    {"mirror", build::kSignatureMirrorUrl},
                    {"online", online}}))
        << out;
    EXPECT_EQ(fakes.calls("curl"), std::vector<std::vector<std::string>>{argv});
  }
  // No curl is set up here: a program that can't be run gives the offline answer and not an error.
  test::FakePrograms none(true);
  EXPECT_EQ(value("av_update")["online"], false);
  EXPECT_EQ(mirror_answer("200", "m")["message"], "signatures updated");
}

}  // namespace
}  // namespace velto::security
