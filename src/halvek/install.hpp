#pragma once
// Running a checked download: the program store's waited install and the self-update's start.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "halvek/download.hpp"
#include "platform/code_signature.hpp"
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

// A download is checked and installed only out of reach of the page: moved or copied into a
// fresh folder of its own (".install-XXXXXX", 0700) beside it, which no cleaned name can be.

// The store install's first step: empties the slot and, still under its lock (so no chunk
// writes meanwhile), moves the file aside. The slot's counts come with the new path. A file
// that is gone answers "incomplete download".
Result<PendingDownload> take_download(DownloadSlot& slot);

// A copy of the file aside; the file itself stays. "incomplete download" when it cannot be
// opened.
Result<std::filesystem::path> copy_aside(const std::filesystem::path& file);

// Deletes a file moved or copied aside, and its folder.
void remove_aside(const std::filesystem::path& file);

// Moves a file aside back to the name it was downloaded under while that name is free, else
// deletes it (a download the page began anew under the name stays); its folder goes.
void put_back(const std::filesystem::path& file);

// The store's run of a file aside: installs, waits, deletes it and answers {"exit": code}; when
// nothing could be started, the file is put back.
Result<Json> run_installer(const std::filesystem::path& file);

// The store install of a taken download: completeness, signature, run.
Result<Json> install_download(const std::filesystem::path& file, uint64_t total, uint64_t received,
                              const platform::AcceptedSigners& signers = platform::build_signers());

}  // namespace velto::halvek
