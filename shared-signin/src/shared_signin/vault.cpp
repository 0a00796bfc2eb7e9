#include "shared_signin/vault.hpp"

#include <libsecret/secret.h>

#include <tuple>
#include <vector>

#include "build_settings.hpp"
#include "common/text.hpp"

namespace velto::signin {

namespace {

constexpr size_t kMaxSecretBytes = 2560;
constexpr std::string_view kSchemaName = "org.velto.SharedSignin";

SecretSchema schema_for(const VaultIds& ids) {
  SecretSchema schema{};
  schema.name = kSchemaName.data();
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {nullptr, SecretSchemaAttributeType(0)};
  return schema;
}

GHashTable* attributes_for(const VaultIds& ids) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(ids.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(ids.user.c_str()));
  return table;
}

StoreFailure failure_of(GError* err, const char* fallback) {
  StoreFailure failure{err && err->message ? err->message : fallback};
  if (err) g_error_free(err);
  return failure;
}

// The service proxy with a session open, or the store's failure.
std::variant<SecretService*, StoreFailure> open_service() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!service) return failure_of(err, "the Secret Service cannot be reached");
  if (err) g_error_free(err);
  return service;
}

// The default collection, where the record is written, must be open: a locked one may hide
// what it holds, so every path fails rather than reading as "no record" or "deleted". With
// `keep`, the open collection is handed over instead of released.
std::optional<StoreFailure> default_collection_open(SecretService* service, bool required,
                                                    SecretCollection** keep = nullptr) {
  GError* err = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (err) return failure_of(err, "the default collection cannot be read");
  if (!collection) {
    if (required) return StoreFailure{"there is no default collection"};
    return std::nullopt;
  }
  const bool locked = secret_collection_get_locked(collection);
  if (keep && !locked) {
    *keep = collection;
    return std::nullopt;
  }
  g_object_unref(collection);
  if (locked) return StoreFailure{"the default collection is locked"};
  return std::nullopt;
}

// Every item that matches, in every collection, without unlocking any.
struct Items {
  GList* list = nullptr;
  ~Items() { g_list_free_full(list, g_object_unref); }
};

std::optional<StoreFailure> search(SecretService* service, const VaultIds& ids, bool load,
                                   Items& items) {
  SecretSchema schema = schema_for(ids);
  GHashTable* attributes = attributes_for(ids);
  GError* err = nullptr;
  const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (load ? SECRET_SEARCH_LOAD_SECRETS : 0));
  items.list = secret_service_search_sync(service, &schema, attributes, flags, nullptr, &err);
  g_hash_table_unref(attributes);
  if (err) return failure_of(err, "the Secret Service search failed");
  return std::nullopt;
}

std::optional<StoreFailure> any_locked(const Items& items) {
  for (GList* at = items.list; at; at = at->next)
    if (secret_item_get_locked(SECRET_ITEM(at->data)))
      return StoreFailure{"the collection holding the record is locked"};
  return std::nullopt;
}

// Where several items carry the record's names (other programs write items of their own
// beside it), the record is the one written last, as a store by the last writer wins; in the
// same second the record's own schema's, then the higher object path, so the answer never
// depends on the order in which the store lists them.
SecretItem* record_item(const Items& items) {
  using Rank = std::tuple<guint64, bool, std::string>;
  auto rank = [](SecretItem* item) {
    gchar* schema = secret_item_get_schema_name(item);
    const bool own = schema && kSchemaName == schema;
    g_free(schema);
    const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    return Rank{secret_item_get_modified(item), own, path ? path : ""};
  };
  SecretItem* best = nullptr;
  Rank best_rank;
  for (GList* at = items.list; at; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    Rank r = rank(item);
    if (!best || r > best_rank) {
      best = item;
      best_rank = std::move(r);
    }
  }
  return best;
}

std::variant<std::optional<std::string>, StoreFailure> secret_text(SecretItem* item) {
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return StoreFailure{"the record's secret could not be read"};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (!is_utf8(text)) return StoreFailure{"the record's secret is not UTF-8 text"};
  return text;
}

// Deletes every listed item but the one at `keep` (an object path, or none).
std::optional<StoreFailure> delete_items(const Items& items, const char* keep) {
  for (GList* at = items.list; at; at = at->next) {
    const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
    if (keep && path && std::string_view(path) == keep) continue;
    GError* err = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &err) || err)
      return failure_of(err, "the Secret Service refused to delete the record");
  }
  return std::nullopt;
}

}  // namespace

std::string signin_vault_service() {
  std::string_view domain = build::kServiceDomain;
  std::vector<std::string_view> labels;
  size_t start = 0;
  while (start <= domain.size()) {
    const size_t dot = domain.find('.', start);
    const size_t end = dot == std::string_view::npos ? domain.size() : dot;
    labels.push_back(domain.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    out += *it;
    out += '.';
  }
  return out + "desktop.signin";
}

VaultIds vault_ids() { return VaultIds{signin_vault_service(), "shared"}; }

size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII
    if (c >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
  }
  return units;
}

std::variant<std::optional<std::string>, StoreFailure> vault_read(const VaultIds& ids) {
  auto opened = open_service();
  if (auto* failure = std::get_if<StoreFailure>(&opened)) return *failure;
  SecretService* service = std::get<SecretService*>(opened);
  Items items;
  auto failed = default_collection_open(service, false);
  if (!failed) failed = search(service, ids, true, items);
  if (!failed) failed = any_locked(items);
  std::variant<std::optional<std::string>, StoreFailure> out = std::optional<std::string>();
  if (failed)
    out = *failed;
  else if (SecretItem* item = record_item(items))
    out = secret_text(item);
  g_object_unref(service);
  return out;
}

LoadOutcome load_shared_record(const VaultIds& ids) {
  auto read = vault_read(ids);
  if (auto* failure = std::get_if<StoreFailure>(&read)) return *failure;
  const auto& secret = std::get<std::optional<std::string>>(read);
  if (!secret) return NoRecord{};
  if (auto record = parse_shared_record(*secret)) return *record;
  return NoRecord{};
}

std::optional<StoreFailure> vault_store(const VaultIds& ids, std::string_view text) {
  if (utf16_units(text) * 2 > kMaxSecretBytes)
    return StoreFailure{"the secret is longer than the store allows"};
  auto opened = open_service();
  if (auto* failure = std::get_if<StoreFailure>(&opened)) return *failure;
  SecretService* service = std::get<SecretService*>(opened);
  SecretCollection* collection = nullptr;
  Items existing;
  auto failure = default_collection_open(service, true, &collection);
  if (!failure) failure = search(service, ids, false, existing);
  if (!failure) failure = any_locked(existing);
  if (!failure) {
    SecretSchema schema = schema_for(ids);
    GHashTable* attributes = attributes_for(ids);
    SecretValue* value = secret_value_new(text.data(), gssize(text.size()), "text/plain");
    const std::string label = ids.user + "." + ids.service;
    GError* err = nullptr;
    SecretItem* item = secret_item_create_sync(collection, &schema, attributes, label.c_str(),
                                               value, SECRET_ITEM_CREATE_REPLACE, nullptr, &err);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!item || err) {
      failure = failure_of(err, "the Secret Service refused the record");
    } else {
      // Items of the same names that another program wrote under a schema of its own are not
      // replaced by the store: the record is one item, so they go.
      failure = delete_items(existing, g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)));
    }
    if (item) g_object_unref(item);
  }
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return failure;
}

std::optional<StoreFailure> vault_delete(const VaultIds& ids) {
  auto opened = open_service();
  if (auto* failure = std::get_if<StoreFailure>(&opened)) return *failure;
  SecretService* service = std::get<SecretService*>(opened);
  Items items;
  std::optional<StoreFailure> failure = default_collection_open(service, false);
  if (!failure) failure = search(service, ids, false, items);
  if (!failure) failure = any_locked(items);
  if (!failure) failure = delete_items(items, nullptr);
  g_object_unref(service);
  return failure;
}

}  // namespace velto::signin
