#pragma once
// Whether a call comes from the application's own page: the main window on the panel host.

#include <string_view>

#include "host/api.hpp"
#include "url/url.hpp"

namespace velto::host {

inline constexpr std::string_view kMainLabel = "main";

// True when `candidate` is https on the host of `main_url` (both parsed); port, user info,
// path, query and fragment are not compared.
bool on_panel_host(const url::Url& candidate, const url::Url& main_url);

// True when the window is "main" and shows an https page on the host of `main_url`.
bool is_own_page(const Window& window, std::string_view main_url);
bool is_own_page(const Window& window);  // against the build's main URL

}  // namespace velto::host
