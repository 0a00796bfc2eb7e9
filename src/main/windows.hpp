#pragma once
// The shell's windows as data: the two start-up windows, their init scripts, the windows that
// pages open, the label rule and the size clamps.

#include <optional>
#include <string>
#include <string_view>

#include "host/api.hpp"
#include "host/own_page.hpp"

namespace velto::shell {

using host::kMainLabel;
inline constexpr std::string_view kSplashLabel = "splash";
inline constexpr std::string_view kDefaultOpenedLabel = "velto-game";
inline constexpr std::string_view kDefaultOpenedTitle = "ولتو";

std::string splash_init_script(std::string_view language);
std::string main_init_script(std::string_view start_url, std::string_view language,
                             std::string_view bridge);
std::string opened_window_init_script(std::string_view main_url, std::string_view bridge);

host::WindowSpec splash_window_spec(std::string_view display_name, std::string_view language);
// `content` is the address the window loads; `start_url` goes to the page as its panel URL.
host::WindowSpec main_window_spec(std::string_view display_name, std::string content,
                                  std::string_view start_url, std::string_view language,
                                  std::string_view bridge);

// Keeps only [A-Za-z0-9_-], at most 48 of them; "velto-game" when none is kept.
std::string window_label(const std::optional<std::string>& requested);

struct Size {
  double width, height;
  bool operator==(const Size&) const = default;
};
// velto_window_ctl "size": 1280 x 800 by default, 320..7680 x 240..4320.
Size control_size(std::optional<double> width, std::optional<double> height);
// A window opened by velto_open_window: 1280 x 800 by default, 480..7680 x 360..4320.
Size opened_window_size(std::optional<double> width, std::optional<double> height);

}  // namespace velto::shell
