#include "platform/trash.hpp"

#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/text.hpp"
#include "platform/io_error.hpp"

namespace velto::platform {

namespace {

// The last "/"-separated name when it is one ("/", ".", ".." and "" have none).
bool split(const std::string& abs, std::string& folder, std::string& name) {
  std::string s = abs;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const size_t slash = s.rfind('/');
  if (slash == std::string::npos) return false;
  name = s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  folder = slash == 0 ? "/" : s.substr(0, slash);
  return true;
}

Result<std::string> resolve(const std::string& path) {
  if (path.empty()) return error("trash: empty path");
  if (path.find('\0') != std::string::npos) return error("trash: path holds a NUL character");
  std::string abs = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
      return error("trash: cannot read the current folder: " + last_io_error_text());
    abs = std::string(cwd) + "/" + path;
  }
  std::string folder, name;
  if (!split(abs, folder, name))
    return error("trash: cannot trash a root, '.' or '..' path: " + utf8_lossy(path));
  std::unique_ptr<char, decltype(&free)> real(realpath(folder.c_str(), nullptr), free);
  if (!real)
    return error("trash: cannot resolve folder " + utf8_lossy(folder) + ": " +
                 last_io_error_text());
  std::string full = real.get();
  if (full.back() != '/') full += '/';
  full += name;
  struct stat st;
  if (lstat(full.c_str(), &st) != 0)
    return error("trash: cannot trash " + utf8_lossy(full) + ": " + last_io_error_text());
  return full;
}

}  // namespace

Status trash_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> resolved;
  resolved.reserve(paths.size());
  for (const auto& path : paths) {
    auto full = resolve(path);
    if (!full) return error(full.error());
    resolved.push_back(std::move(*full));
  }
  std::string first;
  size_t failed = 0;
  for (const auto& full : resolved) {
    GFile* file = g_file_new_for_path(full.c_str());
    GError* err = nullptr;
    if (!g_file_trash(file, nullptr, &err)) {
      if (failed++ == 0)
        first = "trash: could not trash " + utf8_lossy(full) + ": " +
                utf8_lossy(err ? err->message : "unknown failure");
    }
    if (err) g_error_free(err);
    g_object_unref(file);
  }
  if (failed == 0) return ok_status();
  if (failed > 1) first += " (and " + std::to_string(failed - 1) + " more)";
  return error(first);
}

}  // namespace velto::platform
