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

void run_call(const CallContext& context, std::string_view key, std::string_view message,
              const Window& caller, const context::PageOrigin& page, Responder respond) {
  respond = answer_once(std::move(respond));
  if (message.size() > kMaxMessageBytes) {
    respond(false, message_too_large_text(message.size()));
    return;
  }
  if (!keys_equal(key, context.key)) {
    respond(false, std::string(kInvalidKeyText));
    return;
  }
  // The arguments are built in the one pass when the command read before them may run, else
  // only after the permission check below lets it in.
  const std::string label = caller ? caller->label() : std::string();
  auto envelope = read_invoke_envelope(message, [&](std::string_view command) {
    return context::check_permission(command, label, page).ok();
  });
  if (!envelope) {
    respond(false, envelope.error());
    return;
  }
  if (auto granted = context::check_permission(envelope->command, label, page); !granted) {
    respond(false, granted.error());
    return;
  }
  auto payload = envelope->payload();
  if (!payload) {
    respond(false, payload.error());
    return;
  }
  dispatch(context, std::move(envelope->command), std::move(*payload), caller, respond);
}

}  // namespace velto::host
