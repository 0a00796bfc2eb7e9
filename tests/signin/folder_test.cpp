/*
 * Tests the sign-in folder on real files: how its path is chosen, the signed-out-at marker and the
 * device.lock file that keeps processes apart. The marker and the lock share the folder and the
 * check of its permissions, so a folder that fails the check stops both. Timing is measured with
 * the steady clock, while file ages are set through the wall clock. One test forks a second
 * process to hold the lock.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shared_signin/folder.hpp"
#include "shared_signin/record.hpp"
#include "support/temp_dir.hpp"

namespace velto::signin {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// A null value removes the variable, which the table below needs in order to tell unset from
// empty.
void set_env(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

TEST(SigninDir, EnvironmentTable) {
  EXPECT_EQ(home_hash(""), "84222325");
  EXPECT_EQ(home_hash("abc"), "0541574b");
  EXPECT_EQ(home_hash("/root"), "d5b83f0a");
  EXPECT_EQ(home_hash("/home/user"), "09ba673d");
  struct Row {
    const char *dir, *runtime, *home;
    std::string expected;
  };
  const std::string tmp = g_get_tmp_dir();
  // VELTO_SIGNIN_DIR comes first, then the runtime folder, then the temporary one. An empty value
  // counts as unset, but a single space is taken literally. A slash at the end of the runtime
  // folder is not doubled. A missing HOME and one that is not UTF-8 both give the hash of the
  // empty string.
  const std::vector<Row> rows = {
      {"/x/y", "/run", "abc", "/x/y"},
      {" ", "/run", "abc", " "},
      {"", "/run", "abc", "/run/velto-signin-0541574b"},
      {nullptr, "/run/", nullptr, "/run/velto-signin-84222325"},
      {nullptr, " ", "abc", " /velto-signin-0541574b"},
      {nullptr, "", "abc", tmp + "/velto-signin-0541574b"},
      {nullptr, nullptr, "\xff", tmp + "/velto-signin-84222325"},
  };
  for (const auto& row : rows) {
    set_env("VELTO_SIGNIN_DIR", row.dir);
    set_env("XDG_RUNTIME_DIR", row.runtime);
    set_env("HOME", row.home);
    EXPECT_EQ(signin_dir(), row.expected) << (row.dir ? row.dir : "-") << " "
                                          << (row.runtime ? row.runtime : "-");
  }
}

TEST(SignedOutMarker, ParseTable) {
  // Whatever is not one whole signed 64-bit number gives 0, including values one past the upper
  // limit. A leading plus and surrounding Unicode white space are accepted, inner spaces and
  // double signs are not.
  const std::vector<std::pair<std::string, int64_t>> rows = {
      {"", 0},        {"-", 0},    {"+", 0},        {"12a", 0},   {"99999999999999999999", 0},
      {"+5", 5},      {" 123\n", 123}, {"-7", -7},  {"0", 0},     {"+-5", 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0}, {"1 2", 0}, {"\u00a042\u2028", 42},
  };
  for (const auto& [text, value] : rows) EXPECT_EQ(parse_signed_out_at(text), value) << text;
}

TEST(SignedOutMarker, ReadAdvanceAndSafety) {
  test::TempDir dir;
  // Two levels are missing here, so the folder must be made along with its parent.
  const std::string folder = (dir / "a" / "b").string();
  EXPECT_EQ(read_signed_out_at(folder), 0);
  advance_signed_out_at(folder);  // makes the folder and the file
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const int64_t first = read_signed_out_at(folder);
  // Allows 5 s between writing the marker and this check.
  EXPECT_GE(first, now_millis() - 5000);
  const std::string content = test::read_file(fs::path(folder) / "signed-out-at");
  EXPECT_EQ(content, std::to_string(first));  // no line end, no sign

  // A marker about 11.6 days ahead, as after the clock was set back. Using the current time would
  // move it backwards, so it goes up by one instead and still counts as newer.
  const int64_t ahead = now_millis() + 1'000'000'000;
  dir.write("a/b/signed-out-at", std::to_string(ahead));
  advance_signed_out_at(folder);
  EXPECT_EQ(read_signed_out_at(folder), ahead + 1);

  dir.write("a/b/signed-out-at", "9223372036854775807");
  advance_signed_out_at(folder);  // saturates
  EXPECT_EQ(read_signed_out_at(folder), INT64_MAX);

  // Bytes that are not UTF-8 read as no marker.
  dir.write("a/b/signed-out-at", "\xff\xfe");
  EXPECT_EQ(read_signed_out_at(folder), 0);

  // A marker that is a link is neither read nor written through.
  const fs::path victim = dir.write("victim", "12345");
  fs::remove(fs::path(folder) / "signed-out-at");
  fs::create_symlink(victim, fs::path(folder) / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(folder), 0);
  advance_signed_out_at(folder);
  EXPECT_EQ(test::read_file(victim), "12345");
  // The advance took the link itself away; the file it pointed to still holds its old content.
  EXPECT_FALSE(fs::is_symlink(fs::path(folder) / "signed-out-at"));

  // A folder others may write to is refused.
  ::chmod(folder.c_str(), 0777);
  // The marker then reads as 0, and the lock reports a failure, not busy, because waiting could
  // not help.
  EXPECT_EQ(read_signed_out_at(folder), 0);
  EXPECT_TRUE(std::holds_alternative<LockFailure>(acquire_device_lock(folder, milliseconds(0))));
}

// Sets both file times to the given age without following a link. A negative age puts them in the
// future.
void set_age(const fs::path& file, seconds age) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DeviceLock, TakenHoldsThePidAndIsRemoved) {
  test::TempDir dir;
  const std::string folder = (dir / "new").string();
  const fs::path file = fs::path(folder) / "device.lock";
  {
    auto lock = acquire_device_lock(folder, seconds(3));
    ASSERT_TRUE(std::holds_alternative<DeviceLock>(lock));
    // The file holds the bare process id with no line end.
    EXPECT_EQ(test::read_file(file), std::to_string(::getpid()));
    // Ownership moves with the object, and the file is removed when the new owner goes out of
    // scope at the end of the block.
    DeviceLock moved = std::move(std::get<DeviceLock>(lock));
    EXPECT_TRUE(moved.held());
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(DeviceLock, StaleLiveFutureAndUndeletable) {
  test::TempDir dir;
  const std::string folder = (dir / "d").string();
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  const fs::path file = fs::path(folder) / "device.lock";

  struct Row {
    const char* name;
    seconds age;
    bool directory;
    bool taken;
  };
  // A lock file 21 s old counts as abandoned and is taken over, one of 10 s is respected. A time
  // in the future is not stale. A directory in its place is old enough but cannot be removed like
  // a file, so the caller gets busy.
  for (const Row& row : {Row{"21 s old", seconds(21), false, true},
                         Row{"10 s old", seconds(10), false, false},
                         Row{"60 s ahead", seconds(-60), false, false},
                         Row{"a directory 30 s old", seconds(30), true, false}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(file);
    if (row.directory) fs::create_directory(file);
    else std::ofstream(file) << "1";
    set_age(file, row.age);
    const auto start = steady_clock::now();
    auto lock = acquire_device_lock(folder, milliseconds(row.taken ? 3000 : 400));
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(std::holds_alternative<DeviceLock>(lock), row.taken);
    if (row.taken) {
      // Well below the timeout, so a stale lock is replaced almost at once rather than waited for.
      EXPECT_LT(took, milliseconds(40));
    } else {
      EXPECT_TRUE(std::holds_alternative<LockBusy>(lock));
      // Busy must not come early, and the upper bound catches a wait that runs on past the
      // timeout.
      EXPECT_GE(took, milliseconds(400));
      EXPECT_LT(took, milliseconds(1000));
    }
  }
  fs::remove_all(file);
}

TEST(DeviceLock, LiveLockGivesBusyAfterTheTimeout) {
  test::TempDir dir;
  const std::string folder = (dir / "d").string();
  auto held = acquire_device_lock(folder, seconds(3));
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(held));
  const auto start = steady_clock::now();
  // The lock is not re-entrant: the same process asking again waits like a stranger.
  auto second = acquire_device_lock(folder, seconds(3));
  const auto took = steady_clock::now() - start;
  EXPECT_TRUE(std::holds_alternative<LockBusy>(second));
  EXPECT_GE(took, seconds(3));
  EXPECT_LT(took, milliseconds(3300));
}

TEST(DeviceLock, SecondProcessHoldingItIsWaitedFor) {
  test::TempDir dir;
  const std::string folder = (dir / "d").string();
  // The child sends one byte once it has tried for the lock, so the parent cannot start its own
  // attempt first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = acquire_device_lock(folder, seconds(1));
    const char byte = std::holds_alternative<DeviceLock>(lock) ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::usleep(800'000);
    // Released by hand, because _exit runs no destructors and would leave the file behind. It also
    // keeps the child from running the test program's exit handlers.
    std::get_if<DeviceLock>(&lock)->release();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const auto start = steady_clock::now();
  auto lock = acquire_device_lock(folder, seconds(3));
  const auto took = steady_clock::now() - start;
  EXPECT_TRUE(std::holds_alternative<DeviceLock>(lock));
  // The child holds the lock for 800 ms after its byte; the lower bound leaves 200 ms for a parent
  // that is slow to start its clock.
  EXPECT_GE(took, milliseconds(600));
  EXPECT_LT(took, milliseconds(2000));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(DeviceLock, FolderThatCannotBeMadeIsAFailure) {
  test::TempDir dir;
  const auto file = dir.write("plain", "x");
  // The parent of this path is a plain file, so creating the folder fails with ENOTDIR, which is
  // 20 on Linux.
  auto lock = acquire_device_lock((file / "sub").string(), seconds(3));
  ASSERT_TRUE(std::holds_alternative<LockFailure>(lock));
  EXPECT_EQ(std::get<LockFailure>(lock).message, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace velto::signin
