#pragma once
// What commands and the shell see of the web-view host. The real host (GTK/WebKitGTK) and the
// test double both implement the two handle interfaces; `Invocation` is one concrete record
// that both build, so the argument readers exist once.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::host {

class WindowOps;
class AppOps;
using Window = std::shared_ptr<WindowOps>;
using App = std::shared_ptr<AppOps>;

// The LoadFailure domain of a main-frame response with an HTTP error status (400 to 599); the
// code is the status, and the server's page is not shown.
inline constexpr std::string_view kHttpStatusDomain = "velto-http-status";

// A main-frame load that failed (the web view's own error page is never shown).
struct LoadFailure {
  std::string uri;      // the address that failed
  std::string domain;   // the error's GLib quark name, e.g. "WebKitNetworkError"
  int code = 0;         // the error's code in that domain
  std::string message;  // the error's message
};

struct WindowSpec {
  std::string label;
  std::string url;  // a remote address, or a page of the local scheme ("velto://localhost/x.html")
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels (rounded)
  std::optional<double> min_width, min_height;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool center = false;
  bool maximized = false;
  // A window built invisible still runs its page (timers and animation frames) while out of
  // sight, until `show`.
  bool visible = true;
  bool focused = true;
  std::optional<std::array<uint8_t, 4>> background;  // RGBA
  std::string init_script;                           // runs after the host's own page scripts
  // Called on the main thread when a main-frame load fails, an HTTP error status included.
  std::function<void(const Window&, const LoadFailure&)> on_load_failed;
};

// One window with its one web view. Every operation may be called from any thread: it is posted
// to the main loop and runs in arrival order; it fails only when it cannot be delivered (the loop
// has ended or the window is gone), with the host's text.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual const std::string& label() const = 0;
  // The address of the document the web view shows now (tracked on commit). From another thread
  // this waits for the main loop; it fails once the window is gone.
  virtual Result<std::string> url() const = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
  virtual Status close() = 0;  // as if the user closed it
  virtual Status set_inner_size(double width, double height) = 0;
  virtual Status center() = 0;  // in the work area of the nearest monitor
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status minimize() = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status navigate(std::string url) = 0;
  virtual Status load_html(std::string html) = 0;  // an about:blank document, refused every command
  // Clears the browsing data of the web view's context, then calls `done` on the main thread.
  virtual Status clear_browsing_data(std::function<void()> done) = 0;
  // Called on the main thread whenever the window gains (true) or loses (false) the focus.
  virtual Status on_focus_change(std::function<void(bool focused)> listener) = 0;
};

// Managed states, one per type, registered once and kept for the application's lifetime.
class StateRegistry {
 public:
  // Keeps the first state registered for a type; returns whether this one was kept.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The application: windows by label, events, states, the async runtime, exit.
class AppOps {
 public:
  virtual ~AppOps() = default;
  // Fails with the host's text when the label is taken. From another thread it waits for the
  // main loop.
  virtual Result<Window> build_window(WindowSpec spec) = 0;
  virtual Window window(std::string_view label) const = 0;  // nullptr when there is none
  // Emits to every document that listens for the name, from any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_json_text(std::string_view event, std::string payload_json) = 0;
  // For a producer that can outrun the pages: emits like `emit` once the event bytes handed to
  // the web views and not yet run there are below a bound, waiting until then (or until
  // `stop`, which emits at once). Other events and answers never wait on this.
  virtual void emit_paced(std::string_view event, const Json& payload, std::stop_token stop) = 0;
  virtual void exit(int code) = 0;
  virtual StateRegistry& states() = 0;
  // The async runtime, created on first use: detached tasks on worker threads, and a pool for
  // their blocking work.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // Runs `task` on the main thread, after what was posted before it.
  virtual void post(std::function<void()> task) = 0;
};

// Runs `work` on the blocking pool and waits for its value. Only for worker threads.
template <class F>
auto run_blocking(AppOps& app, F work) -> decltype(work());

// The arguments payload of a call: a JSON object (the normal case) or a raw byte body.
struct BytesPayload {
  std::string bytes;
};
using Payload = std::variant<Json, BytesPayload>;

// How the answer leaves: ok with JSON text, or an error text. Called exactly once.
using Responder = std::function<void(bool ok, std::string text)>;

// One call of a command. Move-only; answering consumes it (a second answer is ignored). One that
// is dropped unanswered is never answered: the host answers "Command {} not found" itself when
// the handler did not take the call.
class Invocation {
 public:
  Invocation(std::string command, Payload payload, Window window, App app, Responder respond);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation();

  const std::string& command() const { return command_; }
  const Window& window() const { return window_; }
  const App& app() const { return app_; }

  // Argument readers. Optional: absent or null reads as not given. Integers: a JSON integer
  // within range only. Errors are the host's "invalid args ..." texts.
  Result<std::string> text(std::string_view key) const;
  // The same text moved out of the arguments, without a copy; the key then reads as "".
  Result<std::string> take_text(std::string_view key);
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<double>> optional_f64(std::string_view key) const;
  Result<std::optional<float>> optional_f32(std::string_view key) const;
  Result<uint16_t> u16(std::string_view key) const;
  Result<std::optional<uint16_t>> optional_u16(std::string_view key) const;
  Result<uint32_t> u32(std::string_view key) const;
  Result<std::optional<uint64_t>> optional_u64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // Any JSON value; absent reads as null (the host's event commands).
  Result<Json> optional_value(std::string_view key) const;

  // A managed state by type; `parameter` ("state" or "slot") names it in the host's text.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view parameter) const {
    if (app_)
      if (auto s = app_->states().template get<T>()) return s;
    return error(state_error(parameter));
  }

  void answer(const Json& value);
  void answer_json_text(std::string json);  // already-written JSON, for fixed-order texts
  void answer_error(std::string text);
  void answer(const Result<Json>& result) {
    result ? answer(result.value()) : answer_error(result.error());
  }
  bool answered() const { return !respond_; }

 private:
  std::string state_error(std::string_view parameter) const;

  std::string command_;
  Payload payload_;
  Window window_;
  App app_;
  Responder respond_;
};

// The application's command handler: true when it took the call (and will answer it).
using CommandHandler = std::function<bool(Invocation)>;

template <class F>
auto run_blocking(AppOps& app, F work) -> decltype(work()) {
  using T = decltype(work());
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto slot = std::make_shared<std::optional<T>>();
  app.spawn_blocking([done, slot, work = std::move(work)]() mutable {
    auto value = work();
    std::lock_guard lock(done->first);
    slot->emplace(std::move(value));
    done->second.notify_one();
  });
  std::unique_lock lock(done->first);
  done->second.wait(lock, [&] { return slot->has_value(); });
  return std::move(**slot);
}

}  // namespace velto::host
