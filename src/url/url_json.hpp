#pragma once
// A URL's parts as the browser's URL object names and writes them (href, protocol, host, ...).

#include "common/json.hpp"
#include "url/url.hpp"

namespace velto::url {

// {"hash", "host", "hostname", "href", "origin", "password", "pathname", "port", "protocol",
//  "search", "username"}, all strings.
Json components_json(const Url& url);

}  // namespace velto::url
