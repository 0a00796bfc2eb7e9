#pragma once
// A test double of the web-view host: windows that record their operations, an application that
// records windows built, events emitted and the exit code, and a way to call a command handler
// and capture its answer. Tasks run inline by default so tests are deterministic.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "host/api.hpp"

namespace velto::test {

// The text every operation of an undeliverable window fails with.
inline constexpr const char* kUndeliverableText =
    "window request undeliverable: the window is gone";

class FakeWindow : public host::WindowOps {
 public:
  explicit FakeWindow(std::string label, std::string url = {}, host::App app = nullptr);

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
  Status navigate(std::string url) override;    // also becomes the window's address
  Status load_html(std::string html) override;  // the address becomes "about:blank"
  // Records "clear_browsing_data" and calls `done` at once.
  Status clear_browsing_data(std::function<void()> done) override;
  Status on_focus_change(std::function<void(bool focused)> listener) override;

  // Every operation as text, oldest first: "show", "focus", "close", "size 800x600",
  // "center", "fullscreen on", "maximize", "unmaximize", "minimize", "decorations off",
  // "always_on_top on", "navigate https://..", "load_html", "clear_browsing_data",
  // "on_focus_change". Failed (undeliverable) operations are not recorded.
  std::vector<std::string> operations() const;
  void clear_operations();
  void set_url(std::string url);
  // From now on every operation fails as when the event loop has ended.
  void set_undeliverable(bool on);
  std::string last_html() const;
  // Calls the focus listeners as the host would on the main thread.
  void fire_focus(bool focused);
  size_t focus_listener_count() const;
  // The application that built the window, if any.
  host::App app() const { return app_.lock(); }

 private:
  Status record(std::string operation);

  const std::string label_;
  std::weak_ptr<host::AppOps> app_;
  mutable std::mutex mutex_;
  std::string url_;
  std::string html_;
  bool undeliverable_ = false;
  std::vector<std::string> operations_;
  std::vector<std::function<void(bool)>> focus_listeners_;
};

struct EmittedEvent {
  std::string name;
  std::string payload;  // JSON text
  bool operator==(const EmittedEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const EmittedEvent& event);

// Make it with std::make_shared.
class FakeApp : public host::AppOps, public std::enable_shared_from_this<FakeApp> {
 public:
  // Builds a FakeWindow at spec.url; a taken label fails.
  Result<host::Window> build_window(host::WindowSpec spec) override;
  host::Window window(std::string_view label) const override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_json_text(std::string_view event, std::string payload_json) override;
  // Records like emit, after waiting while paced events are held (or until `stop`).
  void emit_paced(std::string_view event, const Json& payload, std::stop_token stop) override;
  void exit(int code) override;
  host::StateRegistry& states() override { return states_; }
  // Inline unless deferred (then queued until run_pending).
  void spawn(std::function<void()> task) override;
  // Always inline, so run_blocking never waits on a queued task.
  void spawn_blocking(std::function<void()> task) override;
  // Inline unless deferred (then queued until run_pending).
  void post(std::function<void()> task) override;

  // A window as if built earlier (not recorded as a spec).
  std::shared_ptr<FakeWindow> add_window(std::string label, std::string url = {});
  std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;
  // Every spec given to build_window, successful or not, oldest first.
  std::vector<host::WindowSpec> specs() const;
  std::vector<EmittedEvent> events() const;
  std::optional<int> exit_code() const;

  // As a page that runs nothing: paced emitters wait until it is let go.
  void hold_paced_events(bool on);
  size_t paced_waiting() const;  // emitters waiting now

  // Queue spawned and posted tasks instead of running them at once.
  void defer_tasks(bool on);
  // Runs queued tasks (and those they queue) in order; returns how many ran.
  size_t run_pending();
  size_t spawned_count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<host::WindowSpec> specs_;
  std::vector<EmittedEvent> events_;
  std::optional<int> exit_code_;
  bool deferred_ = false;
  bool paced_held_ = false;
  size_t paced_waiting_ = 0;
  std::condition_variable_any paced_room_;
  std::deque<std::function<void()>> pending_;
  size_t spawned_ = 0;
  host::StateRegistry states_;
};

// What a call got back. `answered` is false while an async command has not answered (or when it
// dropped the call); a handler that did not take the call gets the host's "Command {} not found".
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;  // JSON text when ok, the error text otherwise
  bool taken = false;

  Json json() const { return Json::parse(text); }  // the answer's value (ok only)
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Answer& answer);

// Calls the handler as the host would after its checks. The application is the caller's
// FakeApp (the one that built or added it) unless given.
Answer call(const host::CommandHandler& handler, std::string command, Json args,
            host::Window caller, host::App app = nullptr);
// The same with a raw byte body as the payload.
Answer call_bytes(const host::CommandHandler& handler, std::string command, std::string bytes,
                  host::Window caller, host::App app = nullptr);
// For deferred tasks: the answer fills in when the task answers.
std::shared_ptr<Answer> start_call(const host::CommandHandler& handler, std::string command,
                                   host::Payload payload, host::Window caller,
                                   host::App app = nullptr);

// An ok answer with the value's JSON text, or an error answer, for comparisons.
Answer ok_answer(const Json& value);
Answer error_answer(std::string text);

}  // namespace velto::test
