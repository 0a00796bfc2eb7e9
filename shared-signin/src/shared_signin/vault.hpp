#pragma once
// The shared record in the user's Secret Service (libsecret): one item found by its two
// attributes. A locked collection, a missing service or bus is a store failure on every path;
// nothing falls back to a file and nothing asks to unlock.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shared_signin/record.hpp"

namespace velto::signin {

struct VaultIds {
  std::string service;  // the family's SIGNIN_VAULT_SERVICE
  std::string user = "shared";
};

// The service's domain labels reversed, joined by ".", then ".desktop.signin".
std::string signin_vault_service();
VaultIds vault_ids();

struct NoRecord {};
struct StoreFailure {
  std::string message;  // the store's own words; no caller shows them
};
using LoadOutcome = std::variant<SharedRecord, NoRecord, StoreFailure>;

// The secret as stored: none when there is no item. Where other programs stored items under
// the same names, the one written last holds the record (in the same second, ours); a locked
// one among them is a failure, as it might be the latest.
std::variant<std::optional<std::string>, StoreFailure> vault_read(const VaultIds& ids);
// Reads and checks the stored record; an invalid text is no record and stays stored.
LoadOutcome load_shared_record(const VaultIds& ids);
// Replaces the record: afterwards one item with these names holds the text, whichever program
// wrote the others. A text beyond the store's 2560 bytes of UTF-16 fails untouched.
std::optional<StoreFailure> vault_store(const VaultIds& ids, std::string_view text);
// Removes every matching item; none at all is success.
std::optional<StoreFailure> vault_delete(const VaultIds& ids);

// UTF-16 code units of UTF-8 text (4-byte sequences count two).
size_t utf16_units(std::string_view text);

}  // namespace velto::signin
