#pragma once
// Percent-encode sets and the byte-wise encoder shared by the parser and the host parser.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::url::detail {

// One bit per encode set; a byte is encoded when its table entry has the set's bit.
inline constexpr uint8_t kC0ControlSet = 1;
inline constexpr uint8_t kFragmentSet = 2;
inline constexpr uint8_t kQuerySet = 4;
inline constexpr uint8_t kSpecialQuerySet = 8;
inline constexpr uint8_t kPathSet = 16;
inline constexpr uint8_t kUserinfoSet = 32;

constexpr std::array<uint8_t, 256> make_encode_table() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    // Every byte of a non-ASCII code point's UTF-8 form is above 0x7E.
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    table[c] = (c0 ? kC0ControlSet : 0) | (fragment ? kFragmentSet : 0) | (query ? kQuerySet : 0) |
               (special_query ? kSpecialQuerySet : 0) | (path ? kPathSet : 0) |
               (userinfo ? kUserinfoSet : 0);
  }
  return table;
}

inline constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();

inline void append_encoded(std::string& out, unsigned char c, uint8_t set) {
  if (kEncodeTable[c] & set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(encoded, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends `text` with every byte of `set` percent-encoded, copying unencoded runs at once.
inline void append_encoded(std::string& out, std::string_view text, uint8_t set) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kEncodeTable[c] & set) {
      out.append(text.data() + run, i - run);
      append_encoded(out, c, set);
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace velto::url::detail
