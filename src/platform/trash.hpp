#pragma once
// The desktop's Trash (freedesktop.org, through GIO). Items are moved, never deleted.

#include <string>
#include <vector>

#include "common/result.hpp"

namespace velto::platform {

// Checks every path first (made absolute, its folder resolved, the entry itself present; a
// final link is trashed itself, never its target) and trashes nothing unless all pass; then
// trashes them in order. A failure is one line of English naming the first failed item.
Status trash_paths(const std::vector<std::string>& paths);

}  // namespace velto::platform
