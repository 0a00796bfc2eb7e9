// velto-rd-password ENGINE, run elevated through pkexec by velto_rd_set_password: reads the
// engine's new password from standard input and becomes `ENGINE --password PASSWORD`, so the
// password is in no command that pkexec logs or shows.
//
// Whoever may run it through pkexec chooses its argument, so it starts nothing but a file named
// as the remote-desktop engine that no one but root or the user it runs as can change: the
// file and every folder above it are owned by one of them and writable by no one else (a
// folder with the sticky bit excepted, where others cannot replace what is not theirs).

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "remote/password_rule.hpp"

namespace {

int refuse(const char* why) {
  std::fprintf(stderr, "velto-rd-password: %s\n", why);
  return 2;
}

bool engine_name(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return name == "veltoremotedesktop.exe" || name == "VeltoRemoteDesktop.exe";
}

bool trusted(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if (!(st.st_mode & (S_IWGRP | S_IWOTH))) return true;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// `real` is a resolved path (no links, no "." or ".." parts).
bool trusted_path(const std::string& real) {
  struct stat st {};
  for (size_t slash = 0; slash != std::string::npos; slash = real.find('/', slash + 1)) {
    const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trusted(st)) return false;
  }
  return ::lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && trusted(st);
}

// All of standard input, or none when it holds more than the rule allows.
bool read_password(std::string& password) {
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    password.append(buf, size_t(n));
    if (password.size() > 128) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return refuse("usage: velto-rd-password ENGINE (the password on standard input)");
  const std::string_view given = argv[1];
  if (given.empty() || given.front() != '/' || !engine_name(given))
    return refuse("not a remote-desktop engine path");
  char resolved[PATH_MAX];
  if (!::realpath(argv[1], resolved)) return refuse(std::strerror(errno));
  const std::string engine = resolved;
  if (!engine_name(engine) || !trusted_path(engine))
    return refuse("the engine file or a folder above it may be changed by others");

  std::string password;
  if (!read_password(password) || password.find('\0') != std::string::npos ||
      !velto::remote::password_acceptable(password))
    return refuse("bad password");

  char flag[] = "--password";
  char* args[] = {const_cast<char*>(engine.c_str()), flag, password.data(), nullptr};
  ::execv(engine.c_str(), args);
  std::fprintf(stderr, "velto-rd-password: %s: %s\n", engine.c_str(), std::strerror(errno));
  return 127;
}
