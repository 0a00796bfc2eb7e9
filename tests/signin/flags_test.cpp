// The two command-line flags on the real shell: a line, an exit code, no window.

#include <gtest/gtest.h>

#include <chrono>

#include "build_settings.hpp"
#include "shared_signin/folder.hpp"
#include "signin/signin.hpp"
#include "signin/signin_support.hpp"
#include "support/desktop_session.hpp"
#include "support/shell_process.hpp"

namespace velto::signin {
namespace {

using namespace std::chrono;
const std::string kToken = "flag-token-0123456789";

struct Flags {
  test::TempDir dir;
  std::string signin_dir() const { return (dir / "signin").string(); }
  // Runs the shell with these arguments (and environment) to its end.
  struct Ran {
    // Stays empty when the process has not ended within the 15 s wait, so a comparison with an
    // expected code then fails too.
    std::optional<int> code;
    std::string out, err;
  };
  // The sign-in folder is the same for all runs of one Flags object, so a later run sees what an
  // earlier one left there. The program can be replaced, which lets a test put /bin/sh around the
  // shell.
  Ran run(std::vector<std::string> args, std::vector<std::string> env = {},
          std::string program = test::shell_binary()) const {
    env.push_back("VELTO_SIGNIN_DIR=" + signin_dir());
    env.push_back("DISPLAY=");  // a window could not open anyway
    test::ShellProcess shell(test::ShellOptions{std::move(program), std::move(args), std::move(env)});
    auto status = shell.wait_exit(milliseconds(15000));
    Ran ran;
    if (status) ran.code = status->code;
    ran.out = shell.stdout_text();
    ran.err = shell.stderr_text();
    return ran;
  }
};

TEST(SigninFlags, WhichArgumentsCount) {
  // A flag must match a whole argument exactly: other capitals, a longer word, a prefix in front
  // or bytes that are not UTF-8 do not count. An empty result means no flag was found.
  EXPECT_EQ(handle_signin_flags({"velto-shell", "--Velto-signout", "--velto-signoutX",
                                 "x--velto-signin-state", "\xff"}),
            std::nullopt);
}

TEST(SigninFlags, StateWithoutRecordSignoutWithNoneAndTheLockHeld) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Flags f;
  auto ran = f.run({"--velto-signout"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "shared sign-in: signed out (no record)\n");
  // The marker moves forward even though there was no record to remove.
  EXPECT_GT(read_signed_out_at(f.signin_dir()), 0);

  // This process holds the lock while the shell runs, so the child has to wait out its full 3 s
  // before it gives up with code 2. The failure goes to stderr and stdout stays empty.
  auto held = acquire_device_lock(f.signin_dir(), seconds(1));
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(held));
  const auto start = steady_clock::now();
  ran = f.run({"--velto-signout"});
  EXPECT_GE(steady_clock::now() - start, seconds(3));
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "shared sign-in: sign-out failed (busy)\n");
}

TEST(SigninFlags, NoSessionBus) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Flags f;
  // With no bus at this path the vault cannot be reached. Asking for the state then simply says
  // signed out with code 0, but a sign-out must not claim success.
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  auto ran = f.run({"--velto-signin-state"}, {bus});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "shared sign-in: signed out\n");
  ran = f.run({"--velto-signout"}, {bus});
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.err, "shared sign-in: sign-out failed (no-vault)\n");
  // The marker is not moved by a failed sign-out, so other running apps are not told to clear
  // themselves.
  EXPECT_EQ(read_signed_out_at(f.signin_dir()), 0);
}

TEST(SigninFlags, ClosedAndBrokenStandardOutputKeepTheExitCode) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Flags f;
  const std::string result = (f.dir / "code").string();
  // For sh -c the arguments after the script become $0 and $1, here the shell binary and the
  // result file. The shell's own exit code goes through that file, because ran.code belongs to sh.
  auto ran = f.run({"-c", "\"$0\" --velto-signin-state >&-; echo $? >\"$1\"", test::shell_binary(), result},
                   {}, "/bin/sh");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(test::read_file(result), "0\n");
  // The reader of the pipe ends at once and the sleep gives it time to, so the shell writes to a
  // broken pipe. Death by SIGPIPE would put 141 (128 + 13) in the file instead of 0.
  ran = f.run({"-c", "{ sleep 0.3; \"$0\" --velto-signout; echo $? >\"$1\"; } | true; sleep 0.1",
               test::shell_binary(), result},
              {}, "/bin/sh");
  EXPECT_EQ(test::read_file(result), "0\n");
}

// These use the shell's own vault entry, so they run alone.
TEST(SigninFlagsSerial, StateWinsAndSignoutRemovesTheRecord) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Flags f;
  // Stands in at the panel host, since the child process builds its own addresses and cannot be
  // handed another base.
  test::ScriptedService service{std::string(build::kPanelHost)};
  const VaultIds ids = vault_ids();
  ASSERT_FALSE(vault_store(ids, shared_record_to_json(*shared_record_new("flag-user", kToken))));
  // The state flag reports the stored record even when the switch is off.
  auto ran = f.run({"--velto-signin-state"}, {"VELTO_SHARED_SIGNIN=0"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "shared sign-in: signed in\n");
  // With both flags given, the state is reported and nothing is removed, although the sign-out
  // comes first on the command line.
  ran = f.run({"--velto-signout", "--velto-signin-state"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "shared sign-in: signed in\n");
  EXPECT_TRUE(std::holds_alternative<SharedRecord>(load_shared_record(ids)));

  ran = f.run({"--velto-signout"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_TRUE(std::holds_alternative<NoRecord>(load_shared_record(ids)));
  // Signing out also ends the session at the service, with exactly one request that carries the
  // stored refresh token.
  const auto logout = service.requests_to("/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0]["body"], R"({"everywhere":true,"refreshToken":")" + kToken + "\"}");
}

}  // namespace
}  // namespace velto::signin
