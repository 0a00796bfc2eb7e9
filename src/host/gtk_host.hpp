#pragma once
// The GTK/WebKitGTK host behind `Application`: the application record and its windows. Every
// member marked "main thread" is touched only there.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "context/app_context.hpp"
#include "host/api.hpp"
#include "host/event_backlog.hpp"
#include "host/main_queue.hpp"
#include "host/pipeline.hpp"

namespace velto::host {

class GtkApp;

// The text of a request that cannot be delivered.
inline constexpr std::string_view kWindowGoneText = "the window is gone";
inline constexpr std::string_view kLoopEndedText = "the event loop has ended";

class WebWindow final : public WindowOps, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(std::shared_ptr<GtkApp> app, WindowSpec spec);
  ~WebWindow() override;

  // Main thread: makes the GTK window and its web view and starts the load.
  void build();

  const std::string& label() const override { return label_; }
  Result<std::string> url() const override;
  Status show() override;
  Status focus() override;
  Status close() override;
  Status set_inner_size(double width, double height) override;
  Status center() override;
  Status set_fullscreen(bool on) override;
  Status maximize() override;
  Status unmaximize() override;
  Status minimize() override;
  Status set_decorations(bool on) override;
  Status set_always_on_top(bool on) override;
  Status navigate(std::string url) override;
  Status load_html(std::string html) override;
  Status clear_browsing_data(std::function<void()> done) override;
  Status on_focus_change(std::function<void(bool focused)> listener) override;

  // Runs `task` on the main thread with the platform web view (never once the window is gone).
  Status with_webview(std::function<void(WebKitWebView*)> task);

  // Main thread only.
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  bool shown() const { return shown_; }
  void listen(const std::string& event, uint64_t handler);
  void unlisten(const std::string& event, uint64_t handler);
  bool listens(const std::string& event) const;
  void deliver(std::string_view event, std::string_view payload_json);

 private:
  Status post_task(std::function<void(WebWindow&)> task);
  void load_uri(const std::string& url);
  void document_gone();
  void reveal();
  void move_to_center();
  void center_as_resized();
  void recenter_if_resized();

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  std::weak_ptr<GtkApp> app_;
  const std::string label_;
  WindowSpec spec_;  // main thread
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool shown_ = false;             // main thread: shown on screen
  bool maximize_on_show_ = false;  // main thread
  // main thread: a centring follows the size changes that land until this monotonic time.
  gint64 center_until_ = 0;
  std::pair<int, int> centered_size_{0, 0};  // main thread: the size it was last centred at
  bool recenter_queued_ = false;             // main thread
  unsigned refused_status_ = 0;  // main thread: the HTTP error status of the load just stopped
  bool provisional_ = false;     // main thread: a load not yet committed
  bool reload_on_end_ = false;   // main thread: the page is loaded again if its process ends
  std::string committed_uri_;    // main thread
  std::string origin_text_;      // main thread: the last caller's origin
  context::PageOrigin origin_;   // main thread: and what it reads as
  std::map<std::string, std::set<uint64_t>> listeners_;     // main thread, this document's
  std::vector<std::function<void(bool)>> focus_listeners_;  // main thread
  std::shared_ptr<EventBacklog::View> backlog_view_;        // main thread: its unrun events
  std::atomic<bool> gone_{false};
};

class GtkApp final : public AppOps, public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(context::AppContext context);
  ~GtkApp() override;

  Result<Window> build_window(WindowSpec spec) override;
  Window window(std::string_view label) const override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_json_text(std::string_view event, std::string payload_json) override;
  void emit_paced(std::string_view event, const Json& payload, std::stop_token stop) override;
  void exit(int code) override;
  StateRegistry& states() override { return states_; }
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  void post(std::function<void()> task) override;

  int run(std::function<Status(const App&)> setup, CommandHandler handler);

  // Main thread only.
  std::shared_ptr<WebWindow> find(std::string_view label) const;
  std::vector<std::shared_ptr<WebWindow>> windows() const;
  void forget(const WebWindow& window);
  void deliver(const std::string& event, const std::string& payload_json);
  WebKitWebContext* web_context() const { return web_context_; }
  const CallContext& calls() const { return calls_; }
  const CallContext& frame_calls() const { return frame_calls_; }
  const context::AppContext& context() const { return context_; }
  MainQueue* queue() const { return queue_.get(); }
  const std::shared_ptr<EventBacklog>& backlog() const { return backlog_; }
  std::string key() const { return calls_.key; }

 private:
  Result<Window> build_here(WindowSpec spec);
  void make_web_context();

  context::AppContext context_;
  StateRegistry states_;
  CallContext calls_;        // calls from top-level documents
  CallContext frame_calls_;  // from sub-frames
  std::unique_ptr<MainQueue> queue_;
  std::shared_ptr<EventBacklog> backlog_ = std::make_shared<EventBacklog>();
  WebKitWebContext* web_context_ = nullptr;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

// The page origin of an origin text as a frame reports it ("https://host[:port]",
// "velto://localhost", "null").
context::PageOrigin page_origin(std::string_view origin);

// The host's own commands.
bool run_core_command(Invocation call);

// The local asset scheme on the context.
void register_local_scheme(WebKitWebContext* context);

}  // namespace velto::host
