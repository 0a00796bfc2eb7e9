#include "main/windows.hpp"

#include <algorithm>

#include "main/addresses.hpp"
#include "main/script_text.hpp"

namespace velto::shell {

std::string splash_init_script(std::string_view language) {
  return "window.__VL_LANG=" + script_string_literal(language) + ";";
}

std::string main_init_script(std::string_view start_url, std::string_view language,
                             std::string_view bridge) {
  return "window.__VL_PANEL_URL=" + script_string_literal(start_url) +
         ";\nwindow.__VL_BOOT_LANG=" + script_string_literal(language) +
         ";\nwindow.__VL_SHELL_GATE=false;\n" + std::string(bridge);
}

std::string opened_window_init_script(std::string_view main_url, std::string_view bridge) {
  return "window.__VL_PANEL_URL=" + script_string_literal(main_url) + ";\n" + std::string(bridge);
}

host::WindowSpec splash_window_spec(std::string_view display_name, std::string_view language) {
  host::WindowSpec spec;
  spec.label = kSplashLabel;
  spec.url = local_page("splash.html");
  spec.title = display_name;
  spec.width = 640;
  spec.height = 400;
  spec.resizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.center = true;
  spec.background = std::array<uint8_t, 4>{0, 0, 0, 255};
  spec.init_script = splash_init_script(language);
  return spec;
}

host::WindowSpec main_window_spec(std::string_view display_name, std::string content,
                                  std::string_view start_url, std::string_view language,
                                  std::string_view bridge) {
  host::WindowSpec spec;
  spec.label = kMainLabel;
  spec.url = std::move(content);
  spec.title = display_name;
  spec.width = 1280;
  spec.height = 800;
  spec.min_width = 480;
  spec.min_height = 360;
  spec.maximized = true;
  spec.visible = false;  // the splash thread shows it
  spec.init_script = main_init_script(start_url, language, bridge);
  return spec;
}

std::string window_label(const std::optional<std::string>& requested) {
  const std::string& from = requested ? *requested : std::string(kDefaultOpenedLabel);
  std::string label;
  for (const char c : from) {
    if (label.size() == 48) break;
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (kept) label.push_back(c);
  }
  return label.empty() ? std::string(kDefaultOpenedLabel) : label;
}

namespace {

double clamp_dimension(std::optional<double> value, double fallback, double lo, double hi) {
  double v = value.value_or(fallback);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

}  // namespace

Size control_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_dimension(width, 1280, 320, 7680), clamp_dimension(height, 800, 240, 4320)};
}

Size opened_window_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_dimension(width, 1280, 480, 7680), clamp_dimension(height, 800, 360, 4320)};
}

}  // namespace velto::shell
