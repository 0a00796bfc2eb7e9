/*
 * Dumps both object kinds on one line, replacing invalid UTF-8 where nlohmann's default would
 * throw.
 */
#include "common/json.hpp"

namespace velto {

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace velto
