#pragma once
// The security suite's 23 commands. Each reads its state and arguments, then passes the gate,
// then takes the state's lock (all but av_scan), then works and answers.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "host/api.hpp"
#include "security_suite/state.hpp"

namespace velto::security {

inline constexpr std::string_view kGateText =
    "security suite commands are only available in the Security Suite app";

// The family's panel gate: passes when the main URL names "/app/security-suite".
std::optional<std::string> security_suite_gate(std::string_view main_url);
std::optional<std::string> security_suite_gate();

// The scan root of a mode ("full", "quick": HOME or "."; "custom": path or "."), or none.
std::optional<std::string> scan_root(std::string_view mode, const std::optional<std::string>& path);

// av_update's answer for curl's output.
Json mirror_answer(std::string_view curl_output, std::string_view mirror);

// The bodies behind a passed gate, for the commands that run a program or walk files.
Result<Json> run_scan(const std::string& mode, const std::optional<std::string>& path);
Json connections_answer();
Json rules_answer();
// Only the exact text "allow" allows; every other action blocks.
inline bool rule_allows(std::string_view action) { return action == "allow"; }
// A name longer than nftables keeps is refused; otherwise the answer is the same whether or not
// the rule could be added.
Result<Json> set_firewall_rule(const std::string& name, const std::string& action,
                               std::optional<uint16_t> port);

void status(host::Invocation call);
void shield_folders(host::Invocation call);
void shield_add(host::Invocation call);
void shield_remove(host::Invocation call);
void rt_protect(host::Invocation call);
void schedule(host::Invocation call);
void schedule_add(host::Invocation call);
void schedule_remove(host::Invocation call);
void exclusions(host::Invocation call);
void exclusion_add(host::Invocation call);
void exclusion_remove(host::Invocation call);
void history(host::Invocation call);
void av_scan(host::Invocation call);
void usb_scan(host::Invocation call);
void download_check(host::Invocation call);
void av_quarantine(host::Invocation call);
void av_quarantine_list(host::Invocation call);
void av_quarantine_restore(host::Invocation call);
void av_quarantine_delete(host::Invocation call);
void net_inspect(host::Invocation call);
void fw_rules(host::Invocation call);
void fw_set_rule(host::Invocation call);
void av_update(host::Invocation call);

}  // namespace velto::security
