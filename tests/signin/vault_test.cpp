// Against the test desktop's gnome-keyring through libsecret.

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <vector>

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

// Items as other programs write them: under a schema name of their own (secret-tool's generic
// one, for example), with the two attributes and perhaps more.
void store_foreign(const char* schema_name, const std::string& service, const std::string& user,
                   const std::string& secret, bool extra_attribute = false) {
  SecretSchema schema{};
  schema.name = schema_name;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {"app", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, (gpointer) "service", (gpointer)service.c_str());
  g_hash_table_insert(attributes, (gpointer) "username", (gpointer)user.c_str());
  if (extra_attribute) g_hash_table_insert(attributes, (gpointer) "app", (gpointer) "other");
  GError* err = nullptr;
  const bool stored = secret_password_storev_sync(&schema, attributes, SECRET_COLLECTION_DEFAULT,
                                                  "foreign", secret.c_str(), nullptr, &err);
  g_hash_table_unref(attributes);
  ASSERT_TRUE(stored) << (err ? err->message : "");
}

// Every item with these two attributes, whatever its schema: its secret and when it was last
// written, to the keyring's second.
struct Stored {
  std::string secret;
  guint64 modified = 0;
};
std::vector<Stored> items_under(const std::string& service, const std::string& user) {
  SecretSchema schema{};
  schema.name = "any";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, (gpointer) "service", (gpointer)service.c_str());
  g_hash_table_insert(attributes, (gpointer) "username", (gpointer)user.c_str());
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  GList* items = secret_service_search_sync(
      secrets, &schema, attributes,
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, nullptr);
  std::vector<Stored> out;
  for (GList* at = items; at; at = at->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(at->data));
    out.push_back({value ? secret_value_get_text(value) : "",
                   secret_item_get_modified(SECRET_ITEM(at->data))});
    if (value) secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  if (secrets) g_object_unref(secrets);
  return out;
}

std::vector<std::string> secrets_under(const std::string& service, const std::string& user) {
  std::vector<std::string> out;
  for (auto& item : items_under(service, user)) out.push_back(std::move(item.secret));
  return out;
}

TEST(SigninVault, StoreLeavesOneItemWhoeverWroteTheOthers) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  const std::string& service = t.context.ids.service;
  store_foreign("org.freedesktop.Secret.Generic", service, "shared", "old generic");
  store_foreign("org.example.Other", service, "shared", "old other", true);
  store_foreign("org.example.Other", service, "someone", "not ours");

  EXPECT_EQ(secrets_under(service, "shared").size(), 2u);

  const std::string text = shared_record_to_json(*shared_record_new("user-1", kToken));
  ASSERT_FALSE(vault_store(t.context.ids, text));
  EXPECT_EQ(secrets_under(service, "shared"), std::vector<std::string>{text});
  EXPECT_EQ(secrets_under(service, "someone"), std::vector<std::string>{"not ours"});
  // Stored again by this system: still one item.
  ASSERT_FALSE(vault_store(t.context.ids, text));
  EXPECT_EQ(secrets_under(service, "shared"), std::vector<std::string>{text});

  VaultIds someone = t.context.ids;
  someone.user = "someone";
  EXPECT_FALSE(vault_delete(someone));
}

// Waits for the wall clock's next whole second: what is written after it is later, to the
// keyring's second, than what was written before.
void next_second() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec at{now.tv_sec + 1, 0};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// Items under the record's names from several writers, in whatever order the keyring lists
// them: the one written last is the record, and in the same second the record's own schema's.
TEST(SigninVault, ReadTakesTheItemWrittenLast) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  const std::string& service = t.context.ids.service;
  const std::string own = shared_record_to_json(*shared_record_new("user-own", kToken));
  const std::string foreign = shared_record_to_json(*shared_record_new("user-foreign", kToken));
  constexpr const char* kOwn = "org.velto.SharedSignin";  // as this system writes it
  constexpr const char* kGeneric = "org.freedesktop.Secret.Generic";
  constexpr const char* kOther = "org.example.Other";
  struct Plant {
    const char* schema;
    std::string secret;
    bool later = false;  // written in a later second than the plants before it
  };
  const struct {
    const char* what;
    std::vector<Plant> plants;
    std::optional<std::string> user;  // none: no record
  } cases[] = {
      {"foreign items, then the record",
       {{kGeneric, "junk 1"}, {kOther, "junk 2"}, {kOwn, own, true}},
       "user-own"},
      {"the record, then a foreign record",
       {{kOwn, own}, {kOther, "junk 1"}, {kGeneric, foreign, true}},
       "user-foreign"},
      {"the record, then two foreign items",
       {{kOwn, own}, {kGeneric, "junk 1", true}, {kOther, "junk 2"}},
       std::nullopt},
      {"one second, the record first",
       {{kOwn, own}, {kGeneric, foreign}, {kOther, "junk 1"}},
       "user-own"},
      {"one second, the record last",
       {{kOther, "junk 1"}, {kGeneric, foreign}, {kOwn, own}},
       "user-own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Planted again should a second begin in the middle of plants meant for one second.
    bool planted = false;
    for (int attempt = 0; attempt < 5 && !planted; ++attempt) {
      ASSERT_FALSE(vault_delete(t.context.ids));
      for (const auto& plant : c.plants) {
        if (plant.later) next_second();
        store_foreign(plant.schema, service, "shared", plant.secret);
      }
      std::map<std::string, guint64> modified;
      for (const auto& item : items_under(service, "shared")) modified[item.secret] = item.modified;
      ASSERT_EQ(modified.size(), c.plants.size());
      planted = true;
      for (size_t i = 1; i < c.plants.size(); ++i) {
        const guint64 before = modified.at(c.plants[i - 1].secret);
        const guint64 now = modified.at(c.plants[i].secret);
        ASSERT_LE(before, now);
        planted = planted && (now > before) == c.plants[i].later;
      }
    }
    ASSERT_TRUE(planted);
    const auto loaded = load_shared_record(t.context.ids);
    if (c.user) {
      ASSERT_TRUE(std::holds_alternative<SharedRecord>(loaded));
      EXPECT_EQ(std::get<SharedRecord>(loaded).user_id, *c.user);
    } else {
      EXPECT_TRUE(std::holds_alternative<NoRecord>(loaded));
    }
  }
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
