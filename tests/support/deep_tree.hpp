#pragma once
// A chain of folders whose path is longer than the system takes in one call, made and removed
// level by level relative to each folder's parent.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velto::test {

class DeepTree {
 public:
  // `levels` folders, each named `name`, below `root` (which must exist).
  DeepTree(const std::filesystem::path& root, int levels, const std::string& name);
  ~DeepTree();
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  // The path of the folder at `level` (1 is just below the root; levels() the deepest), as text.
  std::string path(int level) const;
  std::string path() const { return path(levels()); }
  int levels() const { return static_cast<int>(fds_.size()) - 1; }

  // A file in the deepest folder: written (replacing its content in place), read, its inode.
  std::string write(const std::string& file, std::string_view content);
  std::string read(const std::string& file) const;
  unsigned long inode(const std::string& file) const;

 private:
  std::filesystem::path root_;
  std::string name_;
  std::vector<int> fds_;  // the root, then each level
  std::vector<std::string> files_;
};

}  // namespace velto::test
