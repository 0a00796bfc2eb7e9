#include "halvek/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/text.hpp"
#include "halvek/download.hpp"
#include "platform/code_signature.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "platform/private_folder.hpp"

namespace velto::halvek {

namespace fs = std::filesystem;

CommandLine store_install_command(const fs::path& file, bool as_root) {
  const std::string path = file.string();
  const std::string lower = ascii_lower(utf8_lossy(path));
  if (ends_with(lower, ".msi"))
    return {"cmd", {"/C", "start", "", "/wait", "msiexec", "/i", path, "/qn"}};
  if (ends_with(lower, ".deb")) {
    if (as_root) return {"apt-get", {"install", "--yes", path}};
    return {"pkexec", {"apt-get", "install", "--yes", path}};
  }
  return {"cmd", {"/C", "start", "", "/wait", path, "/S"}};
}

CommandLine update_install_command(const fs::path& file) {
  const std::string path = file.string();
  const std::string name = ascii_lower(utf8_lossy(file.filename().string()));
  if (ends_with(name, ".exe") || ends_with(name, ".msi"))
    return {"cmd", {"/C", "start", "", path, "/S", "/UPDATE", "/R"}};
  if (ends_with(name, ".appimage")) return {path, {}};
  return {"xdg-open", {path}};
}

int32_t exit_code_of(const platform::ProcessOutput& output) {
  if (output.exit_code) return static_cast<int32_t>(*output.exit_code);
  return 128 + (output.signal > 0 ? output.signal : 0);
}

namespace {

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

Status copy_bytes(int from, int to) {
  // In the kernel where the file systems allow it, else through a buffer.
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
    if (n == 0) return ok_status();
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return error(platform::last_io_error_text());
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return ok_status();
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(platform::last_io_error_text());
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return error(platform::last_io_error_text());
      }
      done += w;
    }
  }
}

// A fresh private folder beside `file`, for it alone.
Result<fs::path> folder_aside(const fs::path& file) {
  std::string pattern = (file.parent_path() / ".install-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return error(platform::last_io_error_text());
  return fs::path(pattern);
}

}  // namespace

Status install_appimage(const fs::path& file) {
  const fs::path folder = home_folder() / "Applications";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error(platform::io_error_text(ec.value()));
  const fs::path target = folder / file.filename();
  const fs::path part = folder / ("." + file.filename().string() + ".part");
  const int from = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return error(platform::last_io_error_text());
  const int to = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (to < 0) {
    const std::string text = platform::last_io_error_text();
    ::close(from);
    return error(text);
  }
  Status copied = copy_bytes(from, to);
  if (copied && ::fchmod(to, 0755) != 0) copied = error(platform::last_io_error_text());
  ::close(from);
  if (::close(to) != 0 && copied) copied = error(platform::last_io_error_text());
  if (copied && ::rename(part.c_str(), target.c_str()) != 0)
    copied = error(platform::last_io_error_text());
  if (!copied) ::unlink(part.c_str());
  return copied;
}

namespace {

// Installs the file and waits: the installer's exit code, or why it could not be started.
Result<int32_t> install_file(const fs::path& file) {
  if (ends_with(ascii_lower(utf8_lossy(file.string())), ".appimage")) {
    if (auto done = install_appimage(file); !done) return error(done.error());
    return 0;
  }
  const CommandLine line = store_install_command(file, ::geteuid() == 0);
  auto run = platform::run_program(line.program, line.args);
  if (!run) return error(run.error());
  return exit_code_of(*run);
}

}  // namespace

Result<Json> run_installer(const fs::path& file) {
  auto code = install_file(file);
  if (!code) {
    put_back(file);
    return error(code.error());
  }
  remove_aside(file);
  return Json{{"exit", *code}};
}

Result<PendingDownload> take_download(DownloadSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return error(kPoisonedText);
  PendingDownload taken = **guard;
  if (!taken.path) return error(kNoDownloadText);
  (*guard)->path.reset();
  auto folder = folder_aside(*taken.path);
  if (!folder) return error(folder.error());
  const fs::path moved = *folder / taken.path->filename();
  if (::rename(taken.path->c_str(), moved.c_str()) != 0) {
    const int code = errno;
    ::rmdir(folder->c_str());
    return error(code == ENOENT ? std::string(kIncompleteText) : platform::io_error_text(code));
  }
  taken.path = moved;
  return taken;
}

Result<fs::path> copy_aside(const fs::path& file) {
  platform::UniqueFd from(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return error(kIncompleteText);
  auto folder = folder_aside(file);
  if (!folder) return error(folder.error());
  const fs::path copy = *folder / file.filename();
  platform::UniqueFd to(
      ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  Status copied = to.get() < 0 ? Status(error(platform::last_io_error_text()))
                               : copy_bytes(from.get(), to.get());
  if (copied && ::close(to.release()) != 0) copied = error(platform::last_io_error_text());
  if (!copied) {
    remove_aside(copy);
    return error(copied.error());
  }
  return copy;
}

void remove_aside(const fs::path& file) {
  ::unlink(file.c_str());
  ::rmdir(file.parent_path().c_str());
}

void put_back(const fs::path& file) {
  const fs::path back = file.parent_path().parent_path() / file.filename();
  (void)platform::rename_without_replacing(file, back);  // a taken name keeps its file
  remove_aside(file);
}

Result<Json> install_download(const fs::path& file, uint64_t total, uint64_t received,
                              const platform::AcceptedSigners& signers) {
  if (!size_matches(file, received) || (total != 0 && total != received)) {
    remove_aside(file);
    return error(kIncompleteText);
  }
  if (auto checked = platform::verify_installer(file, signers); !checked) {
    remove_aside(file);
    return error(checked.error());
  }
  return run_installer(file);
}

}  // namespace velto::halvek
