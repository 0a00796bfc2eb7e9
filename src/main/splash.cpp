#include "main/splash.hpp"

#include "common/fatal.hpp"

#include <thread>

#include "common/log.hpp"
#include "main/windows.hpp"

namespace velto::shell {

std::atomic<bool>& app_ready() {
  static std::atomic<bool> flag{false};
  return flag;
}

SplashOutcome wait_for_splash(const std::atomic<bool>& ready, const SplashClock& clock,
                              const SplashTiming& timing) {
  clock.sleep(timing.first_wait);
  while (!ready.load() && clock.elapsed() < timing.limit) clock.sleep(timing.poll);
  const auto elapsed = clock.elapsed();
  SplashOutcome outcome;
  outcome.milliseconds = elapsed.count() < 0 ? 0 : static_cast<uint64_t>(elapsed.count()) / 1000000;
  outcome.page_ready = ready.load();
  return outcome;
}

std::string splash_log_line(const SplashOutcome& outcome) {
  return "splash: closed after " + std::to_string(outcome.milliseconds) + " ms (" +
         (outcome.page_ready ? "page ready" : "timeout") + ")";
}

void close_splash(const SplashOutcome& outcome, const host::Window& main, const host::App& app) {
  log_line(splash_log_line(outcome));
  if (main) {
    (void)main->show();
    (void)main->focus();
  }
  if (auto splash = app ? app->window(kSplashLabel) : nullptr) (void)splash->close();
}

void splash_closer_thread(host::Window main, host::App app) {
  const auto start = std::chrono::steady_clock::now();
  SplashClock clock{
      [start] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start);
      },
      [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
  };
  close_splash(wait_for_splash(app_ready(), clock), main, app);
}

}  // namespace velto::shell
