#pragma once
// What the X server and the window manager show, read through xdotool, xprop and xwininfo
// (each call bounded in time). Window ids are those of the clients' own windows.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto::test::x11 {

using Window = unsigned long;
using Duration = std::chrono::milliseconds;

struct Geometry {
  int x = 0;  // of the client area, on the root window
  int y = 0;
  int width = 0;
  int height = 0;
};

// Windows whose title is exactly `title` / whose WM_CLASS class or instance is `wm_class` /
// whose _NET_WM_PID is `pid`; mapped or not.
std::vector<Window> windows_by_title(const std::string& title);
std::vector<Window> windows_by_class(const std::string& wm_class);
std::vector<Window> windows_of_pid(pid_t pid);

// Polls until `find` gives at least one window; the first one, or absent at the timeout.
std::optional<Window> wait_window(const std::function<std::vector<Window>()>& find,
                                  Duration timeout = Duration(15000));
// Polls until `check` holds; false at the timeout.
bool wait_until(const std::function<bool()>& check, Duration timeout = Duration(10000));

std::string title(Window window);
std::optional<Geometry> geometry(Window window);
bool mapped(Window window);  // viewable: mapped, and its parents too
// _NET_WM_STATE atoms without the prefix: "MAXIMIZED_VERT", "FULLSCREEN", "ABOVE", ...
std::vector<std::string> net_wm_state(Window window);
bool maximized(Window window);  // both directions
bool fullscreen(Window window);
bool above(Window window);
// From _MOTIF_WM_HINTS: false when the client asked for no decorations.
bool decorated(Window window);
// The focused window (xdotool getwindowfocus), 0 when none.
Window focused();

// A PNG (or xwd) picture of the whole screen, for looking at a failure; false when no
// screenshot program is installed.
bool screenshot(const std::string& path);

}  // namespace velto::test::x11
