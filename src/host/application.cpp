#include "host/application.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>

#include "common/fatal.hpp"
#include "host/gtk_host.hpp"
#include "host/message.hpp"
#include "host/page_scripts.hpp"
#include "host/runtime.hpp"

namespace velto::host {

GtkApp::GtkApp(context::AppContext context) : context_(std::move(context)) {
  calls_.key = make_invoke_key();
}

GtkApp::~GtkApp() {
  if (web_context_) g_object_unref(web_context_);
}

void GtkApp::make_web_context() {
  const std::string& id = context_.config.identifier;
  const std::string data = (std::filesystem::path(g_get_user_data_dir()) / id).string();
  const std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  register_local_scheme(web_context_);
}

Result<Window> GtkApp::build_window(WindowSpec spec) {
  if (!queue_) return error(std::string(kLoopEndedText));
  auto built = queue_->post_and_wait(
      [self = shared_from_this(), spec = std::move(spec)]() mutable -> Result<Window> {
        return self->build_here(std::move(spec));
      });
  if (!built) return error(std::string(kLoopEndedText));
  return std::move(*built);
}

Result<Window> GtkApp::build_here(WindowSpec spec) {
  if (exiting_) return error(std::string(kLoopEndedText));
  std::string label = spec.label;
  if (label.empty()) return error("a window needs a label");
  if (find(label)) return error("a window with the label `" + label + "` already exists");
  auto window = std::make_shared<WebWindow>(shared_from_this(), std::move(spec));
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(label, window);
  }
  window->build();
  return Window(window);
}

Window GtkApp::window(std::string_view label) const { return find(label); }

std::shared_ptr<WebWindow> GtkApp::find(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WebWindow>> GtkApp::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<WebWindow>> all;
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

void GtkApp::forget(const WebWindow& window) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(window.label());
    if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
    last = windows_.empty();
  }
  if (last && !exiting_) {
    exiting_ = true;
    gtk_main_quit();
  }
}

void GtkApp::emit(std::string_view event, const Json& payload) {
  emit_json_text(event, to_json_text(payload));
}

void GtkApp::emit_json_text(std::string_view event, std::string payload_json) {
  if (!queue_) return;
  queue_->post([self = shared_from_this(), event = std::string(event),
                payload = std::move(payload_json)] { self->deliver(event, payload); });
}

void GtkApp::emit_paced(std::string_view event, const Json& payload, std::stop_token stop) {
  if (!queue_) return;
  std::string text = to_json_text(payload);
  (void)backlog_->wait_for_room(stop);
  const size_t bytes = text.size();
  backlog_->queued(bytes);
  const bool posted = queue_->post(
      [self = shared_from_this(), event = std::string(event), payload = std::move(text), bytes] {
        self->backlog_->dequeued(bytes);
        self->deliver(event, payload);
      });
  if (!posted) backlog_->dequeued(bytes);
}

void GtkApp::deliver(const std::string& event, const std::string& payload_json) {
  for (const auto& window : windows()) window->deliver(event, payload_json);
}

void GtkApp::exit(int code) {
  auto quit = [self = shared_from_this(), code] {
    if (self->exiting_) return;
    self->exiting_ = true;
    self->exit_code_ = code;
    gtk_main_quit();
  };
  if (queue_) queue_->post(quit);
}

void GtkApp::spawn(std::function<void()> task) { runtime().spawn(std::move(task)); }

void GtkApp::spawn_blocking(std::function<void()> task) {
  runtime().spawn_blocking(std::move(task));
}

void GtkApp::post(std::function<void()> task) {
  if (queue_) queue_->post(std::move(task));
}

int GtkApp::run(std::function<Status(const App&)> setup, CommandHandler handler) {
  if (!gtk_init_check(nullptr, nullptr))
    fatal("error while running velto desktop shell", "GTK could not be initialised (no display)");
  if (context_.default_window_icon) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(context_.default_window_icon->data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                 16, 16, 16 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  queue_ = std::make_unique<MainQueue>();
  make_web_context();
  calls_.app = shared_from_this();
  calls_.core = run_core_command;
  calls_.handler = std::move(handler);
  frame_calls_ = calls_;
  frame_calls_.core = [](Invocation call) {
    if (call.command() == "host:event:listen" || call.command() == "host:event:unlisten") {
      call.answer(Json(nullptr));
      return true;
    }
    return run_core_command(std::move(call));
  };

  queue_->post([self = shared_from_this(), setup = std::move(setup)] {
    if (!setup) return;
    Status status = setup(self);
    if (!status) fatal("Failed to setup app: " + status.error());
  });
  gtk_main();
  exiting_ = true;
  queue_->close();
  backlog_->close();
  // Windows still open at an exit are torn down with their widgets.
  for (const auto& window : windows()) {
    if (window->alive()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  }
  calls_.app = frame_calls_.app = nullptr;  // breaks the cycle through the call contexts
  return exit_code_;
}

struct Application::Impl {
  std::shared_ptr<GtkApp> app;
  std::function<Status(const App&)> setup;
  CommandHandler handler;
};

Application::Application(context::AppContext context) : impl_(std::make_unique<Impl>()) {
  impl_->app = std::make_shared<GtkApp>(std::move(context));
}

Application::~Application() = default;

void Application::on_setup(std::function<Status(const App&)> hook) {
  impl_->setup = std::move(hook);
}

void Application::on_command(CommandHandler handler) { impl_->handler = std::move(handler); }

int Application::run() {
  return impl_->app->run(std::move(impl_->setup), std::move(impl_->handler));
}

}  // namespace velto::host
