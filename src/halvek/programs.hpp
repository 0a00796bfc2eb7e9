#pragma once
// The maker's installed programs (from their desktop entries) and the launcher.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::halvek {

// Fills an empty "location" from the folder of "icon" (quotes stripped, cut at the first ',');
// both '/' and '\' separate folders, as in the Windows-shaped paths entries may hold.
Json normalize_installed_entry(Json entry);

// Whether the text names the maker ("velto" or "ولتو", any letter case).
bool names_maker(std::string_view text);

// [{icon, key, location, name, version}] of the desktop entries whose X-Velto-Publisher and id
// name the maker, in the XDG data folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS), read now.
Json list_installed_programs();

// The entries a folder's launch may pick: ".exe" or ".appimage" names, or executable files,
// never one whose name begins with "unins"; sorted by path bytes.
std::vector<std::filesystem::path> launchable_entries(const std::filesystem::path& folder,
                                                      Status* listing = nullptr);

// velto_halvek_launch's work: checks the path and starts its program.
Status launch_program(std::string_view path);

}  // namespace velto::halvek
