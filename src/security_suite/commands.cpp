#include "security_suite/commands.hpp"

#include <cstdlib>

#include "common/log.hpp"
#include "common/text.hpp"
#include "context/panel.hpp"
#include "platform/connections.hpp"
#include "platform/nftables.hpp"
#include "platform/process.hpp"
#include "security_suite/quarantine.hpp"
#include "security_suite/scan.hpp"
#include "security_suite_settings.hpp"

namespace velto::security {
namespace {

// The frame after the arguments: the gate, the lock, the body, the answer.
template <class Body>
void run_locked(host::Invocation& call, SecurityState& state, Body&& body) {
  if (auto refused = security_suite_gate()) return call.answer_error(*refused);
  auto guard = state.lock();
  if (!guard) return call.answer_error("busy");
  const Result<Json> answer = body(**guard);
  call.answer(answer);
}

Json hit_list(const ScanTally& tally) {
  Json hits = Json::array();
  for (const ScanHit& hit : tally.hits)
    hits.push_back(Json{{"path", hit.path}, {"signature", kSignatureName}});
  return hits;
}

// The program's standard output, or "" when it cannot be started.
std::string program_output(const std::string& program, const std::vector<std::string>& args) {
  auto run = platform::run_program(program, args);
  return run ? run->out : std::string();
}

}  // namespace

#define SECURITY_STATE(var)                            \
  auto var = call.state<SecurityState>("state");       \
  if (!var) return call.answer_error(var.error())
#define SECURITY_ARG(var, expr) \
  auto var = (expr);            \
  if (!var) return call.answer_error(var.error())

std::optional<std::string> security_suite_gate(std::string_view main_url) {
  if (main_url.find("/app/security-suite") != std::string_view::npos) return std::nullopt;
  return std::string(kGateText);
}

std::optional<std::string> security_suite_gate() {
  return build::main_url_names("/app/security-suite") ? std::nullopt
                                                      : std::optional(std::string(kGateText));
}

std::optional<std::string> scan_root(std::string_view mode,
                                     const std::optional<std::string>& path) {
  if (mode == "full" || mode == "quick") {
    const char* home = std::getenv("HOME");
    return home && is_utf8(home) ? std::string(home) : std::string(".");
  }
  if (mode == "custom") return path.value_or(".");
  return std::nullopt;
}

Result<Json> run_scan(const std::string& mode, const std::optional<std::string>& path) {
  const auto root = scan_root(mode, path);
  if (!root) return error("unknown scan mode");
  ScanTally tally;
  scan_tree(*root, tally);
  return Json{{"files", hit_list(tally)},
              {"infected", tally.hits.size()},
              {"mode", mode},
              {"root", utf8_lossy(*root)},
              {"scanned", tally.scanned}};
}

Json mirror_answer(std::string_view curl_output, std::string_view mirror) {
  const bool online = trim_unicode(curl_output) == "200";
  return Json{{"message", online ? "signatures updated" : "offline \u2014 last signatures kept"},
              {"mirror", mirror},
              {"online", online}};
}

Json connections_answer() {
  Json list = Json::array();
  for (const auto& c : platform::established_connections())
    list.push_back(Json{{"local", c.local}, {"pid", c.pid}, {"remote", c.remote}});
  return Json{{"connections", std::move(list)}, {"engine", "netstat"}};
}

Json rules_answer() {
  Json list = Json::array();
  auto names = platform::nft_rule_names();
  if (names) {
    for (const auto& name : *names) list.push_back(Json{{"name", name}});
  } else {
    log_line("fw_rules: " + names.error());
  }
  return Json{{"engine", "netsh"}, {"rules", std::move(list)}};
}

Result<Json> set_firewall_rule(const std::string& name, const std::string& action,
                               std::optional<uint16_t> port) {
  if (auto refused = platform::nft_rule_name_too_long(name)) return error(*refused);
  const bool allow = rule_allows(action);
  if (auto added = platform::nft_add_inbound_rule(name, allow, port); !added)
    log_line("fw_set_rule: rule not added: " + added.error());
  return Json{{"action", allow ? "allow" : "block"}, {"engine", "netsh"}, {"set", name}};
}

// ---- state, lists and fixed shapes

void status(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state, [](SecurityRecord& s) -> Result<Json> {
    return Json{{"quarantine_count", s.quarantine.size()},
                {"rt_dirs", s.rt_dirs},
                {"rt_on", s.rt_on},
                {"shield", s.shield}};
  });
}

void shield_folders(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state,
             [](SecurityRecord& s) -> Result<Json> { return Json{{"folders", s.shield}}; });
}

void shield_add(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(folder, call.text("folder"));
  run_locked(call, **state, [&](SecurityRecord& s) -> Result<Json> {
    if (std::find(s.shield.begin(), s.shield.end(), *folder) == s.shield.end())
      s.shield.push_back(*folder);
    return Json{{"folders", s.shield}};
  });
}

void shield_remove(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(folder, call.text("folder"));
  run_locked(call, **state, [&](SecurityRecord& s) -> Result<Json> {
    std::erase(s.shield, *folder);
    return Json{{"folders", s.shield}};
  });
}

void rt_protect(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(on, call.boolean("on"));
  run_locked(call, **state, [&](SecurityRecord& s) -> Result<Json> {
    s.rt_on = *on;
    return Json{{"dirs", s.rt_dirs}, {"on", s.rt_on}};
  });
}

void schedule(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state,
             [](SecurityRecord&) -> Result<Json> { return Json{{"items", Json::array()}}; });
}

void schedule_add(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(mode, call.text("mode"));
  SECURITY_ARG(time, call.text("time"));
  run_locked(call, **state, [&](SecurityRecord&) -> Result<Json> {
    return Json{{"added", {{"mode", *mode}, {"time", *time}}}};
  });
}

void schedule_remove(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(id, call.text("id"));
  run_locked(call, **state,
             [&](SecurityRecord&) -> Result<Json> { return Json{{"removed", *id}}; });
}

void exclusions(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state,
             [](SecurityRecord&) -> Result<Json> { return Json{{"paths", Json::array()}}; });
}

void exclusion_add(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(path, call.text("path"));
  run_locked(call, **state,
             [&](SecurityRecord&) -> Result<Json> { return Json{{"added", *path}}; });
}

void exclusion_remove(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(path, call.text("path"));
  run_locked(call, **state,
             [&](SecurityRecord&) -> Result<Json> { return Json{{"removed", *path}}; });
}

void history(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state,
             [](SecurityRecord&) -> Result<Json> { return Json{{"events", Json::array()}}; });
}

// ---- scans

void av_scan(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(mode, call.text("mode"));
  SECURITY_ARG(path, call.optional_text("path"));
  if (auto refused = security_suite_gate()) return call.answer_error(*refused);
  // No lock: the scan touches no field of the state.
  call.answer(run_scan(*mode, *path));
}

void usb_scan(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(path, call.text("path"));
  run_locked(call, **state, [&](SecurityRecord&) -> Result<Json> {
    ScanTally tally;
    scan_folder_entries(*path, tally);
    return Json{{"infected", hit_list(tally)}, {"path", *path}, {"scanned", tally.scanned}};
  });
}

void download_check(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(path, call.text("path"));
  run_locked(call, **state, [&](SecurityRecord&) -> Result<Json> {
    const bool infected = eicar_check(*path);
    return Json{{"infected", infected},
                {"path", *path},
                {"signature", infected ? Json(kSignatureName) : Json(nullptr)}};
  });
}

// ---- quarantine

void av_quarantine(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(path, call.text("path"));
  run_locked(call, **state, [&](SecurityRecord& s) {
    return quarantine_file(s, *path, std::string(build::kQuarantineDir));
  });
}

void av_quarantine_list(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state, [](SecurityRecord& s) -> Result<Json> { return quarantine_list(s); });
}

void av_quarantine_restore(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(name, call.text("name"));
  run_locked(call, **state, [&](SecurityRecord& s) { return quarantine_restore(s, *name); });
}

void av_quarantine_delete(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(name, call.text("name"));
  run_locked(call, **state, [&](SecurityRecord& s) { return quarantine_delete(s, *name); });
}

// ---- connections, firewall, mirror

void net_inspect(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state, [](SecurityRecord&) -> Result<Json> { return connections_answer(); });
}

void fw_rules(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state, [](SecurityRecord&) -> Result<Json> { return rules_answer(); });
}

void fw_set_rule(host::Invocation call) {
  SECURITY_STATE(state);
  SECURITY_ARG(name, call.text("name"));
  SECURITY_ARG(action, call.text("action"));
  SECURITY_ARG(port, call.optional_u16("port"));
  run_locked(call, **state, [&](SecurityRecord&) -> Result<Json> {
    return set_firewall_rule(*name, *action, *port);
  });
}

void av_update(host::Invocation call) {
  SECURITY_STATE(state);
  run_locked(call, **state, [](SecurityRecord&) -> Result<Json> {
    const std::string mirror(build::kSignatureMirrorUrl);
    const std::string out = program_output(
        "curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", mirror});
    return mirror_answer(out, mirror);
  });
}

}  // namespace velto::security
