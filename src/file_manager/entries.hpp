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

// The entry record of the path, or nothing when its own metadata cannot be read.
std::optional<Json> entry_json(const std::string& path);

// Folders first, then by the lower-cased names' bytes.
bool entry_sort_less(const Json& a, const Json& b);
void sort_entries(std::vector<Json>& entries);

// The readable children of a folder, in the system's order, or the error text of opening it.
Result<std::vector<Json>> read_dir_entries(const std::string& folder);

}  // namespace velto::fm
