#include "host/message.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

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

Result<InvokeMessage> parse_invoke_message(std::string_view text) {
  std::string lossy;
  if (!is_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  std::string mended;
  if (mend_surrogates(text, mended)) text = mended;

  // Copying and writing JSON recurse, so a value nested without bound is refused here.
  bool too_deep = false;
  Json doc = Json::parse(
      text.begin(), text.end(),
      [&too_deep](int depth, Json::parse_event_t, Json&) {
        too_deep = too_deep || depth > kMaxMessageDepth;
        return true;
      },
      /*allow_exceptions=*/false);
  if (too_deep || !doc.is_object()) return error(std::string(kInvalidMessageText));
  auto key = doc.find("key");
  auto cmd = doc.find("cmd");
  auto args = doc.find("args");
  auto bytes = doc.find("bytes");
  if (key == doc.end() || !key->is_string() || cmd == doc.end() || !cmd->is_string() ||
      (args != doc.end() && bytes != doc.end()))
    return error(std::string(kInvalidMessageText));

  InvokeMessage message{std::move(key->get_ref<std::string&>()),
                        std::move(cmd->get_ref<std::string&>()), Json::object()};
  if (args != doc.end()) {
    message.payload = std::move(*args);
  } else if (bytes != doc.end()) {
    if (!bytes->is_string()) return error(std::string(kInvalidMessageText));
    auto decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return error(std::string(kInvalidMessageText));
    message.payload = BytesPayload{std::move(*decoded)};
  }
  return message;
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
