#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/io_error.hpp"
#include "platform/fd.hpp"

namespace velto::platform {

namespace fs = std::filesystem;

fs::path temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return fs::path(dir);
  return fs::path("/tmp");
}

namespace {

using Fd = platform::UniqueFd;

}  // namespace

int make_private_folders(const std::string& path) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string partial = path.substr(0, pos);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (pos == std::string::npos) return 0;
  }
}

Result<UniqueFd> open_private_folder(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // A link or a file where our folder should be.
    if (errno == ELOOP || errno == ENOTDIR) return error(io_error_text(EACCES));
    return error(last_io_error_text());
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return error(last_io_error_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return error(io_error_text(EACCES));
  return fd;
}

Result<fs::path> private_temp_folder(std::string_view name) {
  const fs::path base = temp_folder();
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return error(io_error_text(ec.value()));
  const fs::path folder = base / std::string(name);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error(last_io_error_text());
  auto fd = open_private_folder(folder.string());
  if (!fd) return error(fd.error());
  return folder;
}

Status create_empty_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return error(last_io_error_text());
  return ok_status();
}

Status append_to_file(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return error(last_io_error_text());
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(last_io_error_text());
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return ok_status();
}

bool path_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace velto::platform
