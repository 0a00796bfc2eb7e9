#pragma once
// The text with which commands answer a failed operating-system operation.

#include <string>

namespace velto::platform {

// "No such file or directory (os error 2)": the system's message for the code with trailing
// white space removed, then " (os error N)".
std::string io_error_text(int code);

// io_error_text(errno).
std::string last_io_error_text();

}  // namespace velto::platform
