#pragma once
// A path as a folder descriptor and a name in it, so that no call is handed more than the system
// takes at once: the scans and the quarantine reach files of any path length this way. The
// guarded walk also decides which links on the way may be followed.

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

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

// Whether `self` may follow `link`, an entry of `folder`: the kernel's protected_symlinks rule,
// whatever the machine's setting. In a sticky folder that others may write only a link of `self`
// or of the folder's owner is followed; anywhere else any link is.
bool may_follow_link(const struct stat& folder, const struct stat& link, uid_t self);

// The folder `path` names, opened O_PATH one component at a time from the current folder or "/"
// (so of any length), each link on the way followed only where may_follow_link allows it for the
// effective user (EACCES otherwise), at most 40 of them (ELOOP). Closed, with errno set, when a
// step fails.
platform::UniqueFd open_folder_guarded(std::string_view path);

// Follows the entry `name` of `folder` while it is a link, by the same rule, and leaves the two
// naming where it leads: an entry that is no link, or none. False, with errno set, when a link
// may not be followed or a folder on the way cannot be opened.
bool follow_links_guarded(platform::UniqueFd& folder, std::string& name);

}  // namespace velto::security
