// Against the test desktop's gnome-keyring through libsecret.

#include <gtest/gtest.h>

#include "shared_signin/vault.hpp"
#include "signin/signin_support.hpp"
#include "support/desktop_session.hpp"

namespace velto::signin {
namespace {

const std::string kToken = "tok-0123456789abcdef";

TEST(SigninVault, RoundTripMissingAndDelete) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  EXPECT_TRUE(std::holds_alternative<NoRecord>(load_shared_record(t.context.ids)));
  EXPECT_FALSE(vault_delete(t.context.ids));  // nothing there: success

  auto record = shared_record_new("user-1", kToken);
  ASSERT_FALSE(vault_store(t.context.ids, shared_record_to_json(*record)));
  auto loaded = load_shared_record(t.context.ids);
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(loaded));
  EXPECT_EQ(std::get<SharedRecord>(loaded), *record);

  // A second store replaces the first.
  auto next = shared_record_new("user-2", kToken + "x");
  ASSERT_FALSE(vault_store(t.context.ids, shared_record_to_json(*next)));
  EXPECT_EQ(std::get<SharedRecord>(load_shared_record(t.context.ids)), *next);

  // Another family's name is another entry.
  VaultIds other = t.context.ids;
  other.service += ".other";
  EXPECT_TRUE(std::holds_alternative<NoRecord>(load_shared_record(other)));

  EXPECT_FALSE(vault_delete(t.context.ids));
  EXPECT_TRUE(std::holds_alternative<NoRecord>(load_shared_record(t.context.ids)));
  EXPECT_EQ(t.stored_text(), std::nullopt);
}

TEST(SigninVault, InvalidTextIsNoRecordAndStays) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  const std::string invalid = R"({"v":2,"user_id":"u","refresh_token":"tok-0123456789abcdef"})";
  ASSERT_FALSE(vault_store(t.context.ids, invalid));
  EXPECT_TRUE(std::holds_alternative<NoRecord>(load_shared_record(t.context.ids)));
  EXPECT_EQ(t.stored_text(), invalid);
}

TEST(SigninVault, NonUtf8SecretIsAStoreFailure) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  ASSERT_FALSE(vault_store(t.context.ids, "{\"v\":1,\xff}"));
  EXPECT_TRUE(std::holds_alternative<StoreFailure>(load_shared_record(t.context.ids)));
}

TEST(SigninVault, OversizeIsRefusedAndThePreviousRecordKept) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("keep", kToken);
  const auto before = t.stored_text();
  auto big = shared_record_new("u", std::string(4096, 'a'));
  ASSERT_TRUE(big);  // valid, but longer than the store takes
  EXPECT_TRUE(vault_store(t.context.ids, shared_record_to_json(*big)));
  EXPECT_EQ(t.stored_text(), before);
  // 1280 UTF-16 units fit, 1281 do not; a character beyond the BMP counts two.
  EXPECT_FALSE(vault_store(t.context.ids, std::string(1280, 'a')));
  EXPECT_TRUE(vault_store(t.context.ids, std::string(1281, 'a')));
  EXPECT_TRUE(vault_store(t.context.ids, std::string(1278, 'a') + "\xf0\x9f\x98\x80" + "a"));
  EXPECT_EQ(utf16_units("a\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80"), 5u);
}

TEST(SigninVaultSerial, LockedCollectionFailsEveryPath) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.store("user-1", kToken);
  {
    test::LockedKeyring locked;
    EXPECT_TRUE(std::holds_alternative<StoreFailure>(load_shared_record(t.context.ids)));
    EXPECT_TRUE(vault_store(t.context.ids, shared_record_to_json(*shared_record_new("u", kToken))));
    EXPECT_TRUE(vault_delete(t.context.ids));
    // Even a name with nothing stored: the locked collection might hide it.
    VaultIds none = t.context.ids;
    none.service += ".none";
    EXPECT_TRUE(std::holds_alternative<StoreFailure>(load_shared_record(none)));
    EXPECT_TRUE(vault_delete(none));
  }
  // Unlocked again: the record survived.
  EXPECT_EQ(std::get<SharedRecord>(load_shared_record(t.context.ids)).user_id, "user-1");
}

}  // namespace
}  // namespace velto::signin
