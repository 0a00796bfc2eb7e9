/*
 * Turns paths into a folder descriptor plus a name, by two routes that share no code. The guarded
 * route opens each component without following it, applies the link rule to what was opened, and
 * resolves link targets itself, recursing for links within links. One link count runs through a
 * whole resolution, so nested links cannot restart the limit. The plain route only cuts an
 * overlong path into pieces and leaves links to the kernel.
 */
#include "security_suite/path_at.hpp"

#include <cerrno>
#include <climits>
#include <optional>

namespace velto::security {
namespace {

using platform::UniqueFd;

constexpr int kMaxLinks = 40;  // as many as the kernel follows for one path

// The target of the link open (O_PATH) in `link`, an entry of `folder`, when the rule lets us
// follow it.
std::optional<std::string> enter_link(int folder, int link, const struct stat& link_st,
                                      int& links) {
  // Both sides are judged through open descriptors, so renaming an entry meanwhile cannot swap
  // what was judged for something else.
  struct stat folder_st;
  if (::fstat(folder, &folder_st) != 0) return std::nullopt;
  if (!may_follow_link(folder_st, link_st, ::geteuid())) {
    errno = EACCES;
    return std::nullopt;
  }
  if (++links > kMaxLinks) {
    errno = ELOOP;
    return std::nullopt;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
  if (n < 0) return std::nullopt;
  // readlinkat cuts a long target silently, so a completely filled buffer counts as truncated.
  if (static_cast<size_t>(n) >= target.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  target.resize(static_cast<size_t>(n));
  return target;
}

// Moves `folder` along the components of `path`, each one a folder or a link to one.
bool walk(UniqueFd& folder, std::string_view path, int& links) {
  if (path.empty()) {
    errno = ENOENT;  // an empty link
    return false;
  }
  // Only an absolute target restarts at the root; a relative one goes on from the folder that
  // holds the link.
  if (path.front() == '/') {
    folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
  }
  for (size_t pos = 0; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string part(path.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, which lets enter_link read it
    // by descriptor.
    UniqueFd next(::openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!next || ::fstat(next.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      const auto target = enter_link(folder.get(), next.get(), st, links);
      // `folder` must still be the link's own folder here, since a relative target starts there. A
      // failure may leave it partway along.
      if (!target || !walk(folder, *target, links)) return false;
    } else if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    } else {
      folder = std::move(next);
    }
  }
  return true;
}

}  // namespace

bool may_follow_link(const struct stat& folder, const struct stat& link, uid_t self) {
  if (link.st_uid == self) return true;
  // In a root-owned folder of mode 1777, user 1000 follows links of 1000 and of root, but not of
  // 1001; with mode 0755 the link of 1001 is followed too.
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == folder.st_uid;
}

UniqueFd open_folder_guarded(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return {};
  }
  UniqueFd folder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  int links = 0;
  if (!folder || !walk(folder, path, links)) return {};
  return folder;
}

bool follow_links_guarded(UniqueFd& folder, std::string& name) {
  for (int links = 0;;) {
    const UniqueFd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) return errno == ENOENT;  // nothing there: where a broken link leads
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    const auto target = enter_link(folder.get(), entry.get(), st, links);
    if (!target) return false;
    // Target "../x/b" walks "../x" and leaves "b"; "/b" walks "/" and leaves "b". The next pass
    // then checks whether "b" is itself a link.
    const size_t slash = target->rfind('/');
    if (slash != std::string::npos &&
        !walk(folder, std::string_view(*target).substr(0, slash == 0 ? 1 : slash), links))
      return false;
    name = target->substr(slash + 1);  // npos + 1: the whole target
  }
}

std::optional<PathAt> path_at(const std::string& path) {
  PathAt out;
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return std::nullopt;
  }
  // PATH_MAX counts the closing NUL, hence the strict comparison.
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
    // `pos` can lie beyond `end`: a single long name under "/" gives end 0 and pos 1.
    if (pos >= end) break;
    size_t cut = end;
    if (cut - pos >= PATH_MAX) {
      // A slash found at the furthest position leaves a piece of PATH_MAX - 1 bytes, the longest
      // that fits with its NUL. One found before `pos` means this component alone is too long.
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
