#include "main/dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "common/fatal.hpp"
#include "file_manager/commands.hpp"
#include "main/command_names.hpp"
#include "main/commands.hpp"
#include "security_suite/commands.hpp"
#include "halvek/commands.hpp"
#include "remote/engine.hpp"
#include "update/commands.hpp"
#include "signin/signin.hpp"
#include "terminal/terminal.hpp"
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
    // Security suite
    CommandRow{"status", security::status},
    CommandRow{"usb_scan", security::usb_scan},
    CommandRow{"schedule", security::schedule},
    CommandRow{"schedule_add", security::schedule_add},
    CommandRow{"schedule_remove", security::schedule_remove},
    CommandRow{"exclusions", security::exclusions},
    CommandRow{"exclusion_add", security::exclusion_add},
    CommandRow{"exclusion_remove", security::exclusion_remove},
    CommandRow{"history", security::history},
    CommandRow{"download_check", security::download_check},
    CommandRow{"net_inspect", security::net_inspect},
    CommandRow{"shield_folders", security::shield_folders},
    CommandRow{"shield_add", security::shield_add},
    CommandRow{"shield_remove", security::shield_remove},
    CommandRow{"rt_protect", security::rt_protect},
    CommandRow{"fw_rules", security::fw_rules},
    CommandRow{"fw_set_rule", security::fw_set_rule},
    CommandRow{"av_update", security::av_update},
    CommandRow{"av_scan", security::av_scan},
    CommandRow{"av_quarantine", security::av_quarantine},
    CommandRow{"av_quarantine_list", security::av_quarantine_list},
    CommandRow{"av_quarantine_restore", security::av_quarantine_restore},
    CommandRow{"av_quarantine_delete", security::av_quarantine_delete},
    CommandRow{"velto_rd_start", remote::velto_rd_start},
    CommandRow{"velto_rd_set_password", remote::velto_rd_set_password},
    CommandRow{"velto_rd_new_password", remote::velto_rd_new_password},
    CommandRow{"velto_rd_info", remote::velto_rd_info},
    CommandRow{"velto_halvek_begin", halvek::velto_halvek_begin},
    CommandRow{"velto_halvek_chunk", halvek::velto_halvek_chunk},
    CommandRow{"velto_halvek_cancel", halvek::velto_halvek_cancel},
    CommandRow{"velto_halvek_install", halvek::velto_halvek_install},
    CommandRow{"velto_halvek_installed", halvek::velto_halvek_installed},
    CommandRow{"velto_halvek_launch", halvek::velto_halvek_launch},
    CommandRow{"velto_update_begin", update::velto_update_begin},
    CommandRow{"velto_update_chunk", update::velto_update_chunk},
    CommandRow{"velto_update_install", update::velto_update_install},
    CommandRow{"fm_roots", fm::fm_roots},
    CommandRow{"fm_list", fm::fm_list},
    CommandRow{"fm_search", fm::fm_search},
    CommandRow{"fm_preview", fm::fm_preview},
    CommandRow{"fm_open", fm::fm_open},
    CommandRow{"fm_new_file", fm::fm_new_file},
    CommandRow{"fm_mkdir", fm::fm_mkdir},
    CommandRow{"fm_trash", fm::fm_trash},
    CommandRow{"fm_rename", fm::fm_rename},
    CommandRow{"fm_move", fm::fm_move},
    CommandRow{"fm_copy", fm::fm_copy},
    CommandRow{"fm_props", fm::fm_props},
    CommandRow{"velto_signin_state", signin::velto_signin_state},
    CommandRow{"velto_signin_mint", signin::velto_signin_mint},
    CommandRow{"velto_signin_share", signin::velto_signin_share},
    CommandRow{"velto_signin_forget", signin::velto_signin_forget},
    CommandRow{"velto_signin_forget_here", signin::velto_signin_forget_here},
    CommandRow{"pty_spawn", terminal::pty_spawn},
    CommandRow{"pty_write", terminal::pty_write},
    CommandRow{"pty_resize", terminal::pty_resize},
    CommandRow{"pty_kill", terminal::pty_kill},
    CommandRow{"pty_shells", terminal::pty_shells},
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
