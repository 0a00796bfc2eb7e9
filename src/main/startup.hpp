#pragma once
// Pieces of the program's start that run before the host exists.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"

namespace velto::shell {

// On the calling thread: a stack overflow writes one line naming the thread to standard error
// and aborts. Not in sanitizer builds, whose own handler reports faults.
void install_stack_overflow_report(const char* thread_name);

// Builds the application context on a thread with an 8 MiB stack and waits for it.
context::AppContext build_context_on_big_stack();

// Sets each variable to "1" unless the environment already holds it, whatever its value.
void prepare_webkit_environment();

// The sign-in flags are answered here (before the environment is touched, never with a window):
// the exit code when one was given.
std::optional<int> answer_signin_flags(const std::vector<std::string>& args);

// Flushes standard output and error and leaves without running static destructors under the
// threads that may still run.
[[noreturn]] void leave_process(int code);

}  // namespace velto::shell
