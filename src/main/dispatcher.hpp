#pragma once
// The one handler of every application command.

#include <string_view>

#include "host/api.hpp"

namespace velto::shell {

using CommandBody = void (*)(host::Invocation);

// The body of a command that this build answers, or nullptr (its family is not built).
CommandBody command_body(std::string_view name);

// Takes the call when its name is in the command table and its family is built: a sync command
// runs to its answer here, an async one is spawned on the async runtime. Otherwise drops the call
// unanswered and returns false, so that the host answers "Command {} not found".
bool command_dispatcher(host::Invocation call);

}  // namespace velto::shell
