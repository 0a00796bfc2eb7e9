#pragma once
// Writing values into scripts and pages: script string literals and HTML text.

#include <string>
#include <string_view>
#include <vector>

namespace velto::shell {

// The code points of well-formed UTF-8 text (invalid bytes read as U+FFFD).
std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// A double-quoted script string literal whose value is `value`: backslash, double quote, NUL,
// tab, line feed and carriage return get their short escapes, characters that are not printable
// and combining characters above U+02FF are written as \u{hex}; everything else stays.
std::string script_string_literal(std::string_view value);

// HTML text: "&", "<", ">" and the double quote as entities, in that order; "'" stays.
std::string html_escape(std::string_view text);

// The inside of a double-quoted script literal, safe inside an HTML <script> element: no
// character of the value can end the literal, the element or open a comment.
std::string script_literal_in_html(std::string_view value);

}  // namespace velto::shell
