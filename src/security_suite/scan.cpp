#include "security_suite/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "common/text.hpp"
#include "platform/fd.hpp"
#include "security_suite/path_at.hpp"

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

// The same after a look at what the name is, so that devices are never opened.
bool check_at(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  return check_open(dir_fd, name);
}

struct Entry {
  std::string name;
  unsigned char type;
};

// A folder of the current branch: its entries, read at once, and its identity for the cycle
// test and for opening it again. Its path is the prefix of the walk's path up to `end`.
struct Frame {
  std::string name;  // in the parent folder; "" for the root
  size_t end;
  dev_t dev;
  ino_t ino;
  Fd fd;  // open for the deepest kOpenLevels folders of the branch at most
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

bool same_folder(int fd, const Frame& frame) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == frame.dev && st.st_ino == frame.ino;
}

// Opens the root by its path, however long.
Fd open_root(const std::string& root) {
  auto at = path_at(root);
  if (!at) return Fd();
  return Fd(::openat(at->at(), at->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens again the folder at `index` of the branch while its child `child` is still open: through
// the child's "..", else name by name from the nearest open folder below it, or from the root
// (a link made the child's parent another folder). Every step must reach the folder the branch
// saw, else nothing is opened.
Fd reopen(const std::vector<Frame>& branch, size_t index, int child, const std::string& root) {
  Fd up(::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (same_folder(up.get(), branch[index])) return up;
  size_t from = index;
  while (from > 0 && !branch[from].fd) --from;
  Fd at = branch[from].fd
              ? Fd(::openat(branch[from].fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
              : open_root(root);
  if (!same_folder(at.get(), branch[from])) return Fd();
  for (size_t level = from + 1; level <= index; ++level) {
    Fd next(::openat(at.get(), branch[level].name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!same_folder(next.get(), branch[level])) return Fd();
    at = std::move(next);
  }
  return at;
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
  auto at = path_at(path);
  return at && check_at(at->at(), at->name.c_str());
}

void append_name(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  append_name(out, name);
  return out;
}

void scan_tree(const std::string& root, ScanTally& tally) {
  auto root_at = path_at(root);
  struct stat st;
  if (!root_at || ::fstatat(root_at->at(), root_at->name.c_str(), &st, 0) != 0 ||
      !S_ISDIR(st.st_mode)) {
    ++tally.scanned;
    if (root_at && check_at(root_at->at(), root_at->name.c_str())) add_hit(tally, root);
    return;
  }
  // The path of the folder being walked, one name per level: memory grows with the depth only.
  std::string path = root;
  std::vector<Frame> branch;
  std::set<std::pair<dev_t, ino_t>> on_branch;
  auto enter = [&](Fd fd, std::string name) {
    struct stat ds;
    if (!fd || ::fstat(fd.get(), &ds) != 0 || !on_branch.insert({ds.st_dev, ds.st_ino}).second)
      return false;
    std::vector<Entry> entries = read_entries(fd.get());
    branch.push_back(Frame{std::move(name), path.size(), ds.st_dev, ds.st_ino, std::move(fd),
                           std::move(entries)});
    if (branch.size() > kOpenLevels) branch[branch.size() - 1 - kOpenLevels].fd.reset();
    return true;
  };
  enter(open_root(root), "");

  while (!branch.empty()) {
    Frame& top = branch.back();
    if (top.next == top.entries.size()) {
      on_branch.erase({top.dev, top.ino});
      Fd child = std::move(top.fd);
      branch.pop_back();
      if (branch.empty()) break;
      Frame& parent = branch.back();
      path.resize(parent.end);
      if (!parent.fd) {
        parent.fd = reopen(branch, branch.size() - 1, child.get(), root);
        if (!parent.fd) parent.next = parent.entries.size();  // replaced meanwhile: left
      }
      continue;
    }
    const Entry& entry = top.entries[top.next++];
    const int at = top.fd.get();
    const char* name = entry.name.c_str();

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
      Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const size_t end = path.size();
      append_name(path, entry.name);
      // May grow `branch`: `top` and `entry` are not used after.
      if (!enter(std::move(fd), entry.name)) path.resize(end);
      continue;
    }
    ++tally.scanned;
    if (type == DT_REG && check_open(at, name)) add_hit(tally, join_path(path, entry.name));
  }
}

void scan_folder_entries(const std::string& path, ScanTally& tally) {
  auto at = path_at(path);
  if (!at) return;
  struct stat st;
  if (::fstatat(at->at(), at->name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return;
  Fd dir(::openat(at->at(), at->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  for (const Entry& entry : read_entries(dir.get())) {
    ++tally.scanned;
    if (check_at(dir.get(), entry.name.c_str())) add_hit(tally, join_path(path, entry.name));
  }
}

}  // namespace velto::security
