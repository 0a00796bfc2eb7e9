#include "main/addresses.hpp"

#include "common/text.hpp"
#include "context/assets.hpp"

namespace velto::shell {

std::string local_page(std::string_view path) {
  return std::string(context::kLocalOrigin) + "/" + std::string(path);
}

std::string choose_start_url(const std::vector<std::string>& args, std::string_view main_url) {
  if (args.size() < 2) return std::string(main_url);
  const std::string& typed = args[1];
  // An argument that is not Unicode text cannot be an address.
  if (!is_utf8(typed)) return std::string(main_url);
  auto candidate = url::parse(typed);
  auto main = url::parse(main_url);
  if (!candidate || !main) return std::string(main_url);
  return on_panel_host(*candidate, *main) ? typed : std::string(main_url);
}

bool starts_with_http(std::string_view address) { return address.substr(0, 4) == "http"; }

Result<std::string> main_window_content(std::string_view address) {
  if (!starts_with_http(address)) return local_page("index.html");
  auto parsed = url::parse(address);
  if (!parsed) return error(parsed.error());
  return parsed->href();
}

}  // namespace velto::shell
