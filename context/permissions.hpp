#pragma once
// The permission check: which windows and pages may call which commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velto::context {

// The document that called, as the host knows it (never as the page claims it).
struct PageOrigin {
  bool local = false;            // served by the host's own asset scheme
  std::string scheme;            // remote pages: as the URL parser writes them
  std::string host;              // as the URL parser writes it (lower case, punycode)
  std::optional<uint16_t> port;  // absent: the scheme's default port
};

// The grants that admitted a call, one bit each.
enum Grant : uint8_t {
  kGrantLocal = 1,
  kGrantPanelHost = 2,
  kGrantGlobeHost = 4,
  kGrantServiceSubdomain = 8,
};
using Grants = uint8_t;

// The admitted grants, or "Command {} not allowed by ACL" with the name as called.
Result<Grants> check_permission(std::string_view command, std::string_view window_label,
                                const PageOrigin& page);

}  // namespace velto::context
