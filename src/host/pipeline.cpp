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

namespace {

// The key, then the permission of the calling window and document; true when the call may go on
// (else it has been answered).
bool admitted(const CallContext& context, std::string_view key, const std::string& command,
              const Window& caller, const context::PageOrigin& page, const Responder& respond) {
  if (!keys_equal(key, context.key)) {
    respond(false, std::string(kInvalidKeyText));
    return false;
  }
  const std::string label = caller ? caller->label() : std::string();
  if (auto granted = context::check_permission(command, label, page); !granted) {
    respond(false, granted.error());
    return false;
  }
  return true;
}

void dispatch(const CallContext& context, std::string command, Payload payload,
              const Window& caller, const Responder& respond) {
  const CommandHandler& handler = is_core_command(command) ? context.core : context.handler;
  const std::string name = command;
  bool taken = false;
  if (handler) {
    Invocation invocation(std::move(command), std::move(payload), caller, context.app, respond);
    try {
      taken = handler(std::move(invocation));
    } catch (const std::exception& e) {
      fatal("a command handler threw on `" + name + "`", e.what());
    } catch (...) {
      fatal("a command handler threw on `" + name + "`");
    }
  }
  // A handler that did not take the call dropped it unanswered; the wrapper keeps this from
  // being a second answer if it answered anyway.
  if (!taken) respond(false, "Command " + name + " not found");
}

}  // namespace

void run_call(const CallContext& context, std::string_view message, const Window& caller,
              const context::PageOrigin& page, Responder respond) {
  respond = answer_once(std::move(respond));
  if (message.size() > kMaxMessageBytes) {
    respond(false, message_too_large_text(message.size()));
    return;
  }
  // The arguments are built only for a call that may run.
  auto envelope = read_invoke_envelope(message);
  if (!envelope) {
    respond(false, envelope.error());
    return;
  }
  if (!admitted(context, envelope->key, envelope->command, caller, page, respond)) return;
  auto payload = envelope->payload();
  if (!payload) {
    respond(false, payload.error());
    return;
  }
  dispatch(context, std::move(envelope->command), std::move(*payload), caller, respond);
}

void run_call(const CallContext& context, InvokeMessage message, const Window& caller,
              const context::PageOrigin& page, Responder respond) {
  respond = answer_once(std::move(respond));
  if (!admitted(context, message.key, message.command, caller, page, respond)) return;
  dispatch(context, std::move(message.command), std::move(message.payload), caller, respond);
}

}  // namespace velto::host
