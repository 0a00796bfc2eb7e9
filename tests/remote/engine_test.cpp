#include "remote/engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "context/panel.hpp"
#include "main/dispatcher.hpp"
#include "platform/process.hpp"
#include "support/fake_programs.hpp"
#include "support/host_double.hpp"
#include "support/temp_dir.hpp"

namespace velto::remote {
namespace {

namespace fs = std::filesystem;
using test::error_answer;
using test::ok_answer;
using Calls = std::vector<std::vector<std::string>>;

TEST(RemoteDesktop, ThisIsTheRemoteDesktopBuild) {
  EXPECT_EQ(build::panel_path(), "app/remote-desktop");
  EXPECT_TRUE(remote_desktop_gate());
}

TEST(RemoteDesktop, PasswordRule) {
  const std::string persian8 = "\xD8\xA7\xD8\xA8\xD9\xBE\xD8\xAA\xD8\xAB\xD8\xAC\xD8\xAD\xD8\xAE";
  std::string persian65;
  for (int i = 0; i < 65; ++i) persian65 += "\xD8\xA7";
  struct Case {
    std::string password;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"12345678", true},          {"1234567", false},         {persian8, true},
      {persian65, false},          {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
      {"with \"quote\"", false},   {"it's long", false},       {"spa ce$dollar", true},
      {"\xD8\xA7" "234567", false},  // 7 characters, 8 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(password_acceptable(c.password), c.ok) << c.password;
}

TEST(RemoteDesktop, InfoParsing) {
  struct Case {
    std::string output;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"Engine 2.0 ready\r\n{\"service\":true,\"id\":\"123 456\",\"v\":2}\r\n{\"other\":1}",
       {{"id", "123 456"}, {"installed", true}, {"service", true}, {"v", 2}}},
      {"{\"service\":\"yes\",\"id\":\"x\"}", {{"id", nullptr}, {"installed", true}, {"service", "yes"}}},
      {"{\"installed\":false}", {{"id", nullptr}, {"installed", true}}},
      {"", {{"id", nullptr}, {"installed", true}}},
      {"banner only\nno object", {{"id", nullptr}, {"installed", true}}},
      {"  \t{\"service\":true}", {{"installed", true}, {"service", true}}},
      {"{broken\n{\"id\":1}", {{"id", nullptr}, {"installed", true}}},
      {"[1,2]", {{"id", nullptr}, {"installed", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rd_info(c.output), c.expected) << c.output;
}

TEST(RemoteDesktop, EngineCandidatesInOrder) {
  test::TempDir dir;
  const fs::path own = dir / "shell", files = dir / "pf", w6432 = dir / "pf64";
  auto env = [&](bool files_set, bool w_set) {
    return [=](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "ProgramFiles" && files_set) return files.string();
      if (std::string(name) == "ProgramW6432" && w_set) return w6432.string();
      return std::nullopt;
    };
  };
  EXPECT_EQ(find_rd_engine(own, env(true, true)), std::nullopt);
  dir.write("pf64/VeltoRemoteDesktop/veltoremotedesktop.exe", "");
  EXPECT_EQ(find_rd_engine(own, env(true, true)), w6432 / "VeltoRemoteDesktop/veltoremotedesktop.exe");
  EXPECT_EQ(find_rd_engine(own, env(true, false)), std::nullopt);
  dir.write("pf/VeltoRemoteDesktop/veltoremotedesktop.exe", "");
  EXPECT_EQ(find_rd_engine(own, env(true, true)), files / "VeltoRemoteDesktop/veltoremotedesktop.exe");
  dir.write("pf/VeltoRemoteDesktop/VeltoRemoteDesktop.exe", "");
  EXPECT_EQ(find_rd_engine(own, env(true, true)), files / "VeltoRemoteDesktop/VeltoRemoteDesktop.exe");
  // The first candidate as a folder is passed over; as a file it wins.
  fs::create_directories(own / "engine/veltoremotedesktop.exe");
  EXPECT_EQ(find_rd_engine(own, env(true, true)), files / "VeltoRemoteDesktop/VeltoRemoteDesktop.exe");
  fs::remove(own / "engine/veltoremotedesktop.exe");
  dir.write("shell/engine/veltoremotedesktop.exe", "");
  EXPECT_EQ(find_rd_engine(own, env(true, true)), own / "engine/veltoremotedesktop.exe");
  EXPECT_EQ(find_rd_engine(std::nullopt, env(false, false)), std::nullopt);
}

fs::path own_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

class Commands : public ::testing::Test {
 protected:
  Commands() {
    if (const char* old = std::getenv("ProgramFiles")) saved_ = old;
    setenv("ProgramFiles", (dir_ / "pf").string().c_str(), 1);
    main_ = app_->add_window("main", "https://app.velto.localhost/app/remote-desktop");
  }
  ~Commands() override {
    if (saved_) setenv("ProgramFiles", saved_->c_str(), 1);
    else unsetenv("ProgramFiles");
  }
  // A fake engine that records its arguments (NUL-separated, one call a line) and prints `out`.
  fs::path install_engine(const std::string& out) {
    const fs::path engine = dir_ / "pf/VeltoRemoteDesktop/VeltoRemoteDesktop.exe";
    dir_.write("engine.out", out);
    dir_.write("pf/VeltoRemoteDesktop/VeltoRemoteDesktop.exe",
               "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" +
                   (dir_ / "engine.log").string() + "'\necho >> '" + (dir_ / "engine.log").string() +
                   "'\ncat '" + (dir_ / "engine.out").string() + "'\n");
    ::chmod(engine.c_str(), 0755);
    return engine;
  }
  std::string engine_log() const { return test::read_file(dir_ / "engine.log"); }
  test::Answer run(const std::string& command, Json args = Json::object()) {
    auto answer = test::call(shell::command_dispatcher, command, std::move(args), main_);
    EXPECT_TRUE(answer.answered) << command;
    return answer;
  }

  test::TempDir dir_;
  std::optional<std::string> saved_;
  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
  std::shared_ptr<test::FakeWindow> main_;
};

TEST_F(Commands, WithoutAnEngine) {
  test::FakePrograms fakes;
  fakes.add("pkexec");
  EXPECT_EQ(run("velto_rd_start"), error_answer(kNoEngineText));
  EXPECT_EQ(run("velto_rd_set_password", {{"password", "12345678"}}), error_answer(kNoEngineText));
  EXPECT_EQ(run("velto_rd_set_password", {{"password", "short"}}), error_answer("bad password"));
  EXPECT_EQ(run("velto_rd_new_password"), error_answer(kNoEngineText));
  EXPECT_EQ(run("velto_rd_info"), ok_answer(Json{{"installed", false}}));
  EXPECT_EQ(fakes.calls("pkexec"), Calls{});
}

TEST_F(Commands, DriveTheEngineDirectlyAndThroughPkexec) {
  const fs::path engine = install_engine("Velto engine\n{\"service\":true,\"id\":\"42\"}\n");
  test::FakePrograms fakes;
  fakes.add("pkexec");
  EXPECT_EQ(run("velto_rd_start"), ok_answer(nullptr));
  EXPECT_TRUE(eventually([&] { return fakes.calls("pkexec").size() == 1; }));
  EXPECT_EQ(fakes.calls("pkexec"), (Calls{{engine.string(), "--install-service"}}));

  EXPECT_EQ(run("velto_rd_new_password"), ok_answer(nullptr));
  EXPECT_EQ(run("velto_rd_info"),
            ok_answer(Json{{"id", "42"}, {"installed", true}, {"service", true}}));
  EXPECT_EQ(engine_log(), std::string("--velto-new-password\0\n--velto-info\0\n", 36));
}

// pkexec logs and shows the command it runs: the password must not be part of it.
TEST_F(Commands, ThePasswordReachesTheEngineButNoArgumentOfPkexec) {
  const fs::path engine = install_engine("");
  test::FakePrograms fakes;
  fakes.add("pkexec", {.script = "exec \"$@\""});
  const std::vector<std::string> passwords = {
      "a b$(c)`d`;e\\",  "12345678",
      "--password",      "\xD8\xA7\xD8\xA8\xD9\xBE\xD8\xAA\xD8\xAB\xD8\xAC\xD8\xAD\xD8\xAE",
      "line\nbreak\r\n", std::string(128, 'p')};
  std::string expected_log;
  for (const auto& password : passwords) {
    EXPECT_EQ(run("velto_rd_set_password", {{"password", password}}), ok_answer(nullptr));
    const auto args = fakes.calls("pkexec").back();
    EXPECT_EQ(args, (std::vector<std::string>{(own_folder() / "velto-rd-password").string(),
                                              engine.string()}));
    for (const auto& arg : args) EXPECT_EQ(arg.find(password), std::string::npos) << password;
    expected_log += "--password" + std::string(1, '\0') + password + std::string(1, '\0') + "\n";
  }
  EXPECT_EQ(engine_log(), expected_log);

  // Refused before anything starts: a quote, and a NUL, which would cut the password short.
  EXPECT_EQ(run("velto_rd_set_password", {{"password", "it's mine!"}}),
            error_answer("bad password"));
  for (const std::string& nul : {std::string(8, '\0'),
                                std::string("1234\0"
                                            "5678",
                                            9),
                                std::string("12345678\0", 9)})
    EXPECT_EQ(run("velto_rd_set_password", {{"password", nul}}),
              error_answer("Invalid argument (os error 22)"));
  EXPECT_EQ(fakes.calls("pkexec").size(), passwords.size());
  EXPECT_EQ(engine_log(), expected_log);
}

TEST_F(Commands, MissingPkexecOrAnEngineThatCannotStart) {
  const fs::path engine = install_engine("");
  test::FakePrograms fakes(/*only=*/true);
  const std::string missing = "No such file or directory (os error 2)";
  EXPECT_EQ(run("velto_rd_start"), error_answer(missing));
  EXPECT_EQ(run("velto_rd_set_password", {{"password", "12345678"}}), error_answer(missing));
  EXPECT_EQ(run("velto_rd_info"), ok_answer(Json{{"id", nullptr}, {"installed", true}}));
  ::chmod(engine.c_str(), 0644);
  EXPECT_EQ(run("velto_rd_info"), error_answer("Permission denied (os error 13)"));
  EXPECT_EQ(run("velto_rd_new_password"), error_answer("Permission denied (os error 13)"));
}

// The helper runs elevated with arguments of its caller's choosing: it starts only a file
// named as the engine that no one else can change, and takes only a password by the rule.
TEST(PasswordHelper, StartsOnlyAnEngineNoOneElseCanChange) {
  test::TempDir dir;
  const fs::path helper = own_folder() / "velto-rd-password";
  const fs::path log = dir / "log";
  const std::string script = "#!/bin/bash\nprintf '%s|' \"$@\" >> '" + log.string() + "'\n";
  auto make = [&](const std::string& relative) {
    const fs::path file = dir.write(relative, script);
    ::chmod(file.c_str(), 0755);
    return file;
  };
  const fs::path engine = make("pf/VeltoRemoteDesktop/VeltoRemoteDesktop.exe");
  const fs::path lower = make("pf/VeltoRemoteDesktop/veltoremotedesktop.exe");
  const fs::path other = make("pf/VeltoRemoteDesktop/other.exe");
  const fs::path link = dir / "link/VeltoRemoteDesktop.exe";
  fs::create_directories(link.parent_path());
  fs::create_symlink(other, link);
  const fs::path linked_engine = dir / "link2/veltoremotedesktop.exe";
  fs::create_directories(linked_engine.parent_path());
  fs::create_symlink(engine, linked_engine);

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::function<void()> before = [] {};
    bool started;
  };
  const std::string good = "good password";
  const fs::path folder = engine.parent_path();
  std::vector<Case> cases = {
      {"the engine", {engine.string()}, good, [] {}, true},
      {"the lower-case name", {lower.string()}, good, [] {}, true},
      {"a link to an engine", {linked_engine.string()}, good, [] {}, true},
      {"no argument", {}, good, [] {}, false},
      {"an extra argument", {engine.string(), "--install-service"}, good, [] {}, false},
      {"a relative path", {fs::relative(engine, fs::current_path()).string()}, good, [] {}, false},
      {"another name", {other.string()}, good, [] {}, false},
      {"a link to another name", {link.string()}, good, [] {}, false},
      {"a missing file", {(folder / "../VeltoRemoteDesktop.exe").string()}, good, [] {}, false},
      {"a folder",
       {(dir / "d/VeltoRemoteDesktop.exe").string()},
       good,
       [&] { fs::create_directories(dir / "d/VeltoRemoteDesktop.exe"); },
       false},
      {"an engine others may write",
       {engine.string()},
       good,
       [&] { ::chmod(engine.c_str(), 0757); },
       false},
      {"an engine its group may write",
       {engine.string()},
       good,
       [&] { ::chmod(engine.c_str(), 0775); },
       false},
      {"a folder others may write",
       {engine.string()},
       good,
       [&] { ::chmod(folder.c_str(), 0777); },
       false},
      {"a shared folder with the sticky bit",
       {engine.string()},
       good,
       [&] { ::chmod(folder.c_str(), 01777); },
       true},
      {"a short password", {engine.string()}, "1234567", [] {}, false},
      {"a quote", {engine.string()}, "it's a secret", [] {}, false},
      {"a NUL",
       {engine.string()},
       std::string("1234\0"
                   "5678",
                   9),
       [] {},
       false},
      {"129 bytes", {engine.string()}, std::string(129, 'p'), [] {}, false},
      {"much more", {engine.string()}, std::string(60000, 'p'), [] {}, false},
  };
  // Only root can give a file to another owner.
  if (::geteuid() == 0)
    cases.push_back({"an engine of another user",
                     {engine.string()},
                     good,
                     [&] { ASSERT_EQ(::chown(engine.c_str(), 65534, 65534), 0); },
                     false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    c.before();
    auto run = platform::run_program(helper.string(), c.args, {.input = c.input});
    ::chmod(engine.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    if (::geteuid() == 0) (void)::chown(engine.c_str(), 0, 0);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->success(), c.started) << run->err;
    EXPECT_EQ(fs::exists(log), c.started);
    if (c.started) {
      EXPECT_EQ(test::read_file(log), "--password|" + good + "|");
    }
  }
}

}  // namespace
}  // namespace velto::remote
