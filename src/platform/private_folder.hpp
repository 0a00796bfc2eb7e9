#pragma once
// Folders of ours under the shared temporary folder, and file opens that never follow a link.
// The temporary folder is shared by every user of the machine, so a folder we keep there is
// created 0700 and used only when it is a directory we own that no one else may write.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/fd.hpp"

namespace velto::platform {

// Makes each missing folder of `path`, 0700; 0 or the errno of the first that fails.
int make_private_folders(const std::string& path);

// The folder opened without following a link, once it is a directory we own that no one else
// may write; "Permission denied (os error 13)" when it is not (a link, a file, another owner,
// group or other write bits), else the I/O error text of the open.
Result<UniqueFd> open_private_folder(const std::string& path);

// TMPDIR when set, else /tmp; read at each call.
std::filesystem::path temp_folder();

// temp_folder()/name, created 0700 (with missing parents) when absent. Anything there that is
// not a directory owned by us without group or other write bits answers
// "Permission denied (os error 13)"; other failures answer their I/O error text.
Result<std::filesystem::path> private_temp_folder(std::string_view name);

// Creates the file or empties it (mode 0600), without following a link, and closes it.
Status create_empty_file(const std::filesystem::path& path);

// Appends all bytes to an existing file (never created), without following a link.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Whether `path` (canonical) lies inside `folder` (canonical) or is the folder itself.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace velto::platform
