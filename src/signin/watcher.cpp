// The sign-out watcher: a thread every 1.5 s and a focus hook on main.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/fatal.hpp"
#include "common/thread.hpp"
#include "shared_signin/folder.hpp"
#include "signin/signin.hpp"
#include "url/url.hpp"

namespace velto::signin {

namespace {

// Clears main's browsing data, then loads `address`. Off the main thread the load waits for
// the clearing (up to 5 s); on it, the load is asked for when the clearing is done.
bool clear_then_load(const host::Window& main, const std::string& address, bool on_main_thread) {
  if (on_main_thread) {
    std::weak_ptr<host::WindowOps> weak = main;
    if (main->clear_browsing_data([weak, address] {
          if (auto window = weak.lock()) (void)window->navigate(address);
        }))
      return true;
    return main->navigate(address).ok();
  }
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto cleared = std::make_shared<bool>(false);
  if (main->clear_browsing_data([done, cleared] {
        std::lock_guard lock(done->first);
        *cleared = true;
        done->second.notify_all();
      })) {
    std::unique_lock lock(done->first);
    done->second.wait_for(lock, std::chrono::seconds(5), [&] { return *cleared; });
  }
  return main->navigate(address).ok();
}

}  // namespace

bool check_signed_out_elsewhere(const host::Window& main, const std::string& start_url,
                                bool on_main_thread) {
  const int64_t marker = read_signed_out_at(signin_dir());
  int64_t last = last_signed_out_at().load();
  // One caller claims each new marker, so a tick and a focus change never both act on it.
  if (marker > last && last_signed_out_at().compare_exchange_strong(last, marker)) {
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    if (auto parsed = url::parse(start_url)) return clear_then_load(main, parsed->href(), on_main_thread);
    (void)main->clear_browsing_data([] {});
  }
  return main->url().ok();
}

void start_signout_watch(const host::Window& main, const std::string& start_url) {
  std::weak_ptr<host::WindowOps> weak = main;
  (void)main->on_focus_change([weak, start_url](bool focused) {
    if (!focused) return;
    if (auto window = weak.lock()) (void)check_signed_out_elsewhere(window, start_url, true);
  });
  const Status started = start_thread("signin-watch", [main, start_url] {
    do {
      std::this_thread::sleep_for(std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000));
    } while (check_signed_out_elsewhere(main, start_url));
  });
  if (!started) fatal("failed to spawn thread", started.error());
}

}  // namespace velto::signin
