/*
 * Decodes, checks, trims and splits text held as raw bytes. scan_sequence is the one judge of
 * UTF-8: utf8_lossy, is_utf8 and trim_unicode advance by the length it returns, and utf8_lossy by
 * its bad length where that is 0. Functions that return string_view hand back parts of the
 * caller's text, which must outlive them.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of s, or 0 with `bad` set to the length of
// the maximal subpart to replace.
size_t scan_sequence(std::string_view s, size_t& bad) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so s must not be empty; the callers loop only while bytes
  // remain.
  const unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // These bounds hold for the second byte alone. The narrower ones below shut out overlong forms
  // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size() || b(i) < lo || b(i) > hi) {
      // For E2 82 41 the third byte fails at i = 2, so E2 82 becomes one replacement and 41 is
      // scanned afresh.
      bad = i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad;
    const size_t n = scan_sequence(bytes.substr(i), bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, 64 and then eight bytes at a time.
#if defined(__SSE2__)
    for (; bytes.size() - i >= 64; i += 64) {
      const auto* p = reinterpret_cast<const __m128i*>(bytes.data() + i);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                       _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
      // The mask gathers the top bit of each byte; a non-zero one means non-ASCII within these 64
      // bytes, left to the finer steps below.
      if (_mm_movemask_epi8(any)) break;
    }
#endif
    uint64_t word;
    while (bytes.size() - i >= 8 &&
           (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080) == 0))
      i += 8;
    // The runs may have used up the text, and scan_sequence needs at least one byte.
    if (i == bytes.size()) break;
    size_t bad;
    const size_t n = scan_sequence(bytes.substr(i), bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string_view trim_end(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || (text[n - 1] >= '\t' && text[n - 1] <= '\r'))) --n;
  return text.substr(0, n);
}

namespace {

// The Unicode White_Space characters, as code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence of `n` bytes at the start of `s`.
char32_t code_point(std::string_view s, size_t n) {
  if (n == 1) return static_cast<unsigned char>(s[0]);
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for n = 2, 3 or 4. E2 80 83
  // gives 2, then 0x80, then 0x2003, which counts as white space.
  char32_t c = static_cast<unsigned char>(s[0]) & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t bad;
    const size_t n = scan_sequence(text.substr(start), bad);
    if (!n || !is_white_space(code_point(text.substr(start), n))) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Back to the lead byte of the last sequence.
    size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && end - lead < 4)
      --lead;
    size_t bad;
    const size_t n = scan_sequence(text.substr(lead, end - lead), bad);
    // The sequence must fill the whole tail: for "a" and a stray 0x80, n is 1 but the tail is 2
    // bytes, so trimming stops.
    if (n != end - lead || !is_white_space(code_point(text.substr(lead), n))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = -1, lo = -1;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_digit_value(text[i + 1])) >= 0 &&
        (lo = hex_digit_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // Skips both digits, so decoded output is not decoded again: "%2541" becomes "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace velto
