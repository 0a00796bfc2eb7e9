#pragma once
// The shared sign-in record: its rules, its stored text and the reader of stored texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::signin {

struct SharedRecord {
  uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  int64_t updated_at = 0;  // ms since 1970
  bool operator==(const SharedRecord&) const = default;
};

// Whole milliseconds since 1970 (UTC), rounded down; 0 before 1970.
int64_t now_millis();

// Every byte a letter, a digit or one of + - . / = _ ~ (true for "").
bool refresh_token_chars_ok(std::string_view token);
bool user_id_ok(std::string_view user_id);

// The record with v 1 and updated_at now, or none when a rule fails.
std::optional<SharedRecord> shared_record_new(std::string_view user_id,
                                              std::string_view refresh_token);

// {"v":1,"user_id":"..","refresh_token":"..","updated_at":N}: this order, no white space.
std::string shared_record_to_json(const SharedRecord& record);

// A stored text read as a record (an object or a 3-4 element array, one JSON value, no
// duplicate member names), with every rule applied; none when anything is off.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace velto::signin
