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

// The name that fatal reports use for the calling thread. It also gives the thread the
// stack-overflow report (guard_thread_stack), so every thread the shell names has one.
void set_thread_name(std::string name);
std::string thread_name();

// On the calling thread: a stack overflow writes "thread '<name>' has overflowed its stack" and
// "fatal runtime error: stack overflow" to standard error and aborts. The thread gets its own
// alternate signal stack (freed when it ends); the handler is the process's, set once. Calling
// it again only renames. Not in sanitizer builds, whose own handler reports faults.
void guard_thread_stack(std::string_view name);

// The report text itself (without writing it); exposed for tests.
std::string fatal_report(std::string_view thread, std::string_view message,
                         std::string_view description, const std::source_location& where);

}  // namespace velto
