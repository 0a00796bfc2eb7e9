#pragma once
// The shell's own commands: gate and ready, window commands, speech.

#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "host/api.hpp"

namespace velto::shell {

// velto_open_app_window's work once `url` is read: starts the program that `program` names
// with the serialised URL as its one argument, without waiting for it.
Result<Json> open_app_window(std::string_view url, std::string_view main_url,
                             const std::function<Result<std::string>()>& program);

void velto_gate_open(host::Invocation call);  // also velto_gate_show
void velto_app_ready(host::Invocation call);
void velto_window_ctl(host::Invocation call);
void velto_open_window(host::Invocation call);
void velto_open_app_window(host::Invocation call);
void tts_available(host::Invocation call);
void tts_speak(host::Invocation call);
void tts_stop(host::Invocation call);

}  // namespace velto::shell
