#pragma once
// The system monitor's nine commands, its panel gate and its child-process runner.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "host/api.hpp"
#include "system_monitor/state.hpp"

namespace velto::sysmon {

inline constexpr const char* kGateRefusal =
    "system monitor commands are only available in the System Monitor app";

// Passes when the main URL names "/app/system-monitor".
Status system_monitor_gate(std::string_view main_url);
Status system_monitor_gate();  // against the build's main URL

// Runs the program by name from PATH with the arguments, waits for it (both streams drained)
// and gives its standard output as UTF-8 with invalid bytes replaced; "" when it cannot start.
std::string run_hidden(const std::string& program, const std::vector<std::string>& args);

// The work of the commands once arguments, gate and lock are through.
Json list_processes(SysmonData& data, uint32_t self);
using ProcessEnder = bool (*)(uint32_t pid, uint64_t began);
Result<Json> kill_processes(SysmonData& data, uint32_t pid, bool tree, uint32_t self,
                            ProcessEnder end);
Status change_priority(uint32_t pid, std::string_view level, uint32_t self);
// The argument vector that starts a typed command line.
std::vector<std::string> run_command_argv(const std::string& trimmed);

void sysmon_snapshot(host::Invocation call);
void sysmon_processes(host::Invocation call);
void sysmon_kill(host::Invocation call);
void sysmon_priority(host::Invocation call);
void sysmon_services(host::Invocation call);
void sysmon_startup(host::Invocation call);
void sysmon_app_windows(host::Invocation call);
void sysmon_run(host::Invocation call);
void sysmon_gpus(host::Invocation call);

}  // namespace velto::sysmon
