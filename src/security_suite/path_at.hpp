#pragma once
// A path as a folder descriptor and a name in it, so that no call is handed more than the system
// takes at once: the scans and the quarantine reach files of any path length this way.

#include <fcntl.h>

#include <optional>
#include <string>

#include "platform/fd.hpp"

namespace velto::security {

struct PathAt {
  platform::UniqueFd folder;  // closed: the name is taken from the current folder
  std::string name;
  int at() const { return folder ? folder.get() : AT_FDCWD; }
};

// A path shorter than PATH_MAX stays whole beside AT_FDCWD. A longer one has its folders opened
// in pieces, each relative to the one before, and keeps its last component as the name ("." when
// it ends in "/"). None, with errno set, when a folder on the way cannot be opened or the path
// holds a NUL.
std::optional<PathAt> path_at(const std::string& path);

}  // namespace velto::security
