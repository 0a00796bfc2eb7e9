#include "security_suite/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <memory>

#include "common/text.hpp"
#include "platform/fd.hpp"

namespace velto::security {
namespace {

// Kept apart so that no file of ours, the binary included, holds the whole string.
const char* volatile kFirstHalf = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
const char* volatile kSecondHalf = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

constexpr size_t kChunk = 64 * 1024;  // larger buffers fall out of the CPU cache and read slower

using Fd = platform::UniqueFd;

// Reads the open file in chunks; the last bytes of one chunk stay in front of the next, so a
// string across a chunk boundary is found. Memory stays at one chunk whatever the file's size.
bool fd_holds_test_string(int fd) {
  const std::string& needle = test_string();
  // Horspool skips up to the string's length per step over content that does not match.
  static const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  const size_t keep = needle.size() - 1;
  thread_local std::unique_ptr<char[]> buffer(new char[kChunk + 68]);
  char* data = buffer.get();
  size_t held = 0;
  for (;;) {
    const ssize_t n = ::read(fd, data + held, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // not read to its end: no hit
    }
    if (n == 0) return false;
    held += static_cast<size_t>(n);
    if (held >= needle.size() && std::search(data, data + held, searcher) != data + held)
      return true;
    if (held > keep) {
      ::memmove(data, data + held - keep, keep);
      held = keep;
    }
  }
}

// Opens without blocking and without following into a controlling terminal; reads only when
// what was opened is a regular file.
bool check_open(int dir_fd, const char* name) {
  Fd file(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return false;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd_holds_test_string(file.get());
}

// A folder of the current branch: its entries, read at once so that no descriptor has to stay
// open per level, and its identity for the cycle test.
struct Entry {
  std::string name;
  unsigned char type;
};

struct Frame {
  std::string path;
  dev_t dev;
  ino_t ino;
  int fd;  // kept open for the entries' openat while the branch is shallow, else -1
  std::vector<Entry> entries;
  size_t next = 0;
};

constexpr size_t kOpenLevels = 64;

// Lists the open folder; entries the listing reports as errors end it.
std::vector<Entry> read_entries(int fd) {
  std::vector<Entry> out;
  const int own = ::dup(fd);
  if (own < 0) return out;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
      continue;
    out.push_back(Entry{e->d_name, e->d_type});
  }
  ::closedir(dir);
  return out;
}

void add_hit(ScanTally& tally, const std::string& path) {
  tally.hits.push_back(ScanHit{utf8_lossy(path)});
}

}  // namespace

const std::string& test_string() {
  static const std::string joined = std::string(kFirstHalf) + kSecondHalf;
  return joined;
}

bool eicar_check(const std::string& path) {
  struct stat st;
  if (path.find('\0') != std::string::npos) return false;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return check_open(AT_FDCWD, path.c_str());
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

void scan_tree(const std::string& root, ScanTally& tally) {
  struct stat st;
  const bool usable = root.find('\0') == std::string::npos;
  if (!usable || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ++tally.scanned;
    if (usable && eicar_check(root)) add_hit(tally, root);
    return;
  }
  std::vector<Frame> branch;
  auto enter = [&](int fd, std::string path) {
    struct stat ds;
    if (fd < 0) return;
    if (::fstat(fd, &ds) != 0) {
      ::close(fd);
      return;
    }
    for (const Frame& f : branch)
      if (f.dev == ds.st_dev && f.ino == ds.st_ino) {
        ::close(fd);
        return;
      }
    Frame frame{std::move(path), ds.st_dev, ds.st_ino, fd, read_entries(fd)};
    if (branch.size() >= kOpenLevels) {
      ::close(fd);
      frame.fd = -1;
    }
    branch.push_back(std::move(frame));
  };
  enter(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), root);

  while (!branch.empty()) {
    Frame& top = branch.back();
    if (top.next == top.entries.size()) {
      if (top.fd >= 0) ::close(top.fd);
      branch.pop_back();
      continue;
    }
    const Entry& entry = top.entries[top.next++];
    const int at = top.fd >= 0 ? top.fd : AT_FDCWD;
    std::string path = join_path(top.path, entry.name);
    const char* name = top.fd >= 0 ? entry.name.c_str() : path.c_str();

    unsigned char type = entry.type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat es;
      if (::fstatat(at, name, &es, 0) != 0)
        type = DT_UNKNOWN;  // a broken link or a vanished entry: counted, no hit
      else if (S_ISDIR(es.st_mode))
        type = DT_DIR;
      else if (S_ISREG(es.st_mode))
        type = DT_REG;
      else
        type = DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      // `name` may point into `path`: open before handing the path on.
      const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      enter(fd, std::move(path));  // may grow `branch`: `top` and `entry` are not used after
      continue;
    }
    ++tally.scanned;
    if (type == DT_REG && check_open(at, name)) add_hit(tally, path);
  }
}

void scan_folder_entries(const std::string& path, ScanTally& tally) {
  if (path.find('\0') != std::string::npos) return;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  for (const Entry& entry : read_entries(dir.get())) {
    ++tally.scanned;
    const std::string full = join_path(path, entry.name);
    if (eicar_check(full)) add_hit(tally, full);
  }
}

}  // namespace velto::security
