#include "main/setup.hpp"

#include <optional>

#include "common/fatal.hpp"
#include "common/thread.hpp"
#include "context/panel.hpp"
#include "halvek/commands.hpp"
#include "main/addresses.hpp"
#include "main/bridge_script.hpp"
#include "main/language.hpp"
#include "main/offline_page.hpp"
#include "main/splash.hpp"
#include "main/windows.hpp"
#include "security_suite/state.hpp"
#include "signin/signin.hpp"
#include "system_monitor/state.hpp"
#include "terminal/terminal.hpp"

namespace velto::shell {

namespace {

// The shared sign-in's start-up hand-off: it may give main another first address.
std::optional<std::string> signin_start_address(const std::string& start_url) {
  return signin::shared_session_resume(start_url);
}

// The shared sign-in's focus hook and sign-out watcher, when the shared sign-in is on.
void start_signin_watch(const host::Window& main, const std::string& start_url) {
  if (signin::shared_signin_enabled()) signin::start_signout_watch(main, start_url);
}

void start_detached(std::string name, std::function<void()> body) {
  if (auto started = start_thread(std::move(name), std::move(body)); !started)
    fatal("failed to spawn thread", started.error());
}

}  // namespace

Status app_setup(const host::App& app, const SetupValues& values) {
  // Managed states first: the download slots in every build, each panel family's own in its build.
  app->states().manage(std::make_shared<halvek::UpdateDownloadState>());
  app->states().manage(std::make_shared<halvek::HalvekDownloadState>());
  if (build::main_url_names("/app/system-monitor"))
    app->states().manage(sysmon::create_sysmon_state());
  if (build::main_url_names(terminal::kTerminalPanelPath))
    app->states().manage(std::make_shared<terminal::TerminalState>());
  if (build::main_url_names("/app/security-suite"))
    app->states().manage(security::make_security_state());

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
  start_detached("splash", [main = *main, app] { splash_closer_thread(main, app); });
  return ok_status();
}

}  // namespace velto::shell
