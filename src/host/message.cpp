#include "host/message.hpp"

#include <sys/random.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "common/fatal.hpp"
#include "common/json.hpp"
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

// Eight bytes at `p` as one word.
uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether one of the word's bytes is a quote, a backslash or below 0x20.
bool has_special_byte(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

// Skips plain bytes (no quote, backslash or byte below 0x20) from `p` on, many at a time: stops
// at or before the first other byte, or with fewer than eight left before `end`.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(mask);
  }
#endif
  while (end - p >= 8 && !has_special_byte(word_at(p))) p += 8;
  return p;
}

// Appends `code` (no surrogate) as UTF-8.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// What the top-level members of interest hold (of a repeated member, the last one).
enum class Member { kAbsent, kString, kOther };

// One pass over a message text that is valid UTF-8: strict JSON as nlohmann reads it (a leading
// byte order mark skipped, a NUL byte after the value ends the text), a top-level object,
// stopping at the first level past kMaxMessageDepth below it. It keeps the command and builds an
// "args" value (or keeps a "bytes" text) only when `admit` says yes to the command read before
// it. Runs of plain string bytes are copied at once.
class MessageReader {
 public:
  MessageReader(std::string_view text, const std::function<bool(std::string_view)>* admit)
      : p_(text.data()), end_(text.data() + text.size()), admit_(admit) {}

  Member cmd_kind = Member::kAbsent, bytes_kind = Member::kAbsent;
  std::string cmd_text;
  int payloads = 0;  // "args" and "bytes" members seen
  int args_seen = 0, bytes_seen = 0;
  int built = 0;  // the number of the payload member kept, 0 for none
  std::string built_for;
  Json args;
  std::string bytes;

  // False for anything that is not an envelope.
  bool read() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skip_space();
    if (!eat('{')) return false;
    skip_space();
    if (!eat('}')) {
      do {
        skip_space();
        if (!top_member()) return false;
        skip_space();
      } while (eat(','));
      if (!eat('}')) return false;
    }
    skip_space();
    return p_ == end_ || *p_ == '\0';  // a NUL byte is the end of the text
  }

 private:
  const char* p_;
  const char* end_;
  const std::function<bool(std::string_view)>* admit_;

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }

  bool admitted() const {
    if (!admit_) return true;
    return *admit_ && cmd_kind == Member::kString && (*admit_)(cmd_text);
  }

  // One member of the envelope.
  bool top_member() {
    std::string name;
    if (!string(&name)) return false;
    skip_space();
    if (!eat(':')) return false;
    skip_space();
    if (name == "cmd") {
      if (!at('"')) {
        cmd_kind = Member::kOther;
        return value(nullptr, 1);
      }
      std::string text;
      if (!string(&text)) return false;
      cmd_kind = Member::kString;
      cmd_text = std::move(text);
      return true;
    }
    if (name != "args" && name != "bytes") return value(nullptr, 1);
    ++payloads;
    const bool is_bytes = name == "bytes";
    ++(is_bytes ? bytes_seen : args_seen);
    const bool keep = admitted();
    if (keep) {
      built = payloads;
      built_for = cmd_text;
    }
    if (!is_bytes) {
      if (!keep) return value(nullptr, 1);
      args = Json();
      return value(&args, 1);
    }
    if (!at('"')) {
      bytes_kind = Member::kOther;
      return value(nullptr, 1);
    }
    bytes_kind = Member::kString;
    if (!keep) return string(nullptr);
    bytes.clear();
    return string(&bytes);
  }

  // A value inside `depth` open arrays and objects, built into `out` unless it is null.
  bool value(Json* out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[':
        return depth <= kMaxMessageDepth && container(out, depth);
      case '"': {
        if (!out) return string(nullptr);
        std::string text;
        if (!string(&text)) return false;
        *out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", out, Json(true));
      case 'f':
        return literal("false", out, Json(false));
      case 'n':
        return literal("null", out, Json(nullptr));
      default:
        return number(out);
    }
  }

  bool literal(std::string_view word, Json* out, Json made) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    if (out) *out = std::move(made);
    return true;
  }

  bool container(Json* out, int depth) {
    const bool object = *p_ == '{';
    const char close = object ? '}' : ']';
    ++p_;
    if (out) *out = object ? Json::object() : Json::array();
    skip_space();
    if (eat(close)) return true;
    std::string name;
    do {
      skip_space();
      Json* item = nullptr;
      if (object) {
        name.clear();
        if (!string(out ? &name : nullptr)) return false;
        skip_space();
        if (!eat(':')) return false;
        skip_space();
        if (out) item = &(*out)[name];  // of a repeated name the last counts
      } else if (out) {
        out->push_back(Json());
        item = &out->back();
      }
      if (!value(item, depth + 1)) return false;
      skip_space();
    } while (eat(','));
    return eat(close);
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, read as nlohmann reads it: an integer that
  // fits 64 bits as one, anything else as a double, and one whose double is not finite is
  // refused. Only a value that is kept is built.
  bool number(Json* out) {
    const char* start = p_;
    const bool negative = eat('-');
    const char* whole = p_;
    if (!eat('0') && !digits()) return false;
    const size_t whole_digits = static_cast<size_t>(p_ - whole);
    const char *fraction = p_, *fraction_end = p_;
    if (eat('.')) {
      fraction = p_;
      if (!digits()) return false;
      fraction_end = p_;
    }
    bool has_exponent = false;
    int64_t exponent = 0;
    if (at('e') || at('E')) {
      has_exponent = true;
      ++p_;
      const bool below = !eat('+') && eat('-');
      const char* from = p_;
      for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_)
        exponent = std::min<int64_t>(exponent * 10 + (*p_ - '0'), kExponentCap);
      if (p_ == from) return false;
      if (below) exponent = -exponent;
    }
    const bool integer = fraction == fraction_end && !has_exponent;
    if (integer && whole_digits <= 18) {  // fits any integer type
      if (out) *out = small_integer(whole, p_, negative);
      return true;
    }
    // The value is 0.d... x 10^magnitude, with d its first digit that is not 0.
    int64_t magnitude = 0;
    if (*whole != '0') {
      magnitude = static_cast<int64_t>(whole_digits) + exponent;
    } else {
      const char* first = std::find_if(fraction, fraction_end, [](char c) { return c != '0'; });
      if (first == fraction_end) {  // zero
        if (out) *out = negative ? -0.0 : 0.0;
        return true;
      }
      magnitude = exponent - (first - fraction);
    }
    // Below 1e308 a double is finite, from 1e309 on it is not; between, the exact rule decides.
    if (magnitude > kLargestMagnitude + 1) return false;
    if (!out && magnitude <= kLargestMagnitude) return true;
    if (out && !integer && magnitude <= kLargestMagnitude && magnitude >= kSmallestNormal) {
      double value = 0;
      if (std::from_chars(start, p_, value).ec == std::errc()) {
        *out = value;
        return true;
      }
    }
    Json parsed = Json::parse(start, p_, nullptr, false);
    if (parsed.is_discarded()) return false;
    if (out) *out = std::move(parsed);
    return true;
  }

  static constexpr int64_t kExponentCap = int64_t{1} << 40;
  static constexpr int64_t kLargestMagnitude = 308;  // 10^308 < DBL_MAX < 10^309
  static constexpr int64_t kSmallestNormal = -300;   // well above the subnormal doubles

  bool digits() {
    const char* from = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != from;
  }

  // An integer of at most 18 digits: unsigned unless negative, as nlohmann makes it.
  static Json small_integer(const char* from, const char* to, bool negative) {
    int64_t value = 0;
    for (; from != to; ++from) value = value * 10 + (*from - '0');
    if (negative) return Json(-value);
    return Json(static_cast<uint64_t>(value));
  }

  // A string at p_, decoded into `out` unless it is null.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    for (;;) {
      const char* run = p_;
      p_ = skip_plain(p_, end_);
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
        ++p_;
      if (out) out->append(run, p_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_++ == '"') return true;
      if (!escape(out)) return false;
    }
  }

  // The escape after a backslash.
  bool escape(std::string* out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    char plain;
    switch (c) {
      // clang-format off
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      // clang-format on
      case 'u': {
        int unit = hex4();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        uint32_t code = static_cast<uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          const int low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
        }
        if (out) append_utf8(*out, code);
        return true;
      }
      default:
        return false;
    }
    if (out) out->push_back(plain);
    return true;
  }

  int hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit_value(*p_++);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    return value;
  }
};

Error invalid_message() { return error(std::string(kInvalidMessageText)); }

// A string as nlohmann writes it: one without bytes to escape or mend is copied at once.
void write_string(std::string& out, const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  p = skip_plain(p, end);
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  if (p == end && is_utf8(text)) {
    // Room for what follows, so that a long text is copied once.
    const size_t needed = out.size() + text.size() + 2;
    if (out.capacity() < needed) out.reserve(needed + needed / 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  out.append(to_json_text(Json(text)));
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, name);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    default:
      out.append(to_json_text(value));
  }
}

}  // namespace

std::string answer_json_text(const Json& value) {
  if (!value.is_structured() && !value.is_string()) return to_json_text(value);
  std::string out;
  write_value(out, value);
  return out;
}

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
  MessageReader scan(body, admit);
  if (!scan.read()) return invalid_message();
  const bool has_args = scan.args_seen > 0;
  if (scan.cmd_kind != Member::kString || (scan.args_seen > 0 && scan.bytes_seen > 0) ||
      scan.bytes_kind == Member::kOther)
    return invalid_message();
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
  return InvokeMessage{std::move(envelope->command), std::move(*payload)};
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
