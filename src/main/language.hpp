#pragma once
// The UI language's display name and the language that the installer recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"

namespace velto::shell {

inline constexpr std::string_view kPersianName = "تیرواک";
inline constexpr std::string_view kLatinName = "Tirvak";

// The display name for a locale name such as "fa_IR.UTF-8": Persian when its language is "fa".
std::string display_name_for(std::string_view locale_name);

// The display name for the user's message language (the first of g_get_language_names()).
std::string app_display_name();

// The keys queried for the installer language, in order.
std::vector<std::string> installer_language_keys(const context::ShellConfig& config);

// The last white-space-separated piece of reg's output as an unsigned 32-bit decimal number.
std::optional<uint32_t> reg_number(std::string_view output);

// "fa", "en", "ar" or "" for a Windows language identifier (its primary language).
std::string language_code(uint32_t langid);

// Runs "reg query <key> /v "Installer Language"" for each key until one answers a number.
std::string read_installer_language(const context::ShellConfig& config);

}  // namespace velto::shell
