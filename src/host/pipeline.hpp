#pragma once
// One call from a page, from its message to its one answer: key, permission, then the host's
// own command or the application's handler.

#include <string>
#include <string_view>

#include "context/permissions.hpp"
#include "host/api.hpp"
#include "host/message.hpp"

namespace velto::host {

// The answer to a message whose key is not this process's invoke key.
inline constexpr std::string_view kInvalidKeyText = "invalid invoke key";

struct CallContext {
  std::string key;         // the per-process invoke key
  App app;                 // handed to every invocation
  CommandHandler core;     // the host's own commands (context::kCoreCommands)
  CommandHandler handler;  // every other command
};

// A responder that passes on the first answer only, from any thread.
Responder answer_once(Responder respond);

// Runs one call: `key` is the invoke key its message came with, `caller` the window whose web
// view posted it and `page` the origin of the calling document, both as the host knows them.
// The size and the key are checked first, the command's permission before its arguments are
// built. The call is answered exactly once: the fixed texts for a message over
// kMaxMessageBytes, a bad key or message, "Command {} not allowed by ACL", "Command {} not found"
// when the handler does not take it, or whatever the command answers (an async one later, from
// its thread).
void run_call(const CallContext& context, std::string_view key, std::string_view message,
              const Window& caller, const context::PageOrigin& page, Responder respond);

bool is_core_command(std::string_view command);

}  // namespace velto::host
