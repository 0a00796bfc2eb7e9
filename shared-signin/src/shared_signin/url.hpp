#pragma once
// The session page's address and its two helpers.

#include <string>
#include <string_view>

namespace velto::signin {

// Letters, digits and - . _ ~ stay; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// The start URL's path, query and fragment; always begins with exactly one "/".
std::string next_path(std::string_view url);
// base + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next.
std::string session_url(std::string_view base, std::string_view ticket, std::string_view next);

}  // namespace velto::signin
