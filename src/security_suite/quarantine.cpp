#include "security_suite/quarantine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <random>

#include "common/text.hpp"
#include "platform/fd.hpp"
#include "platform/io_error.hpp"
#include "security_suite/path_at.hpp"

namespace velto::security {
namespace {

using Fd = platform::UniqueFd;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string temporary_name(std::string_view base) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".";
  name += base.substr(0, 200);
  name += ".velto-";
  for (int i = 0; i < 10; ++i) name += kDigits[random() % 36];
  return name;
}

// A new file beside the others in `dir_fd`, created exclusively; its name is set in `name`.
int create_temporary(int dir_fd, std::string_view base, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = temporary_name(base);
    const int fd = ::openat(dir_fd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes the bytes to a temporary file in the folder and renames it to `name`. 0, or the errno
// of the step that failed; the temporary file is gone either way.
int replace_in(int dir_fd, const std::string& name, std::string_view bytes, mode_t mode,
               const struct stat* keep) {
  std::string temp;
  Fd file(create_temporary(dir_fd, name, mode, temp));
  if (file.get() < 0) return errno;
  bool ok = write_all(file.get(), bytes);
  if (ok && keep) {
    ok = ::fchmod(file.get(), keep->st_mode & 07777) == 0;
    if (ok && (keep->st_uid != ::geteuid() || keep->st_gid != ::getegid()))
      (void)::fchown(file.get(), keep->st_uid, keep->st_gid);
  }
  ok = ok && ::fsync(file.get()) == 0;
  ok = ok && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) == 0;
  if (ok) return 0;
  const int failed = errno;
  ::unlinkat(dir_fd, temp.c_str(), 0);
  return failed;
}

// Truncates the file `name` (never through a link) and writes the bytes, then syncs; the file
// keeps its inode, so its other links and its folder's mode do not matter.
int write_in_place(int dir_fd, const std::string& name, std::string_view bytes) {
  Fd file(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return errno;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (::ftruncate(file.get(), 0) != 0 || !write_all(file.get(), bytes) || ::fsync(file.get()) != 0)
    return errno;
  return 0;
}

// Makes each missing folder of the absolute path, 0700.
void make_folders(const std::string& dir) {
  for (size_t cut = dir.find('/', 1); cut != std::string::npos; cut = dir.find('/', cut + 1))
    ::mkdir(dir.substr(0, cut).c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
}

Result<std::string> read_whole(const std::string& path, size_t max_bytes) {
  if (path.find('\0') != std::string::npos) return error("path holds a NUL");
  auto at = path_at(path);
  if (!at) return error(platform::last_io_error_text());
  Fd file(::openat(at->at(), at->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return error(platform::last_io_error_text());
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return error(platform::last_io_error_text());
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return error("too large");
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t held = 0;
  for (;;) {
    if (held == out.size()) {
      // The file may have grown since fstat.
      if (out.size() >= max_bytes) {
        char probe;
        const ssize_t more = ::read(file.get(), &probe, 1);
        if (more == 0) break;
        return error("too large");
      }
      out.resize(std::min(max_bytes, std::max<size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(file.get(), out.data() + held, out.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(platform::last_io_error_text());
    }
    if (n == 0) break;
    held += static_cast<size_t>(n);
  }
  out.resize(held);
  return out;
}

}  // namespace

std::string quarantine_key(std::string_view path) {
  // The last component that is neither empty nor ".": "a/b/" and "a/b/." both name "b".
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return "file";
  return utf8_lossy(last);
}

Result<std::string> read_regular_file(const std::string& path, size_t max_bytes) {
  try {
    return read_whole(path, max_bytes);
  } catch (const std::bad_alloc&) {
    return error("out of memory");  // too large to hold
  }
}

bool store_copy(const std::string& dir, const std::string& key, std::string_view bytes) {
  if (dir.empty() || dir.front() != '/' || dir.find('\0') != std::string::npos) return false;
  make_folders(dir);
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return false;
  struct stat st;
  if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return false;
  return replace_in(folder.get(), key, bytes, 0600, nullptr) == 0;
}

Status write_back(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return error("bad path");
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return error("bad path");
  Fd dir = open_folder_guarded(folder);
  if (!dir) return error(platform::last_io_error_text());

  struct stat st;
  int failed = 0;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return error(platform::last_io_error_text());
    // A new file gets the mode that creating it would give (0666 less the umask).
    failed = replace_in(dir.get(), name, bytes, 0666, nullptr);
  } else if (S_ISLNK(st.st_mode)) {
    // Written where the link leads, as writing through the path would; a broken link fails.
    std::string target = name;
    failed = follow_links_guarded(dir, target) ? write_in_place(dir.get(), target, bytes) : errno;
  } else if (!S_ISREG(st.st_mode)) {
    return error("not a regular file");
  } else if (::faccessat(dir.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
    failed = errno;  // a file we may not write is not replaced
  } else if (st.st_nlink > 1) {
    failed = write_in_place(dir.get(), name, bytes);  // a new file would part the links
  } else {
    failed = replace_in(dir.get(), name, bytes, 0666, &st);
    // A folder we may not change (read-only, or sticky and not ours): the file is written.
    if (failed == EACCES || failed == EPERM) failed = write_in_place(dir.get(), name, bytes);
  }
  if (failed != 0) return error(platform::io_error_text(failed));
  return ok_status();
}

Result<Json> quarantine_file(SecurityRecord& state, const std::string& path,
                             const std::string& dir) {
  auto bytes = read_regular_file(path, kQuarantineMaxBytes);
  if (!bytes) return error("cannot read file");
  const std::string key = quarantine_key(path);
  const size_t size = bytes->size();
  QuarantineRecord& record = state.quarantine[key];
  record = QuarantineRecord{path, std::move(*bytes)};
  (void)store_copy(dir, key, record.saved_bytes);
  return Json{{"original", path}, {"quarantined", key}, {"size", size}};
}

Json quarantine_list(const SecurityRecord& state) {
  Json items = Json::array();
  for (const auto& [name, record] : state.quarantine)
    items.push_back(
        Json{{"name", name}, {"original", record.original}, {"size", record.saved_bytes.size()}});
  return Json{{"items", std::move(items)}};
}

Result<Json> quarantine_restore(SecurityRecord& state, const std::string& name) {
  auto it = state.quarantine.find(name);
  if (it == state.quarantine.end()) return error("not quarantined");
  if (!write_back(it->second.original, it->second.saved_bytes)) return error("cannot restore");
  Json answer{{"restored", name}, {"to", it->second.original}};
  state.quarantine.erase(it);
  return answer;
}

Result<Json> quarantine_delete(SecurityRecord& state, const std::string& name) {
  if (state.quarantine.erase(name) == 0) return error("not quarantined");
  return Json{{"deleted", name}};
}

}  // namespace velto::security
