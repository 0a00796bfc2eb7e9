#pragma once
// Control of the maker's remote-desktop engine (remote-desktop build only).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "host/api.hpp"
#include "remote/password_rule.hpp"

namespace velto::remote {

inline constexpr const char* kGateText = "not the remote-desktop app";
inline constexpr const char* kNoEngineText = "engine not installed";

bool remote_desktop_gate();

// The first candidate that is a regular file: <own folder>/engine/veltoremotedesktop.exe, then
// VeltoRemoteDesktop/VeltoRemoteDesktop.exe and .../veltoremotedesktop.exe under $ProgramFiles,
// then the same two under $ProgramW6432.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::filesystem::path> find_rd_engine(
    const std::optional<std::filesystem::path>& own_folder, const EnvLookup& env);
std::optional<std::filesystem::path> find_rd_engine();

// The program beside the shell that hands a password to the engine elevated: started as
// `pkexec HELPER ENGINE`, it reads the password from its standard input.
inline constexpr const char* kPasswordHelper = "velto-rd-password";

// The engine's info line as the page gets it.
Json parse_rd_info(std::string_view output);

void velto_rd_start(host::Invocation call);
void velto_rd_set_password(host::Invocation call);
void velto_rd_new_password(host::Invocation call);
void velto_rd_info(host::Invocation call);

}  // namespace velto::remote
