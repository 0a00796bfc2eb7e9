/*
 * Puts generated bash scripts ahead of the real programs on PATH for as long as the object lives.
 * The constructor changes PATH and the destructor puts the former value back. In between, add()
 * writes a script that logs its arguments and prints canned text, and calls() parses that log.
 * PATH belongs to the whole process, so objects whose lifetimes overlap must end in reverse order.
 */
#include "support/fake_programs.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace velto::test {
namespace {

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

FakePrograms::FakePrograms(bool only) {
  const char* path = getenv("PATH");
  // An unset PATH is not the same as an empty one, so the destructor needs this flag to know
  // whether to unset it.
  had_path_ = path != nullptr;
  if (path) saved_path_ = path;
  std::filesystem::create_directories(dir_ / "bin");
  std::string next = (dir_ / "bin").string();
  if (only) {
    // A folder with links to the tools the fake scripts themselves use.
    const auto tools = dir_ / "tools";
    std::filesystem::create_directories(tools);
    for (const char* tool : {"bash", "cat", "printf", "sleep"}) {
      for (const char* d : {"/usr/bin/", "/bin/"}) {
        const std::string full = std::string(d) + tool;
        if (std::filesystem::exists(full)) {
          std::filesystem::create_symlink(full, tools / tool);
          // The first folder that has the tool wins; creating the same link a second time would
          // throw.
          break;
        }
      }
    }
    next += ":" + tools.string();
  } else if (path) {
    next += ":" + saved_path_;
  }
  setenv("PATH", next.c_str(), 1);
}

FakePrograms::~FakePrograms() {
  if (had_path_) {
    setenv("PATH", saved_path_.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

void FakePrograms::add(const std::string& name, const FakeProgram& program) {
  const auto log = dir_ / "calls" / name;
  std::filesystem::create_directories(log.parent_path());
  const auto out = dir_.write("canned/" + name + ".out", program.out);
  const auto err = dir_.write("canned/" + name + ".err", program.err);
  // Arguments are written NUL-terminated, each call ended by a record separator (0x1E).
  std::string text = "#!/bin/bash\n";
  text += "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\036'; } >> " +
          shell_quote(log.string()) + "\n";
  text += "cat " + shell_quote(out.string()) + "\n";
  text += "cat " + shell_quote(err.string()) + " >&2\n";
  // The extra lines may exit by themselves, and then the exit code below is not reached.
  text += program.script + "\n";
  text += "exit " + std::to_string(program.exit_code) + "\n";
  const auto file = dir_.write("bin/" + name, text);
  chmod(file.c_str(), 0755);
}

std::vector<std::vector<std::string>> FakePrograms::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  const std::string log = read_file(dir_ / "calls" / name);
  std::vector<std::string> current;
  std::string arg;
  // A call with the arguments a and an empty string is logged as a, NUL, NUL, 0x1E and comes back
  // as two arguments. A call without arguments is a lone 0x1E and comes back as an empty vector.
  for (char c : log) {
    if (c == '\0') {
      current.push_back(std::move(arg));
      arg.clear();
    } else if (c == '\036') {
      out.push_back(std::move(current));
      current.clear();
    } else {
      arg += c;
    }
  }
  return out;
}

}  // namespace velto::test
