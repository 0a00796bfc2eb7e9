#include "system_monitor/commands.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"
#include "context/panel.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "platform/window_pids.hpp"
#include "system_monitor/autostart.hpp"
#include "system_monitor/gpu.hpp"
#include "system_monitor/processes.hpp"
#include "system_monitor/services.hpp"
#include "system_monitor/snapshot.hpp"

namespace velto::sysmon {

namespace {

const char* const kBusy = "busy";

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

}  // namespace

Status system_monitor_gate(std::string_view main_url) {
  if (main_url.find("/app/system-monitor") != std::string_view::npos) return ok_status();
  return error(kGateRefusal);
}

Status system_monitor_gate() { return system_monitor_gate(build::main_url()); }

std::string run_hidden(const std::string& program, const std::vector<std::string>& args) {
  auto out = platform::run_program(program, args);
  return out ? out->out : std::string();
}

Json list_processes(SysmonData& data, uint32_t self) {
  refresh_processes(data);
  UserNames users;
  const size_t logical = data.cpu.cores.size();
  Json list = Json::array();
  for (const auto& [pid, entry] : data.table.rows) list.push_back(process_info(entry, logical, users));
  Json out = Json::object();
  out["processes"] = std::move(list);
  out["self"] = self;
  return out;
}

Result<Json> kill_processes(SysmonData& data, uint32_t pid, bool tree, uint32_t self,
                            ProcessEnder end) {
  refresh_processes(data);
  if (kill_refused(data.table, pid, self)) return error("this process cannot be ended");
  const auto list = kill_list(data.table, pid, tree, self);
  uint64_t ended = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto row = data.table.rows.find(*it);
    if (row == data.table.rows.end()) continue;
    if (end(*it, row->second.began)) ++ended;
  }
  return Json{{"asked", list.size()}, {"ended", ended}};
}

Status change_priority(uint32_t pid, std::string_view level, uint32_t self) {
  if (pid < 5 || pid == self) return error("not allowed");
  if (!set_process_nice(pid, nice_for_level(level)))
    return error("could not change the priority (more rights needed)");
  return ok_status();
}

std::vector<std::string> run_command_argv(const std::string& trimmed) {
  // "--" ends sh's options, so a command that begins with "-" or "+" is still the command.
  return {"-c", "--", trimmed};
}

void sysmon_snapshot(host::Invocation call) {
  auto state = call.state<SysmonState>("state");
  if (!state) return call.answer_error(state.error());
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  auto data = (*state)->data.lock();
  if (!data) return call.answer_error(kBusy);
  call.answer(build_snapshot(**data));
}

void sysmon_processes(host::Invocation call) {
  auto state = call.state<SysmonState>("state");
  if (!state) return call.answer_error(state.error());
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  auto data = (*state)->data.lock();
  if (!data) return call.answer_error(kBusy);
  call.answer(list_processes(**data, own_pid()));
}

void sysmon_kill(host::Invocation call) {
  auto state = call.state<SysmonState>("state");
  if (!state) return call.answer_error(state.error());
  auto pid = call.u32("pid");
  if (!pid) return call.answer_error(pid.error());
  auto tree = call.optional_bool("tree");
  if (!tree) return call.answer_error(tree.error());
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  const uint32_t self = own_pid();
  auto data = (*state)->data.lock();
  if (!data) return call.answer_error(kBusy);
  call.answer(kill_processes(**data, *pid, tree->value_or(false), self, end_process));
}

void sysmon_priority(host::Invocation call) {
  auto pid = call.u32("pid");
  if (!pid) return call.answer_error(pid.error());
  auto level = call.text("level");
  if (!level) return call.answer_error(level.error());
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  auto changed = change_priority(*pid, *level, own_pid());
  if (!changed) return call.answer_error(changed.error());
  call.answer(Json(nullptr));
}

void sysmon_services(host::Invocation call) {
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  call.answer(Json{{"services", listing_value(systemd_services())}});
}

void sysmon_startup(host::Invocation call) {
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  call.answer(Json{{"startup", listing_value(startup_entries(autostart_folders()))}});
}

void sysmon_app_windows(host::Invocation call) {
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  Json pids = Json::array();
  for (uint32_t pid : platform::window_owner_pids()) pids.push_back(pid);
  call.answer(Json{{"pids", std::move(pids)}});
}

void sysmon_run(host::Invocation call) {
  auto cmd = call.text("cmd");
  if (!cmd) return call.answer_error(cmd.error());
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  const std::string trimmed(trim_unicode(*cmd));
  if (trimmed.empty()) return call.answer_error("empty");
  // A NUL would cut the command short on its way to the system.
  if (trimmed.find('\0') != std::string::npos)
    return call.answer_error(platform::io_error_text(EINVAL));
  platform::RunOptions options;
  options.new_session = true;
  auto started = platform::spawn_detached("sh", run_command_argv(trimmed), options);
  if (!started) return call.answer_error(started.error());
  call.answer(Json(nullptr));
}

void sysmon_gpus(host::Invocation call) {
  auto state = call.state<SysmonState>("state");
  if (!state) return call.answer_error(state.error());
  if (auto gate = system_monitor_gate(); !gate) return call.answer_error(gate.error());
  uint64_t total = 0;
  if (auto data = (*state)->data.lock()) total = (**data).memory.total;
  call.answer(gpus_answer(total));
}

}  // namespace velto::sysmon
