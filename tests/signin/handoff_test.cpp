// The start-up hand-off against the keyring and the test service.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "shared_signin/folder.hpp"
#include "shared_signin/url.hpp"
#include "signin/signin.hpp"
#include "signin/signin_support.hpp"
#include "support/desktop_session.hpp"

namespace velto::signin {
namespace {

using namespace std::chrono;
const std::string kStart = "https://app.velto.localhost/app/messenger?standalone=1&sv=1.1.0.19";
const std::string kOld = "old-refresh-0123456789";
const std::string kNew = "new-refresh-0123456789";
const std::string kTicket = "ticket-abcdefghijklmnop";

// What one start leaves behind: the address the shell would open and the lines written to stderr.
struct Resumed {
  std::string address;
  std::string log;
};

// Captures stderr only around the call, so output from setting up the fixture is not mixed in.
Resumed resume(const test::TestSignin& t) {
  test::CapturedStderr err;
  Resumed run;
  run.address = shared_session_resume(kStart, [&] { return t.make(); });
  run.log = err.text();
  return run;
}

// The line for every start that falls back; the address then stays kStart.
std::string start_line(const std::string& reason) {
  return "[velto-signin] start: own sign-in (" + reason + ")\n";
}

TEST(SigninHandoff, Success) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("user-7", kOld);
  t.service.script("/api/auth/refresh", {{"body", {{"token", "fresh access"}, {"refreshToken", kNew}}}});
  t.service.script("/api/sso/ticket", {{"body", {{"ticket", kTicket}}}});
  const Resumed run = resume(t);
  // The host comes from the service's base address. The path and query of kStart travel as the
  // next parameter, percent-encoded so that their own ? and & do not split the outer query.
  EXPECT_EQ(run.address, t.service.base_url() + "/api/sso/session?ticket=" + kTicket +
                             "&next=%2Fapp%2Fmessenger%3Fstandalone%3D1%26sv%3D1.1.0.19");
  EXPECT_EQ(run.log, "[velto-signin] start: shared session \xe2\x86\x92 ticket hand-off\n");
  auto loaded = load_shared_record(t.context.ids);
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(loaded));
  EXPECT_EQ(std::get<SharedRecord>(loaded).user_id, "user-7");
  // The refresh call replaces the token, so the new one must be stored under the same user; the
  // old one is not kept.
  EXPECT_EQ(std::get<SharedRecord>(loaded).refresh_token, kNew);
  const auto seen = t.service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/api/auth/refresh");
  EXPECT_EQ(seen[0]["body"], R"({"refreshToken":")" + kOld + "\"}");
  // The refresh token travels in the body only. The access token it brings back then authorises
  // the ticket request.
  EXPECT_FALSE(test::has_header(seen[0], "Authorization"));
  EXPECT_EQ(seen[1]["path"], "/api/sso/ticket");
  EXPECT_EQ(test::header(seen[1], "Authorization"), "Bearer fresh access");
  // The device lock is gone once the call returns.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(t.context.directory) / "device.lock"));
}

TEST(SigninHandoff, FailureTable) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  // One failing start: the replies the service gives, the reason expected in the log and what the
  // keyring holds afterwards.
  struct Row {
    const char* name;
    bool record;
    Json refresh, ticket;  // null: not scripted
    const char* reason;
    const char* stored;  // "old", "new" or "none" afterwards
  };
  const Json rotated = {{"body", {{"token", "acc"}, {"refreshToken", kNew}}}};
  // A 401 or 403 from either call removes the record, since it would be refused again next time.
  // Other failures keep it. The rotated token is stored before the ticket is asked for, so a 500
  // on the ticket leaves the new token, while a 500 on the refresh leaves the old one. A rotated
  // token that breaks the rules is not written.
  const std::vector<Row> rows = {
      {"no record", false, nullptr, nullptr, "no-record", "none"},
      {"refresh 401", true, {{"status", 401}}, nullptr, "refused", "none"},
      {"refresh 403", true, {{"status", 403}}, nullptr, "refused", "none"},
      {"refresh 500", true, {{"status", 500}}, nullptr, "offline", "old"},
      {"refresh without refreshToken", true, {{"body", {{"token", "a"}}}}, nullptr, "offline", "old"},
      {"refresh token a number", true, {{"body", {{"token", 1}, {"refreshToken", kNew}}}}, nullptr,
       "offline", "old"},
      {"rotated token breaks the rules", true,
       {{"body", {{"token", "a"}, {"refreshToken", "bad:token-0123456789"}}}}, nullptr, "no-vault", "old"},
      {"ticket 403", true, rotated, {{"status", 403}}, "refused", "none"},
      {"ticket 500", true, rotated, {{"status", 500}}, "offline", "new"},
      {"ticket too short", true, rotated, {{"body", {{"ticket", "short"}}}}, "offline", "new"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own service and keyring entry, so a record left by one row cannot help the
    // next.
    test::TestSignin t;
    if (row.record) t.store("user-7", kOld);
    if (!row.refresh.is_null()) t.service.script("/api/auth/refresh", row.refresh);
    if (!row.ticket.is_null()) t.service.script("/api/sso/ticket", row.ticket);
    const Resumed run = resume(t);
    EXPECT_EQ(run.address, kStart);
    EXPECT_EQ(run.log, start_line(row.reason));
    auto loaded = load_shared_record(t.context.ids);
    const std::string stored = row.stored;
    if (stored == "none") {
      EXPECT_TRUE(std::holds_alternative<NoRecord>(loaded));
    } else {
      ASSERT_TRUE(std::holds_alternative<SharedRecord>(loaded));
      EXPECT_EQ(std::get<SharedRecord>(loaded).refresh_token, stored == "old" ? kOld : kNew);
    }
    // Without a record there is nothing to refresh, so the network is not touched.
    if (!row.record) {
      EXPECT_TRUE(t.service.requests().empty());
    }
  }
}

TEST(SigninHandoff, OffBusyAndTheMarkerSeenAtStart) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  {
    test::TestSignin t;
    ::setenv("VELTO_SHARED_SIGNIN", " 0 ", 1);
    // Shows that the context is not even built when the switch is off.
    bool made = false;
    test::CapturedStderr err;
    EXPECT_EQ(shared_session_resume(kStart, [&] { made = true; return t.make(); }), kStart);
    EXPECT_EQ(err.text(), "[velto-signin] start: off\n");
    EXPECT_FALSE(made);
    EXPECT_EQ(last_signed_out_at().load(), 0);
    ::unsetenv("VELTO_SHARED_SIGNIN");
  }
  test::TestSignin t;
  t.store("user-7", kOld);
  // Written before the start, as if another app had signed out earlier.
  t.dir.write("signin/signed-out-at", "1234567");
  t.context.lock_timeout = milliseconds(300);
  // Stays held to the end of the test, so the start gives up after 300 ms.
  auto held = acquire_device_lock(t.context.directory, seconds(1));
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(held));
  const Resumed run = resume(t);
  EXPECT_EQ(run.address, kStart);
  EXPECT_EQ(run.log, start_line("busy"));
  // The marker is taken over even though the lock was never obtained. Otherwise the watcher would
  // later take this old sign-out for a new one and clear the page.
  EXPECT_EQ(last_signed_out_at().load(), 1234567);
  EXPECT_TRUE(t.service.requests().empty());
}

TEST(SigninHandoffSerial, LockedKeyringIsNoVault) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("user-7", kOld);
  // Comes after the store, which needs the keyring open.
  test::LockedKeyring locked;
  const Resumed run = resume(t);
  // A vault that cannot be read is told apart from an empty one, which would give no-record.
  EXPECT_EQ(run.log, start_line("no-vault"));
  EXPECT_TRUE(t.service.requests().empty());
}

}  // namespace
}  // namespace velto::signin
