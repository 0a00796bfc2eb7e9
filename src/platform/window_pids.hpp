#pragma once
// The processes that own a top-level window: the window manager's client list on the X display
// of DISPLAY, each window's process as the X server knows its client (the X-Resource extension)
// or, for a client the server knows no process of, the window's own _NET_WM_PID when the window
// says it runs on this host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::platform {

// One window's owner: the server's pid of the client; else `wm_pid` (which any client may set to
// any number) only when the window's WM_CLIENT_MACHINE is `this_host`; 0 is no pid.
std::optional<uint32_t> window_owner(std::optional<uint32_t> server_pid,
                                     std::optional<uint32_t> wm_pid,
                                     const std::optional<std::string>& client_machine,
                                     std::string_view this_host);

// Each owner once, in client-list order; empty without a display or a window manager's list.
std::vector<uint32_t> window_owner_pids();

}  // namespace velto::platform
