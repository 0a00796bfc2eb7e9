/*
 * Converts text to numbers, and doubles to integers or JSON. parse_number checks the whole syntax
 * itself before std::from_chars computes the value, so text with something left over is refused,
 * not cut short. The functions keep no state.
 */
#include "system_monitor/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/text.hpp"

namespace velto::sysmon {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  std::string_view t = trim_unicode(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    // from_chars accepts no '+', so the sign is taken off here and applied to the result.
    t.remove_prefix(1);
  }
  if (equals_ignoring_case(t, "inf") || equals_ignoring_case(t, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(t, "nan")) return std::numeric_limits<double>::quiet_NaN();

  size_t i = 0, digits = 0;
  bool dot = false;
  for (; i < t.size(); ++i) {
    if (digit(t[i])) {
      ++digits;
    } else if (t[i] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // Refuses "" and "." while "5." and ".5" pass.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    const size_t exponent_start = j;
    while (j < t.size() && digit(t[j])) ++j;
    // An exponent needs a digit: "1e" and "1e+" are refused.
    if (j == exponent_start) return std::nullopt;
    i = j;
  }
  if (i != t.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest is infinity or zero.
    const auto e = t.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && t.size() > e + 1 && t[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps `value` far from overflowing 64 bits, however long the text;
    // 4294967296 is refused at its last digit.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;  // NaN, zero and negatives
  // 2^64 as a double; everything at or above it saturates.
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  // Converting a double outside the target's range is undefined behaviour, so both checks above
  // must come first.
  return static_cast<uint64_t>(value);
}

Json finite_or_null(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace velto::sysmon
