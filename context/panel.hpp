#pragma once
// The panel this executable was built for. One small object per panel executable defines it;
// the library itself holds no panel, so one build links every panel beside the same code.

#include <string_view>

namespace velto::build {

// "app/messenger", "app/terminal", ...
std::string_view panel_path();
// https://<panel host>/<panel path>?standalone=1&sv=<shell version>
std::string_view main_url();

// Whether the main URL names `path` ("/app/terminal"): a plain substring test.
inline bool main_url_names(std::string_view path) {
  return main_url().find(path) != std::string_view::npos;
}

}  // namespace velto::build
