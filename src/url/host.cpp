#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>

#include "common/text.hpp"
#include "url/percent.hpp"

namespace velto::url::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, octal with a leading 0, hexadecimal with 0x. Values above 2^32 are
// clamped to 2^32, which every caller rejects as too large.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > (uint64_t{1} << 32)) value = uint64_t{1} << 32;
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::array<std::string_view, 5> parts;
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = input.find('.', start);
    if (count == parts.size()) return error("IPv4-too-many-parts");
    parts[count++] = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts[count - 1].empty() && count > 1) --count;
  if (count > 4) return error("IPv4-too-many-parts");
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return error("IPv4-non-numeric-part");
    numbers[i] = *number;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return error("IPv4-out-of-range-part");
  }
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return error("IPv4-out-of-range-part");
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return error("IPv6-invalid-compression");
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return error("IPv6-too-many-pieces");
    if (at(p) == ':') {
      if (compress != -1) return error("IPv6-multiple-compression");
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_digit_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return error("IPv4-in-IPv6-invalid-code-point");
      p -= length;
      if (piece > 6) return error("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int part = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return error("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (!is_digit(static_cast<char>(at(p)))) return error("IPv4-in-IPv6-invalid-code-point");
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int digit = at(p) - '0';
          if (part == -1) {
            part = digit;
          } else if (part == 0) {
            return error("IPv4-in-IPv6-invalid-code-point");
          } else {
            part = part * 10 + digit;
          }
          if (part > 255) return error("IPv4-in-IPv6-out-of-range-part");
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return error("IPv4-in-IPv6-too-few-parts");
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return error("IPv6-invalid-code-point");
    } else if (at(p) != -1) {
      return error("IPv6-invalid-code-point");
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return error("IPv6-too-few-pieces");
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return error("host-invalid-code-point");
    }
  }
  std::string out;
  out.reserve(input.size());
  append_encoded(out, input, kC0ControlSet);
  return out;
}

const UIDNA* uts46() {
  // Immutable once made, and safe to share between threads.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Errors that UTS 46 reports but that do not count without CheckHyphens and VerifyDnsLength.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU measures text in int32_t; no real domain comes near this.
constexpr size_t kMaxIdnaInput = 1 << 20;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // An ASCII domain is only lower-cased: "xn--" labels are taken as written, not decoded
    // and checked again (browsers keep "xn--" and "a.b.c.xn--pokxncvks").
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    const UIDNA* idna = uts46();
    if (!idna || domain.size() > kMaxIdnaInput) return error("domain-to-ASCII");
    result.resize(domain.size() * 4 + 64);
    for (;;) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length = uidna_nameToASCII_UTF8(
          idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
          static_cast<int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(static_cast<size_t>(length));
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
        return error("domain-to-ASCII");
      }
      result.resize(static_cast<size_t>(length));
      break;
    }
  }
  if (result.empty()) return error("domain-to-ASCII");
  for (char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return error("domain-invalid-code-point");
    }
  }
  return result;
}

Result<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return error("IPv6-unclosed");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) return parse_opaque_host(input);

  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    if (!is_utf8(decoded)) decoded = utf8_lossy(decoded);
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace velto::url::detail
