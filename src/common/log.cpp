/*
 * Joins line and newline first, so that one write carries both to stderr.
 */
#include "common/log.hpp"

#include <unistd.h>

#include <string>

namespace velto {

void log_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace velto
