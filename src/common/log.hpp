#pragma once
// Diagnostics: whole lines on standard error, each written in one call.

#include <string_view>

namespace velto {

void log_line(std::string_view line);

}  // namespace velto
