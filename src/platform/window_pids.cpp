#include "platform/window_pids.hpp"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velto::platform {

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The 32-bit values of a property of the given type (errors and other types give none).
std::vector<uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                 xcb_atom_t type) {
  std::vector<uint32_t> out;
  if (property == XCB_ATOM_NONE) return out;
  auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1 << 16);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  if (!reply) return out;
  if (reply->type == type && reply->format == 32) {
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / 4;
    out.assign(values, values + n);
  }
  std::free(reply);
  return out;
}

// The 8-bit text of a property of any type; absent when the window has none.
std::optional<std::string> property_text(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t property) {
  auto cookie = xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 10);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  if (!reply) return std::nullopt;
  std::optional<std::string> out;
  if (reply->type != XCB_ATOM_NONE && reply->format == 8) {
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply));
    out.emplace(text, static_cast<size_t>(xcb_get_property_value_length(reply)));
    // Text properties may end in a NUL.
    while (!out->empty() && out->back() == '\0') out->pop_back();
  }
  std::free(reply);
  return out;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool same_host(std::string_view a, std::string_view b) {
  return !a.empty() && a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
           return lower(x) == lower(y);
         });
}

std::optional<uint32_t> resource_pid(xcb_connection_t* c, xcb_window_t window) {
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto cookie = xcb_res_query_client_ids(c, 1, &spec);
  xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(c, cookie, nullptr);
  if (!reply) return std::nullopt;
  std::optional<uint32_t> pid;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    pid = *xcb_res_client_id_value_value(it.data);
    break;
  }
  std::free(reply);
  return pid;
}

}  // namespace

std::optional<uint32_t> window_owner(std::optional<uint32_t> server_pid,
                                     std::optional<uint32_t> wm_pid,
                                     const std::optional<std::string>& client_machine,
                                     std::string_view this_host) {
  if (server_pid && *server_pid > 0) return server_pid;
  if (wm_pid && *wm_pid > 0 && client_machine && same_host(*client_machine, this_host))
    return wm_pid;
  return std::nullopt;
}

std::vector<uint32_t> window_owner_pids() {
  std::vector<uint32_t> out;
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) return out;
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return out;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto screens = xcb_setup_roots_iterator(setup);
  const xcb_atom_t client_list = intern(c, "_NET_CLIENT_LIST");
  const xcb_atom_t wm_pid = intern(c, "_NET_WM_PID");
  const std::string this_host = host_name();
  bool have_res = false;
  if (const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id))
    have_res = ext->present;
  if (have_res) {
    // Client ids need version 1.2 of the extension.
    auto cookie = xcb_res_query_version(c, 1, 2);
    xcb_res_query_version_reply_t* v = xcb_res_query_version_reply(c, cookie, nullptr);
    have_res = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    std::free(v);
  }
  for (; screens.rem; xcb_screen_next(&screens)) {
    for (uint32_t window : property32(c, screens.data->root, client_list, XCB_ATOM_WINDOW)) {
      std::optional<uint32_t> server;
      if (have_res) server = resource_pid(c, window);
      std::optional<uint32_t> own;
      std::optional<std::string> machine;
      if (!server || *server == 0) {
        auto values = property32(c, window, wm_pid, XCB_ATOM_CARDINAL);
        if (!values.empty()) own = values[0];
        machine = property_text(c, window, XCB_ATOM_WM_CLIENT_MACHINE);
      }
      const auto pid = window_owner(server, own, machine, this_host);
      if (pid && std::find(out.begin(), out.end(), *pid) == out.end()) out.push_back(*pid);
    }
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace velto::platform
