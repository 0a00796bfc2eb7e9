#include "main/setup.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "common/fatal.hpp"
#include "context/panel.hpp"
#include "main/addresses.hpp"
#include "main/bridge_script.hpp"
#include "main/language.hpp"
#include "main/offline_page.hpp"
#include "main/splash.hpp"
#include "main/windows.hpp"
#include "system_monitor/state.hpp"

namespace velto::shell {

namespace {

// The shared sign-in's start-up hand-off goes here: it may give main another first address.
std::optional<std::string> signin_start_address(const std::string& start_url) {
  return std::nullopt;
}

// The shared sign-in's focus hook and sign-out watcher start here.
void start_signin_watch(const host::Window& main, const std::string& start_url) {}

template <class F>
void start_detached(F body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fatal("failed to spawn thread", e.what());
  }
}

}  // namespace

Status app_setup(const host::App& app, const SetupValues& values) {
  // The system monitor's state, only in its own build.
  if (build::main_url_names("/app/system-monitor"))
    app->states().manage(sysmon::create_sysmon_state());
  const std::string address = signin_start_address(values.start_url).value_or(values.start_url);
  auto content = main_window_content(address);
  if (!content) fatal("invalid start address", content.error());
  const std::string language = read_installer_language(values.config);

  (void)app->build_window(splash_window_spec(values.display_name, language));

  host::WindowSpec spec = main_window_spec(values.display_name, std::move(*content),
                                           values.start_url, language, bridge_script());
  if (starts_with_http(values.start_url))
    spec.on_load_failed = offline_page_handler(app_display_name(), values.start_url);
  auto main = app->build_window(std::move(spec));
  if (!main) return error(main.error());

  start_signin_watch(*main, values.start_url);
  start_detached([main = *main, app] { splash_closer_thread(main, app); });
  return ok_status();
}

}  // namespace velto::shell
