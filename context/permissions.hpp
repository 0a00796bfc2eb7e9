#pragma once
// The permission check: which windows and pages may call which commands.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::context {

// The document that called, as the host knows it (never as the page claims it).
struct PageOrigin {
  bool local = false;            // served by the host's own asset scheme
  std::string scheme;            // remote pages: as the URL parser writes them
  std::string host;              // as the URL parser writes it (lower case, punycode)
  std::optional<uint16_t> port;  // absent: the scheme's default port
};

// The grants that admitted a call, one bit each.
enum Grant : uint8_t {
  kGrantLocal = 1,
  kGrantPanelHost = 2,
  kGrantGlobeHost = 4,
  kGrantServiceSubdomain = 8,
};
using Grants = uint8_t;

// The admitted grants, or "Command {} not allowed by ACL" with the name as called.
Result<Grants> check_permission(std::string_view command, std::string_view window_label,
                                const PageOrigin& page);

// The application's own commands that the manifest declares, in ascending byte order.
inline constexpr std::array<std::string_view, 56> kManifestCommands = {
    "fm_copy",
    "fm_list",
    "fm_mkdir",
    "fm_move",
    "fm_new_file",
    "fm_open",
    "fm_preview",
    "fm_props",
    "fm_rename",
    "fm_roots",
    "fm_search",
    "fm_trash",
    "morv_devtools",
    "morv_private_window",
    "morv_set_options",
    "pty_kill",
    "pty_resize",
    "pty_shells",
    "pty_spawn",
    "pty_write",
    "sysmon_app_windows",
    "sysmon_gpus",
    "sysmon_kill",
    "sysmon_priority",
    "sysmon_processes",
    "sysmon_run",
    "sysmon_services",
    "sysmon_snapshot",
    "sysmon_startup",
    "tts_available",
    "tts_speak",
    "tts_stop",
    "velto_app_ready",
    "velto_gate_open",
    "velto_gate_show",
    "velto_halvek_begin",
    "velto_halvek_cancel",
    "velto_halvek_chunk",
    "velto_halvek_install",
    "velto_halvek_installed",
    "velto_halvek_launch",
    "velto_open_app_window",
    "velto_open_window",
    "velto_rd_info",
    "velto_rd_new_password",
    "velto_rd_set_password",
    "velto_rd_start",
    "velto_signin_forget",
    "velto_signin_forget_here",
    "velto_signin_mint",
    "velto_signin_share",
    "velto_signin_state",
    "velto_update_begin",
    "velto_update_chunk",
    "velto_update_install",
    "velto_window_ctl",
};

// The security suite's commands: declared and granted only in the build whose main URL names
// "/app/security-suite" (decided at run time by the linked panel settings), in byte order.
inline constexpr std::array<std::string_view, 23> kSecuritySuiteCommands = {
    "av_quarantine",
    "av_quarantine_delete",
    "av_quarantine_list",
    "av_quarantine_restore",
    "av_scan",
    "av_update",
    "download_check",
    "exclusion_add",
    "exclusion_remove",
    "exclusions",
    "fw_rules",
    "fw_set_rule",
    "history",
    "net_inspect",
    "rt_protect",
    "schedule",
    "schedule_add",
    "schedule_remove",
    "shield_add",
    "shield_folders",
    "shield_remove",
    "status",
    "usb_scan",
};

// Whether this build's panel grants the security suite's commands.
bool security_suite_granted();

// The window label patterns of the capability: whole label, `*` for any run of characters.
inline constexpr std::array<std::string_view, 3> kWindowPatterns = {"main", "velto-battle-*",
                                                                    "private-*"};

// Every command name that some grant admits (application and core commands), in byte order.
std::span<const std::string_view> granted_commands();

// The build-time permission manifests. A permission names exactly one command, allowed or denied.
struct Permission {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by identifier, ascending byte order
  std::map<std::string, PermissionSet> sets;
};

using ManifestSet = std::map<std::string, Manifest>;

inline constexpr std::string_view kAppManifestName = "__shell-acl__";

// The application's manifest and the host's core manifests.
ManifestSet build_manifests();

struct PermissionAuthority {
  ManifestSet manifests;
  bool has_own_manifest = false;
};

}  // namespace velto::context
