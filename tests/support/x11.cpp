/*
 * Inspects X11 windows from outside the program under test by running xdotool, xwininfo and xprop
 * and parsing what they print. These calls share one helper that limits their run time, repeats
 * them after an X error and answers with empty text on failure; the queries map that to an empty
 * list, an absent value, 0 or a default answer. Nothing is cached, so each query sees the state of
 * that moment, and the polling functions repeat a query until it succeeds or time runs out.
 * Screenshots run their tool directly, without the helper.
 */
#include "support/x11.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/process.hpp"

namespace velto::test::x11 {
namespace {

// Tools by absolute path: a test's fake programs may hide the real PATH.
std::string system_program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const std::string full = dir + name;
    if (std::filesystem::exists(full)) return full;
  }
  // Not found in these folders: the bare name leaves the search to whoever runs it.
  return name;
}

// Output of a tool, empty when it failed; never longer than a few seconds. A window that
// goes away while the tool walks the tree (other tests' windows) fails it with an X error:
// then it is asked again.
std::string tool(const std::string& name, std::vector<std::string> args) {
  // The command becomes "timeout 5 <tool> ...", so a tool that hangs is ended after five seconds
  // and counts as failed.
  args.insert(args.begin(), {"5", system_program(name)});
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto out = platform::run_program(system_program("timeout"), args);
    if (!out) return {};
    if (out->success()) return out->out;
    if (out->err.find("X Error") == std::string::npos) return {};
  }
  return {};
}

std::vector<Window> ids(const std::string& text) {
  std::vector<Window> windows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only lines made wholly of digits are window ids; anything else the tool prints is skipped,
    // which also keeps stoul from throwing.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      windows.push_back(std::stoul(line));
    }
  }
  return windows;
}

// Makes a literal text usable inside a pattern: "a.b" becomes "a\.b", which no longer matches
// "axb".
std::string regex_escape(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string id(Window window) { return std::to_string(window); }

int field(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return 0;
  // stoi skips the blanks after the label and stops at the first character that is no digit, so
  // "Width: 800" followed by a new line gives 800. A missing label gives 0 above.
  return std::stoi(text.substr(at + label.size()));
}

// Takes the state without its "_NET_WM_STATE_" prefix, as net_wm_state returns it.
bool has_state(Window window, const std::string& state) {
  for (const auto& s : net_wm_state(window)) {
    if (s == state) return true;
  }
  return false;
}

}  // namespace

std::vector<Window> windows_by_title(const std::string& title) {
  // The anchors demand the whole title; xdotool would otherwise also find windows that merely
  // contain it.
  return ids(tool("xdotool", {"search", "--name", "^" + regex_escape(title) + "$"}));
}

std::vector<Window> windows_by_class(const std::string& wm_class) {
  const std::string pattern = "^" + regex_escape(wm_class) + "$";
  auto windows = ids(tool("xdotool", {"search", "--class", pattern}));
  // WM_CLASS holds an instance name and a class name, and either may match. A window found by both
  // searches is listed once.
  for (Window w : ids(tool("xdotool", {"search", "--classname", pattern}))) {
    if (std::find(windows.begin(), windows.end(), w) == windows.end()) windows.push_back(w);
  }
  return windows;
}

std::vector<Window> windows_of_pid(pid_t pid) {
  return ids(tool("xdotool", {"search", "--pid", std::to_string(pid)}));
}

std::optional<Window> wait_window(const std::function<std::vector<Window>()>& find,
                                  Duration timeout) {
  std::optional<Window> found;
  wait_until(
      [&] {
        const auto windows = find();
        // The first window in the tool's order wins when several match.
        if (!windows.empty()) found = windows.front();
        return found.has_value();
      },
      timeout);
  return found;
}

bool wait_until(const std::function<bool()>& check, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The check runs at least once, even with a zero timeout, and once more after the last sleep,
    // so success may come up to about 50 ms past the deadline.
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string title(Window window) {
  std::string name = tool("xdotool", {"getwindowname", id(window)});
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::optional<Geometry> geometry(Window window) {
  const std::string info = tool("xwininfo", {"-id", id(window)});
  if (info.empty()) return std::nullopt;
  return Geometry{field(info, "Absolute upper-left X:"), field(info, "Absolute upper-left Y:"),
                  field(info, "Width:"), field(info, "Height:")};
}

bool mapped(Window window) {
  // A window that is mapped but has an unmapped ancestor is "IsUnviewable" and gives false, as
  // does a failed tool.
  return tool("xwininfo", {"-id", id(window)}).find("Map State: IsViewable") != std::string::npos;
}

std::vector<std::string> net_wm_state(Window window) {
  // "_NET_WM_STATE(ATOM) = _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_ABOVE"
  const std::string text = tool("xprop", {"-id", id(window), "_NET_WM_STATE"});
  std::vector<std::string> states;
  // The property's own name does not match, because "(" and not "_" follows it;
  // "_NET_WM_STATE_ABOVE" gives "ABOVE".
  static const std::regex atom("_NET_WM_STATE_([A-Z_]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), atom); it != std::sregex_iterator();
       ++it) {
    states.push_back((*it)[1]);
  }
  return states;
}

bool maximized(Window window) {
  // A window stretched in one direction only has just one of the two states and does not count.
  return has_state(window, "MAXIMIZED_VERT") && has_state(window, "MAXIMIZED_HORZ");
}

bool fullscreen(Window window) { return has_state(window, "FULLSCREEN"); }

bool above(Window window) { return has_state(window, "ABOVE"); }

bool decorated(Window window) {
  // "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0": flags, functions,
  // decorations, ...; bit 2 of the flags says the decorations field counts.
  const std::string text = tool("xprop", {"-id", id(window), "_MOTIF_WM_HINTS"});
  const auto eq = text.find(" = ");
  // Without the property xprop prints no " = ". Such a window made no request about decorations
  // and counts as decorated; so does one whose query failed.
  if (eq == std::string::npos) return true;
  // Base 0 below lets stoul read the "0x" form.
  std::vector<unsigned long> values;
  std::istringstream in(text.substr(eq + 3));
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::stoul(item, nullptr, 0));
  // For "0x2, 0x0, 0x0" the flag is set and the third value is 0, so the window is undecorated.
  // With flags 0x1 that value is ignored and the answer is true.
  if (values.size() < 3 || !(values[0] & 2)) return true;
  return values[2] != 0;
}

Window focused() {
  const auto windows = ids(tool("xdotool", {"getwindowfocus"}));
  // 0 is X11's None, so it can stand for no focused window.
  return windows.empty() ? 0 : windows.front();
}

bool screenshot(const std::string& path) {
  // import chooses the image format from the path's extension, while xwd writes its own dump
  // format whatever the name.
  if (std::filesystem::exists("/usr/bin/import")) {
    const auto out = platform::run_program("/usr/bin/import", {"-window", "root", path});
    return out && out->success();
  }
  if (std::filesystem::exists("/usr/bin/xwd")) {
    const auto out = platform::run_program("/usr/bin/xwd", {"-root", "-silent", "-out", path});
    return out && out->success();
  }
  return false;
}

}  // namespace velto::test::x11
