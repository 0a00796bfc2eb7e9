#include "fuzz/targets.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/json.hpp"
#include "common/text.hpp"
#include "context/assets.hpp"
#include "host/api.hpp"
#include "host/message.hpp"
#include "url/url.hpp"

namespace velto::fuzz {

namespace {

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) fail(__FILE__ ":" + std::to_string(__LINE__) + ": check failed: " #cond); \
  } while (0)

[[noreturn]] void fail(const std::string& what) {
  const std::string line = "fuzz: " + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::abort();
}

std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Printable ASCII and the space (which an opaque path keeps).
bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// URL parser: "INPUT" or "BASE\nINPUT". A parsed URL serialises to printable ASCII, and its
// serialisation parses again to itself.
void url_target(const uint8_t* data, size_t size) {
  std::string_view text = as_text(data, size);
  std::optional<url::Url> base;
  if (size_t newline = text.find('\n'); newline != std::string_view::npos) {
    if (auto parsed = url::parse(text.substr(0, newline))) base = std::move(*parsed);
    text.remove_prefix(newline + 1);
  }
  auto parsed = url::parse(text, base ? &*base : nullptr);
  if (!parsed) return;
  const std::string href = parsed->href();
  if (!printable_ascii(href)) fail("href not printable ASCII: " + Json(utf8_lossy(href)).dump());
  (void)parsed->origin();
  (void)parsed->pathname();
  auto again = url::parse(href);
  if (!again) fail("href does not parse: " + Json(href).dump() + " (" + again.error() + ")");
  if (again->href() != href)
    fail("href changes when parsed again: " + Json(href).dump() + " -> " +
         Json(again->href()).dump());
}

// An integer the unsigned readers take: "-0" reads as a signed zero.
bool whole_non_negative(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

int depth_of(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

// The invoke message reader: what it accepts has UTF-8 names, a payload that can be written
// back as JSON, and no deeper nesting than the limit.
// And it reads what nlohmann reads from the same mended text, also when nothing is built.
void invoke_message_target(const uint8_t* data, size_t size) {
  const std::string_view text = as_text(data, size);
  auto message = host::parse_invoke_message(text);
  const Json ref = Json::parse(host::replace_lone_surrogates(utf8_lossy(text)), nullptr, false);
  const bool envelope_ok = !ref.is_discarded() && ref.is_object() &&
                           depth_of(ref) <= host::kMaxMessageDepth + 1 && ref.contains("cmd") &&
                           ref["cmd"].is_string() &&
                           !(ref.contains("args") && ref.contains("bytes")) &&
                           (!ref.contains("bytes") || ref["bytes"].is_string());
  const bool ref_ok = envelope_ok && (!ref.contains("bytes") ||
                                      host::base64_decode(ref["bytes"].get<std::string>()));
  FUZZ_CHECK(message.ok() == ref_ok);
  // Refused before its payload is built, it is read by the same rules.
  FUZZ_CHECK(host::read_invoke_envelope(text, [](std::string_view) { return false; }).ok() ==
             envelope_ok);
  if (!message) {
    FUZZ_CHECK(message.error() == host::kInvalidMessageText);
    return;
  }
  FUZZ_CHECK(message->command == ref["cmd"]);
  if (const Json* args = std::get_if<Json>(&message->payload))
    FUZZ_CHECK(*args == (ref.contains("args") ? ref["args"] : Json::object()));
  else
    FUZZ_CHECK(std::get<host::BytesPayload>(message->payload).bytes ==
               *host::base64_decode(ref["bytes"].get<std::string>()));
  FUZZ_CHECK(is_utf8(message->command));
  if (const Json* args = std::get_if<Json>(&message->payload)) {
    FUZZ_CHECK(depth_of(*args) <= host::kMaxMessageDepth);
    const std::string written = args->dump();  // throws on text that is not UTF-8
    FUZZ_CHECK(host::answer_json_text(*args) == to_json_text(*args));
    FUZZ_CHECK(Json::parse(written, nullptr, false) == *args);
  }
}

// The argument readers over one payload: "B" + bytes (a bytes payload), else JSON text. Every
// reader is asked for "k" and for the object's own keys; what one reads is the value there,
// and a bytes payload reads as nothing.
void arguments_target(const uint8_t* data, size_t size) {
  std::string_view text = as_text(data, size);
  host::Payload payload;
  if (text.starts_with('B')) {
    payload = host::BytesPayload{std::string(text.substr(1))};
  } else {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return;
    payload = std::move(parsed);
  }
  const Json* json = std::get_if<Json>(&payload);
  const Json args = json ? *json : Json();
  const bool bytes = json == nullptr;
  std::vector<std::string> keys = {"k"};
  if (args.is_object())
    for (const auto& [key, value] : args.items())
      if (keys.size() < 5 && key != "k") keys.push_back(key);

  host::Invocation call("fuzz_cmd", std::move(payload), nullptr, nullptr, [](bool, std::string) {});
  for (const std::string& key : keys) {
    const Json* value = nullptr;
    if (args.is_object() && args.contains(key)) value = &args[key];
    auto given = [&] { return value != nullptr && !value->is_null(); };

    if (auto v = call.text(key)) FUZZ_CHECK(value && value->is_string() && *value == *v);
    if (auto v = call.optional_text(key); v && *v)
      FUZZ_CHECK(given() && value->is_string() && *value == **v);
    if (auto v = call.optional_f64(key); v && *v)
      FUZZ_CHECK(given() && value->is_number() && value->get<double>() == **v);
    if (auto v = call.optional_f32(key); v && *v) {
      FUZZ_CHECK(given() && value->is_number());
      // A number beyond the float range reads as an infinity of its sign, never as a
      // conversion out of range.
      const double d = value->get<double>();
      if (std::abs(d) > std::numeric_limits<float>::max())
        FUZZ_CHECK(std::isinf(**v) && (**v > 0) == (d > 0));
      else
        FUZZ_CHECK(std::isfinite(**v));
    }
    if (auto v = call.u16(key)) FUZZ_CHECK(value && whole_non_negative(*value) && *value == *v);
    if (auto v = call.optional_u16(key); v && *v)
      FUZZ_CHECK(given() && whole_non_negative(*value) && *value == **v);
    if (auto v = call.u32(key)) FUZZ_CHECK(value && whole_non_negative(*value) && *value == *v);
    if (auto v = call.optional_u64(key); v && *v)
      FUZZ_CHECK(given() && whole_non_negative(*value) && *value == **v);
    if (auto v = call.boolean(key)) FUZZ_CHECK(value && value->is_boolean() && *value == *v);
    if (auto v = call.optional_bool(key); v && *v)
      FUZZ_CHECK(given() && value->is_boolean() && *value == **v);
    if (auto v = call.text_list(key)) FUZZ_CHECK(value && *value == Json(*v));
    if (auto v = call.optional_value(key)) FUZZ_CHECK(*v == (value ? *value : Json()));
    if (bytes) {
      FUZZ_CHECK(!call.optional_text(key).ok());
      FUZZ_CHECK(!call.optional_value(key).ok());
    }
    // Last: it moves the text out.
    const bool is_text = call.text(key).ok();
    auto taken = call.take_text(key);
    FUZZ_CHECK(taken.ok() == is_text);
    if (taken) FUZZ_CHECK(*value == *taken && call.text(key).ok() && call.text(key)->empty());
  }
}

bool in_table(const std::string& body) {
  for (const auto& entry : context::asset_table())
    if (context::asset_get(entry.key) == body) return true;
  return false;
}

// The asset path rule: a key is "/" and the path's non-empty, non-"." components joined by "/"
// (so making a key of a key changes nothing), and every local address answers with one of the
// table's entries.
void asset_path_target(const uint8_t* data, size_t size) {
  const std::string_view path = as_text(data, size);
  const std::string key = context::asset_key(path);
  FUZZ_CHECK(key.starts_with('/'));
  FUZZ_CHECK(key == "/" || !key.ends_with('/'));
  FUZZ_CHECK(key.find("//") == std::string::npos);
  FUZZ_CHECK(key.find("/./") == std::string::npos && !key.ends_with("/."));
  FUZZ_CHECK(context::asset_key(key) == key);
  const auto response =
      context::serve_local(std::string(context::kLocalOrigin) + "/" + std::string(path));
  FUZZ_CHECK(!response.content_type.empty());
  FUZZ_CHECK(in_table(response.body));
}

constexpr std::array<Target, 4> kTargets = {{
    {"url", url_target},
    {"invoke_message", invoke_message_target},
    {"arguments", arguments_target},
    {"asset_path", asset_path_target},
}};

}  // namespace

std::span<const Target> targets() { return kTargets; }

}  // namespace velto::fuzz
