#pragma once
// Reading the kernel's small text files under /proc and /sys.

#include <filesystem>
#include <string>

namespace velto::sysmon {

// The whole file, or "" when it cannot be opened or a read fails (an fdinfo entry whose file
// was closed meanwhile, the sensor of a powered-down card): never part of a file.
std::string read_text(const std::filesystem::path& path);

}  // namespace velto::sysmon
