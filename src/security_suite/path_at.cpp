#include "security_suite/path_at.hpp"

#include <cerrno>
#include <climits>

namespace velto::security {

std::optional<PathAt> path_at(const std::string& path) {
  PathAt out;
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (path.size() < PATH_MAX) {
    out.name = path;
    return out;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    out.name = path;  // one component, which the call refuses as too long
    return out;
  }
  const size_t end = slash + 1 == path.size() ? path.size() : slash;  // the folders' part
  out.name = slash + 1 == path.size() ? "." : path.substr(slash + 1);
  size_t pos = 0;
  if (path.front() == '/') {
    out.folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) return std::nullopt;
    pos = 1;
  }
  for (;;) {
    while (pos < end && path[pos] == '/') ++pos;
    if (pos >= end) break;
    size_t cut = end;
    if (cut - pos >= PATH_MAX) {
      cut = path.rfind('/', pos + PATH_MAX - 1);
      if (cut == std::string::npos || cut <= pos) {
        errno = ENAMETOOLONG;  // one component longer than any path
        return std::nullopt;
      }
    }
    const std::string piece = path.substr(pos, cut - pos);
    platform::UniqueFd next(::openat(out.at(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next) return std::nullopt;
    out.folder = std::move(next);
    pos = cut + 1;
  }
  return out;
}

}  // namespace velto::security
