#pragma once
// Which addresses the shell opens: the start URL, the main window's content, the panel host test.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "host/own_page.hpp"
#include "url/url.hpp"

namespace velto::shell {

// The local page of the host's asset scheme ("velto://localhost/<path>").
std::string local_page(std::string_view path);

// The start URL: the second argument exactly as typed when it parses as an https URL whose host
// equals the host of `main_url`; otherwise `main_url`.
std::string choose_start_url(const std::vector<std::string>& args, std::string_view main_url);

// True when the two texts begin with the lower-case letters "http".
bool starts_with_http(std::string_view address);

// The main window's address: the parsed and serialised URL when the address begins with
// "http", else the local "index.html". An address that does not parse is an error.
Result<std::string> main_window_content(std::string_view address);

using host::on_panel_host;

}  // namespace velto::shell
