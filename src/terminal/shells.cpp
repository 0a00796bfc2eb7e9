#include <sys/stat.h>

#include <array>
#include <initializer_list>
#include <string>

#include "terminal/terminal.hpp"

namespace velto::terminal {

namespace {

struct ShellCandidate {
  std::string_view id;
  std::string_view name;                          // the page's label key
  std::initializer_list<std::string_view> paths;  // the first that exists is listed
  bool always = false;                            // listed without a test
};

// In answer order; sh is always there.
const std::array<ShellCandidate, 5> kShells = {{
    {"bash", "shell-bash", {"/bin/bash", "/usr/bin/bash"}},
    {"zsh", "shell-zsh", {"/bin/zsh", "/usr/bin/zsh"}},
    {"fish", "shell-fish", {"/usr/bin/fish", "/bin/fish"}},
    {"pwsh", "shell-ps7", {"/usr/bin/pwsh", "/usr/local/bin/pwsh", "/snap/bin/pwsh"}},
    {"sh", "shell-sh", {"/bin/sh"}, true},
}};

// Metadata readable, links followed; a folder counts.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Json list_shells(std::string_view root) {
  Json shells = Json::array();
  for (const auto& shell : kShells) {
    for (const auto path : shell.paths) {
      if (shell.always || path_exists(std::string(root) + std::string(path))) {
        shells.push_back(Json{{"id", shell.id}, {"name", shell.name}, {"path", path}});
        break;
      }
    }
  }
  return Json{{"shells", shells}};
}

void pty_shells(host::Invocation call) {
  if (auto gate = terminal_gate(); !gate) return call.answer_error(gate.error());
  call.answer(list_shells());
}

}  // namespace velto::terminal
