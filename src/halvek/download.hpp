#pragma once
// The two download slots that pages stream files into (the program store's and the
// self-update's), and the operations both share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/poison_lock.hpp"
#include "common/result.hpp"

namespace velto::halvek {

struct PendingDownload {
  std::optional<std::filesystem::path> path;  // absent: no download in progress
  uint64_t total = 0;                         // announced size; 0 = unknown
  uint64_t received = 0;
};

using DownloadSlot = PoisonLock<PendingDownload>;

inline constexpr const char* kPoisonedText = "state poisoned";
inline constexpr const char* kNoDownloadText = "no download in progress";
inline constexpr const char* kIncompleteText = "incomplete download";
inline constexpr const char* kStoreFolder = "velto-halvek";
inline constexpr const char* kUpdateFolder = "velto-update";

// The cleaned file name: after the last '/' or '\', only [A-Za-z0-9._-], no '.' at either end,
// 1 to 128 bytes, ending (any case) in .exe, .msi, .appimage or .deb.
Result<std::string> check_installer_name(std::string_view name);

// Standard Base64, decoded over the text itself; tab, line feed, carriage return and space
// skipped; the first '=' ends the text; leftover bits dropped. Any other byte: "bad base64".
Status decode_base64_in_place(std::string& text);

// -1 when total is 0, else received/total*100 rounded half away from zero, at most 100.
int32_t progress_percent(uint64_t received, uint64_t total);

// {"received":R,"total":T,"percent":P}, in that order.
std::string progress_payload(uint64_t received, uint64_t total, int32_t percent);

// Begin: cleans the name, creates the file empty in the private folder `folder_name`, then
// points the slot at it. Answers the file's path as text.
Result<std::string> begin_download(DownloadSlot& slot, std::string_view folder_name,
                                   std::string_view filename, uint64_t total);

struct ChunkResult {
  uint64_t received = 0;
  uint64_t total = 0;
};
// Chunk: decodes (in the text's own buffer), then appends to the slot's file under the lock.
Result<ChunkResult> append_chunk(DownloadSlot& slot, std::string data);

// Whether the file at `path` is complete for the slot's counts: a readable, non-empty size
// equal to `received`.
bool size_matches(const std::filesystem::path& path, uint64_t received);

// The lower-cased (ASCII) text.
std::string ascii_lower(std::string_view text);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace velto::halvek
