#pragma once
// Reports an outcome the code treats as impossible and ends the process at once.

#include <source_location>
#include <string>
#include <string_view>

namespace velto {

// Writes one report to standard error (thread name, source location, message and, when given,
// the error's own description), then aborts. Nothing is unwound and no clean-up runs.
[[noreturn]] void fatal(std::string_view message, std::string_view description = {},
                        std::source_location where = std::source_location::current());

// The name that fatal reports use for the calling thread.
void set_thread_name(std::string name);
std::string thread_name();

// The report text itself (without writing it); exposed for tests.
std::string fatal_report(std::string_view thread, std::string_view message,
                         std::string_view description, const std::source_location& where);

}  // namespace velto
