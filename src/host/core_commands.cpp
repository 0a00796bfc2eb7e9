// The host's own commands: application facts, events, window queries and the maximise toggle.

#include <algorithm>
#include <map>

#include "common/json.hpp"
#include "host/gtk_host.hpp"

namespace velto::host {

namespace {

constexpr std::string_view kHostVersion = "1.0.0";

// Event names: letters, digits and "-", "_", ":", "/", ".".
bool valid_event_name(std::string_view name) {
  // The limit counts bytes: 256 pass, 257 do not. Bytes above 0x7F match none of the ranges below,
  // so an accepted name is plain ASCII.
  if (name.empty() || name.size() > 256) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '/' || c == '.';
  });
}

Result<std::string> event_name(const Invocation& call) {
  auto name = call.text("event");
  if (!name) return name;
  // The rejected name is quoted as JSON, so quotes and control characters in it arrive escaped in
  // the error text.
  if (!valid_event_name(*name)) return error("invalid event name " + to_json_text(Json(*name)));
  return name;
}

// Null when the call's application is not a GtkApp. run_core_command tests for that first, which
// is why target_window can use the result unchecked.
std::shared_ptr<GtkApp> gtk_app(const Invocation& call) {
  return std::dynamic_pointer_cast<GtkApp>(call.app());
}

// The window a query names ("label"), or the caller's.
Result<std::shared_ptr<WebWindow>> target_window(const Invocation& call) {
  // An absent or null label means the caller's own window, while a label of another type is an
  // error. A label that matches no window fails too; it does not fall back to the caller.
  auto label = call.optional_text("label");
  if (!label) return error(label.error());
  std::shared_ptr<WebWindow> window =
      *label ? gtk_app(call)->find(**label) : std::dynamic_pointer_cast<WebWindow>(call.window());
  // A window object can outlive its GTK widget, and the queries use gtk_window() unchecked, so a
  // dead one has to stop here.
  if (!window || !window->alive()) return error("window not found");
  return window;
}

GdkWindowState window_state(const WebWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  // There is no GdkWindow until the widget is realized; state 0 then makes the fullscreen and
  // minimized queries answer false.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

Json window_labels(const GtkApp& app) {
  Json labels = Json::array();
  for (const auto& window : app.windows())
    if (window->alive()) labels.push_back(window->label());
  return labels;
}

using Query = Json (*)(WebWindow&);

// Keys view string literals, so they stay valid for the life of the map. A Query is a plain
// function pointer, so an entry's lambda cannot capture anything.
const std::map<std::string_view, Query>& window_queries() {
  static const std::map<std::string_view, Query> queries = {
      {"host:window:inner_size",
       [](WebWindow& w) {
         int width = 0, height = 0;
         gtk_window_get_size(w.gtk_window(), &width, &height);
         return Json{{"height", height}, {"width", width}};
       }},
      {"host:window:outer_position",
       [](WebWindow& w) {
         // Zeroed so that a window not yet realized answers x 0, y 0.
         GdkRectangle frame{};
         if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window())))
           gdk_window_get_frame_extents(gdk, &frame);
         return Json{{"x", frame.x}, {"y", frame.y}};
       }},
      {"host:window:scale_factor",
       [](WebWindow& w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()))); }},
      {"host:window:title",
       [](WebWindow& w) {
         // GTK returns null for a window with no title, and a JSON string cannot be built from a
         // null pointer.
         const char* title = gtk_window_get_title(w.gtk_window());
         return Json(title ? title : "");
       }},
      {"host:window:is_decorated",
       [](WebWindow& w) { return Json(bool(gtk_window_get_decorated(w.gtk_window()))); }},
      {"host:window:is_focused",
       [](WebWindow& w) { return Json(bool(gtk_window_is_active(w.gtk_window()))); }},
      {"host:window:is_fullscreen",
       [](WebWindow& w) { return Json((window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"host:window:is_maximized",
       [](WebWindow& w) { return Json(bool(gtk_window_is_maximized(w.gtk_window()))); }},
      {"host:window:is_minimized",
       [](WebWindow& w) { return Json((window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"host:window:is_visible",
       [](WebWindow& w) {
         return Json(w.shown() && gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())));
       }},
  };
  return queries;
}

}  // namespace

// Must run on the main thread, since it reads windows and GTK state directly. True means the
// command was recognised and answered, with a value or an error; false means it is not one of
// these and nothing was answered.
bool run_core_command(Invocation call) {
  const std::string command = call.command();
  auto app = gtk_app(call);
  if (!app) return false;
  const context::AppContext& context = app->context();

  if (command == "host:app:name") {
    call.answer(Json(context.config.product_name));
  } else if (command == "host:app:version") {
    call.answer(Json(context.config.version));
  } else if (command == "host:app:identifier") {
    call.answer(Json(context.config.identifier));
  } else if (command == "host:app:host_version") {
    call.answer(Json(std::string(kHostVersion)));
  } else if (command == "host:event:listen" || command == "host:event:unlisten") {
    auto name = event_name(call);
    // The comma expression sends the error, then returns true: a bad argument still counts as a
    // handled command.
    if (!name) return call.answer_error(name.error()), true;
    auto handler = call.u32("handler");
    if (!handler) return call.answer_error(handler.error()), true;
    auto window = std::dynamic_pointer_cast<WebWindow>(call.window());
    if (!window) return call.answer_error(std::string(kWindowGoneText)), true;
    if (command == "host:event:listen")
      window->listen(*name, *handler);
    else
      window->unlisten(*name, *handler);
    call.answer(Json(nullptr));
  } else if (command == "host:event:emit" || command == "host:event:emit_to") {
    std::optional<std::string> target;
    if (command == "host:event:emit_to") {
      auto label = call.text("target");
      if (!label) return call.answer_error(label.error()), true;
      target = *label;
    }
    auto name = event_name(call);
    if (!name) return call.answer_error(name.error()), true;
    // A missing payload is delivered as JSON null.
    auto payload = call.optional_value("payload");
    if (!payload) return call.answer_error(payload.error()), true;
    if (target) {
      // An unknown target drops the event without an error; the caller gets null either way.
      if (auto window = app->find(*target)) window->deliver(*name, to_json_text(*payload));
    } else {
      app->deliver(*name, to_json_text(*payload));
    }
    call.answer(Json(nullptr));
  } else if (command == "host:window:labels" || command == "host:webview:labels") {
    call.answer(window_labels(*app));
  } else if (command == "host:window:toggle_maximize") {
    auto window = target_window(call);
    if (!window) return call.answer_error(window.error()), true;
    auto& w = **window;
    // The direction is chosen from GTK's current state, not from a remembered one.
    Status status = gtk_window_is_maximized(w.gtk_window()) ? w.unmaximize() : w.maximize();
    if (!status) return call.answer_error(status.error()), true;
    call.answer(Json(nullptr));
  } else if (auto query = window_queries().find(command); query != window_queries().end()) {
    auto window = target_window(call);
    if (!window) return call.answer_error(window.error()), true;
    call.answer(query->second(**window));
  } else {
    return false;
  }
  return true;
}

}  // namespace velto::host
