#include "main/command_names.hpp"

#include <algorithm>
#include <cstddef>

namespace velto::shell {
namespace {

constexpr CommandKind S = CommandKind::sync;
constexpr CommandKind A = CommandKind::async;

constexpr std::array<CommandName, 76> kTable = {{
    // Windows, gate, readiness and speech.
    {"velto_window_ctl", A},
    {"velto_open_window", A},
    {"velto_open_app_window", S},
    {"velto_gate_open", S},
    {"velto_gate_show", S},
    {"velto_app_ready", S},
    {"tts_speak", S},
    {"tts_stop", S},
    {"tts_available", S},
    // Shared sign-in.
    {"velto_signin_state", S},
    {"velto_signin_forget", A},
    {"velto_signin_forget_here", A},
    {"velto_signin_mint", A},
    {"velto_signin_share", A},
    // Remote-desktop engine, program store, self-update.
    {"velto_rd_start", A},
    {"velto_rd_set_password", A},
    {"velto_rd_new_password", A},
    {"velto_rd_info", A},
    {"velto_halvek_begin", S},
    {"velto_halvek_chunk", S},
    {"velto_halvek_cancel", S},
    {"velto_halvek_install", A},
    {"velto_halvek_installed", A},
    {"velto_halvek_launch", S},
    {"velto_update_begin", S},
    {"velto_update_chunk", S},
    {"velto_update_install", A},
    // File manager.
    {"fm_roots", S},
    {"fm_list", S},
    {"fm_search", S},
    {"fm_preview", S},
    {"fm_open", S},
    {"fm_new_file", S},
    {"fm_mkdir", S},
    {"fm_trash", S},
    {"fm_rename", S},
    {"fm_move", S},
    {"fm_copy", S},
    {"fm_props", S},
    // Terminal.
    {"pty_spawn", S},
    {"pty_write", S},
    {"pty_resize", S},
    {"pty_kill", S},
    {"pty_shells", S},
    // System monitor.
    {"sysmon_processes", S},
    {"sysmon_kill", S},
    {"sysmon_priority", S},
    {"sysmon_services", S},
    {"sysmon_startup", S},
    {"sysmon_snapshot", S},
    {"sysmon_app_windows", S},
    {"sysmon_run", S},
    {"sysmon_gpus", S},
    // Security suite.
    {"status", S},
    {"usb_scan", S},
    {"schedule", S},
    {"schedule_add", S},
    {"schedule_remove", S},
    {"exclusions", S},
    {"exclusion_add", S},
    {"exclusion_remove", S},
    {"history", S},
    {"download_check", S},
    {"net_inspect", S},
    {"shield_folders", S},
    {"shield_add", S},
    {"shield_remove", S},
    {"rt_protect", S},
    {"fw_rules", S},
    {"fw_set_rule", S},
    {"av_update", S},
    {"av_scan", S},
    {"av_quarantine", S},
    {"av_quarantine_list", S},
    {"av_quarantine_restore", S},
    {"av_quarantine_delete", S},
}};

// Shorter names first, then byte order: most lookups stop after a few length comparisons.
constexpr bool by_length_then_bytes(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr auto kSorted = [] {
  std::array<std::uint8_t, kTable.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) {
    return by_length_then_bytes(kTable[a].name, kTable[b].name);
  });
  return order;
}();

constexpr bool names_distinct() {
  for (std::size_t i = 1; i < kSorted.size(); ++i)
    if (kTable[kSorted[i - 1]].name == kTable[kSorted[i]].name) return false;
  return true;
}
static_assert(names_distinct());
static_assert(std::count_if(kTable.begin(), kTable.end(),
                            [](const CommandName& c) { return c.kind == A; }) == 13);

}  // namespace

const std::array<CommandName, 76> kCommandNames = kTable;

const CommandName* find_command(std::string_view name) {
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                             [](std::uint8_t entry, std::string_view n) {
                               return by_length_then_bytes(kTable[entry].name, n);
                             });
  if (it == kSorted.end() || kCommandNames[*it].name != name) return nullptr;
  return &kCommandNames[*it];
}

}  // namespace velto::shell
