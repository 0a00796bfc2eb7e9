#pragma once
// The host's own page scripts, injected into every frame before the window's init script.

#include <string>
#include <string_view>

namespace velto::host {

// The script message handler of the host's isolated world; the page's own world has none.
inline constexpr std::string_view kInvokeHandler = "__vl_invoke__";
inline constexpr std::string_view kIsolatedWorld = "velto-host";

// The main-world script: the internal page object `__VL_IPC__` and, when `global_api`, the
// global page object `__VL_HOST__`.
std::string main_world_script(bool global_api);

// The isolated-world script: takes the main world's calls, adds the invoke key and the frame's
// own origin, posts them to the handler and hands the replies back.
std::string isolated_world_script(std::string_view key);

// The body of the function that delivers one event to the main frame's listeners: the payload
// goes as the text of a string, which the page parses. It settles, with null, once the
// listeners' promises have or 5 s after it ran, whichever comes first.
std::string event_dispatch_body(std::string_view event, std::string_view payload_json);

}  // namespace velto::host
