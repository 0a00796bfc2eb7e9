#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/io_error.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"

namespace velto::platform {
namespace {

TEST(IoError, SystemMessageThenCode) {
  EXPECT_EQ(io_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(13), "Permission denied (os error 13)");
}

TEST(RunProgram, PassesArgumentsUnchangedAndCapturesBothStreams) {
  const std::vector<std::string> args = {"two words", "it's \"quoted\"", "$HOME", "*", "",
                                         "a\nb",      "; rm -rf /"};
  test::FakePrograms fakes;
  fakes.add("fake-tool", {.out = "out\xFF\n", .err = "warn\xC3\n", .exit_code = 3});
  auto r = run_program("fake-tool", args);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "out\xEF\xBF\xBD\n");
  EXPECT_EQ(r->err, "warn\xEF\xBF\xBD\n");
  ASSERT_EQ(fakes.calls("fake-tool").size(), 1u);
  EXPECT_EQ(fakes.calls("fake-tool")[0], args);
}

TEST(RunProgram, MissingProgramAnswersItsIoErrorText) {
  test::FakePrograms fakes(/*only=*/true);
  auto r = run_program("velto-no-such-program", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(spawn_detached("velto-no-such-program", {}).ok());
}

TEST(RunProgram, NeverStartsAProgramOfTheWorkingFolderByName) {
  test::TempDir dir;
  const auto marker = dir / "started";
  const auto fake = dir.write("velto-here", "#!/bin/sh\necho run >" + marker.string() + "\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const auto cwd = std::filesystem::current_path();
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::filesystem::current_path(dir.path());
  // Empty and relative entries name the working folder for a shell; here they name nothing.
  for (const char* path : {":/usr/bin:/bin", "/usr/bin::/bin", "/usr/bin:/bin:", ".:/usr/bin"}) {
    setenv("PATH", path, 1);
    auto r = run_program("velto-here", {});
    EXPECT_EQ(r.ok() ? "started" : r.error(), "No such file or directory (os error 2)") << path;
    EXPECT_FALSE(spawn_detached("velto-here", {}).ok()) << path;
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A name with a folder is taken against the working folder.
  EXPECT_TRUE(run_program("./velto-here", {}).ok());
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(RunProgram, ChildGetsNullInputNoneOfOurDescriptorsAndTheExtraEnvironment) {
  // A descriptor opened without O_CLOEXEC still must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  test::TempDir dir;
  auto r = run_program("bash", {"-c", "cat; ls /proc/$$/fd | tr '\\n' ' '; pwd; echo $VELTO_X"},
                       {.cwd = dir.path().string(), .env = {"VELTO_X=set"}});
  ::close(leaked);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "0 1 2 " + dir.path().string() + "\nset\n");
}

TEST(RunProgram, GivenInputIsTheChildsWholeStandardInput) {
  const std::string input("line\n\0tail", 10);
  auto r = run_program("bash", {"-c", "cat; echo end"}, {.input = input});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, input + "end\n");
  // A child that reads none of it still ends.
  auto unread = run_program("true", {}, {.input = std::string(60000, 'x')});
  ASSERT_TRUE(unread.ok()) << unread.error();
  EXPECT_EQ(unread->exit_code, 0);
  EXPECT_EQ(run_program("cat", {}, {.input = std::string(1 << 20, 'x')}).error(),
            "Message too long (os error 90)");
}

TEST(RunProgram, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto r = run_program("bash", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

TEST(RunProgram, SignalledChildHasNoExitCode) {
  auto r = run_program("bash", {"-c", "kill -9 $$"});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->exit_code.has_value());
  EXPECT_EQ(r->signal, SIGKILL);
}

TEST(SpawnDetached, ChildIsReapedWhenItEnds) {
  auto pid = spawn_detached("true", {});
  ASSERT_TRUE(pid.ok()) << pid.error();
  // Once reaped, the pid no longer names a process of ours (no zombie left behind).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(*pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

// Where the child's standard streams point, for each way of starting it.
TEST(StandardStreams, FollowTheOptions) {
  char own_stderr[256] = {};
  ASSERT_GT(::readlink("/proc/self/fd/2", own_stderr, sizeof own_stderr - 1), 0);
  const std::string report = "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2";

  // Our stdin becomes a pipe for a moment, so an inherited one differs from the null device.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  char pipe_name[256] = {};
  ASSERT_GT(::readlink("/proc/self/fd/0", pipe_name, sizeof pipe_name - 1), 0);
  auto inherited = run_program("bash", {"-c", report}, {.inherit_stdin = true});
  auto default_in = run_program("bash", {"-c", report});
  ::dup2(saved_stdin, STDIN_FILENO);
  for (int fd : {saved_stdin, pipe_fds[0], pipe_fds[1]}) ::close(fd);
  ASSERT_TRUE(inherited.ok()) << inherited.error();
  ASSERT_TRUE(default_in.ok()) << default_in.error();
  EXPECT_EQ(inherited->out.substr(0, inherited->out.find('\n')), pipe_name);
  EXPECT_EQ(default_in->out.substr(0, default_in->out.find('\n')), "/dev/null");

  test::TempDir dir;
  const auto file = (dir.path() / "streams").string();
  for (bool discard : {false, true}) {
    std::filesystem::remove(file);
    auto pid =
        spawn_detached("bash", {"-c", report + " > " + file + ".tmp; mv " + file + ".tmp " + file},
                       {.discard_output = discard});
    ASSERT_TRUE(pid.ok()) << pid.error();
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string lines = test::read_file(file);
    const std::string err = discard ? "/dev/null" : own_stderr;
    // stdin is the null device; stdout is redirected to the file, so only stderr shows the rule.
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "/dev/null") << discard;
    EXPECT_EQ(lines.substr(lines.rfind('\n', lines.size() - 2) + 1), err + "\n") << discard;
  }
}

}  // namespace
}  // namespace velto::platform
