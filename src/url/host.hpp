#pragma once
// The host parser: domains (to ASCII by UTS 46), IPv4 in all number forms, IPv6, opaque hosts.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velto::url::detail {

// Parses a host and answers it as the serialiser writes it. `opaque` is true for the hosts of
// non-special schemes.
Result<std::string> parse_host(std::string_view input, bool opaque);

// Domain to ASCII, not strict: the input is already percent-decoded UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velto::url::detail
