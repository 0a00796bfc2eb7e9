#pragma once
// The web-view application host on GTK 3 and WebKitGTK 4.1.

#include <functional>
#include <memory>

#include "context/app_context.hpp"
#include "host/api.hpp"

namespace velto::host {

class Application {
 public:
  // Makes the per-process invoke key; touches no window yet.
  explicit Application(context::AppContext context);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Called once on the main thread when the loop starts, before any window exists; an error is
  // fatal ("Failed to setup app: " and the error).
  void on_setup(std::function<Status(const App&)> hook);
  // The one handler of every command that is not the host's own.
  void on_command(CommandHandler handler);
  // Initialises GTK (never with the process arguments), runs the loop and returns its exit code:
  // the code given to `AppOps::exit`, or 0 when the last window closed.
  int run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::host
