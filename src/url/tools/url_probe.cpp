// url-probe: one JSON line in ({"input": ..., "base": ...}, base optional), one JSON line out
// with the URL's parts, or {"failure": true} when the input (or its base) does not parse.

#include <iostream>
#include <string>

#include "common/json.hpp"
#include "url/url.hpp"
#include "url/url_json.hpp"

namespace {

velto::Json answer(const std::string& line) {
  using velto::Json;
  const Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    return Json{{"error", "expected an object with a string \"input\""}};
  }
  const Json& base_text = request.contains("base") ? request["base"] : Json();
  if (!base_text.is_null() && !base_text.is_string()) {
    return Json{{"error", "\"base\" must be a string or null"}};
  }
  std::optional<velto::url::Url> base;
  if (base_text.is_string()) {
    auto parsed = velto::url::parse(base_text.get<std::string>());
    if (!parsed) return Json{{"failure", true}};
    base = std::move(*parsed);
  }
  auto url = velto::url::parse(request["input"].get<std::string>(), base ? &*base : nullptr);
  if (!url) return Json{{"failure", true}};
  return velto::url::components_json(*url);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << velto::to_json_text(answer(line)) << '\n';
  }
  std::cout.flush();
  return 0;
}
