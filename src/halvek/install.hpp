#pragma once
// Running a checked download: the program store's waited install and the self-update's start.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/process.hpp"

namespace velto::halvek {

struct CommandLine {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const CommandLine&) const = default;
};

// The store's command for a download that is not an AppImage: cmd/start/msiexec for .exe and
// .msi (by the lower-cased full path), apt-get for .deb (through pkexec unless `as_root`).
CommandLine store_install_command(const std::filesystem::path& file, bool as_root);
// The self-update's command, by the lower-cased file name.
CommandLine update_install_command(const std::filesystem::path& file);

// The exit code as the page sees it: a child ended by signal N reads as 128 + N, never 0.
int32_t exit_code_of(const platform::ProcessOutput& output);

// Copies an AppImage into ~/Applications with its run bit (replacing an older copy).
Status install_appimage(const std::filesystem::path& file);

// The store's run: installs, waits, deletes the download (unless nothing could be started)
// and answers {"exit": code}.
Result<Json> run_installer(const std::filesystem::path& file);

// The store install after the slot was emptied: completeness, signature, run.
Result<Json> install_download(const std::filesystem::path& file, uint64_t total,
                              uint64_t received);

}  // namespace velto::halvek
