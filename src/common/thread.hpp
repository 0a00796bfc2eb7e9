#pragma once
// The one way the shell starts a thread: the new thread first takes its name, which fatal
// reports use and which gives it the stack-overflow report (set_thread_name), then runs.

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace velto {

// Starts `body` on a detached thread named `name`; `stack_size` 0 keeps the default size. Fails
// with the system's error text when the thread cannot be started.
Status start_thread(std::string name, std::function<void()> body, size_t stack_size = 0);

// The same on a joinable thread, waited for before it answers.
Status run_on_thread(std::string name, std::function<void()> body, size_t stack_size = 0);

}  // namespace velto
