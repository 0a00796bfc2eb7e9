// The invocation record and its argument readers.

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "host/api.hpp"
#include "host/message.hpp"

namespace velto::host {

namespace {

// Long string values are cut in reasons so that a bad 2 MiB argument gives a short error.
constexpr size_t kShownStringBytes = 64;

std::string shown_string(const std::string& s) {
  if (s.size() <= kShownStringBytes) return to_json_text(Json(s));
  // Backs up from byte 64 while that byte continues a UTF-8 character, so the cut falls between
  // characters. A three-byte character starting at byte 63 is left out whole: end goes from 64 to
  // 63.
  size_t end = kShownStringBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  std::string text = to_json_text(Json(s.substr(0, end)));
  // The last character is the closing quote, so the dots land inside the quotes.
  text.insert(text.size() - 1, "...");
  return text;
}

// What a value is, as a JSON reader names it in a type error.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + shown_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "map";
    // Binary values land here; parsed JSON text does not produce them.
    default:
      return "bytes";
  }
}

// For the integer 5 where text is wanted: "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// A JSON integer token within [0, max]; anything else is the reader's reason.
Result<uint64_t> unsigned_in_range(const Json& v, uint64_t max, std::string_view name) {
  // Parsed text keeps non-negative integers unsigned; a value built in code may hold them signed.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    // With the u16 maximum, 65535 is returned and 65536 gives "invalid value: integer `65536`,
    // expected u16".
    uint64_t n = v.get<uint64_t>();
    if (n <= max) return n;
    return error("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
  }
  // Negative integers are what is left here, and they are reported as a bad value. A float such as
  // 1.0 is a bad type, even though it is whole.
  if (v.is_number_integer())
    return error("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
  return error(invalid_type(v, name));
}

Result<std::string> as_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return error(invalid_type(v, "a string"));
}

// The view points into the JSON value, so it lasts no longer than that string stays unchanged.
Result<std::string_view> as_text_view(const Json& v) {
  if (v.is_string()) return std::string_view(v.get_ref<const std::string&>());
  return error(invalid_type(v, "a string"));
}

Result<double> as_f64(const Json& v) {
  // Integers are accepted as well; those beyond 2^53 may be rounded.
  if (v.is_number()) return v.get<double>();
  return error(invalid_type(v, "f64"));
}

// Beyond the float range a number reads as the infinity of its sign; it is compared in double
// first, since converting such a value is undefined.
Result<float> as_f32(const Json& v) {
  if (!v.is_number()) return error(invalid_type(v, "f32"));
  const double d = v.get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  // For example, 1e39 is a finite double but beyond float, and reads as infinity.
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Result<bool> as_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return error(invalid_type(v, "a boolean"));
}

Result<uint16_t> as_u16(const Json& v) {
  auto n = unsigned_in_range(v, std::numeric_limits<uint16_t>::max(), "u16");
  if (!n) return error(n.error());
  // The range check above makes this narrowing lossless.
  return static_cast<uint16_t>(*n);
}

Result<uint32_t> as_u32(const Json& v) {
  auto n = unsigned_in_range(v, std::numeric_limits<uint32_t>::max(), "u32");
  if (!n) return error(n.error());
  return static_cast<uint32_t>(*n);
}

Result<uint64_t> as_u64(const Json& v) {
  // The bound is the type's own maximum, so just negative and non-integer values are refused.
  return unsigned_in_range(v, std::numeric_limits<uint64_t>::max(), "u64");
}

Result<std::vector<std::string>> as_text_list(const Json& v) {
  if (!v.is_array()) return error(invalid_type(v, "a sequence of strings"));
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const Json& item : v) {
    // One wrong item fails the whole list: ["a", 1] gives "invalid type: integer `1`, expected a
    // string".
    if (!item.is_string()) return error(invalid_type(item, "a string"));
    list.push_back(item.get<std::string>());
  }
  return list;
}

// The value under a key: the JSON value, nullptr when absent, or the reason it cannot be read.
Result<const Json*> lookup(const Payload& payload, const std::string& command,
                           std::string_view key) {
  // Has to come before std::get, which throws when the variant holds the other alternative.
  if (std::holds_alternative<BytesPayload>(payload))
    return error("command " + command + " expected a value for key " + std::string(key) +
                 " but the IPC call used a bytes payload");
  const Json& args = std::get<Json>(payload);
  if (!args.is_object()) return error(invalid_type(args, "a map"));
  auto it = args.find(key);
  // An absent key is a success holding a null pointer. read_required turns it into an error and
  // read_optional into an empty value.
  if (it == args.end()) return static_cast<const Json*>(nullptr);
  // Points into the payload without copying, so the payload must outlive its use.
  return &*it;
}

// Wraps the inner reason. A missing key "port" of command "open" reads: "invalid args `port` for
// command `open`: command open missing required key port".
std::string invalid_args(std::string_view key, const std::string& command,
                         const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason;
}

// An explicit JSON null is not a missing key here: it goes to the converter, which for text
// reports "invalid type: null, expected a string".
template <class T, class Convert>
Result<T> read_required(const Payload& payload, const std::string& command, std::string_view key,
                        Convert convert) {
  auto found = lookup(payload, command, key);
  if (!found) return error(invalid_args(key, command, found.error()));
  if (*found == nullptr)
    return error(invalid_args(key, command,
                              "command " + command + " missing required key " + std::string(key)));
  auto value = convert(**found);
  if (!value) return error(invalid_args(key, command, value.error()));
  return std::move(*value);
}

// Absent and null both give an empty optional. A value of the wrong type is still an error, not
// treated as absent.
template <class T, class Convert>
Result<std::optional<T>> read_optional(const Payload& payload, const std::string& command,
                                       std::string_view key, Convert convert) {
  auto found = lookup(payload, command, key);
  if (!found) return error(invalid_args(key, command, found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  auto value = convert(**found);
  if (!value) return error(invalid_args(key, command, value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace

Invocation::Invocation(std::string command, Payload payload, Window window, App app,
                       Responder respond)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      window_(std::move(window)),
      app_(std::move(app)),
      respond_(std::move(respond)) {}

// Emptying the source's responder leaves just the new object able to answer, so moving a call
// cannot lead to two answers.
Invocation::Invocation(Invocation&& other) noexcept
    : command_(std::move(other.command_)),
      payload_(std::move(other.payload_)),
      window_(std::move(other.window_)),
      app_(std::move(other.app_)),
      respond_(std::exchange(other.respond_, nullptr)) {}

Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    command_ = std::move(other.command_);
    payload_ = std::move(other.payload_);
    window_ = std::move(other.window_);
    app_ = std::move(other.app_);
    // The responder this object held before is replaced without being called.
    respond_ = std::exchange(other.respond_, nullptr);
  }
  return *this;
}

Invocation::~Invocation() = default;

Result<std::string> Invocation::text(std::string_view key) const {
  return read_required<std::string>(payload_, command_, key, as_text);
}
// Moves the string out instead of copying it, which matters for large arguments. An empty string
// stays under the key, so a second read of the same key succeeds and gives "".
Result<std::string> Invocation::take_text(std::string_view key) {
  // Checks presence and type without a copy. The payload does not change in between, so the second
  // lookup below can be dereferenced without a check.
  auto found = read_required<std::string_view>(payload_, command_, key, as_text_view);
  if (!found) return error(found.error());
  // The value is our own payload's, which this invocation holds as its own.
  auto& text = const_cast<Json&>(**lookup(payload_, command_, key)).get_ref<std::string&>();
  return std::exchange(text, std::string());
}
Result<std::optional<std::string>> Invocation::optional_text(std::string_view key) const {
  return read_optional<std::string>(payload_, command_, key, as_text);
}
Result<std::optional<double>> Invocation::optional_f64(std::string_view key) const {
  return read_optional<double>(payload_, command_, key, as_f64);
}
Result<std::optional<float>> Invocation::optional_f32(std::string_view key) const {
  return read_optional<float>(payload_, command_, key, as_f32);
}
Result<uint16_t> Invocation::u16(std::string_view key) const {
  return read_required<uint16_t>(payload_, command_, key, as_u16);
}
Result<std::optional<uint16_t>> Invocation::optional_u16(std::string_view key) const {
  return read_optional<uint16_t>(payload_, command_, key, as_u16);
}
Result<uint32_t> Invocation::u32(std::string_view key) const {
  return read_required<uint32_t>(payload_, command_, key, as_u32);
}
Result<std::optional<uint64_t>> Invocation::optional_u64(std::string_view key) const {
  return read_optional<uint64_t>(payload_, command_, key, as_u64);
}
Result<bool> Invocation::boolean(std::string_view key) const {
  return read_required<bool>(payload_, command_, key, as_bool);
}
Result<std::optional<bool>> Invocation::optional_bool(std::string_view key) const {
  return read_optional<bool>(payload_, command_, key, as_bool);
}
Result<std::vector<std::string>> Invocation::text_list(std::string_view key) const {
  return read_required<std::vector<std::string>>(payload_, command_, key, as_text_list);
}

// Absent and null both come back as JSON null, so a caller cannot tell them apart. An error still
// arises when the payload is bytes or the arguments are not an object.
Result<Json> Invocation::optional_value(std::string_view key) const {
  auto value =
      read_optional<Json>(payload_, command_, key, [](const Json& v) -> Result<Json> { return v; });
  if (!value) return error(value.error());
  return value->value_or(Json(nullptr));
}

std::string Invocation::state_error(std::string_view parameter) const {
  return "state not managed for field `" + std::string(parameter) + "` on command `" + command_ +
         "`. Register the state with the application before the command is used.";
}

void Invocation::answer(const Json& value) {
  // The check skips serialising a value nobody will receive. The host:: prefix picks the free
  // function that makes the JSON text; without it the name would find the member, which takes the
  // text and sends it.
  if (respond_) answer_json_text(host::answer_json_text(value));
}

void Invocation::answer_json_text(std::string json) {
  // The responder is taken out before it is called, so the first answer wins: later ones do
  // nothing, and a responder that reaches this object again finds it already empty.
  if (auto respond = std::exchange(respond_, nullptr)) respond(true, std::move(json));
}

void Invocation::answer_error(std::string text) {
  // Shares the one responder with the success path, so an error after an answer is dropped. The
  // text is passed on as it is, not encoded as JSON.
  if (auto respond = std::exchange(respond_, nullptr)) respond(false, std::move(text));
}

}  // namespace velto::host
