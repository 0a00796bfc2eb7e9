#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "common/text.hpp"

namespace velto::platform {

std::string io_error_text(int code) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not live in buf.
  const char* message = strerror_r(code, buf, sizeof buf);
  std::string out(trim_end(message));
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

std::string last_io_error_text() { return io_error_text(errno); }

}  // namespace velto::platform
