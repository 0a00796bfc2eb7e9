// One window with its web view: building, operations posted to the main loop, the calls of its
// pages and the events they listen for.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "common/log.hpp"
#include "context/assets.hpp"
#include "host/gtk_host.hpp"
#include "host/page_scripts.hpp"
#include "host/test_trust.hpp"
#include "host/view_settings.hpp"
#include "url/url.hpp"

namespace velto::host {

namespace {

// Far enough from every monitor that a window built hidden stays out of sight while mapped.
constexpr int kOffscreen = -20000;

// How long a centring keeps following the window's size: requests posted before it (leave full
// screen, unmaximize, resize) take effect only when the window manager has answered them.
constexpr gint64 kFollowSizeMicros = 2 * G_USEC_PER_SEC;

int rounded(double v) { return static_cast<int>(std::lround(v)); }

// A call's reply, held until it is answered: its value is made in the context of the message
// it answers (a value of another context's heap does not survive being handed over).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Takes one reference on the reply and one on the message's context, which return_reply gives
// back. The struct itself is plain pointers: copying it, as the responder's captures do, takes no
// further reference.
PendingReply hold_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  webkit_script_message_reply_ref(reply);
  return {reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
}

// Main thread; once per held reply. The envelope is valid UTF-8 (JSON text).
void return_reply(PendingReply pending, std::string envelope) {
  // The text moves to the heap and the GBytes gets its deleter, so that a long answer is not
  // copied on this side and lives until the last user of the bytes is done.
  auto* owned = new std::string(std::move(envelope));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
  JSCValue* value = jsc_value_new_string_from_bytes(pending.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  g_object_unref(pending.context);
  webkit_script_message_reply_unref(pending.reply);
}

// "<id>\n<envelope>": the page's world finds its call by the id that came with it.
std::string reply_envelope(std::string_view id, bool ok, std::string text) {
  std::string head(id);
  head += '\n';
  // An error is plain text and is quoted into a JSON string here, while a successful answer is
  // JSON already and goes in as it stands.
  if (!ok) return head + "{\"ok\":false,\"error\":" + to_json_text(Json(text)) + "}";
  // With an empty text the envelope would have no value after its colon and would not parse.
  if (text.empty()) text = "null";
  // In place when the text has room for it, as a long answer's has.
  head += "{\"ok\":true,\"value\":";
  // With id 7 and the text [1], the result is 7, a line feed, then {"ok":true,"value":[1]}.
  text.insert(0, head);
  text.push_back('}');
  return text;
}

using OwnedText = std::unique_ptr<gchar, decltype(&g_free)>;

// Where the `n`th line feed of the text is, or npos.
size_t nth_newline(std::string_view text, int n) {
  size_t at = std::string_view::npos;  // npos + 1 is 0: the first search starts at the front
  // In the text a, line feed, b, line feed, c, n = 2 stops at index 3, while n = 3 finds nothing
  // more and ends on npos.
  while (n-- > 0 && (at = text.find('\n', at + 1)) != std::string_view::npos) {
  }
  return at;
}

// The head of a call, "<T|F><origin>\n<key>\n<id>", as the host's isolated world writes it.
struct CallHead {
  bool top;
  // Views into the text that read_head was given: they hold only as long as that text does.
  std::string_view origin, key, id;
};

std::optional<CallHead> read_head(std::string_view head) {
  const size_t origin_end = head.find('\n');
  const size_t key_end = nth_newline(head, 2);
  // Exactly two line feeds are accepted. The test for the second comes first, because finding it
  // also proves that the text is not empty and that `origin_end` is a real position, which head[0]
  // and the cuts below rely on.
  if (key_end == std::string_view::npos || nth_newline(head, 3) != std::string_view::npos ||
      (head[0] != 'T' && head[0] != 'F'))
    return std::nullopt;
  // With T and an origin of 9 characters, the first line feed is at 10, and substr(1, 9) is the
  // origin without its flag.
  return CallHead{head[0] == 'T', head.substr(1, origin_end - 1),
                  head.substr(origin_end + 1, key_end - origin_end - 1), head.substr(key_end + 1)};
}

// The string at `index` of an array value, or null.
OwnedText string_at(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  // An index past the end of the array gives undefined, which is no string either, so an array
  // that is too short ends up as null here.
  OwnedText text(jsc_value_is_string(item) ? jsc_value_to_string(item) : nullptr, g_free);
  g_object_unref(item);
  return text;
}

// Without a world the script runs in the page's own. The null lists restrict it to no addresses,
// and document start puts it ahead of the scripts that the page itself loads.
WebKitUserScript* page_script(const std::string& source, const char* world = nullptr) {
  return world ? webkit_user_script_new_for_world(
                     source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
               : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                        nullptr);
}

void add_script(WebKitUserContentManager* content, const std::string& source,
                const char* world = nullptr) {
  WebKitUserScript* script = page_script(source, world);
  webkit_user_content_manager_add_script(content, script);
  // The manager holds its own reference to the script, so the one from its making is given back.
  webkit_user_script_unref(script);
}

// Before the window is realized it has no GdkWindow, and a display need not name a primary
// monitor, hence the two fallbacks. The result is null only when the display has no monitor to
// give; it is borrowed, not owned.
GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// GTK's call for full screen on a given monitor takes an index, not a monitor. The -1 for one that
// is no longer listed makes set_fullscreen use the plain call.
int monitor_index(GdkMonitor* monitor) {
  GdkDisplay* display = gdk_monitor_get_display(monitor);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  return -1;
}

}  // namespace

// Turns the origin text of a call into what permission checks compare. The local origin is
// recognised by its exact text before any parsing and sets only `local`; a parsed one leaves
// `local` as it was and fills scheme, host and port.
context::PageOrigin page_origin(std::string_view origin) {
  context::PageOrigin page;
  if (origin == context::kLocalOrigin) {
    page.local = true;
    return page;
  }
  auto url = url::parse(origin);
  if (!url) return page;  // "null" and anything else unparsable: matches no grant
  page.scheme = url->scheme;
  page.host = url->host.value_or("");
  page.port = url->port;
  return page;
}

// Makes no GTK object; that is left to build(). The application is held weakly, so each use of it
// has to lock `app_` first.
WebWindow::WebWindow(std::shared_ptr<GtkApp> app, WindowSpec spec)
    : app_(app), label_(spec.label), spec_(std::move(spec)) {}

WebWindow::~WebWindow() {
  // Still set only when the window was built but its destroy signal never ran, since on_destroy
  // releases it and sets it to null.
  if (content_) g_object_unref(content_);
}

// Needs the application alive, as its scripts, key and web context are read here. The order
// matters: the scripts and the message handler are in the content manager before the view is made
// from it, and the signals are connected before the load at the end, so the first document meets
// all of them.
void WebWindow::build() {
  auto app = app_.lock();
  const WindowSpec& spec = spec_;
  content_ = webkit_user_content_manager_new();
  add_script(content_, main_world_script(app->context().config.global_page_api));
  add_script(content_, isolated_world_script(app->key()), kIsolatedWorld.data());
  if (!spec.init_script.empty()) add_script(content_, spec.init_script);
  const std::string handler(kInvokeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(),
                                                                         kIsolatedWorld.data());
  // The signal's detail is the handler's name, so messages to another handler would not come here.
  // Like the connections below, it carries a bare `this`, which on_destroy disconnects.
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&WebWindow::on_script_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context(),
                                       "user-content-manager", content_, nullptr));
  install_test_trust(view_);
  apply_view_settings(view_);
  backlog_view_ = app->backlog()->add_view();
  if (spec.background) {
    const auto& c = *spec.background;
    // GDK wants each channel from 0 to 1, the fourth being the opacity: 51 becomes 0.2 and 255
    // becomes 1.
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebWindow::on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebWindow::on_web_process_terminated), this);
  // Without a failure callback nobody would hear of a refused response, so the server's own error
  // page is then left to be shown.
  if (spec.on_load_failed)
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* w = static_cast<WebWindow*>(self);
                     // Outside a provisional load this is a change within the same document.
                     if (!w->provisional_) w->committed_uri_ = webkit_web_view_get_uri(w->view_);
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, std::max(1, rounded(spec.width)),
                              std::max(1, rounded(spec.height)));
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width ? rounded(*spec.min_width) : 0;
    hints.min_height = spec.min_height ? rounded(*spec.min_height) : 0;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window, spec.focused);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&WebWindow::on_active), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&WebWindow::on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);

  if (spec.visible) {
    // Placement and maximizing are asked for before the window is mapped, so that it need not
    // appear elsewhere first and then jump.
    if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (spec.maximized) gtk_window_maximize(window);
    gtk_widget_show_all(window_);
    shown_ = true;
  } else {
    // Mapped far off screen, so that its page keeps running (timers, animation frames), and
    // kept out of the taskbar, the pager and the focus until shown.
    maximize_on_show_ = spec.maximized;
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    // Openbox keeps windows on screen: this one is left to no window manager until shown.
    gtk_widget_realize(window_);
    // This has to be set between realizing, which makes the GdkWindow, and mapping, when the
    // window manager would otherwise take the window over.
    gdk_window_set_override_redirect(gtk_widget_get_window(window_), TRUE);
    gtk_window_move(window, kOffscreen, kOffscreen);
    gtk_widget_show_all(window_);
  }
  // Last, with all handlers in place. An empty address leaves the view without a page until
  // navigate or load_html.
  if (!spec.url.empty()) load_uri(spec.url);
}

void WebWindow::load_uri(const std::string& url) {
  // A load the host asks for changes the view's address at once, while the old document is
  // still shown: it counts from its commit only.
  provisional_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
}

// Turns a window built hidden into an ordinary one, once. Both show and focus call it first, and
// on a window already shown it returns at once.
void WebWindow::reveal() {
  if (shown_) return;
  // Set before the steps below, because move_to_center leaves a window alone while this is false.
  shown_ = true;
  GtkWindow* window = gtk_window();
  // Unmapped, it is handed to the window manager like any other window.
  gtk_widget_hide(window_);
  gdk_window_set_override_redirect(gtk_widget_get_window(window_), FALSE);
  gtk_window_set_skip_taskbar_hint(window, spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, spec_.skip_taskbar);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, spec_.focused);
  // Done whatever the spec's `center` says, as the window would otherwise stay at its off-screen
  // place.
  move_to_center();
  if (maximize_on_show_) gtk_window_maximize(window);
  maximize_on_show_ = false;
  gtk_widget_show_all(window_);
}

void WebWindow::move_to_center() {
  GtkWindow* window = gtk_window();
  GdkMonitor* monitor = monitor_of(window);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // A window still hidden has to stay at kOffscreen; reveal() centres it when its time comes.
  if (!shown_) return;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // The frame that the window manager adds counts in the outer size.
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    // The frame counts only when it is at least as large as the content and the window has left
    // its hidden place: there x is near -20000, well below the limit. Otherwise the content's size
    // is used.
    if (frame.width >= width && frame.height >= height && x > -10000) {
      width = frame.width;
      height = frame.height;
    }
  }
  // In a work area of 1920 by 1040 at (0, 40), an outer size of 800 by 600 goes to x = 560 and y =
  // 40 + 220 = 260. A window larger than the area gets 0 instead of a negative offset, so its top
  // left corner stays reachable.
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

// Success says only that the task was queued, not that it ran. The queued call holds a shared
// handle, so the object outlives the wait, but the window may be destroyed meanwhile: hence the
// second check on the main loop, which drops the task silently.
Status WebWindow::post_task(std::function<void(WebWindow&)> task) {
  if (gone_) return error(std::string(kWindowGoneText));
  auto app = app_.lock();
  if (!app || !app->queue()) return error(std::string(kLoopEndedText));
  bool posted = app->queue()->post([self = shared_from_this(), task = std::move(task)] {
    if (self->alive()) task(*self);
  });
  if (!posted) return error(std::string(kLoopEndedText));
  return ok_status();
}

Result<std::string> WebWindow::url() const {
  auto app = app_.lock();
  if (!app || !app->queue()) return error(std::string(kLoopEndedText));
  auto self = std::const_pointer_cast<WebWindow>(shared_from_this());
  auto uri = app->queue()->post_and_wait([self]() -> std::optional<std::string> {
    if (!self->alive()) return std::nullopt;
    // The address of the document on show, not of one still loading, which the view itself may
    // already report.
    return self->committed_uri_;
  });
  // Two layers of optional tell two failures apart: an empty outer one means that the loop never
  // ran the question, an empty inner one that it ran but the window was gone.
  if (!uri) return error(std::string(kLoopEndedText));
  if (!*uri) return error(std::string(kWindowGoneText));
  return std::move(**uri);
}

Status WebWindow::show() {
  return post_task([](WebWindow& w) {
    w.reveal();
    gtk_widget_show(w.window_);
  });
}

Status WebWindow::focus() {
  return post_task([](WebWindow& w) {
    // Needed before presenting, since a window still hidden refuses the focus and is unknown to
    // the window manager.
    w.reveal();
    gtk_window_present_with_time(w.gtk_window(), GDK_CURRENT_TIME);
  });
}

Status WebWindow::close() {
  // Acts like the user's close button: GTK sends a delete event, whose default handling destroys
  // the window and so leads to on_destroy.
  return post_task([](WebWindow& w) { gtk_window_close(w.gtk_window()); });
}

Status WebWindow::set_inner_size(double width, double height) {
  return post_task([width, height](WebWindow& w) {
    // GTK takes positive sizes only: 0.4 rounds to 0 and is raised to 1.
    gtk_window_resize(w.gtk_window(), std::max(1, rounded(width)), std::max(1, rounded(height)));
  });
}

Status WebWindow::center() {
  return post_task([](WebWindow& w) { w.center_as_resized(); });
}

// Centres at once, then notes the size used and a deadline. If the window was still 1920 by 1080
// because leaving full screen had not been answered, the later configure event with 800 by 600
// differs from the noted size and centres it again.
void WebWindow::center_as_resized() {
  move_to_center();
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  centered_size_ = {width, height};
  center_until_ = g_get_monotonic_time() + kFollowSizeMicros;
}

void WebWindow::recenter_if_resized() {
  if (!alive() || g_get_monotonic_time() >= center_until_) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // There is nothing to centre in these states. The noted size stays untouched, so the size that
  // the window returns to is still seen as a change if it comes before the deadline.
  if (gdk &&
      (gdk_window_get_state(gdk) &
       (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)))
    return;
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  // Moving a window also causes configure events, including the move made below. Stopping at an
  // unchanged size keeps one centring from setting off the next.
  if (std::make_pair(width, height) == centered_size_) return;
  centered_size_ = {width, height};
  move_to_center();
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // One idle call at a time is enough for a burst of configure events. FALSE lets GTK's own
  // handling of the event go on.
  if (w->recenter_queued_ || g_get_monotonic_time() >= w->center_until_) return FALSE;
  // After GTK has taken the new size in.
  w->recenter_queued_ = true;
  // Weak, so that a waiting idle call neither keeps the window object alive nor reaches into a
  // dead one. GLib runs the deleter when the source is removed.
  auto* weak = new std::weak_ptr<WebWindow>(w->shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) {
          self->recenter_queued_ = false;
          self->recenter_if_resized();
        }
        return G_SOURCE_REMOVE;
      },
      weak, +[](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); });
  return FALSE;
}

Status WebWindow::set_fullscreen(bool on) {
  return post_task([on](WebWindow& w) {
    GtkWindow* window = w.gtk_window();
    if (!on) {
      gtk_window_unfullscreen(window);
      return;
    }
    // Naming the monitor asks for full screen on the one the window is on; the plain call leaves
    // the choice to the window manager.
    GdkMonitor* monitor = monitor_of(window);
    int index = monitor ? monitor_index(monitor) : -1;
    if (index >= 0)
      gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), index);
    else
      gtk_window_fullscreen(window);
  });
}

Status WebWindow::maximize() {
  return post_task([](WebWindow& w) {
    // No window manager looks after a hidden window, so the wish is kept until reveal() can pass
    // it on.
    if (w.shown_)
      gtk_window_maximize(w.gtk_window());
    else
      w.maximize_on_show_ = true;
  });
}

Status WebWindow::unmaximize() {
  return post_task([](WebWindow& w) {
    // Also takes back a wish kept from the spec or an earlier maximize, which reveal() would
    // otherwise still carry out.
    w.maximize_on_show_ = false;
    gtk_window_unmaximize(w.gtk_window());
  });
}

Status WebWindow::minimize() {
  return post_task([](WebWindow& w) { gtk_window_iconify(w.gtk_window()); });
}

Status WebWindow::set_decorations(bool on) {
  return post_task([on](WebWindow& w) { gtk_window_set_decorated(w.gtk_window(), on); });
}

Status WebWindow::set_always_on_top(bool on) {
  return post_task([on](WebWindow& w) { gtk_window_set_keep_above(w.gtk_window(), on); });
}

Status WebWindow::navigate(std::string url) {
  return post_task([url = std::move(url)](WebWindow& w) { w.load_uri(url); });
}

Status WebWindow::load_html(std::string html) {
  return post_task([html = std::move(html)](WebWindow& w) {
    // As in load_uri, the view's address does not count as the shown document's until the commit.
    // The null base address below makes the new document's address about:blank.
    w.provisional_ = true;
    webkit_web_view_load_html(w.view_, html.c_str(), nullptr);
  });
}

Status WebWindow::clear_browsing_data(std::function<void()> done) {
  return post_task([done = std::move(done)](WebWindow& w) mutable {
    // The C callback takes a single pointer, so the function travels on the heap and the
    // callback's unique_ptr frees it. The time span of 0 below clears data of any age.
    auto* owned = new std::function<void()>(std::move(done));
    webkit_website_data_manager_clear(
        webkit_web_view_get_website_data_manager(w.view_), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* manager, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* failure = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager),
                                                        result, &failure)) {
            log_line(std::string("clearing the browsing data failed: ") + failure->message);
            g_error_free(failure);
          }
          // Called after a failure too, which is only logged: `done` means finished, not cleared.
          if (*done) (*done)();
        },
        owned);
  });
}

Status WebWindow::on_focus_change(std::function<void(bool focused)> listener) {
  return post_task([listener = std::move(listener)](WebWindow& w) mutable {
    // Added on the main thread, where on_active reads the list, so no lock is needed.
    w.focus_listeners_.push_back(std::move(listener));
  });
}

Status WebWindow::with_webview(std::function<void(WebKitWebView*)> task) {
  // The view is lent for the length of the task, on the main thread; post_task has just checked
  // that the window is alive.
  return post_task([task = std::move(task)](WebWindow& w) { task(w.view_); });
}

void WebWindow::listen(const std::string& event, uint64_t handler) {
  listeners_[event].insert(handler);
}

void WebWindow::unlisten(const std::string& event, uint64_t handler) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  // listens() looks only for the event's entry, so an empty one left behind would keep deliver()
  // sending events that no handler takes.
  if (it->second.empty()) listeners_.erase(it);
}

bool WebWindow::listens(const std::string& event) const { return listeners_.count(event) > 0; }

namespace {

// An event call handed to a web view: its bytes count until the call has settled.
struct Handed {
  std::shared_ptr<EventBacklog> backlog;
  EventBacklog::Handed event;
};

// Ends what deliver() began and takes over its heap record. The record shares ownership of the
// backlog, so the outcome can be noted even when the window or the application has gone in the
// meantime.
void on_event_ran(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Handed> handed(static_cast<Handed*>(data));
  GError* failure = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &failure);
  if (value) {
    g_object_unref(value);
    handed->backlog->ran(handed->event);
  } else {
    // The dispatch settles with null or not at all: its document is gone, or going.
    handed->backlog->failed(handed->event);
  }
  g_clear_error(&failure);
}

}  // namespace

// Meant for the main thread. An event that the page does not listen for, or that comes after the
// window is gone, is dropped without an error.
void WebWindow::deliver(std::string_view event, std::string_view payload_json) {
  if (!alive() || !listens(std::string(event))) return;
  auto app = app_.lock();
  if (!app) return;
  const std::string body = event_dispatch_body(event, payload_json);
  const size_t bytes = body.size();
  // Entered in the backlog before the call starts, so that its completion has an entry to settle.
  // The count is that of the whole script body, not of the payload alone.
  auto* handed = new Handed{app->backlog(), app->backlog()->handed(backlog_view_, bytes)};
  // The null world name runs the body in the page's own world rather than in the isolated one.
  // From here on_event_ran owns `handed`.
  webkit_web_view_call_async_javascript_function(view_, body.c_str(),
                                                 static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_event_ran, handed);
}

// Splits a posted call into head and message, works out the page's origin and passes both to
// run_call with a responder that may answer later and from another thread. TRUE tells WebKit that
// the reply is taken care of, now or later.
gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  auto app = w->app_.lock();
  const PendingReply pending = hold_reply(reply, value);
  // Posted by the host's isolated world: "<T|F><origin>\n<key>\n<id>\n<message>", or for a
  // large message ["<T|F><origin>\n<key>\n<id>", "<message>"], whose text is then the page
  // world's own, not copied to be joined.
  OwnedText posted(nullptr, g_free), large(nullptr, g_free);
  if (jsc_value_is_string(value)) {
    posted.reset(jsc_value_to_string(value));
  } else if (jsc_value_is_array(value)) {
    posted = string_at(value, 0);
    large = string_at(value, 1);
  }
  std::string_view head(posted ? posted.get() : ""), message;
  if (large) {
    message = large.get();
  } else if (const size_t cut = nth_newline(head, 3); cut != std::string_view::npos) {
    message = head.substr(cut + 1);
    head = head.substr(0, cut);
  } else {
    // Without a third line feed there is no message. The emptied head makes read_head fail, so the
    // call is answered as invalid.
    head = {};
  }
  const std::optional<CallHead> call = read_head(head);
  // Copied, as the responder may outlive this function. The key, origin and message stay views
  // into `posted` and `large`, which live until run_call has returned.
  const std::string id(call ? call->id : std::string_view());
  if (!app || !call) {
    return_reply(pending, reply_envelope(id, false, std::string(kInvalidMessageText)));
    return TRUE;
  }
  // A window's calls come from few origins: the last one is kept.
  if (call->origin != w->origin_text_) {
    // The text and its parsed form change together, so that the comparison above also vouches for
    // `origin_`.
    w->origin_text_ = call->origin;
    w->origin_ = page_origin(call->origin);
  }
  const context::PageOrigin page = w->origin_;
  std::weak_ptr<GtkApp> weak = app;
  // return_reply gives up the held references, so it may run only once per call; run_call sees to
  // that by wrapping this in answer_once. The weak handle keeps a slow command from holding the
  // application alive, and an answer that comes after its end is dropped.
  Responder respond = [pending, weak, id](bool ok, std::string answer) {
    auto app = weak.lock();
    if (!app || !app->queue()) return;
    std::string envelope = reply_envelope(id, ok, std::move(answer));
    // Script values are made on the main thread only. An answer given there returns at once, any
    // other goes through the queue.
    if (app->queue()->on_main_thread()) {
      return_reply(pending, std::move(envelope));
      return;
    }
    app->queue()->post([pending, envelope = std::move(envelope)]() mutable {
      return_reply(pending, std::move(envelope));
    });
  };
  // Sub-frames are not delivered events: their listen calls register nothing.
  const CallContext& calls = call->top ? app->calls() : app->frame_calls();
  run_call(calls, call->key, message, w->shared_from_this(), page, std::move(respond));
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->provisional_ = true;
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->provisional_ = false;
    w->committed_uri_ = webkit_web_view_get_uri(view);
    w->document_gone();  // a new document
    w->reload_on_end_ = true;
  }
}

// Shared by a commit and the end of a web process. The focus listeners stay, since they belong to
// the host's side and not to the document.
void WebWindow::document_gone() {
  // Its registrations end with it, and what it was handed no longer paces anyone.
  listeners_.clear();
  if (auto app = app_.lock()) app->backlog()->release(backlog_view_);
}

void WebWindow::on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "it exceeded its memory limit"
                        : "it was asked to end";
  // Once per document: a page whose process ends before it commits is not loaded again and again.
  const bool reload = std::exchange(w->reload_on_end_, false);
  log_line("the web process of window `" + w->label_ + "` ended: " + why +
           (reload ? "; its page is loaded again" : ""));
  // Before the reload, so that deliver() sends nothing until the new document has registered its
  // own listeners.
  w->document_gone();
  if (reload) webkit_web_view_reload(view);
}

// A main-frame response with an HTTP error status is not shown: the load stops here, and its
// failure carries the status.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves the decision to WebKit, here for navigations and new windows and below for
  // sub-frames and other resources.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  // Without a response the status is 0, which passes like 200 or 304 does; 404 and 503 are
  // stopped.
  const unsigned status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (status < 400 || status > 599) return FALSE;
  // Noted before the response is ignored, because that ends the load in a failure and
  // on_load_failed reads the status there.
  static_cast<WebWindow*>(data)->refused_status_ = status;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* failure,
                                   gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->provisional_ = false;
  // Taken and cleared at any failure, so that a status noted once cannot colour a later failure.
  const unsigned refused = std::exchange(w->refused_status_, 0);
  if (w->spec_.on_load_failed) {
    LoadFailure load{uri ? uri : "", g_quark_to_string(failure->domain), failure->code,
                     failure->message ? failure->message : ""};
    // A noted status is not enough: the failure must also be the interruption that ignoring a
    // response causes. A 404 is then reported with code 404 and the text "HTTP status 404"; other
    // failures keep their own domain, code and message.
    if (refused && g_error_matches(failure, WEBKIT_POLICY_ERROR,
                                   WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      load = LoadFailure{load.uri, std::string(kHttpStatusDomain), static_cast<int>(refused),
                         "HTTP status " + std::to_string(refused)};
    // Called through a copy, so that the function stays alive while it runs, whatever it leads to
    // for the window.
    auto handler = w->spec_.on_load_failed;
    handler(w->shared_from_this(), load);
  }
  // TRUE keeps WebKit from putting its own error page in the view.
  return TRUE;
}

void WebWindow::on_active(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const bool active = gtk_window_is_active(w->gtk_window());
  // A copy is walked, because a listener may cause the list to change, for example by destroying
  // the window, which clears it.
  auto listeners = w->focus_listeners_;
  for (auto& listener : listeners) listener(active);
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // Holds the object until the end of this function, even if the application's forget() below lets
  // go of the last other handle.
  auto self = w->shared_from_this();
  // Set first: from here post_task refuses new work.
  w->gone_ = true;
  // These handlers carry `w` as a bare pointer, and the GTK objects may outlive it if someone else
  // still holds a reference.
  g_signal_handlers_disconnect_by_data(w->content_, w);
  g_signal_handlers_disconnect_by_data(w->view_, w);
  g_signal_handlers_disconnect_by_data(w->window_, w);
  // Let go here: the last handle may be dropped on another thread.
  g_object_unref(w->content_);
  w->content_ = nullptr;
  // Only forgotten, not released: GTK is destroying the window and the view inside it, and this
  // object took no reference of its own on them.
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->listeners_.clear();
  w->focus_listeners_.clear();
  auto app = w->app_.lock();
  if (app && w->backlog_view_) app->backlog()->remove_view(w->backlog_view_);
  if (app) app->forget(*w);
}

}  // namespace velto::host
