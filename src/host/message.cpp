#include "host/message.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "common/fatal.hpp"
#include "common/text.hpp"

namespace velto::host {

namespace {

// The code unit of "\uXXXX" at `at` (the backslash), or -1.
int escape_at(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int d = hex_digit_value(s[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Writes the text with lone surrogate escapes replaced into `out`; false when there were none
// (then `out` is untouched).
bool mend_surrogates(std::string_view s, std::string& out) {
  if (s.find("\\u") == std::string_view::npos) return false;
  size_t copied = 0;
  bool changed = false;
  bool in_string = false;
  auto replace = [&](size_t at) {
    if (!changed) out.reserve(s.size());
    out.append(s.substr(copied, at - copied));
    out.append("\\ufffd");
    copied = at + 6;
    changed = true;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
    } else if (c == '"') {
      in_string = false;
      ++i;
    } else if (c != '\\') {
      ++i;
    } else if (int unit = escape_at(s, i); unit < 0) {
      i += 2;  // another escape, or a broken one the parser refuses
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      int low = escape_at(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
      } else {
        replace(i);
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      replace(i);
      i += 6;
    } else {
      i += 6;
    }
  }
  if (changed) out.append(s.substr(copied));
  return changed;
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view json) {
  std::string out;
  if (!mend_surrogates(json, out)) return std::string(json);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 == 0 && !text.empty()) {
    size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    text.remove_suffix(pad);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    if (bits & 0xF) return std::nullopt;  // non-zero unused bits
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 3) {
    if (bits & 0x3) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

namespace {

using Sax = nlohmann::json_sax<Json>;
using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

// What the top-level members of interest hold (of a repeated member, the last one).
enum class Member { kAbsent, kString, kOther };

// One pass over the message: checks the whole text, stops at the first level past
// kMaxMessageDepth below the envelope, keeps the key and the command, and builds an "args" value
// (or keeps a "bytes" text) only when `admit` says yes to the command read before it.
struct MessageScan final : Sax {
  // With `admit` null, every payload member is built (the last one counts).
  explicit MessageScan(const std::function<bool(std::string_view)>* admit) : admit(admit) {}

  const std::function<bool(std::string_view)>* admit;
  int depth = 0;
  bool too_deep = false;
  bool is_object = false;
  std::string member;  // the current top-level member's name
  Member key_kind = Member::kAbsent, cmd_kind = Member::kAbsent, bytes_kind = Member::kAbsent;
  std::string key_text, cmd_text;
  int payloads = 0;  // "args" and "bytes" members seen
  int args_seen = 0, bytes_seen = 0;

  // The payload kept: which member it was, for which command.
  std::optional<Dom> dom;  // while an "args" value is being built
  int built = 0;           // the number of the payload member kept, 0 for none
  std::string built_for;
  Json args;
  std::string bytes;

  bool building() const { return dom.has_value(); }
  bool admitted() const {
    if (!admit) return true;
    return *admit && cmd_kind == Member::kString && (*admit)(cmd_text);
  }
  // A value that starts at the top level's members; `text` for a string.
  void value(Member kind, std::string* text) {
    if (depth != 1) return;
    if (member == "key") {
      key_kind = kind;
      if (text) key_text = std::move(*text);
    } else if (member == "cmd") {
      cmd_kind = kind;
      if (text) cmd_text = std::move(*text);
    } else if (member == "args" || member == "bytes") {
      ++payloads;
      if (member == "bytes") {
        bytes_kind = kind;
        ++bytes_seen;
      } else {
        ++args_seen;
      }
      if (!admitted()) return;
      built = payloads;
      built_for = cmd_text;
      if (member == "args") {
        args = Json();
        dom.emplace(args, false);
      } else if (text) {
        bytes = std::move(*text);
      }
    }
  }
  // The events of a value being built go to the builder as well.
  template <class F>
  bool pass(F f) {
    return !building() || f(*dom);
  }
  void value_ended() {
    if (building() && depth == 1) dom.reset();
  }
  bool scalar_value(Member kind, std::string* text) {
    if (depth == 0) return false;  // a lone scalar is no envelope
    value(kind, text);
    return true;
  }

  bool null() override {
    if (!scalar_value(Member::kOther, nullptr)) return false;
    bool ok = pass([](Dom& d) { return d.null(); });
    value_ended();
    return ok;
  }
  bool boolean(bool v) override {
    if (!scalar_value(Member::kOther, nullptr)) return false;
    bool ok = pass([v](Dom& d) { return d.boolean(v); });
    value_ended();
    return ok;
  }
  bool number_integer(number_integer_t v) override {
    if (!scalar_value(Member::kOther, nullptr)) return false;
    bool ok = pass([v](Dom& d) { return d.number_integer(v); });
    value_ended();
    return ok;
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (!scalar_value(Member::kOther, nullptr)) return false;
    bool ok = pass([v](Dom& d) { return d.number_unsigned(v); });
    value_ended();
    return ok;
  }
  bool number_float(number_float_t v, const string_t& text) override {
    if (!scalar_value(Member::kOther, nullptr)) return false;
    bool ok = pass([&](Dom& d) { return d.number_float(v, text); });
    value_ended();
    return ok;
  }
  bool string(string_t& v) override {
    if (depth == 0) return false;
    if (depth == 1) {
      const bool args = member == "args";
      if (args) value(Member::kString, nullptr);  // built from the event below
      else value(Member::kString, &v);
    }
    bool ok = pass([&](Dom& d) { return d.string(v); });
    value_ended();
    return ok;
  }
  bool binary(binary_t& v) override {
    if (!scalar_value(Member::kOther, nullptr)) return false;
    bool ok = pass([&](Dom& d) { return d.binary(v); });
    value_ended();
    return ok;
  }
  bool open() {
    value(Member::kOther, nullptr);
    if (depth++ > kMaxMessageDepth) {
      too_deep = true;
      return false;
    }
    return true;
  }
  bool start_object(std::size_t n) override {
    if (depth == 0) is_object = true;
    return open() && pass([n](Dom& d) { return d.start_object(n); });
  }
  bool start_array(std::size_t n) override {
    return depth > 0 && open() && pass([n](Dom& d) { return d.start_array(n); });
  }
  bool key(string_t& name) override {
    if (depth == 1) {
      member = std::move(name);
      return true;
    }
    return pass([&](Dom& d) { return d.key(name); });
  }
  bool end_object() override {
    bool ok = pass([](Dom& d) { return d.end_object(); });
    --depth;
    value_ended();
    return ok;
  }
  bool end_array() override {
    bool ok = pass([](Dom& d) { return d.end_array(); });
    --depth;
    value_ended();
    return ok;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

Error invalid_message() { return error(std::string(kInvalidMessageText)); }

}  // namespace

std::string message_too_large_text(size_t bytes) {
  return "invoke message too large: " + std::to_string(bytes) + " bytes (at most " +
         std::to_string(kMaxMessageBytes) + ")";
}

// Reads an envelope; with `admit` null, the last payload member is built whatever the command.
struct EnvelopeReader {
  static Result<InvokeEnvelope> read(std::string_view text,
                                     const std::function<bool(std::string_view)>* admit);
};

Result<InvokeEnvelope> EnvelopeReader::read(std::string_view text,
                                            const std::function<bool(std::string_view)>* admit) {
  InvokeEnvelope envelope;
  envelope.given_ = text;
  if (!is_utf8(text)) {
    envelope.own_ = utf8_lossy(text);
    envelope.mended_ = true;
  }
  std::string mended;
  if (mend_surrogates(envelope.text(), mended)) {
    envelope.own_ = std::move(mended);
    envelope.mended_ = true;
  }
  const std::string_view body = envelope.text();
  MessageScan scan(admit);
  if (!Json::sax_parse(body.begin(), body.end(), &scan) || scan.too_deep || !scan.is_object)
    return invalid_message();
  const bool has_args = scan.args_seen > 0;
  if (scan.key_kind != Member::kString || scan.cmd_kind != Member::kString ||
      (scan.args_seen > 0 && scan.bytes_seen > 0) || scan.bytes_kind == Member::kOther)
    return invalid_message();
  envelope.key = std::move(scan.key_text);
  envelope.command = std::move(scan.cmd_text);
  envelope.has_args_ = has_args;
  envelope.has_bytes_ = scan.bytes_kind == Member::kString;
  // Kept only when it is the last payload member and was admitted for the command that counts.
  if (scan.built != 0 && scan.built == scan.payloads &&
      (!admit || scan.built_for == envelope.command)) {
    if (has_args) {
      envelope.built_ = Payload(std::move(scan.args));
    } else {
      auto decoded = base64_decode(scan.bytes);
      if (!decoded) return invalid_message();
      envelope.built_ = Payload(BytesPayload{std::move(*decoded)});
    }
  }
  return envelope;
}

Result<InvokeEnvelope> read_invoke_envelope(
    std::string_view text, const std::function<bool(std::string_view command)>& admit) {
  return EnvelopeReader::read(text, &admit);
}

Result<Payload> InvokeEnvelope::payload() {
  if (built_) return std::exchange(built_, std::nullopt).value();
  if (!has_args_ && !has_bytes_) return Payload(Json::object());
  auto again = EnvelopeReader::read(text(), nullptr);
  if (!again) return error(again.error());
  if (!again->built_) return invalid_message();
  return std::move(*again->built_);
}

Result<InvokeMessage> parse_invoke_message(std::string_view text) {
  auto envelope = EnvelopeReader::read(text, nullptr);
  if (!envelope) return error(envelope.error());
  auto payload = envelope->payload();
  if (!payload) return error(payload.error());
  return InvokeMessage{std::move(envelope->key), std::move(envelope->command),
                       std::move(*payload)};
}

std::string make_invoke_key() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSymbols = sizeof kAlphabet - 1;     // 62
  constexpr unsigned kLimit = 256 / kSymbols * kSymbols;  // 248: keeps every symbol equally likely
  std::string key;
  while (key.size() < 20) {
    unsigned char buffer[32];
    ssize_t got = getrandom(buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal("the system's random source failed", std::strerror(errno));
    }
    for (ssize_t i = 0; i < got && key.size() < 20; ++i)
      if (buffer[i] < kLimit) key.push_back(kAlphabet[buffer[i] % kSymbols]);
  }
  return key;
}

bool keys_equal(std::string_view a, std::string_view b) {
  // Lengths are not secret (every key has 20 characters); the bytes are.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = a.size() < b.size() ? a.size() : b.size();
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < n; ++i) acc = acc | (a[i] ^ b[i]);
  return (diff | acc) == 0;
}

}  // namespace velto::host
