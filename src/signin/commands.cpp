// The five sign-in commands and their blocking bodies.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "common/text.hpp"
#include "context/panel.hpp"
#include "host/own_page.hpp"
#include "shared_signin/folder.hpp"
#include "signin/signin.hpp"
#include "url/url.hpp"

namespace velto::signin {

namespace {

// A record from the service's client session, stored under the lock the caller holds.
SigninOutcome<bool> store_session(const SigninContext& context, const ClientSession& session) {
  auto record = shared_record_new(session.user_id, session.refresh_token);
  if (!record) return SigninError{SigninError::no_vault, {}};
  if (vault_store(context.ids, shared_record_to_json(*record)))
    return SigninError{SigninError::no_vault, {}};
  return true;
}

SigninOutcome<bool> logged(const char* what, SigninOutcome<bool> outcome) {
  if (auto* error = std::get_if<SigninError>(&outcome))
    signin_log(std::string(what) + ": " + error->word());
  else
    signin_log(std::string(what) + ": shared record written");
  return outcome;
}

SigninOutcome<bool> mint_locked(const SigninContext& context, const std::string& access) {
  if (trim_unicode(access).empty()) return SigninError{SigninError::message, "bad-token"};
  auto lock = acquire_device_lock(context.directory, context.lock_timeout);
  if (!std::holds_alternative<DeviceLock>(lock)) return SigninError{SigninError::busy, {}};
  auto ticket = mint_ticket(context.client, access);
  if (auto* failure = std::get_if<NetFailure>(&ticket)) return SigninError::of(*failure);
  auto session = client_session(context.client, std::get<std::string>(ticket));
  if (auto* failure = std::get_if<NetFailure>(&session)) return SigninError::of(*failure);
  return store_session(context, std::get<ClientSession>(session));
}

SigninOutcome<bool> adopt_locked(const SigninContext& context, const std::string& ticket) {
  if (trim_unicode(ticket).empty()) return SigninError{SigninError::message, "bad-ticket"};
  auto lock = acquire_device_lock(context.directory, context.lock_timeout);
  if (!std::holds_alternative<DeviceLock>(lock)) return SigninError{SigninError::busy, {}};
  auto session = client_session(context.client, ticket);
  if (auto* failure = std::get_if<NetFailure>(&session)) return SigninError::of(*failure);
  return store_session(context, std::get<ClientSession>(session));
}

// Runs a body on the blocking pool and waits; an error text ("worker" when the body ended
// without a result) or the body's answer.
template <class F>
Result<bool> on_pool(host::AppOps& app, F body) {
  auto answer = host::run_blocking(app, [body = std::move(body)]() -> std::optional<SigninOutcome<bool>> {
    try {
      return body();
    } catch (...) {
      return std::nullopt;
    }
  });
  if (!answer) return error("worker");
  if (auto* e = std::get_if<SigninError>(&*answer)) return error(e->word());
  return std::get<bool>(*answer);
}

void answer(host::Invocation& call, const Result<bool>& result) {
  if (result) call.answer(Json(result.value()));
  else call.answer_error(result.error());
}

Result<bool> forget_shared_session(host::AppOps& app) {
  if (!shared_signin_enabled()) return false;
  std::string directory = signin_dir();
  return on_pool(app, [directory = std::move(directory)] {
    return forget_shared_record(signin_context(directory));
  });
}

}  // namespace

SigninOutcome<bool> mint_shared_record(const SigninContext& context, const std::string& access) {
  return logged("mint", mint_locked(context, access));
}

SigninOutcome<bool> adopt_shared_record(const SigninContext& context, const std::string& ticket) {
  return logged("adopt", adopt_locked(context, ticket));
}

SigninOutcome<bool> forget_shared_record(const SigninContext& context) {
  auto outcome = shared_signout(context);
  if (auto* error = std::get_if<SigninError>(&outcome))
    signin_log("forget: " + error->word());
  else
    signin_log(std::get<bool>(outcome) ? "forget: record removed" : "forget: no record");
  return outcome;
}

void velto_signin_state(host::Invocation call) {
  if (!host::is_own_page(call.window())) return call.answer_error("no");
  bool signed_in = false;
  if (shared_signin_enabled())
    signed_in = std::holds_alternative<SharedRecord>(load_shared_record(signin_context().ids));
  call.answer(Json{{"signed_in", signed_in}});
}

void velto_signin_mint(host::Invocation call) {
  auto access = call.text("access");
  if (!access) return call.answer_error(access.error());
  if (!host::is_own_page(call.window())) return call.answer_error("no");
  if (!shared_signin_enabled()) return call.answer(Json(false));
  std::string directory = signin_dir();
  answer(call, on_pool(*call.app(), [directory = std::move(directory), access = *access] {
           return mint_shared_record(signin_context(directory), access);
         }));
}

void velto_signin_share(host::Invocation call) {
  auto ticket = call.text("ticket");
  if (!ticket) return call.answer_error(ticket.error());
  if (!host::is_own_page(call.window())) return call.answer_error("no");
  if (!shared_signin_enabled()) return call.answer(Json(false));
  std::string directory = signin_dir();
  answer(call, on_pool(*call.app(), [directory = std::move(directory), ticket = *ticket] {
           return adopt_shared_record(signin_context(directory), ticket);
         }));
}

void velto_signin_forget(host::Invocation call) { answer(call, forget_shared_session(*call.app())); }

void velto_signin_forget_here(host::Invocation call) {
  if (!host::is_own_page(call.window())) return call.answer_error("no");
  auto result = forget_shared_session(*call.app());
  if (!result) return call.answer_error(result.error());
  last_signed_out_at().store(read_signed_out_at(signin_dir()));
  signin_log("forget: this app clears its cookies now");
  const host::Window& window = call.window();
  // Loaded once the clearing is done, so the page cannot come up with the old cookies.
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto cleared = std::make_shared<bool>(false);
  const bool asked = window->clear_browsing_data([done, cleared] {
    std::lock_guard lock(done->first);
    *cleared = true;
    done->second.notify_all();
  }).ok();
  if (asked) {
    std::unique_lock lock(done->first);
    done->second.wait_for(lock, std::chrono::seconds(5), [&] { return *cleared; });
  }
  if (auto main = url::parse(build::main_url())) (void)window->navigate(main->href());
  call.answer(Json(result.value()));
}

}  // namespace velto::signin
