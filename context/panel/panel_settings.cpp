// The panel settings object: compiled once per panel executable with VELTO_PANEL_PATH set.

#include "build_settings.hpp"
#include "context/panel.hpp"

#ifndef VELTO_PANEL_PATH
#error "VELTO_PANEL_PATH names the panel of this object"
#endif

namespace velto::build {

namespace {
constexpr char kPath[] = VELTO_PANEL_PATH;
constexpr char kMain[] = "https://" VELTO_PANEL_HOST_TEXT "/" VELTO_PANEL_PATH
                         "?standalone=1&sv=" VELTO_SHELL_VERSION_TEXT;
}  // namespace

std::string_view panel_path() { return kPath; }
std::string_view main_url() { return kMain; }

}  // namespace velto::build
