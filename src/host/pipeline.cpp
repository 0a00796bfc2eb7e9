#include "host/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "common/fatal.hpp"
#include "context/core_commands.hpp"

namespace velto::host {

Responder answer_once(Responder respond) {
  struct Once {
    std::atomic<bool> done{false};
    Responder respond;
  };
  auto once = std::make_shared<Once>();
  once->respond = std::move(respond);
  return [once](bool ok, std::string text) {
    if (!once->done.exchange(true)) {
      auto respond = std::move(once->respond);
      once->respond = nullptr;
      if (respond) respond(ok, std::move(text));
    }
  };
}

bool is_core_command(std::string_view command) {
  return std::find(context::kCoreCommands.begin(), context::kCoreCommands.end(), command) !=
         context::kCoreCommands.end();
}

void run_call(const CallContext& context, std::string_view message, const Window& caller,
              const context::PageOrigin& page, Responder respond) {
  auto parsed = parse_invoke_message(message);
  if (!parsed) {
    respond(false, parsed.error());
    return;
  }
  run_call(context, std::move(*parsed), caller, page, std::move(respond));
}

void run_call(const CallContext& context, InvokeMessage message, const Window& caller,
              const context::PageOrigin& page, Responder respond) {
  respond = answer_once(std::move(respond));
  if (!keys_equal(message.key, context.key)) {
    respond(false, std::string(kInvalidKeyText));
    return;
  }
  const std::string label = caller ? caller->label() : std::string();
  if (auto granted = context::check_permission(message.command, label, page); !granted) {
    respond(false, granted.error());
    return;
  }
  const CommandHandler& handler = is_core_command(message.command) ? context.core : context.handler;
  std::string command = message.command;
  bool taken = false;
  if (handler) {
    Invocation invocation(std::move(message.command), std::move(message.payload), caller,
                          context.app, respond);
    try {
      taken = handler(std::move(invocation));
    } catch (const std::exception& e) {
      fatal("a command handler threw on `" + command + "`", e.what());
    } catch (...) {
      fatal("a command handler threw on `" + command + "`");
    }
  }
  // A handler that did not take the call dropped it unanswered; the wrapper keeps this from
  // being a second answer if it answered anyway.
  if (!taken) respond(false, "Command " + command + " not found");
}

}  // namespace velto::host
