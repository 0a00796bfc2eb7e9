/*
 * Creates a uniquely named folder under the system's temporary path, writes test files into it and
 * deletes the tree on destruction.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velto::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so templ then holds the real name.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken these rights away, and removal needs them. Errors go to ec rather than
  // being thrown from a destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

// A file that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velto::test
