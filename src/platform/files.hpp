#pragma once
// Small whole-file reads and renames that never replace an entry.

#include <filesystem>
#include <string>

namespace velto::platform {

// The whole file, or "" when it cannot be opened or a read fails (an fdinfo entry whose file
// was closed meanwhile, the sensor of a powered-down card): never part of a file.
std::string read_text(const std::filesystem::path& path);

// Renames without ever replacing an entry: 0 or an errno. Where the file system refuses the
// no-replace flag (NFS, many FUSE file systems), anything but a folder gets a hard link under the
// new name, which fails on an existing one, before the old name goes; a folder then answers the
// refusal (EINVAL or ENOSYS) and is left to the caller.
int rename_without_replacing(const std::string& from, const std::string& to);

}  // namespace velto::platform
