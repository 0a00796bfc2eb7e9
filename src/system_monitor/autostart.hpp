#pragma once
// Start-up entries: the XDG autostart desktop entries of the user and of the system.

#include <string>
#include <vector>

#include "common/json.hpp"

namespace velto::sysmon {

struct AutostartFolder {
  std::string path;
  std::string user;  // whose entries they are
};

// $XDG_CONFIG_HOME/autostart (for this user), then each $XDG_CONFIG_DIRS/autostart.
std::vector<AutostartFolder> autostart_folders();
// {"Name", "Command", "Location", "User"} of every entry that starts: the first folder holding a
// file name wins, and a hidden entry there hides it.
std::vector<Json> startup_entries(const std::vector<AutostartFolder>& folders);

}  // namespace velto::sysmon
