#pragma once
// The quarantine: records in memory, a private copy of each file in the quarantine folder, and
// the write-back of a record to where it came from.

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "security_suite/state.hpp"

namespace velto::security {

// Files larger than this are not held in memory ("cannot read file").
inline constexpr size_t kQuarantineMaxBytes = size_t(512) << 20;

// The record key of a path: its last component, or "file" when it has none ("/", ".", "x/..").
std::string quarantine_key(std::string_view path);

// The whole content of a regular file (opened without blocking); an error for anything else.
Result<std::string> read_regular_file(const std::string& path, size_t max_bytes);

// Writes `bytes` as `dir`/`key`: the folder made 0700 with its missing parents and used only
// when it is a real folder of ours; the copy written 0600 under a temporary name and renamed
// into place. Returns whether the copy is there.
bool store_copy(const std::string& dir, const std::string& key, std::string_view bytes);

// Replaces the content of the file at `path` with `bytes` (creating it). A file with one link in
// a folder we may change is replaced by a temporary file beside it, renamed over it, so a failed
// write leaves the old file as it was; a file with other links, one in a folder we may not
// change, or one reached through a link is written in place. A file there that we may not write
// is not replaced. Paths of any length are reached folder by folder, and a link on the way is
// followed only where may_follow_link allows it: another user's link in a sticky folder that
// others may write fails the write.
Status write_back(const std::string& path, std::string_view bytes);

// The command bodies, with the quarantine folder given.
Result<Json> quarantine_file(SecurityRecord& state, const std::string& path,
                             const std::string& dir);
Json quarantine_list(const SecurityRecord& state);
// A record whose write-back fails stays in the quarantine.
Result<Json> quarantine_restore(SecurityRecord& state, const std::string& name);
Result<Json> quarantine_delete(SecurityRecord& state, const std::string& name);

}  // namespace velto::security
