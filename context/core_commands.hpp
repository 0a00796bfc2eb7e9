#pragma once
// The host's own core commands that the capability grants. None of them moves, sizes, shows,
// hides or closes a window; the maximise toggle is the only one that changes a window.

#include <array>
#include <string_view>

namespace velto::context {

inline constexpr std::array<std::string_view, 21> kCoreCommands = {
    "host:app:host_version",
    "host:app:identifier",
    "host:app:name",
    "host:app:version",
    "host:event:emit",
    "host:event:emit_to",
    "host:event:listen",
    "host:event:unlisten",
    "host:webview:labels",
    "host:window:inner_size",
    "host:window:is_decorated",
    "host:window:is_focused",
    "host:window:is_fullscreen",
    "host:window:is_maximized",
    "host:window:is_minimized",
    "host:window:is_visible",
    "host:window:labels",
    "host:window:outer_position",
    "host:window:scale_factor",
    "host:window:title",
    "host:window:toggle_maximize",
};

}  // namespace velto::context
