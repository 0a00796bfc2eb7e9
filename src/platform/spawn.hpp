#pragma once
// What every child we start shares: its argument vector and a clean signal state.

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "common/result.hpp"

namespace velto::platform {

// The file a program name starts: a name with a "/" is taken against our working folder, a
// bare name is looked up along PATH (absolute entries only, never the working folder).
// ENOENT's text when there is none.
Result<std::string> resolve_program(const std::string& program);

// Pointers into `strings`, ended by a null pointer (argv, envp); `strings` must outlive them.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawn attributes under which the child starts with default signal handling and an empty
// mask, whatever ours are; `new_session` makes it lead a session of its own.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool new_session) {
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace velto::platform
