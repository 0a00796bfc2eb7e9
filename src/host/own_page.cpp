/*
 * Answers whether a window shows the application's own page, parsing both URLs afresh on each
 * call; a null window, a missing URL or a failed parse gives false.
 */
#include "host/own_page.hpp"

#include "context/panel.hpp"

namespace velto::host {

bool on_panel_host(const url::Url& candidate, const url::Url& main_url) {
  // Two URLs that both lack a host do not match.
  return candidate.scheme == "https" && candidate.host && main_url.host &&
         *candidate.host == *main_url.host;
}

bool is_own_page(const Window& window, std::string_view main_url) {
  if (!window) return false;
  auto main = url::parse(main_url);
  if (!main) return false;
  auto current = window->url();
  if (!current) return false;
  auto page = url::parse(*current);
  if (!page) return false;
  return on_panel_host(*page, *main) && window->label() == kMainLabel;
}

bool is_own_page(const Window& window) { return is_own_page(window, build::main_url()); }

}  // namespace velto::host
