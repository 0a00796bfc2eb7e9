/*
 * Stands in for the host's windows and app, with no real window or event loop. Window commands go
 * through record(), which appends a line of text, or returns an error and leaves the list alone
 * once the window is undeliverable. FakeApp keeps the windows, specs and events it is given, and
 * runs tasks on the caller's thread or queues them for run_pending(). start_call() hands a command
 * to a handler and collects the reply in a shared Answer. Listeners and tasks run with the mutex
 * released, so they can call back into these objects.
 */
#include "support/host_double.hpp"

#include <cmath>
#include <cstdio>

namespace velto::test {

namespace {

// Whole numbers below 1e15 are printed in full, because %g keeps six significant digits: 1234567
// would become 1.23457e+06. A value such as 12.5 goes through %g and stays 12.5.
std::string number_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
    return std::to_string(static_cast<long long>(v));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

FakeWindow::FakeWindow(std::string label, std::string url, host::App app)
    : label_(std::move(label)), app_(app), url_(std::move(url)) {}

Result<std::string> FakeWindow::url() const {
  std::lock_guard lock(mutex_);
  if (undeliverable_) return error(kUndeliverableText);
  return url_;
}

// The flag is tested and the line appended under one lock, so nothing is recorded after
// set_undeliverable(true) has returned.
Status FakeWindow::record(std::string operation) {
  std::lock_guard lock(mutex_);
  if (undeliverable_) return error(kUndeliverableText);
  operations_.push_back(std::move(operation));
  return ok_status();
}

Status FakeWindow::show() { return record("show"); }
Status FakeWindow::focus() { return record("focus"); }
Status FakeWindow::close() { return record("close"); }
Status FakeWindow::set_inner_size(double width, double height) {
  return record("size " + number_text(width) + "x" + number_text(height));
}
Status FakeWindow::center() { return record("center"); }
Status FakeWindow::set_fullscreen(bool on) { return record("fullscreen " + on_off(on)); }
Status FakeWindow::maximize() { return record("maximize"); }
Status FakeWindow::unmaximize() { return record("unmaximize"); }
Status FakeWindow::minimize() { return record("minimize"); }
Status FakeWindow::set_decorations(bool on) { return record("decorations " + on_off(on)); }
Status FakeWindow::set_always_on_top(bool on) { return record("always_on_top " + on_off(on)); }

Status FakeWindow::navigate(std::string url) {
  // The URL changes only if the operation was recorded. record() and set_url() each take the mutex
  // themselves, so it is not held here.
  auto status = record("navigate " + url);
  if (status) set_url(std::move(url));
  return status;
}

Status FakeWindow::load_html(std::string html) {
  // The recorded line leaves out the HTML; last_html() returns it.
  auto status = record("load_html");
  if (status) {
    std::lock_guard lock(mutex_);
    html_ = std::move(html);
    url_ = "about:blank";
  }
  return status;
}

Status FakeWindow::clear_browsing_data(std::function<void()> done) {
  auto status = record("clear_browsing_data");
  // The callback runs before this method returns. For an undeliverable window it is not called at
  // all.
  if (status && done) done();
  return status;
}

Status FakeWindow::on_focus_change(std::function<void(bool)> listener) {
  // The registration is itself an operation, so tests find it in the list ahead of whatever the
  // listener does later.
  auto status = record("on_focus_change");
  if (status) {
    std::lock_guard lock(mutex_);
    focus_listeners_.push_back(std::move(listener));
  }
  return status;
}

std::vector<std::string> FakeWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void FakeWindow::clear_operations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

void FakeWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void FakeWindow::set_undeliverable(bool on) {
  std::lock_guard lock(mutex_);
  undeliverable_ = on;
}

std::string FakeWindow::last_html() const {
  std::lock_guard lock(mutex_);
  return html_;
}

// Works on a copy of the list, so a listener can call window methods that lock the mutex. One that
// is registered during the round is first called on the next round.
void FakeWindow::fire_focus(bool focused) {
  std::vector<std::function<void(bool)>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = focus_listeners_;
  }
  for (auto& listener : listeners) listener(focused);
}

size_t FakeWindow::focus_listener_count() const {
  std::lock_guard lock(mutex_);
  return focus_listeners_.size();
}

std::ostream& operator<<(std::ostream& out, const EmittedEvent& event) {
  return out << event.name << " " << event.payload;
}

Result<host::Window> FakeApp::build_window(host::WindowSpec spec) {
  std::lock_guard lock(mutex_);
  // The spec is kept before the label is checked, so specs() also shows requests that were refused
  // as duplicates.
  specs_.push_back(spec);
  for (const auto& w : windows_)
    if (w->label() == spec.label)
      return error("a window with the label `" + spec.label + "` already exists");
  // shared_from_this() needs the app to be owned by a shared_ptr already.
  auto window = std::make_shared<FakeWindow>(spec.label, spec.url, shared_from_this());
  windows_.push_back(window);
  return host::Window(window);
}

host::Window FakeApp::window(std::string_view label) const { return fake_window(label); }

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

// Unlike build_window(), this records no spec and does not check the label. With two equal labels,
// fake_window() finds the one added first.
std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, std::string url) {
  auto window = std::make_shared<FakeWindow>(std::move(label), std::move(url), shared_from_this());
  std::lock_guard lock(mutex_);
  windows_.push_back(window);
  return window;
}

void FakeApp::emit(std::string_view event, const Json& payload) {
  emit_json_text(event, to_json_text(payload));
}

void FakeApp::emit_json_text(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

void FakeApp::emit_paced(std::string_view event, const Json& payload, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  ++paced_waiting_;
  // The wait releases the mutex, so paced_waiting() can count the callers blocked here. It ends
  // when the hold is lifted or a stop is requested, and the event is recorded in both cases.
  paced_room_.wait(lock, stop, [&] { return !paced_held_; });
  --paced_waiting_;
  events_.push_back({std::string(event), to_json_text(payload)});
}

void FakeApp::hold_paced_events(bool on) {
  {
    std::lock_guard lock(mutex_);
    paced_held_ = on;
  }
  // Waiters test the hold again when woken, so notifying after switching it on releases nobody.
  paced_room_.notify_all();
}

size_t FakeApp::paced_waiting() const {
  std::lock_guard lock(mutex_);
  return paced_waiting_;
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only the code is remembered: the call returns and the test goes on. A later call replaces the
  // code.
  exit_code_ = code;
}

void FakeApp::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the choice below, so spawned_count() includes tasks that are still queued.
    ++spawned_;
    if (deferred_) {
      pending_.push_back(std::move(task));
      return;
    }
  }
  task();
}

// Runs at once even while tasks are deferred, and is not counted as spawned.
void FakeApp::spawn_blocking(std::function<void()> task) { task(); }

void FakeApp::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (deferred_) {
      // Shares the queue with spawn(), so deferred tasks of both kinds run in the order they
      // arrived.
      pending_.push_back(std::move(task));
      return;
    }
  }
  task();
}

std::vector<host::WindowSpec> FakeApp::specs() const {
  std::lock_guard lock(mutex_);
  return specs_;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeApp::defer_tasks(bool on) {
  std::lock_guard lock(mutex_);
  // Switching this off does not run what is queued. Those tasks still wait for run_pending(),
  // while new ones run at once.
  deferred_ = on;
}

// Takes one task at a time, so tasks queued by a running task are run in the same call: with two
// queued, the first of which adds a third, it returns 3. A task that always queues itself again
// would keep it from returning.
size_t FakeApp::run_pending() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return ran;
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    task();
    ++ran;
  }
}

size_t FakeApp::spawned_count() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  // Tested first because start_call() marks a refused command as answered too.
  if (!answer.taken) return out << "(not taken) " << answer.text;
  if (!answer.answered) return out << "(unanswered)";
  return out << (answer.ok ? "ok " : "error ") << answer.text;
}

std::shared_ptr<Answer> start_call(const host::CommandHandler& handler, std::string command,
                                   host::Payload payload, host::Window caller, host::App app) {
  if (!app)
    if (auto fake = std::dynamic_pointer_cast<FakeWindow>(caller)) app = fake->app();
  auto answer = std::make_shared<Answer>();
  // The callback shares ownership of the answer, so a handler that replies after start_call() has
  // returned still fills in the object the test holds.
  host::Invocation invocation(command, std::move(payload), std::move(caller), std::move(app),
                              [answer](bool ok, std::string text) {
                                answer->answered = true;
                                answer->ok = ok;
                                answer->text = std::move(text);
                              });
  answer->taken = handler(std::move(invocation));
  if (!answer->taken) {
    answer->answered = true;
    answer->ok = false;
    answer->text = "Command " + command + " not found";
  }
  return answer;
}

Answer call(const host::CommandHandler& handler, std::string command, Json args,
            host::Window caller, host::App app) {
  // Copies the answer as it stands when the handler returns. A reply that comes later is missing
  // from the copy, so tests of deferred replies need start_call() and its shared answer.
  return *start_call(handler, std::move(command), host::Payload(std::move(args)), std::move(caller),
                     std::move(app));
}

Answer call_bytes(const host::CommandHandler& handler, std::string command, std::string bytes,
                  host::Window caller, host::App app) {
  return *start_call(handler, std::move(command),
                     host::Payload(host::BytesPayload{std::move(bytes)}), std::move(caller),
                     std::move(app));
}

// The text is JSON, so a string value keeps its quotes here, while error_answer() takes its text
// as it is.
Answer ok_answer(const Json& value) { return {true, true, to_json_text(value), true}; }
Answer error_answer(std::string text) { return {true, false, std::move(text), true}; }

}  // namespace velto::test
