/*
 * Builds, writes and strictly reads the stored sign-in record. shared_record_new and
 * parse_shared_record apply the same rules_ok, so a record from either has a valid user id and
 * token. For reading, RecordReader gathers the top-level values into four slots while the parser
 * runs, and parse_shared_record checks their types and ranges afterwards.
 */
#include "shared_signin/record.hpp"

#include <time.h>

#include <cstddef>
#include <limits>
#include <set>

#include "common/json.hpp"

namespace velto::signin {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The length limits for the token live here, as refresh_token_chars_ok accepts any length, even
// none.
bool rules_ok(std::string_view user_id, std::string_view token) {
  return user_id_ok(user_id) && token.size() >= 16 && token.size() <= 4096 &&
         refresh_token_chars_ok(token);
}

// One scalar seen directly inside the top-level object or array.
struct Scalar {
  // `absent` is the starting state, so a missing value can be told from one of the wrong type,
  // which becomes `other`.
  enum Kind { absent, signed_int, unsigned_int, text, other } kind = absent;
  int64_t i = 0;
  uint64_t u = 0;
  std::string s;
};

// Reads the top level of a stored text through nlohmann's SAX interface: the DOM parser would
// keep one of two equal member names without a word.
class RecordReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Scalar{Scalar::other}); }
  bool boolean(bool) { return put(Scalar{Scalar::other}); }
  bool number_integer(number_integer_t n) {
    Scalar s{Scalar::signed_int};
    s.i = n;
    return put(std::move(s));
  }
  bool number_unsigned(number_unsigned_t n) {
    Scalar s{Scalar::unsigned_int};
    s.u = n;
    return put(std::move(s));
  }
  bool number_float(number_float_t, const string_t&) { return put(Scalar{Scalar::other}); }
  bool string(string_t& text) {
    Scalar s{Scalar::text};
    s.s = std::move(text);
    return put(std::move(s));
  }
  bool binary(binary_t&) { return put(Scalar{Scalar::other}); }
  bool start_object(std::size_t) { return begin_container(true); }
  // Only the record's own members must be unique; a skipped member's value is not looked at.
  bool key(string_t& name) {
    // depth_ is 1 directly inside the top-level container, so repeated names deeper down are let
    // through. Returning false from a handler stops the parse and makes sax_parse fail.
    if (depth_ != 1) return true;
    if (!names_.insert(name).second) return false;
    key_ = name;
    return true;
  }
  bool end_object() { return end_container(); }
  bool start_array(std::size_t) { return begin_container(false); }
  bool end_array() { return end_container(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool top_object = false, top_array = false;
  Scalar v, user_id, refresh_token, updated_at;
  size_t elements = 0;

 private:
  bool begin_container(bool object) {
    // A container directly inside the record is noted as `other` before the depth grows, so it
    // fills its slot, or counts as an array element, like a scalar of the wrong type.
    if (depth_ == 0) {
      (object ? top_object : top_array) = true;
    } else if (depth_ == 1 && !put(Scalar{Scalar::other})) {
      return false;
    }
    ++depth_;
    // Nesting is bounded: 511 open containers pass, the 512th ends the parse.
    return depth_ < 512;
  }
  bool end_container() {
    --depth_;
    return true;
  }
  // A value directly inside the top level lands in its slot; deeper ones are skipped.
  bool put(Scalar value) {
    if (depth_ != 1) return depth_ > 1;  // a bare scalar at the top is no record
    Scalar* slot = nullptr;
    // Members with other names get no slot and are ignored, though they too must be unique.
    if (top_object) {
      if (key_ == "v") slot = &v;
      else if (key_ == "user_id") slot = &user_id;
      else if (key_ == "refresh_token") slot = &refresh_token;
      else if (key_ == "updated_at") slot = &updated_at;
    } else {
      // An array carries the values by position, and a fifth element fails the parse.
      Scalar* order[] = {&v, &user_id, &refresh_token, &updated_at};
      if (elements >= 4) return false;
      slot = order[elements++];
    }
    if (slot) *slot = std::move(value);
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::set<std::string> names_;
};

// The parser reports non-negative integers as unsigned, so both kinds are needed.
// 9223372036854775807 is accepted, one more is not.
std::optional<int64_t> as_i64(const Scalar& s) {
  if (s.kind == Scalar::signed_int) return s.i;
  if (s.kind == Scalar::unsigned_int && s.u <= uint64_t(std::numeric_limits<int64_t>::max()))
    return int64_t(s.u);
  return std::nullopt;
}

}  // namespace

int64_t now_millis() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A time of 1 s and 999,999,999 ns gives 1000 + 999 = 1999.
  if (now.tv_sec < 0) return 0;
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool refresh_token_chars_ok(std::string_view token) {
  for (unsigned char c : token) {
    if (ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~': continue;
      default: return false;
    }
  }
  return true;
}

bool user_id_ok(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (unsigned char c : user_id)
    if (!ascii_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

std::optional<SharedRecord> shared_record_new(std::string_view user_id,
                                              std::string_view refresh_token) {
  if (!rules_ok(user_id, refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_millis()};
}

// Put together by hand so that the member order is fixed here; the two strings still go through
// the JSON writer for quoting and escaping.
std::string shared_record_to_json(const SharedRecord& record) {
  std::string out = "{\"v\":";
  out += std::to_string(unsigned(record.v));
  out += ",\"user_id\":";
  out += to_json_text(Json(record.user_id));
  out += ",\"refresh_token\":";
  out += to_json_text(Json(record.refresh_token));
  out += ",\"updated_at\":";
  out += std::to_string(record.updated_at);
  out += '}';
  return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The reader would skip a leading byte-order mark; the stored text never has one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordReader reader;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                             /*strict=*/true);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !(reader.top_object || reader.top_array)) return std::nullopt;
  // Three elements are enough because updated_at, the fourth, may be left out.
  if (reader.top_array && reader.elements < 3) return std::nullopt;

  const auto v = as_i64(reader.v);
  if (!v || *v < 0 || *v > 255) return std::nullopt;
  if (reader.user_id.kind != Scalar::text || reader.refresh_token.kind != Scalar::text)
    return std::nullopt;
  // A missing updated_at reads as 0, but one that is present and not an integer, such as null or
  // 1.5, rejects the whole record.
  int64_t updated_at = 0;
  if (reader.updated_at.kind != Scalar::absent) {
    const auto at = as_i64(reader.updated_at);
    if (!at) return std::nullopt;
    updated_at = *at;
  }
  // Version 2 passes the range check above and is turned away here.
  if (*v != 1 || !rules_ok(reader.user_id.s, reader.refresh_token.s)) return std::nullopt;
  return SharedRecord{1, std::move(reader.user_id.s), std::move(reader.refresh_token.s),
                      updated_at};
}

}  // namespace velto::signin
