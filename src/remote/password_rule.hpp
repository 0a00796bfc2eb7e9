#pragma once
// The rule for a remote-desktop engine password, shared by the commands and the elevated
// password helper (which links nothing else of ours).

#include <cstddef>
#include <string_view>

namespace velto::remote {

// At least 8 characters, at most 128 bytes, no '"' and no '\''.
inline bool password_acceptable(std::string_view password) {
  std::size_t scalars = 0;
  for (unsigned char c : password) scalars += (c & 0xC0) != 0x80;
  return scalars >= 8 && password.size() <= 128 &&
         password.find_first_of("\"'") == std::string_view::npos;
}

}  // namespace velto::remote
