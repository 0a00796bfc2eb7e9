#pragma once
// File-system entries as the file-manager page sees them, and the family's gate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::fm {

inline constexpr std::string_view kGateText =
    "file commands are only available in the File Manager app";

// Passes only when the main URL names "/app/file-manager".
Status file_manager_gate(std::string_view main_url);
Status file_manager_gate();  // against the build's main URL

// One metadata view of a path.
struct Meta {
  uint32_t mode = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::optional<int64_t> btime;  // where the file system keeps a birth time

  bool is_dir() const;
  bool is_link() const;
};

// Own view: a final link is not followed. Followed view: every link is. Nothing when the path
// cannot be examined (a NUL in it included); `err` then holds the errno.
std::optional<Meta> own_meta(const std::string& path, int* err = nullptr);
std::optional<Meta> followed_meta(const std::string& path, int* err = nullptr);

// Seconds since 1970, 0 before it or when unknown.
uint64_t unix_secs(std::optional<int64_t> secs);

// One entry as the page sees it; every text is valid UTF-8.
struct FileEntry {
  std::string name, path, ext;
  bool dir = false, hidden = false, link = false, readonly = false;
  uint64_t size = 0, modified = 0, created = 0;

  Json json() const;
  // The same object as JSON text, keys in byte order, appended to `out`.
  void append_json(std::string& out) const;
};

// The entry of the path, or nothing when its own metadata cannot be read. With a folder
// descriptor the metadata is read at `name` inside it (the path is then only text).
std::optional<FileEntry> file_entry(const std::string& path, int dir_fd = -1,
                                    const char* name = nullptr);
std::optional<Json> entry_json(const std::string& path);

// Folders first, then by the lower-cased names' bytes; the sort is stable.
bool entry_sort_less(const FileEntry& a, const FileEntry& b);
void sort_entries(std::vector<FileEntry>& entries);

// The readable children of a folder, in the system's order, or the error text of opening it.
Result<std::vector<FileEntry>> read_dir_entries(const std::string& folder);

// `text` as a JSON string literal; it must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velto::fm
