/*
 * Keeps two files in a folder chosen per home directory: a lock whose mere existence means it is
 * taken, and a marker with the time of the last sign-out. Both are opened relative to a descriptor
 * of the folder. Exclusive creation makes the lock work between processes, and one older than 20
 * seconds may be taken over. The marker is replaced by a rename, so readers find the old or the
 * new number whole. advance_signed_out_at reads before it writes and relies on its caller's lock
 * to keep other writers out in between.
 */
#include "shared_signin/folder.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "common/text.hpp"
#include "platform/fd.hpp"
#include "platform/io_error.hpp"
#include "platform/private_folder.hpp"
#include "shared_signin/record.hpp"

namespace velto::signin {

namespace {

constexpr const char* kLockName = "device.lock";
constexpr const char* kMarkerName = "signed-out-at";
constexpr int64_t kStaleNanos = 20'000'000'000;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Closes a descriptor when it goes.
using Fd = platform::UniqueFd;

// Widened before the multiplication, which would overflow a 32-bit time_t.
int64_t timespec_nanos(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::string home_hash(std::string_view bytes) {
  uint32_t hash = 0x84222325u;
  // Unsigned bytes keep values from 0x80 up from being sign-extended into the upper bits of the
  // hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x1B3u;
  }
  // Eight digits, padded with zeros, and the terminator. Empty input leaves the start value and
  // gives "84222325".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// An explicit folder is used as it stands, without a hash. Empty variables count as unset, and a
// HOME that is not UTF-8 hashes as empty: with "/run/user/1000" as the base and no HOME the result
// is "/run/user/1000/velto-signin-84222325".
std::string signin_dir() {
  const std::string explicit_dir = env("VELTO_SIGNIN_DIR");
  if (!explicit_dir.empty()) return explicit_dir;
  std::string base = env("XDG_RUNTIME_DIR");
  if (base.empty()) base = g_get_tmp_dir();
  const char* home = std::getenv("HOME");
  const std::string_view home_bytes = home && is_utf8(home) ? std::string_view(home) : "";
  if (!base.empty() && base.back() != '/') base += '/';
  return base + "velto-signin-" + home_hash(home_bytes);
}

void DeviceLock::release() {
  // A second call must do nothing, since another process may have created its own lock at the same
  // path by then.
  if (!held_) return;
  ::unlink(path_.c_str());
  held_ = false;
}

LockOutcome acquire_device_lock(const std::string& directory, std::chrono::milliseconds timeout) {
  if (int e = platform::make_private_folders(directory))
    return LockFailure{platform::io_error_text(e)};
  auto dir = platform::open_private_folder(directory);
  if (!dir) return LockFailure{dir.error()};
  const Fd dir_fd = std::move(*dir);
  const std::string path = (directory.back() == '/' ? directory : directory + "/") + kLockName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // O_CREAT with O_EXCL creates the file or fails with EEXIST in one step, so only one of
    // several competing processes succeeds.
    int fd = ::openat(dir_fd.get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid());
      // Nothing here reads the process id back, so a failed write does not cost the lock.
      ssize_t ignored = ::write(fd, pid.data(), pid.size());
      (void)ignored;
      ::close(fd);
      return DeviceLock(path);
    }
    if (errno != EEXIST) return LockFailure{platform::last_io_error_text()};

    struct stat st {};
    if (::fstatat(dir_fd.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // File times follow the wall clock, so the age must too; the timeout uses the steady clock
      // and is unaffected by clock changes.
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      const int64_t age = timespec_nanos(now) - timespec_nanos(st.st_mtim);
      // A stale lock is removed and creation tried again without a pause. Nothing here renews the
      // file's time, so work under the lock has to end within 20 seconds.
      if (age > kStaleNanos && ::unlinkat(dir_fd.get(), kLockName, 0) == 0) continue;
    }
    // Comes after an attempt, so a timeout of zero still tries once. A lock that vanished before
    // fstatat also gets here and is retried after the pause.
    if (std::chrono::steady_clock::now() - start >= timeout) return LockBusy{};
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

int64_t parse_signed_out_at(std::string_view text) {
  text = trim_unicode(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  // Read as the negative magnitude so that the lowest value fits.
  int64_t value = 0;
  for (char c : text) {
    const int digit = c - '0';
    // From -922337203685477580 a digit 8 is accepted and reaches the minimum exactly; a 9 moves
    // the bound to -922337203685477579 and is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // 9223372036854775808 without a minus has no positive int64_t, and negating the minimum would
  // overflow.
  if (value == std::numeric_limits<int64_t>::min()) return 0;
  return -value;
}

// Zero stands for a missing or unreadable marker as well as for a stored 0. Unlike the writer,
// this does not create the folder.
int64_t read_signed_out_at(const std::string& directory) {
  auto dir = platform::open_private_folder(directory);
  if (!dir) return 0;
  const Fd dir_fd = std::move(*dir);
  Fd file{::openat(dir_fd.get(), kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.get() < 0) return 0;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
    if (text.size() > 65536) return 0;  // no number is this long
  }
  if (!is_utf8(text)) return 0;
  return parse_signed_out_at(text);
}

void advance_signed_out_at(const std::string& directory) {
  (void)platform::make_private_folders(directory);
  auto dir = platform::open_private_folder(directory);
  if (!dir) return;
  const Fd dir_fd = std::move(*dir);
  const int64_t current = read_signed_out_at(directory);
  const int64_t next_after =
      current == std::numeric_limits<int64_t>::max() ? current : current + 1;
  // Usually the clock, but never below the value just read: with 5000 stored and a clock at 4000
  // the result is 5001, so the change stays visible after the clock is set back.
  const int64_t value = std::max(now_millis(), next_after);
  const std::string text = std::to_string(value);

  std::random_device random;
  // Process id and random number keep writers apart. The file lies in the marker's own folder
  // because a rename cannot cross file systems.
  const std::string temp = std::string(kMarkerName) + "." + std::to_string(::getpid()) + "." +
                           std::to_string(random()) + ".tmp";
  Fd file{::openat(dir_fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600)};
  if (file.get() < 0) return;
  const bool written = ::write(file.get(), text.data(), text.size()) == ssize_t(text.size());
  // A short write is never renamed into place; on either failure the temporary file is removed and
  // the previous marker stays.
  if (!written || ::renameat(dir_fd.get(), temp.c_str(), dir_fd.get(), kMarkerName) != 0)
    ::unlinkat(dir_fd.get(), temp.c_str(), 0);
}

}  // namespace velto::signin
