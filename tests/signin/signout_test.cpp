// The shared sign-out against the keyring and the test service.

#include <gtest/gtest.h>

#include <chrono>

#include "shared_signin/context.hpp"
#include "shared_signin/folder.hpp"
#include "signin/signin_support.hpp"
#include "support/desktop_session.hpp"

namespace velto::signin {
namespace {

using namespace std::chrono;
const std::string kToken = "tok-0123456789abcdef";

TEST(SharedSignout, VaultAndServiceTable) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  struct Row {
    const char* name;
    const char* stored;  // "none", "invalid", "valid"
    Json logout_reply;   // null: nothing scripted (404)
    bool removed;
  };
  const std::vector<Row> rows = {
      {"no record", "none", nullptr, false},
      {"invalid text", "invalid", nullptr, false},
      {"valid, 204", "valid", {{"status", 204}}, true},
      {"valid, 401 with a stalled body", "valid", {{"status", 401}, {"stall_body", 30}}, true},
      {"valid, 500", "valid", {{"status", 500}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestSignin t;
    const std::string stored = row.stored;
    if (stored == "valid") t.store("user-1", kToken);
    if (stored == "invalid") {
      ASSERT_FALSE(vault_store(t.context.ids, "[1]"));
    }
    if (!row.logout_reply.is_null()) t.service.script("/api/auth/logout", row.logout_reply);
    const int64_t before = now_millis();
    const auto start = steady_clock::now();
    EXPECT_EQ(shared_signout(t.context), (SigninOutcome<bool>(row.removed)));
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_EQ(t.stored_text(), std::nullopt);
    EXPECT_GE(read_signed_out_at(t.context.directory), before);
    const auto sent = t.service.requests_to("/api/auth/logout");
    ASSERT_EQ(sent.size(), row.removed ? 1u : 0u);
    if (row.removed) {
      EXPECT_EQ(sent[0]["body"], R"({"everywhere":true,"refreshToken":")" + kToken + "\"}");
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(t.context.directory) / "device.lock"));
  }
}

TEST(SharedSignout, UnreachableServiceStillSignsOutAndTwiceAdvances) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("user-1", kToken);
  t.context.client.base_url = "https://127.0.0.1:1";
  EXPECT_EQ(shared_signout(t.context), (SigninOutcome<bool>(true)));
  const int64_t first = read_signed_out_at(t.context.directory);
  t.dir.write("signin/signed-out-at", std::to_string(now_millis() + 100000));
  const int64_t ahead = read_signed_out_at(t.context.directory);
  EXPECT_EQ(shared_signout(t.context), (SigninOutcome<bool>(false)));
  EXPECT_GT(ahead, first);
  EXPECT_EQ(read_signed_out_at(t.context.directory), ahead + 1);
}

TEST(SharedSignout, HeldLockIsBusyAndChangesNothing) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("user-1", kToken);
  t.context.lock_timeout = milliseconds(300);
  auto held = acquire_device_lock(t.context.directory, seconds(1));
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(held));
  EXPECT_EQ(shared_signout(t.context), (SigninOutcome<bool>(SigninError{SigninError::busy, {}})));
  EXPECT_TRUE(t.stored_text());
  EXPECT_EQ(read_signed_out_at(t.context.directory), 0);
  EXPECT_TRUE(t.service.requests().empty());
}

TEST(SharedSignoutSerial, LockedKeyringIsNoVaultAndChangesNothing) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("user-1", kToken);
  {
    test::LockedKeyring locked;
    EXPECT_EQ(shared_signout(t.context),
              (SigninOutcome<bool>(SigninError{SigninError::no_vault, {}})));
  }
  EXPECT_TRUE(t.stored_text());
  EXPECT_EQ(read_signed_out_at(t.context.directory), 0);
  EXPECT_TRUE(t.service.requests().empty());
}

}  // namespace
}  // namespace velto::signin
