/*
 * Builds the session page's address from a base, a ticket and the path to go on to, encoding both
 * values so that neither can break up the query.
 */
#include "shared_signin/url.hpp"

#include "common/text.hpp"

namespace velto::signin {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      // The high half of the byte comes first: "/" is 0x2F and becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string next_path(std::string_view url) {
  std::string_view text = trim_unicode(url);
  if (const size_t scheme = text.find("://"); scheme != std::string_view::npos)
    text.remove_prefix(scheme + 3);
  const size_t at = text.find_first_of("/?#");
  if (at == std::string_view::npos) return "/";
  std::string candidate;
  if (text[at] != '/') candidate = "/";
  candidate += text.substr(at);
  // Leading slashes shrink to one, so "//a" becomes "/a".
  size_t drop = 0;
  while (candidate.size() - drop >= 2 && candidate.compare(drop, 2, "//") == 0) ++drop;
  return candidate.substr(drop);
}

std::string session_url(std::string_view base, std::string_view ticket, std::string_view next) {
  std::string out(base);
  out += "/api/sso/session?ticket=";
  out += percent_encode(ticket);
  out += "&next=";
  out += percent_encode(next);
  return out;
}

}  // namespace velto::signin
