#include "platform/window_pids.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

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
      std::optional<uint32_t> pid;
      auto own = property32(c, window, wm_pid, XCB_ATOM_CARDINAL);
      if (!own.empty() && own[0] > 0) pid = own[0];
      if (!pid && have_res) pid = resource_pid(c, window);
      if (pid && *pid > 0 && std::find(out.begin(), out.end(), *pid) == out.end())
        out.push_back(*pid);
    }
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace velto::platform
