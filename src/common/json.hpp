#pragma once
// JSON as the shell writes it. A default `Json` object keeps its keys in ascending byte order;
// `OrderedJson` keeps insertion order, for the few texts whose field order is fixed.

#include <nlohmann/json.hpp>
#include <string>

namespace velto {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text of a value. Invalid UTF-8 in strings becomes U+FFFD, so this never throws.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

}  // namespace velto
