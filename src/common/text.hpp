#pragma once
// Text that crosses from the operating system into the shell.

#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Decodes bytes as UTF-8, replacing every maximal ill-formed subsequence with U+FFFD
// (the replacement practice of the Unicode standard and of the web's decoders).
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

// "%" and two hex digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// Removes the Unicode White_Space characters at both ends; other bytes (invalid UTF-8
// included) stay.
std::string_view trim_unicode(std::string_view text);

// The runs of a line between spaces and tabs.
std::vector<std::string_view> split_blanks(std::string_view line);

// Removes trailing ASCII white space.
std::string_view trim_end(std::string_view text);

}  // namespace velto
