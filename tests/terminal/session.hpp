#pragma once
// Drives the terminal commands through the dispatcher with the host double, and reads the
// events the session readers emit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "main/dispatcher.hpp"
#include "support/host_double.hpp"
#include "terminal/terminal.hpp"

namespace velto::terminal {

struct TerminalEvent {
  std::string name;  // "pty-data" or "pty-exit"
  uint32_t id = 0;
  std::string data;
};

// The answer of a call that may come later, from another thread.
class LaterAnswer {
 public:
  void set(test::Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    done_.notify_all();
  }
  std::optional<test::Answer> now() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  std::optional<test::Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::optional<test::Answer> answer_;
};

class Terminals {
 public:
  Terminals() {
    state = std::make_shared<TerminalState>();
    app->states().manage(state);
    main = app->add_window("main", "https://app.velto.localhost/app/terminal");
  }
  ~Terminals() {
    for (uint32_t id : spawned) run("pty_kill", {{"id", id}});
  }

  test::Answer run(const std::string& command, Json args) {
    // As the page's text arrives: non-negative numbers read as unsigned.
    return test::call(shell::command_dispatcher, command, Json::parse(args.dump()), main);
  }

  // The same, for an answer that may come later; `through` stands for the calling window's
  // application when given.
  std::shared_ptr<LaterAnswer> start(const std::string& command, Json args,
                                     host::App through = nullptr) const {
    auto later = std::make_shared<LaterAnswer>();
    host::Invocation call(command, Json::parse(args.dump()), main, through ? through : app,
                          [later](bool ok, std::string text) {
                            later->set({true, ok, std::move(text), true});
                          });
    if (!shell::command_dispatcher(std::move(call))) later->set(test::error_answer("not taken"));
    return later;
  }

  // A session on /bin/sh unless the arguments name another shell; 0 when it failed.
  uint32_t spawn(Json args = Json::object()) {
    if (!args.contains("shell")) args["shell"] = "/bin/sh";
    const auto answer = run("pty_spawn", args);
    if (!answer.ok) {
      ADD_FAILURE() << answer;
      return 0;
    }
    const uint32_t id = answer.json()["id"].get<uint32_t>();
    spawned.push_back(id);
    return id;
  }

  bool write(uint32_t id, const std::string& data) {
    return run("pty_write", {{"id", id}, {"data", data}}).ok;
  }

  std::vector<TerminalEvent> events(uint32_t id) const {
    std::vector<TerminalEvent> out;
    for (const auto& event : app->events()) {
      const Json payload = Json::parse(event.payload);
      if (payload["id"].get<uint32_t>() != id) continue;
      out.push_back({event.name, payload["id"].get<uint32_t>(),
                     payload.contains("data") ? payload["data"].get<std::string>() : ""});
    }
    return out;
  }

  std::string output(uint32_t id) const {
    std::string text;
    for (const auto& event : events(id))
      if (event.name == "pty-data") text += event.data;
    return text;
  }

  bool exited(uint32_t id) const {
    for (const auto& event : events(id))
      if (event.name == "pty-exit") return true;
    return false;
  }

  // Waits until the session's output holds the text.
  bool wait_output(uint32_t id, const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait([&] { return output(id).find(text) != std::string::npos; }, timeout);
  }
  bool wait_exit(uint32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait([&] { return exited(id); }, timeout);
  }

  template <class F>
  static bool wait(F done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  std::shared_ptr<TerminalState> state;
  host::Window main;
  std::vector<uint32_t> spawned;
};

}  // namespace velto::terminal
