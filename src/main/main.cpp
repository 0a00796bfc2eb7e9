// The shell's entry: the context, the identity, the start URL and the host, in that order.

#include <glib.h>

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "context/panel.hpp"
#include "common/fatal.hpp"
#include "host/application.hpp"
#include "main/addresses.hpp"
#include "main/dispatcher.hpp"
#include "main/language.hpp"
#include "main/setup.hpp"
#include "main/startup.hpp"

int main(int argc, char** argv) {
  using namespace velto;
  set_thread_name("main");
  shell::install_stack_overflow_report("main");

  context::AppContext context = shell::build_context_on_big_stack();
  // The application identity (WM_CLASS, app id); GTK is not started yet.
  g_set_prgname(context.config.identifier.c_str());

  const std::vector<std::string> args(argv, argv + argc);
  if (auto code = shell::answer_signin_flags(args)) shell::leave_process(*code);

  shell::prepare_webkit_environment();
  shell::SetupValues values;
  values.start_url = shell::choose_start_url(args, build::main_url());
  values.display_name = shell::app_display_name();
  values.config = context.config;

  host::Application application(std::move(context));
  application.on_setup(
      [values = std::move(values)](const host::App& app) { return shell::app_setup(app, values); });
  application.on_command(shell::command_dispatcher);
  shell::leave_process(application.run());
}
