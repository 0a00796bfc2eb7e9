#pragma once
// Reading the file system: roots, one folder's listing, search by name, properties.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::fm {

// The mount points of /proc/self/mountinfo that a user would browse: real file systems under
// /media, /run/media and /mnt, in byte order, each once.
std::vector<std::string> pick_mounts(std::string_view mountinfo);

// {"drives", "places", "sep"}: "/" and the user's mounts; home and its usual folders.
Json roots();

// {"entries", "parent", "path"} as JSON text, or the error text of opening the folder.
Result<std::string> list(const std::string& path);

struct WalkLimits {
  uint64_t search_cap = 300000;  // items fm_search examines at most
  uint64_t props_cap = 400000;   // items fm_props examines at most
};

// {"complete", "entries"}: names holding the query, depth first, links never entered.
Json search(const std::string& root, std::string_view query, uint64_t limit,
            const WalkLimits& limits = {});

// The entry, with "contains" {"bytes", "dirs", "files"} for a folder; "not found".
Result<Json> props(const std::string& path, const WalkLimits& limits = {});

}  // namespace velto::fm
