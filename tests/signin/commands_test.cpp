// The sign-in commands through the host double, and their blocking bodies against the keyring
// and the test service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "build_settings.hpp"
#include "context/panel.hpp"
#include "main/dispatcher.hpp"
#include "shared_signin/folder.hpp"
#include "signin/signin.hpp"
#include "signin/signin_support.hpp"
#include "support/desktop_session.hpp"
#include "support/host_double.hpp"
#include "url/url.hpp"

namespace velto::signin {
namespace {

const std::string kTicket = "ticket-abcdefghijklmnop";
const std::string kRefresh = "refresh-0123456789abc";

std::string own_url() { return std::string(build::main_url()); }

// Sends the command through the shell's real dispatcher, so argument parsing and the page check
// are tested along with the command itself.
test::Answer run(const std::string& command, Json args, const host::Window& window) {
  return test::call(shell::command_dispatcher, command, std::move(args), window);
}

TEST(SigninCommands, OnlyTheOwnPageIsAnswered) {
  auto app = std::make_shared<test::FakeApp>();
  const std::string host = std::string(build::kPanelHost);
  // This window has the right label and address but is marked undeliverable, which alone must be
  // enough for a refusal.
  auto gone = app->add_window("main", own_url());
  gone->set_undeliverable(true);
  // The other windows each miss the own page in one respect: the first two carry another label,
  // the rest are labelled main but have plain http, a foreign host or the velto scheme. A check
  // that dropped one of these conditions would let its row through.
  const std::vector<host::Window> foreign = {
      app->add_window("private-1", own_url()),
      app->add_window("velto-battle-1", own_url()),
      [&] { auto w = std::make_shared<test::FakeWindow>("main", "http://" + host + "/app/messenger", app); return host::Window(w); }(),
      [&] { auto w = std::make_shared<test::FakeWindow>("main", "https://foreign.localhost/app", app); return host::Window(w); }(),
      [&] { auto w = std::make_shared<test::FakeWindow>("main", "velto://localhost/index.html", app); return host::Window(w); }(),
      gone,
  };
  const std::vector<std::pair<std::string, Json>> commands = {
      {"velto_signin_state", Json::object()},
      {"velto_signin_mint", {{"access", "token"}}},
      {"velto_signin_share", {{"ticket", kTicket}}},
      {"velto_signin_forget_here", Json::object()},
  };
  for (const auto& window : foreign)
    for (const auto& [command, args] : commands)
      EXPECT_EQ(run(command, args, window), test::error_answer("no")) << command << " " << window->label();

  // The host's argument errors come first.
  auto mint = run("velto_signin_mint", Json::object(), foreign[0]);
  // The window is a foreign one, so if the page check ran first the answer would be "no" instead
  // of the missing-key text.
  EXPECT_EQ(mint.text, "invalid args `access` for command `velto_signin_mint`: command "
                       "velto_signin_mint missing required key access");
  // A number where a string is expected fails as well.
  EXPECT_FALSE(run("velto_signin_share", {{"ticket", 5}}, foreign[0]).ok);
}

TEST(SigninCommands, SwitchedOff) {
  test::TempDir dir;
  ::setenv("VELTO_SIGNIN_DIR", (dir / "signin").c_str(), 1);
  ::setenv("VELTO_SHARED_SIGNIN", "0", 1);
  // The sign-in folder lies in a fresh temporary directory and does not exist yet, which the check
  // further down relies on.
  auto app = std::make_shared<test::FakeApp>();
  // A port on the panel host is still the own page.
  auto main = app->add_window("main", "https://" + std::string(build::kPanelHost) + ":8443/app/x");
  EXPECT_EQ(run("velto_signin_state", Json::object(), main), test::ok_answer({{"signed_in", false}}));
  EXPECT_EQ(run("velto_signin_mint", {{"access", "t"}}, main), test::ok_answer(false));
  EXPECT_EQ(run("velto_signin_share", {{"ticket", "t"}}, main), test::ok_answer(false));
  EXPECT_EQ(run("velto_signin_forget", Json::object(), main), test::ok_answer(false));
  // With the switch off, none of the four commands above may leave a trace on disk, not even an
  // empty folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "signin"));
  // Empties the window's list, so the comparison below sees only what velto_signin_forget_here
  // does.
  main->clear_operations();
  // Even when switched off, this command clears the page's own data and then loads the main
  // address. The order matters: navigating first would load the page with the old cookies. The
  // answer is false because no shared record was removed.
  EXPECT_EQ(run("velto_signin_forget_here", Json::object(), main), test::ok_answer(false));
  EXPECT_EQ(main->operations(),
            (std::vector<std::string>{"clear_browsing_data",
                                      "navigate " + url::parse(build::main_url())->href()}));
  ::unsetenv("VELTO_SHARED_SIGNIN");
}

TEST(SigninCommandsSerial, ForgetHereClearsThisPageAndTheWatcherStaysQuiet) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TempDir dir;
  ::setenv("VELTO_SIGNIN_DIR", (dir / "signin").c_str(), 1);
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", own_url());
  // The last marker is shared by the whole process, so a value left by an earlier test has to go
  // first.
  last_signed_out_at().store(0);
  test::CapturedStderr err;
  EXPECT_EQ(run("velto_signin_forget_here", Json::object(), main), test::ok_answer(false));
  EXPECT_EQ(err.text(), "[velto-signin] forget: no record\n"
                        "[velto-signin] forget: this app clears its cookies now\n");
  // The command writes the marker file and also stores the same value in memory. That equality is
  // what keeps the watcher from taking this app's own sign-out for one made elsewhere.
  const int64_t marker = read_signed_out_at((dir / "signin").string());
  EXPECT_GT(marker, 0);
  EXPECT_EQ(last_signed_out_at().load(), marker);
  // The two operations are the clearing and the navigation.
  EXPECT_EQ(main->operations().size(), 2u);
  main->clear_operations();
  // The watcher returns true both here and when it acts further down, so the operation list is
  // what tells the two cases apart.
  EXPECT_TRUE(check_signed_out_elsewhere(main, own_url()));
  EXPECT_TRUE(main->operations().empty());

  // velto_signin_forget leaves the last marker alone, so the watcher acts on it.
  auto other = app->add_window("private-2", "https://foreign.localhost/");
  // Unlike velto_signin_forget_here, this command is answered for a window on a foreign host, and
  // it leaves that window's data alone.
  EXPECT_EQ(run("velto_signin_forget", Json::object(), other), test::ok_answer(false));
  EXPECT_TRUE(other->operations().empty());
  // The file now holds a newer marker than the one in memory, so the main window is cleared and
  // reloaded.
  EXPECT_TRUE(check_signed_out_elsewhere(main, own_url()));
  EXPECT_EQ(main->operations().size(), 2u);
}

// One call of mint_shared_record with the replies the service gives to its two requests, ticket
// first and client session second.
struct BodyRow {
  const char* name;
  std::string argument;
  Json ticket_reply, session_reply;  // null: not scripted
  std::string expected;              // "" for true
  // The exact count shows where the call stopped: 0 means before the network, 1 after the ticket,
  // 2 after the session.
  size_t requests;
};

TEST(SigninBodies, MintAndAdopt) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  const Json session_ok = {{"body", {{"user", {{"id", "user-9"}}}, {"token", "t"}, {"refreshToken", kRefresh}}}};
  const Json ticket_ok = {{"body", {{"ticket", kTicket}}}};
  // An ideographic space counts as white space, so the first row is an empty token. A refused
  // reply, a server error and an incomplete reply each have their own word. The last two rows get
  // a complete reply whose values may not be stored, such as a colon in the refresh token or a dot
  // in the user id, and these end as no-vault.
  const std::vector<BodyRow> mints = {
      {"spaces only", " \t\u3000", nullptr, nullptr, "bad-token", 0},
      {"written", " tok ", ticket_ok, session_ok, "", 2},
      {"ticket refused", "tok", {{"status", 401}}, nullptr, "refused", 1},
      {"ticket 500", "tok", {{"status", 500}}, nullptr, "unavailable", 1},
      {"session without refreshToken", "tok", ticket_ok,
       {{"body", {{"user", {{"id", "u"}}}, {"token", "t"}}}}, "bad-reply", 2},
      {"refresh token breaks the rules", "tok", ticket_ok,
       {{"body", {{"user", {{"id", "u"}}}, {"token", "t"}, {"refreshToken", "a:b-0123456789abcdef"}}}},
       "no-vault", 2},
      {"user id breaks the rules", "tok", ticket_ok,
       {{"body", {{"user", {{"id", "a.b"}}}, {"token", "t"}, {"refreshToken", kRefresh}}}}, "no-vault", 2},
  };
  for (const auto& row : mints) {
    SCOPED_TRACE(row.name);
    test::TestSignin t;
    // A record is already there before each call, so a failure that deleted or overwrote it would
    // show.
    t.store("previous", "previous-0123456789");
    if (!row.ticket_reply.is_null()) t.service.script("/api/sso/ticket", row.ticket_reply);
    if (!row.session_reply.is_null()) t.service.script("/api/sso/client-session", row.session_reply);
    test::CapturedStderr err;
    auto outcome = mint_shared_record(t.context, row.argument);
    const auto log = err.text();
    const auto seen = t.service.requests();
    // Must stop the test on a mismatch, because the success branch indexes the first two requests.
    ASSERT_EQ(seen.size(), row.requests);
    auto loaded = std::get<SharedRecord>(load_shared_record(t.context.ids));
    if (row.expected.empty()) {
      EXPECT_EQ(outcome, SigninOutcome<bool>(true));
      EXPECT_EQ(log, "[velto-signin] mint: shared record written\n");
      // One space belongs to the header and the others to the argument " tok ". Trimming only
      // decides whether the token is empty; the token itself is sent as it came.
      EXPECT_EQ(test::header(seen[0], "Authorization"), "Bearer  tok ");
      EXPECT_EQ(seen[1]["body"], R"({"ticket":")" + kTicket + "\"}");
      EXPECT_EQ(loaded.user_id, "user-9");
      EXPECT_EQ(loaded.refresh_token, kRefresh);
    } else {
      ASSERT_TRUE(std::holds_alternative<SigninError>(outcome));
      EXPECT_EQ(std::get<SigninError>(outcome).word(), row.expected);
      EXPECT_EQ(log, "[velto-signin] mint: " + row.expected + "\n");
      EXPECT_EQ(loaded.user_id, "previous");  // a failure never touches the stored record
    }
  }

  test::TestSignin t;
  t.store("previous", "previous-0123456789");
  test::CapturedStderr err;
  // A blank ticket is turned down before the network, which is why the service sees only two
  // requests for these three calls.
  EXPECT_EQ(std::get<SigninError>(adopt_shared_record(t.context, "  ")).word(), "bad-ticket");
  // The path is scripted again before the next call, so the same request is first refused and then
  // accepted.
  t.service.script("/api/sso/client-session", {{"status", 403}});
  EXPECT_EQ(std::get<SigninError>(adopt_shared_record(t.context, " " + kTicket)).word(), "refused");
  t.service.script("/api/sso/client-session", session_ok);
  EXPECT_EQ(adopt_shared_record(t.context, kTicket), SigninOutcome<bool>(true));
  EXPECT_EQ(err.text(), "[velto-signin] adopt: bad-ticket\n[velto-signin] adopt: refused\n"
                        "[velto-signin] adopt: shared record written\n");
  const auto seen = t.service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["body"], R"({"ticket":" )" + kTicket + "\"}");  // sent untrimmed
  EXPECT_EQ(std::get<SharedRecord>(load_shared_record(t.context.ids)).user_id, "user-9");

  // Nothing is expected to listen on port 1, so the connection itself fails. That gives the same
  // word as a 500 reply.
  t.context.client.base_url = "https://127.0.0.1:1";
  EXPECT_EQ(std::get<SigninError>(mint_shared_record(t.context, "tok")).word(), "unavailable");
}

TEST(SigninBodies, BusyAndForget) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("user-1", kRefresh);
  // Both busy answers wait out this time, so the short value keeps the block near 0.4 s instead of
  // twice the default of 3 s.
  t.context.lock_timeout = std::chrono::milliseconds(200);
  {
    // Held by this test until the block ends. Even in the same process, the calls below cannot get
    // past it.
    auto held = acquire_device_lock(t.context.directory, std::chrono::seconds(1));
    test::CapturedStderr err;
    EXPECT_EQ(std::get<SigninError>(mint_shared_record(t.context, "tok")).word(), "busy");
    EXPECT_EQ(std::get<SigninError>(forget_shared_record(t.context)).word(), "busy");
    EXPECT_EQ(err.text(), "[velto-signin] mint: busy\n[velto-signin] forget: busy\n");
  }
  test::CapturedStderr err;
  EXPECT_EQ(forget_shared_record(t.context), SigninOutcome<bool>(true));
  // Forgetting twice is no error: the second call finds nothing and says false.
  EXPECT_EQ(forget_shared_record(t.context), SigninOutcome<bool>(false));
  EXPECT_EQ(err.text(), "[velto-signin] forget: record removed\n[velto-signin] forget: no record\n");
  // Counted over all four calls: the two busy ones, the removal and the repeat together reach the
  // service once.
  EXPECT_TRUE(t.service.requests().size() == 1);
}

}  // namespace
}  // namespace velto::signin
