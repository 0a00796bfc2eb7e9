#include "main/dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "common/fatal.hpp"
#include "main/command_names.hpp"
#include "main/commands.hpp"
#include "system_monitor/commands.hpp"

namespace velto::shell {

namespace {

struct CommandRow {
  std::string_view name;
  CommandBody body;
};

// The commands this build answers; each family adds its rows.
constexpr std::array kBodies = {
    CommandRow{"velto_window_ctl", velto_window_ctl},
    CommandRow{"velto_open_window", velto_open_window},
    CommandRow{"velto_open_app_window", velto_open_app_window},
    CommandRow{"velto_gate_open", velto_gate_open},
    CommandRow{"velto_gate_show", velto_gate_open},
    CommandRow{"velto_app_ready", velto_app_ready},
    CommandRow{"tts_speak", tts_speak},
    CommandRow{"tts_stop", tts_stop},
    CommandRow{"tts_available", tts_available},
    // System monitor
    CommandRow{"sysmon_snapshot", sysmon::sysmon_snapshot},
    CommandRow{"sysmon_processes", sysmon::sysmon_processes},
    CommandRow{"sysmon_kill", sysmon::sysmon_kill},
    CommandRow{"sysmon_priority", sysmon::sysmon_priority},
    CommandRow{"sysmon_services", sysmon::sysmon_services},
    CommandRow{"sysmon_startup", sysmon::sysmon_startup},
    CommandRow{"sysmon_app_windows", sysmon::sysmon_app_windows},
    CommandRow{"sysmon_run", sysmon::sysmon_run},
    CommandRow{"sysmon_gpus", sysmon::sysmon_gpus},
};

// A command that throws has met what it treats as impossible.
void run(CommandBody body, host::Invocation call) {
  try {
    body(std::move(call));
  } catch (const std::exception& e) {
    fatal("command failed unexpectedly", e.what());
  } catch (...) {
    fatal("command failed unexpectedly");
  }
}

}  // namespace

CommandBody command_body(std::string_view name) {
  for (const auto& row : kBodies)
    if (row.name == name) return row.body;
  return nullptr;
}

bool command_dispatcher(host::Invocation call) {
  const CommandName* entry = find_command(call.command());
  if (!entry) return false;
  const CommandBody body = command_body(entry->name);
  if (!body) return false;
  if (entry->kind == CommandKind::sync) {
    run(body, std::move(call));
    return true;
  }
  const host::App app = call.app();
  auto owned = std::make_shared<host::Invocation>(std::move(call));
  app->spawn([body, owned] { run(body, std::move(*owned)); });
  return true;
}

}  // namespace velto::shell
