#pragma once
// Changing the file system without ever overwriting: new files and folders under free names,
// renames and moves that refuse an existing target, copies into targets created exclusively.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::fm {

// The path itself when nothing is there, else the first free "stem (i).ext", i = 2..9999;
// nothing when all are taken.
std::optional<std::string> unique_target_path(const std::string& path, int last_candidate = 9999);

// Copies a file, or a folder tree following links, into `target`, which must not exist.
// Special files (FIFOs, sockets, devices) and folders that would be copied into themselves are
// refused; a file whose copy fails is removed, what was finished before stays.
Status copy_recursive(const std::string& source, const std::string& target);

Result<Json> new_file(const std::string& path);
Result<Json> make_dir(const std::string& path);
Result<Json> rename_entry(const std::string& path, const std::string& name);
Result<Json> move_entries(const std::vector<std::string>& sources, const std::string& dest);
Result<Json> copy_entries(const std::vector<std::string>& sources, const std::string& dest);
Result<Json> trash_entries(const std::vector<std::string>& paths);

// Test seams: called with each free name once it is chosen, before it is used; and the
// rename a move tries first (returns 0 or an errno).
struct OperationHooks {
  std::function<void(const std::string&)> after_free_name;
  std::function<int(const std::string&, const std::string&)> rename;
  int last_candidate = 9999;
};
OperationHooks& operation_hooks();

}  // namespace velto::fm
