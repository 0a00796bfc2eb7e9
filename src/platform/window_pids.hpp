#pragma once
// The processes that own a top-level window: the window manager's client list on the X display
// of DISPLAY, each window's process from _NET_WM_PID or, for clients that do not set it, from
// the X-Resource extension (which knows the process of a local client).

#include <cstdint>
#include <vector>

namespace velto::platform {

// Each owner once, in client-list order; empty without a display or a window manager's list.
std::vector<uint32_t> window_owner_pids();

}  // namespace velto::platform
