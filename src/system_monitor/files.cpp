/*
 * Reads in 4096-byte pieces until read returns 0, because a file under /proc or /sys doesn't give
 * its real length beforehand; EINTR is retried, other errors drop the text gathered.
 */
#include "system_monitor/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.hpp"

namespace velto::sysmon {

std::string read_text(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return {};
    }
  }
}

}  // namespace velto::sysmon
