/*
 * Builds a chain of nested folders through directory descriptors, so that a call below the root
 * names a single component and the length of the whole path does not matter. The descriptors stay
 * open for the object's lifetime: the deepest one serves the file methods. The destructor walks
 * them backwards, removing each folder through its parent.
 */
#include "support/deep_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace velto::test {

DeepTree::DeepTree(const std::filesystem::path& root, int levels, const std::string& name)
    : root_(root), name_(name) {
  fds_.push_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < levels && fds_.back() >= 0; ++i) {
    ::mkdirat(fds_.back(), name.c_str(), 0700);
    fds_.push_back(::openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // The loop stops at the first failed open and leaves it last in the list, so this one check
  // covers the root and every level.
  if (fds_.back() < 0) throw std::runtime_error("cannot make the deep tree");
}

DeepTree::~DeepTree() {
  // Files go first because AT_REMOVEDIR removes only empty folders.
  for (const auto& file : files_) ::unlinkat(fds_.back(), file.c_str(), 0);
  for (size_t i = fds_.size() - 1; i > 0; --i) {
    ::close(fds_[i]);
    ::unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
  }
  ::close(fds_[0]);
}

std::string DeepTree::path(int level) const {
  std::string out = root_.string();
  for (int i = 0; i < level; ++i) out += "/" + name_;
  return out;
}

std::string DeepTree::write(const std::string& file, std::string_view content) {
  const int fd =
      ::openat(fds_.back(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
    throw std::runtime_error("cannot write in the deep tree");
  ::close(fd);
  // A file written twice is listed once, so it is unlinked once.
  if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
  return path() + "/" + file;
}

std::string DeepTree::read(const std::string& file) const {
  std::string out;
  const int fd = ::openat(fds_.back(), file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened reads the same as an empty one.
  if (fd < 0) return out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  ::close(fd);
  return out;
}

unsigned long DeepTree::inode(const std::string& file) const {
  struct stat st;
  return ::fstatat(fds_.back(), file.c_str(), &st, 0) == 0 ? st.st_ino : 0;
}

}  // namespace velto::test
