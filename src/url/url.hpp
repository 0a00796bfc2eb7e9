#pragma once
// URLs as web browsers parse them (the WHATWG URL Standard's basic URL parser and serialiser).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::url {

struct Url {
  std::string scheme;              // lower case, without ':'
  std::string username, password;  // percent-encoded as serialised
  std::optional<std::string>
      host;                       // as serialised ("[::1]", "xn--...", "1.2.3.4"); absent vs empty
  std::optional<uint16_t> port;   // absent when default or not given
  std::vector<std::string> path;  // segments (non-opaque)
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  std::string href() const;
  std::string pathname() const;
  std::string origin() const;  // "null" for opaque origins
  bool special() const;
};

// Parses `input` against `base` (none for an absolute URL). A failure is an error value whose
// text names the reason ("host-missing", "port-out-of-range", ...).
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port ("http" 80, "https" 443, ...), if it has one.
std::optional<uint16_t> default_port(std::string_view scheme);

// ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

}  // namespace velto::url
