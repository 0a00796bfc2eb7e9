#pragma once
// The splash window gives way to the main window when the page is ready, or after 8 seconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "host/api.hpp"

namespace velto::shell {

// Set by velto_app_ready from the application's own page; never reset.
std::atomic<bool>& app_ready();

struct SplashTiming {
  std::chrono::nanoseconds first_wait = std::chrono::milliseconds(1500);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(100);
  std::chrono::nanoseconds limit = std::chrono::seconds(8);
};

struct SplashClock {
  std::function<std::chrono::nanoseconds()> elapsed;  // since the thread started
  std::function<void(std::chrono::nanoseconds)> sleep;
};

struct SplashOutcome {
  uint64_t milliseconds = 0;
  bool page_ready = false;
};

// Waits the first wait, then polls the flag until it is set or the limit has passed; the
// reason comes from a second reading of the flag.
SplashOutcome wait_for_splash(const std::atomic<bool>& ready, const SplashClock& clock,
                              const SplashTiming& timing = {});

std::string splash_log_line(const SplashOutcome& outcome);

// Logs the outcome, then shows and focuses main and closes "splash" (all posted, not awaited).
void close_splash(const SplashOutcome& outcome, const host::Window& main, const host::App& app);

// The body of the splash thread.
void splash_closer_thread(host::Window main, host::App app);

}  // namespace velto::shell
