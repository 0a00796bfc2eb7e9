#include "host/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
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

// The key of a message that ends as the host's page script ends it: `,"key":"<20 letters or
// digits>"}`. In valid JSON those bytes can only be its last member.
std::optional<std::string_view> trailing_key(std::string_view message) {
  constexpr std::string_view kHead = R"(,"key":")", kTail = R"("})";
  constexpr size_t kKey = 20;
  if (message.size() < kHead.size() + kKey + kTail.size() || !message.ends_with(kTail))
    return std::nullopt;
  const std::string_view key = message.substr(message.size() - kTail.size() - kKey, kKey);
  if (message.substr(message.size() - kTail.size() - kKey - kHead.size(), kHead.size()) != kHead)
    return std::nullopt;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return key;
}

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
  // The arguments are built only for a call that may run: in the one pass when the key (which
  // the host's page script puts last) and the command read before them let it in, else after
  // the checks below.
  const std::optional<std::string_view> key = trailing_key(message);
  const std::string label = caller ? caller->label() : std::string();
  auto envelope = read_invoke_envelope(message, [&](std::string_view command) {
    return key && keys_equal(*key, context.key) &&
           context::check_permission(command, label, page).ok();
  });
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
