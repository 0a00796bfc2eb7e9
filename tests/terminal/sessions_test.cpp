#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "session.hpp"
#include "support/temp_dir.hpp"

namespace velto::terminal {
namespace {

using namespace std::chrono_literals;

// Markers are typed as M""ARK so that the echo of the input never matches the output.
std::string run_and_read(Terminals& t, uint32_t id, const std::string& command,
                         const std::string& marker) {
  EXPECT_TRUE(
      t.write(id, command + "; echo " + marker.substr(0, 1) + "\"\"" + marker.substr(1) + "\n"));
  EXPECT_TRUE(t.wait_output(id, marker)) << t.output(id);
  return t.output(id);
}

class EnvVariable {
 public:
  EnvVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    had_ = std::getenv(name) != nullptr;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVariable() {
    if (had_)
      ::setenv(name_.c_str(), saved_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, saved_;
  bool had_ = false;
};

// The shells started here read no start-up file of the user running the tests (a slow or
// waiting ~/.bashrc would stall them): HOME is an empty folder of this program's.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<test::TempDir>();
    variable_ = std::make_unique<EnvVariable>("HOME", home_->path().c_str());
  }
  void TearDown() override {
    variable_.reset();
    home_.reset();
  }

 private:
  std::unique_ptr<test::TempDir> home_;
  std::unique_ptr<EnvVariable> variable_;
};
[[maybe_unused]] const auto* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

// The tests that every shell must pass, run with sh (dash) and bash.
class OnShell : public ::testing::TestWithParam<const char*> {
 protected:
  Json on_shell(Json args = Json::object()) const {
    args["shell"] = GetParam();
    return args;
  }
};
INSTANTIATE_TEST_SUITE_P(Shells, OnShell, ::testing::Values("/bin/sh", "/bin/bash"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

TEST_P(OnShell, SetsTheThreeVariablesOverInheritedOnes) {
  EnvVariable term("TERM", "dumb"), colorterm("COLORTERM", "no"), program("TERM_PROGRAM", "x");
  Terminals t;
  const uint32_t id = t.spawn(on_shell());
  t.write(id, "echo \"V:$TERM|$COLORTERM|$TERM_PROGRAM\"\n");
  EXPECT_TRUE(t.wait_output(id, "V:xterm-256color|truecolor|VeltoTerminal")) << t.output(id);
}

TEST_P(OnShell, SizeIsRaisedToTenByTwoAndDefaultsToHundredByThirty) {
  struct Case {
    Json cols, rows;
    std::string size;  // as stty prints it: rows, then columns
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "30 100"},
      {0, 0, "2 10"},
      {9, 1, "2 10"},
      {10, 2, "2 10"},
      {11, 3, "3 11"},
      {300, nullptr, "30 300"},
      {nullptr, 50, "50 100"},
  };
  Terminals t;
  for (const auto& c : cases) {
    Json args = Json::object();
    if (!c.cols.is_null()) args["cols"] = c.cols;
    if (!c.rows.is_null()) args["rows"] = c.rows;
    args["cwd"] = nullptr;  // null is not given
    const uint32_t id = t.spawn(on_shell(args));
    t.write(id, "echo \"S:$(stty size):S\"\n");
    EXPECT_TRUE(t.wait_output(id, "S:" + c.size + ":S")) << c.cols << "x" << c.rows << "\n"
                                                         << t.output(id);
  }
}

TEST_P(OnShell, WorkingFolderIsAFolderGivenElseHome) {
  test::TempDir dir;
  const auto folder = dir / "work";
  std::filesystem::create_directories(folder);
  const auto file = dir.write("file", "x");
  std::filesystem::create_directory_symlink(folder, dir / "link");
  const auto home = dir / "home";
  std::filesystem::create_directories(home);
  EnvVariable home_variable("HOME", home.c_str());

  struct Case {
    Json cwd;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {folder.string(), folder},
      {(dir / "link").string(), folder},  // links are followed
      {file.string(), home},
      {(dir / "missing").string(), home},
      {std::string("/tmp\0/x", 7), home},  // a NUL never reaches the system
      {nullptr, home},
  };
  Terminals t;
  for (const auto& c : cases) {
    const uint32_t id = t.spawn(on_shell({{"cwd", c.cwd}}));
    t.write(id, "echo \"W:$(pwd -P):W\"\n");
    EXPECT_TRUE(t.wait_output(id, "W:" + std::filesystem::canonical(c.expected).string() + ":W"))
        << c.cwd << "\n"
        << t.output(id);
  }
}

TEST(PtySpawn, AMissingHomeFailsTheSpawnAndTakesNoId) {
  EnvVariable home("HOME", "/nonexistent-home");
  Terminals t;
  const auto failed = t.run("pty_spawn", {{"shell", "/bin/sh"}});
  EXPECT_EQ(failed, test::error_answer("spawn `/bin/sh` in cwd `/nonexistent-home` failed: No such "
                                       "file or directory (os error 2)"));
  auto table = t.state->table.lock();
  EXPECT_EQ((*table)->next_id, 0u);
}

TEST(PtySpawn, ARelativeProgramIsFoundFromOurFolderNotFromTheSessionsFolder) {
  test::TempDir dir;
  const auto planted = dir.write("rel/prog", "#!/bin/sh\necho PLANTED\n");
  std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
  Terminals t;
  const auto answer = t.run("pty_spawn", {{"shell", "rel/prog"}, {"cwd", dir.path().string()}});
  ASSERT_FALSE(answer.ok) << answer;
  EXPECT_NE(answer.text.find("No such file or directory (os error 2)"), std::string::npos)
      << answer.text;

  char here[4096];
  ASSERT_TRUE(::getcwd(here, sizeof here));
  EXPECT_EQ(platform::resolve_program("rel/prog").value(), std::string(here) + "/rel/prog");
  EXPECT_EQ(platform::resolve_program("/x/y").value(), "/x/y");
  const auto sh = platform::resolve_program("sh");
  ASSERT_TRUE(sh.ok());
  EXPECT_TRUE(sh.value() == "/usr/bin/sh" || sh.value() == "/bin/sh") << sh.value();
  EXPECT_EQ(platform::resolve_program("no-such-program-here").error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(platform::resolve_program(std::string("sh\0x", 4)).ok());
}

TEST_P(OnShell, TheShellLeadsItsSessionOnItsTerminal) {
  Terminals t;
  const uint32_t id = t.spawn(on_shell());
  // /dev/tty opens only with a controlling terminal; the session id is the shell's pid.
  const std::string out = run_and_read(t, id,
                                       "{ : </dev/tty; } 2>/dev/null && echo C\"\"T-OK; echo "
                                       "\"L:$(ps -o sid= -p $$ | tr -d ' ')=$$\"",
                                       "DONE1");
  EXPECT_NE(out.find("CT-OK"), std::string::npos) << out;
  t.write(id, "echo \"U:$(stty -a | grep -o -e '-iutf8' -e ' iutf8' | tr -d ' '):U\"\n");
  EXPECT_TRUE(t.wait_output(id, "U:iutf8:U")) << t.output(id);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(out, found, std::regex("L:([0-9]+)=([0-9]+)"))) << out;
  EXPECT_EQ(found[1].str(), found[2].str());
}

TEST_P(OnShell, CtrlCInterruptsTheForegroundProgram) {
  Terminals t;
  const uint32_t id = t.spawn(on_shell());
  t.write(id, "sleep 30\n");
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.write(id, "\x03"));
  t.write(id, "echo \"I:$((1+1)):I\"\n");  // runs only once sleep is gone
  EXPECT_TRUE(t.wait_output(id, "I:2:I", 5s)) << t.output(id);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_P(OnShell, SignalsStartAtTheirDefaultsWithNothingBlocked) {
  // What the shell and its children must not inherit from us.
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  Terminals t;
  const uint32_t id = t.spawn(on_shell());
  const std::string out = run_and_read(
      t, id, "yes | head -n1; echo \"B:$(grep -c '^SigBlk:[[:space:]]*0*$' /proc/self/status)\"",
      "DONE2");
  EXPECT_EQ(out.find("Broken pipe"), std::string::npos) << out;
  EXPECT_NE(out.find("y\r\n"), std::string::npos) << out;  // the prompt may come before it
  EXPECT_NE(out.find("B:1"), std::string::npos) << out;

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST_P(OnShell, ASecondSessionHoldsNoDescriptorOfTheFirstOrOfOurs) {
  test::TempDir dir;
  // Inheritable, unlike everything the terminal opens itself.
  const int planted = ::open(dir.write("velto-planted", "").c_str(), O_RDONLY);
  ASSERT_GE(planted, 0);
  Terminals t;
  const uint32_t first = t.spawn(on_shell());
  const uint32_t second = t.spawn(on_shell());
  ASSERT_NE(first, second);
  const std::string out = run_and_read(
      t, second,
      "echo \"F:$(ls -l /proc/$$/fd | grep -c -e ptmx -e eventfd -e socket -e velto-planted)\"",
      "DONE3");
  EXPECT_NE(out.find("F:0"), std::string::npos) << out;
  ::close(planted);
}

TEST(PtySpawn, BashAndEveryListedShellRun) {
  Terminals t;
  const Json shells = list_shells()["shells"];
  for (const auto& entry : shells) {
    const std::string path = entry["path"];
    const auto answer = t.run("pty_spawn", {{"shell", path}});
    ASSERT_TRUE(answer.ok) << path << ": " << answer;
    EXPECT_EQ(answer.json()["shell"], path);
    const uint32_t id = answer.json()["id"];
    t.spawned.push_back(id);
    t.write(id, "echo \"R:$((40+2)):R\"\n");
    EXPECT_TRUE(t.wait_output(id, "R:42:R")) << path << "\n" << t.output(id);
  }
}

// The names of this process's threads, as the kernel keeps them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(PtySpawn, TheSessionsThreadsGoThroughTheNamedStart) {
  Terminals t;
  const uint32_t id = t.spawn();
  for (const std::string expected : {"pty-reader ", "pty-writer "})
    EXPECT_TRUE(t.wait(
        [&] {
          const auto names = thread_names();
          return std::find(names.begin(), names.end(), expected + std::to_string(id)) !=
                 names.end();
        },
        5s))
        << expected;
}

TEST(PtySpawn, NoShellStartsTheDefaultOne) {
  EnvVariable shell("SHELL", "/bin/bash");
  Terminals t;
  const auto answer = t.run("pty_spawn", Json::object());
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.json()["shell"], "/bin/bash");
  t.spawned.push_back(answer.json()["id"]);
  const auto empty = t.run("pty_spawn", {{"shell", ""}});
  ASSERT_TRUE(empty.ok) << empty;
  EXPECT_EQ(empty.json()["shell"], "/bin/bash");
  t.spawned.push_back(empty.json()["id"]);
  t.write(empty.json()["id"], "echo \"B:$((${#BASH_VERSION} > 0)):B\"\n");
  EXPECT_TRUE(t.wait_output(empty.json()["id"], "B:1:B")) << t.output(empty.json()["id"]);
}

TEST(PtySpawn, IdsCountOnPastKilledSessionsAndFailedSpawns) {
  Terminals t;
  EXPECT_EQ(t.spawn(), 1u);
  EXPECT_EQ(t.spawn(), 2u);
  EXPECT_EQ(t.run("pty_kill", {{"id", 1}}), test::ok_answer(nullptr));
  for (const char* bad : {"/nonexistent/shell", "no-such-shell-here", "./nonexistent"}) {
    const auto failed = t.run("pty_spawn", {{"shell", bad}});
    ASSERT_FALSE(failed.ok) << bad;
    EXPECT_EQ(failed.text.rfind(std::string("spawn `") + bad + "` in cwd `", 0), 0u) << failed.text;
    EXPECT_NE(failed.text.find("No such file or directory (os error 2)"), std::string::npos)
        << failed.text;
  }
  EXPECT_EQ(t.spawn(), 3u);
  auto table = t.state->table.lock();
  EXPECT_EQ((*table)->sessions.size(), 2u);
}

TEST(PtySpawn, AfterTheCounterWrapsIdsInTheTableAreSkipped) {
  Terminals t;
  {
    auto table = t.state->table.lock();
    (*table)->next_id = std::numeric_limits<uint32_t>::max() - 1;
    for (uint32_t held : {std::numeric_limits<uint32_t>::max(), 0u, 1u})
      (*table)->sessions.emplace(held, TerminalSession{});
  }
  EXPECT_EQ(t.spawn(), 2u);
  EXPECT_EQ(t.spawn(), 3u);
  for (uint32_t held : {std::numeric_limits<uint32_t>::max(), 0u, 1u})
    EXPECT_EQ(t.run("pty_kill", {{"id", held}}), test::ok_answer(nullptr));
}

TEST(PtyResize, TheShellSeesTheNewSizeRaisedTheSameWay) {
  Terminals t;
  const uint32_t id = t.spawn();
  EXPECT_EQ(t.run("pty_resize", {{"id", id}, {"cols", 120}, {"rows", 40}}),
            test::ok_answer(nullptr));
  t.write(id, "echo \"S:$(stty size):S\"\n");
  EXPECT_TRUE(t.wait_output(id, "S:40 120:S")) << t.output(id);
  EXPECT_EQ(t.run("pty_resize", {{"id", id}, {"cols", 0}, {"rows", 1}}), test::ok_answer(nullptr));
  t.write(id, "echo \"T:$(stty size):T\"\n");
  EXPECT_TRUE(t.wait_output(id, "T:2 10:T")) << t.output(id);
  EXPECT_EQ(t.run("pty_resize", {{"id", id}, {"cols", 65535}, {"rows", 65535}}),
            test::ok_answer(nullptr));
}

TEST(PtyCommands, UnknownIdsAndBadArguments) {
  Terminals t;
  EXPECT_EQ(t.run("pty_write", {{"id", 7}, {"data", "x"}}), test::error_answer("no such terminal"));
  EXPECT_EQ(t.run("pty_resize", {{"id", 7}, {"cols", 80}, {"rows", 24}}),
            test::error_answer("no such terminal"));
  EXPECT_EQ(t.run("pty_kill", {{"id", 7}}), test::ok_answer(nullptr));
  EXPECT_EQ(t.run("pty_write", {{"id", 7}}),
            test::error_answer("invalid args `data` for command `pty_write`: command pty_write "
                               "missing required key data"));
  EXPECT_FALSE(t.run("pty_resize", {{"id", -1}, {"cols", 80}, {"rows", 24}}).ok);
  EXPECT_FALSE(t.run("pty_spawn", {{"cols", 70000}}).ok);
  EXPECT_FALSE(t.run("pty_spawn", {{"shell", 5}}).ok);
  auto table = t.state->table.lock();
  EXPECT_EQ((*table)->next_id, 0u);
}

TEST_P(OnShell, EndsTheReaderEvenWhileABackgroundJobHoldsTheTerminal) {
  Terminals t;
  const uint32_t id = t.spawn(on_shell());
  t.write(id, "set -m; sleep 30 & echo \"J:$!:J\"\n");
  ASSERT_TRUE(t.wait_output(id, ":J")) << t.output(id);
  std::smatch found;
  const std::string out = t.output(id);
  const pid_t job =
      std::regex_search(out, found, std::regex("J:([0-9]+):J")) ? std::stoi(found[1].str()) : 0;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
  EXPECT_TRUE(t.wait_exit(id, 2s)) << t.output(id);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  if (job > 0) ::kill(job, SIGKILL);

  EXPECT_EQ(t.run("pty_write", {{"id", id}, {"data", "x"}}),
            test::error_answer("no such terminal"));
  EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
  std::this_thread::sleep_for(100ms);
  const auto events = t.events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "pty-exit");
  int exits = 0;
  for (const auto& e : events) exits += e.name == "pty-exit";
  EXPECT_EQ(exits, 1);
}

// Running: present and neither a zombie nor dead (an orphan may wait for a reaper).
bool process_running(pid_t pid) {
  // One line; read through the stream, which takes a process that goes meanwhile as no line.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Types `setup`, which prints P:<pid>:P of a process that goes on to run sleep, and waits until
// it does (until then it still has the shell's handling of the hang-up); 0 when it does not.
pid_t sleeping_process(Terminals& t, uint32_t id, const std::string& setup) {
  t.write(id, setup + "\n");
  const std::regex printed("P:([0-9]+):P");
  std::smatch found;
  std::string out;
  if (!t.wait([&] { return std::regex_search(out = t.output(id), found, printed); }, 10s)) {
    ADD_FAILURE() << out;
    return 0;
  }
  const pid_t pid = std::stoi(found[1].str());
  if (!t.wait([&] { return process_name(pid) == "sleep"; }, 10s)) {
    ADD_FAILURE() << pid << " runs " << process_name(pid);
    return 0;
  }
  return pid;
}

TEST(PtyKill, HangsTheTerminalUpThenKillsWhatIgnoresIt) {
  struct Case {
    const char* shell;
    std::string setup;  // prints the pid that must end as P:<pid>:P
  };
  const std::vector<Case> cases = {
      // The hang-up reaches what runs in the foreground. (bash passing it on to its
      // background jobs races with its read error on the hung-up terminal.)
      {"/bin/bash", "sh -c 'echo \"P:$$:P\"; exec sleep 300'"},
      // A shell deaf to it is killed after the grace.
      {"/bin/sh", "trap '' HUP; echo \"P:$$:P\"; exec sleep 300"},
      // And what it did not pass on to its jobs, they get then.
      {"/bin/sh",
       "set -m; trap '' HUP; env --default-signal=HUP sleep 300 & echo \"P:$!:P\"; exec sleep 300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    Terminals t;
    const uint32_t id = t.spawn({{"shell", c.shell}});
    const pid_t pid = sleeping_process(t, id, c.setup);
    ASSERT_GT(pid, 0);

    EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
    EXPECT_TRUE(t.wait_exit(id, 2s)) << t.output(id);
    EXPECT_TRUE(t.wait([&] { return !process_running(pid); }, 5s)) << "process " << pid;
    if (process_running(pid)) ::kill(pid, SIGKILL);
  }
}

// The terminal side of a session, opened as a program on it would.
platform::UniqueFd open_terminal_side(Terminals& t, uint32_t id) {
  auto table = t.state->table.lock();
  char name[128];
  if (::ptsname_r((*table)->sessions.at(id).master->get(), name, sizeof name) != 0) return {};
  return platform::UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
}

bool hung_up(int fd) {
  pollfd side{fd, POLLIN, 0};
  return ::poll(&side, 1, 0) == 1 && (side.revents & POLLHUP);
}

TEST(PtyKill, ASessionThatEndsWithInputWaitingLeavesNoThreadAndClosesItsTerminal) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "its program ends");
    Terminals t;
    const uint32_t id = t.spawn();
    const pid_t pid = sleeping_process(t, id, "stty raw -echo; echo \"P:$$:P\"; exec sleep 100");
    ASSERT_GT(pid, 0);

    // The accepted input full, and two writes waiting behind it.
    const std::string chunk(64 * 1024, 'x');
    for (size_t queued = 0; queued < kInputLimit; queued += chunk.size())
      ASSERT_EQ(t.run("pty_write", {{"id", id}, {"data", chunk}}), test::ok_answer(nullptr));
    const std::vector<std::shared_ptr<LaterAnswer>> waiting = {
        t.start("pty_write", {{"id", id}, {"data", chunk}}),
        t.start("pty_write", {{"id", id}, {"data", chunk}})};

    // A program holding the terminal's side sees the terminal close.
    platform::UniqueFd side;
    if (killed) {
      side = open_terminal_side(t, id);
      EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
      for (const auto& write : waiting)  // answered by the kill itself
        EXPECT_EQ(write->now(),
                  test::error_answer("pty_write: the terminal takes no input: 0 of 65536 bytes "
                                     "written"));
    } else {
      ::kill(pid, SIGKILL);
      EXPECT_TRUE(t.wait_exit(id)) << t.output(id);
      for (const auto& write : waiting) {
        const auto answer = write->wait(10s);
        EXPECT_TRUE(answer && answer->answered && !answer->ok) << testing::PrintToString(answer);
      }
      // The terminal stays open until the page kills the session.
      side = open_terminal_side(t, id);
      EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
    }
    ASSERT_TRUE(side);
    const auto left = [&] {
      std::vector<std::string> names;
      for (const auto& name : thread_names())
        if (name.starts_with("pty-") && name.ends_with(" " + std::to_string(id)))
          names.push_back(name);
      return names;
    };
    EXPECT_TRUE(t.wait([&] { return left().empty(); }, 10s)) << testing::PrintToString(left());
    EXPECT_TRUE(t.wait([&] { return hung_up(side.get()); }, 10s));
    EXPECT_TRUE(t.wait([&] { return !process_running(pid); }, 10s)) << "process " << pid;
    if (process_running(pid)) ::kill(pid, SIGKILL);
  }
}

TEST_P(OnShell, AnExitedShellStaysInTheTableUntilKilled) {
  Terminals t;
  const uint32_t id = t.spawn(on_shell());
  t.write(id, "echo \"E:$((6*7)):E\"; exit\n");
  ASSERT_TRUE(t.wait_exit(id)) << t.output(id);
  EXPECT_NE(t.output(id).find("E:42:E"), std::string::npos) << t.output(id);
  // Still found: the terminal is open until the page kills the session.
  EXPECT_NE(t.run("pty_write", {{"id", id}, {"data", "x"}}),
            test::error_answer("no such terminal"));
  EXPECT_EQ(t.run("pty_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}),
            test::ok_answer(nullptr));
  EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
  EXPECT_EQ(t.run("pty_write", {{"id", id}, {"data", "x"}}),
            test::error_answer("no such terminal"));
  const auto events = t.events(id);
  EXPECT_EQ(events.back().name, "pty-exit");
}

TEST(PtyReader, AnIncompleteCharacterAtTheEndIsDroppedAndTheExitComesLast) {
  Terminals t;
  const uint32_t id = t.spawn();
  t.write(id, "stty -echo; printf '\\303\\251Z\\303'; exit\n");
  ASSERT_TRUE(t.wait_exit(id)) << t.output(id);
  const std::string out = t.output(id);
  EXPECT_NE(out.find("\xC3\xA9Z"), std::string::npos) << out;
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos) << out;  // no U+FFFD
  const auto events = t.events(id);
  EXPECT_EQ(events.back().name, "pty-exit");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const TerminalEvent& e) { return e.name == "pty-exit"; }),
            1);
}

TEST(PtyReader, WaitsWhileThePageIsBehindDropsNothingAndStillEnds) {
  test::TempDir dir;
  const auto done = dir / "done";
  Terminals t;
  const uint32_t id = t.spawn();
  t.write(id, "stty -echo; echo R\"\"EADY\n");
  ASSERT_TRUE(t.wait_output(id, "READY")) << t.output(id);
  const auto letters = [&] {
    const std::string out = t.output(id);
    return std::count(out.begin(), out.end(), 'x');
  };

  t.app->hold_paced_events(true);
  t.write(id, "head -c 3000000 /dev/zero | tr '\\0' x; : >" + done.string() + "\n");
  ASSERT_TRUE(t.wait([&] { return t.app->paced_waiting() == 1; }, 10s));
  std::this_thread::sleep_for(500ms);
  // The reader reads no further: the program blocks on its full terminal.
  EXPECT_FALSE(std::filesystem::exists(done));
  EXPECT_LT(letters(), 3000000);
  t.app->hold_paced_events(false);
  EXPECT_TRUE(t.wait([&] { return std::filesystem::exists(done); }, 10s));
  EXPECT_TRUE(t.wait([&] { return letters() == 3000000; }, 10s)) << letters();
  // A block takes all that the terminal holds, up to the buffer (a read gives a few KiB).
  size_t largest = 0;
  for (const auto& event : t.events(id)) largest = std::max(largest, event.data.size());
  EXPECT_EQ(largest, 16384u);

  // A session killed while its reader waits still ends at once.
  t.app->hold_paced_events(true);
  t.write(id, "yes\n");
  ASSERT_TRUE(t.wait([&] { return t.app->paced_waiting() == 1; }, 10s));
  EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
  EXPECT_TRUE(t.wait_exit(id, 2s));
  t.app->hold_paced_events(false);
}

TEST(PtyWrite, InputTheProgramDoesNotReadIsAcceptedUpToTheLimitThenRefusedAfterTheWait) {
  Terminals t;
  const uint32_t id = t.spawn();
  t.write(id, "echo \"X:$((1+1)):X\"; exec sleep 100\n");
  ASSERT_TRUE(t.wait_output(id, "X:2:X")) << t.output(id);
  std::this_thread::sleep_for(200ms);  // sleep has replaced the shell

  // Whole lines: an unfinished line the terminal would simply cut short.
  std::string paste;
  while (paste.size() < kInputLimit) paste += std::string(63, 'x') + "\n";
  EXPECT_EQ(t.run("pty_write", {{"id", id}, {"data", paste}}), test::ok_answer(nullptr));
  // The terminal took a few KiB; the rest waits, and the next write waits behind it.
  const auto refused = t.start("pty_write", {{"id", id}, {"data", paste}});
  EXPECT_FALSE(refused->now()) << *refused->now();

  // Meanwhile other commands and sessions answer.
  const uint32_t other = t.spawn();
  t.write(other, "echo \"O:$((2+2)):O\"\n");
  EXPECT_TRUE(t.wait_output(other, "O:4:O")) << t.output(other);
  EXPECT_EQ(t.run("pty_resize", {{"id", id}, {"cols", 90}, {"rows", 20}}),
            test::ok_answer(nullptr));
  // Refused once the terminal has taken nothing for the whole wait.
  EXPECT_EQ(refused->wait(),
            test::error_answer("pty_write: the terminal takes no input: 0 of 1048576 bytes "
                               "written"));

  // The session still ends cleanly.
  EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
  EXPECT_TRUE(t.wait_exit(id, 2s));
}

// Counts the bytes of a session's output and keeps none of it.
class FloodSink : public test::FakeApp {
 public:
  void emit_paced(std::string_view, const Json& payload, std::stop_token) override {
    bytes += payload["data"].get_ref<const std::string&>().size();
  }
  std::atomic<size_t> bytes = 0;
};

// A session of `t` whose program prints without end into a sink of its own.
uint32_t start_flood(Terminals& t, const std::shared_ptr<FloodSink>& sink) {
  sink->states().manage(t.state);
  const auto spawned = t.start("pty_spawn", {{"shell", "/bin/sh"}}, sink)->now();
  if (!spawned || !spawned->ok) {
    ADD_FAILURE() << "the flood did not start";
    return 0;
  }
  const uint32_t id = spawned->json()["id"];
  t.spawned.push_back(id);
  t.write(id, "exec yes\n");
  EXPECT_TRUE(t.wait([&] { return sink->bytes > (size_t{1} << 20); }, 10s));
  return id;
}

// Numbered lines of exactly `size` bytes, so that a lost or reordered piece shows.
std::string numbered(size_t size) {
  std::string text;
  for (size_t line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + "\n";
  text.resize(size);
  return text;
}

TEST(PtyWrite, OneWriteOfAnySizeIsWrittenWholeToAProgramThatReadsUnderAFlood) {
  struct Case {
    const char* what;
    size_t size;
    std::string reader;  // reads its input into the file on its standard output
  };
  const std::vector<Case> cases = {
      {"1.5 MiB", 3 * (size_t{1} << 19), "cat"},
      {"8 MiB", 8 * (size_t{1} << 20), "cat"},
      // Slower in all than the wait, but never idle for so long.
      {"1.5 MiB in pieces", 3 * (size_t{1} << 19),
       "sh -c 'while :; do head -c 262144; sleep 0.5; done'"},
  };
  test::TempDir dir;
  Terminals t;
  auto sink = std::make_shared<FloodSink>();
  start_flood(t, sink);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / (std::to_string(&c - cases.data()) + ".input");
    const auto arrived = [&] {
      std::error_code absent;
      const auto size = std::filesystem::file_size(file, absent);
      return absent ? 0 : size;
    };
    const uint32_t id = t.spawn();
    t.write(id, "stty raw -echo; echo R\"\"EADY; exec " + c.reader + " >" + file.string() + "\n");
    ASSERT_TRUE(t.wait_output(id, "READY")) << t.output(id);
    const size_t flooded = sink->bytes;

    const std::string data = numbered(c.size);
    const auto written = t.start("pty_write", {{"id", id}, {"data", data}})->wait();
    EXPECT_EQ(written, test::ok_answer(nullptr));
    if (written != test::ok_answer(nullptr)) continue;
    EXPECT_TRUE(t.wait([&] { return arrived() >= data.size(); }, 60s)) << arrived();
    EXPECT_TRUE(test::read_file(file) == data) << "what arrived differs from what was sent";
    EXPECT_GT(sink->bytes, flooded);
    EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::ok_answer(nullptr));
  }
}

TEST(PtyWrite, WaitingInputIsWrittenInOrderOnceTheProgramReads) {
  test::TempDir dir;
  const auto file = dir / "input";
  Terminals t;
  const uint32_t id = t.spawn();
  const std::string size = std::to_string(3 * 100000);
  t.write(id, "stty raw -echo; echo R\"\"EADY; sleep 1; head -c " + size + " >" + file.string() +
                  "; stty sane; echo D\"\"ONE\n");
  ASSERT_TRUE(t.wait_output(id, "READY")) << t.output(id);
  std::string sent;
  for (char mark : {'a', 'b', 'c'}) {
    std::string chunk;
    while (chunk.size() < 100000) chunk += std::string(9, mark) + std::to_string(chunk.size() % 10);
    chunk.resize(100000);
    ASSERT_EQ(t.run("pty_write", {{"id", id}, {"data", chunk}}), test::ok_answer(nullptr));
    sent += chunk;
  }
  ASSERT_TRUE(t.wait_output(id, "DONE")) << t.output(id);
  EXPECT_TRUE(test::read_file(file) == sent) << "what arrived differs from what was sent";
}

TEST(PtyWrite, BytesGoAsTheyAreInOrder) {
  Terminals t;
  const uint32_t id = t.spawn();
  // Read raw input: "é", a NUL-free binary mix, and no line-end translation by us.
  t.write(id, "stty raw -echo; head -c 7 | od -An -tx1; stty sane; echo \"D\"\"ONE\"\n");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(t.write(id, "\xC3\xA9\r\n"));
  ASSERT_TRUE(t.write(id, "ab\x01"));
  EXPECT_TRUE(t.wait_output(id, "DONE")) << t.output(id);
  EXPECT_NE(t.output(id).find("c3 a9 0d 0a 61 62 01"), std::string::npos) << t.output(id);
}

TEST(PtyCommands, APoisonedTableAnswersBusy) {
  Terminals t;
  const uint32_t id = t.spawn();
  t.state->table.poison();
  EXPECT_EQ(t.run("pty_write", {{"id", id}, {"data", "x"}}), test::error_answer("busy"));
  EXPECT_EQ(t.run("pty_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}),
            test::error_answer("busy"));
  EXPECT_EQ(t.run("pty_kill", {{"id", id}}), test::error_answer("busy"));
  EXPECT_EQ(t.run("pty_spawn", {{"shell", "/bin/sh"}}), test::error_answer("busy"));
  t.spawned.clear();
}

TEST(PtyCommands, WithoutTheStateTheHostAnswersBeforeTheArguments) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", "https://app.velto.localhost/app/terminal");
  for (const char* command : {"pty_spawn", "pty_write", "pty_resize", "pty_kill"}) {
    EXPECT_EQ(test::call(shell::command_dispatcher, command, Json::object(), main),
              test::error_answer(std::string("state not managed for field `state` on command `") +
                                 command +
                                 "`. Register the state with the application before the command "
                                 "is used."));
  }
}

}  // namespace
}  // namespace velto::terminal
