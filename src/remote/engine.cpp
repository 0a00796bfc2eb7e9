#include "remote/engine.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/log.hpp"
#include "common/text.hpp"
#include "context/panel.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace velto::remote {

namespace fs = std::filesystem;

bool remote_desktop_gate() { return build::main_url_names("/app/remote-desktop"); }

std::optional<fs::path> find_rd_engine(const std::optional<fs::path>& own_folder,
                                       const EnvLookup& env) {
  std::vector<fs::path> candidates;
  if (own_folder) candidates.push_back(*own_folder / "engine" / "veltoremotedesktop.exe");
  for (const char* variable : {"ProgramFiles", "ProgramW6432"}) {
    if (auto folder = env(variable)) {
      candidates.push_back(fs::path(*folder) / "VeltoRemoteDesktop" / "VeltoRemoteDesktop.exe");
      candidates.push_back(fs::path(*folder) / "VeltoRemoteDesktop" / "veltoremotedesktop.exe");
    }
  }
  for (const fs::path& candidate : candidates) {
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

namespace {

std::optional<fs::path> own_folder() {
  if (auto program = platform::program_path()) return fs::path(*program).parent_path();
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_rd_engine() {
  return find_rd_engine(own_folder(), [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

Json parse_rd_info(std::string_view output) {
  std::string_view chosen = "{}";
  while (!output.empty()) {
    const size_t cut = output.find('\n');
    std::string_view line = output.substr(0, cut);
    if (cut != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::string_view trimmed = trim_unicode(line); !trimmed.empty() && trimmed.front() == '{') {
      chosen = line;
      break;
    }
    if (cut == std::string_view::npos) break;
    output.remove_prefix(cut + 1);
  }
  Json info = Json::parse(chosen, nullptr, false);
  if (!info.is_object()) info = Json::object();
  info["installed"] = true;
  if (auto it = info.find("service"); it == info.end() || *it != Json(true)) info["id"] = nullptr;
  return info;
}

namespace {

// The engine's trimmed standard output, or the I/O error text of its start.
Result<std::string> run_rd_engine(const fs::path& engine, const std::string& flag) {
  auto run = platform::run_program(engine.string(), {flag});
  if (!run) return error(run.error());
  return std::string(trim_unicode(run->out));
}

}  // namespace

void velto_rd_start(host::Invocation call) {
  if (!remote_desktop_gate()) return call.answer_error(kGateText);
  auto engine = find_rd_engine();
  if (!engine) return call.answer_error(kNoEngineText);
  // Elevated and not waited for, as the service installation may ask the user first.
  auto started = platform::spawn_detached("pkexec", {engine->string(), "--install-service"},
                                          {.discard_output = true, .new_session = true});
  if (!started) return call.answer_error(started.error());
  call.answer(Json(nullptr));
}

void velto_rd_set_password(host::Invocation call) {
  auto password = call.text("password");
  if (!password) return call.answer_error(password.error());
  if (!remote_desktop_gate()) return call.answer_error(kGateText);
  if (!password_acceptable(*password)) return call.answer_error("bad password");
  auto engine = find_rd_engine();
  if (!engine) return call.answer_error(kNoEngineText);
  // A NUL would cut the password short on its way to the engine.
  if (password->find('\0') != std::string::npos)
    return call.answer_error(platform::io_error_text(EINVAL));
  const auto folder = own_folder();
  if (!folder) return call.answer_error(platform::io_error_text(ENOENT));
  std::error_code failed;
  const fs::path target = fs::absolute(*engine, failed);
  if (failed) return call.answer_error(platform::io_error_text(failed.value()));
  // pkexec logs and shows the command it runs, so the password goes to the helper's standard
  // input; the helper makes it the engine's own argument.
  auto run = platform::run_program(
      "pkexec", {(*folder / kPasswordHelper).string(), target.string()}, {.input = *password});
  if (!run) return call.answer_error(run.error());
  if (!run->success())
    log_line("velto_rd_set_password: pkexec ended with an error: " +
             std::string(trim_unicode(run->err)));
  call.answer(Json(nullptr));
}

void velto_rd_new_password(host::Invocation call) {
  if (!remote_desktop_gate()) return call.answer_error(kGateText);
  auto engine = find_rd_engine();
  if (!engine) return call.answer_error(kNoEngineText);
  auto run = run_rd_engine(*engine, "--velto-new-password");
  if (!run) return call.answer_error(run.error());
  call.answer(Json(nullptr));
}

void velto_rd_info(host::Invocation call) {
  if (!remote_desktop_gate()) return call.answer_error(kGateText);
  auto engine = find_rd_engine();
  if (!engine) return call.answer(Json{{"installed", false}});
  auto run = run_rd_engine(*engine, "--velto-info");
  if (!run) return call.answer_error(run.error());
  call.answer(parse_rd_info(*run));
}

}  // namespace velto::remote
