#include "main/script_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

#include "common/text.hpp"

namespace velto::shell {

std::u32string decode_utf8(std::string_view text) {
  const std::string valid = is_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::u32string out;
  out.reserve(valid.size());
  const auto* s = reinterpret_cast<const uint8_t*>(valid.data());
  const int32_t length = static_cast<int32_t>(valid.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// Control, format, surrogate, private-use and unassigned characters, the line and paragraph
// separators, and every space but U+0020.
bool printable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == U' ';
    default:
      return true;
  }
}

void append_braced_escape(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

}  // namespace

std::string script_string_literal(std::string_view value) {
  const std::u32string chars = decode_utf8(value);
  std::string out = "\"";
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    switch (c) {
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      case U'\0':
        // "\0" before a digit would read as an octal escape.
        if (i + 1 < chars.size() && chars[i + 1] >= U'0' && chars[i + 1] <= U'9') {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    const bool combining =
        c > 0x2FF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
    if (!printable(c) || combining) {
      append_braced_escape(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string script_literal_in_html(std::string_view value) {
  std::string out;
  for (const char32_t c : decode_utf8(value)) {
    if (c == U'"' || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F || c == U'<' || c == U'>' || c == U'&' || c == 0x2028 ||
               c == 0x2029) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace velto::shell
