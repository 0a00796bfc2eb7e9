#pragma once
// The test-signature check and the scans over files and folder trees.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::security {

inline constexpr std::string_view kSignatureName = "EICAR-Test-File";

// The 68-byte anti-virus test string, joined from its two halves when first asked for.
const std::string& test_string();

// Whether the file holds the test string anywhere. Only regular files are read (opened without
// blocking, so a FIFO or a device answers at once); anything unreadable is no hit.
bool eicar_check(const std::string& path);

struct ScanHit {
  std::string path;  // as the walk built it, decoded lossily
};

struct ScanTally {
  uint64_t scanned = 0;
  std::vector<ScanHit> hits;
};

// Walks the tree at `root` depth first in listing order, following links to folders; every
// non-folder counts once and is checked. A folder already on the current branch (a link cycle)
// is not entered again, and the walk keeps no recursion of its own, so any depth ends. Each
// folder is opened relative to its parent's descriptor, so path length never stops it.
void scan_tree(const std::string& root, ScanTally& tally);

// Checks every entry of one folder (no recursion); nothing when `path` is not a folder.
void scan_folder_entries(const std::string& path, ScanTally& tally);

// `base` joined with an entry name: "a" + "b" = "a/b", "a/" + "b" = "a/b".
std::string join_path(std::string_view base, std::string_view name);
void append_name(std::string& path, std::string_view name);

}  // namespace velto::security
