// The start-up hand-off and the command-line flags.

#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "shared_signin/folder.hpp"
#include "shared_signin/url.hpp"
#include "signin/signin.hpp"

namespace velto::signin {

namespace {

enum class StartReason { no_record, refused, offline, busy, no_vault };

const char* word(StartReason reason) {
  switch (reason) {
    case StartReason::no_record: return "no-record";
    case StartReason::refused: return "refused";
    case StartReason::offline: return "offline";
    case StartReason::busy: return "busy";
    case StartReason::no_vault: return "no-vault";
  }
  return "offline";
}

StartReason reason_of(NetFailure failure) {
  return failure == NetFailure::refused ? StartReason::refused : StartReason::offline;
}

// Steps 4 to 11 of the hand-off: the session URL, or why not.
std::variant<std::string, StartReason> hand_off(const SigninContext& context,
                                                const std::string& start_url) {
  auto lock = acquire_device_lock(context.directory, context.lock_timeout);
  if (!std::holds_alternative<DeviceLock>(lock)) return StartReason::busy;
  auto loaded = load_shared_record(context.ids);
  if (std::holds_alternative<StoreFailure>(loaded)) return StartReason::no_vault;
  if (std::holds_alternative<NoRecord>(loaded)) return StartReason::no_record;
  const SharedRecord& stored = std::get<SharedRecord>(loaded);

  auto refreshed = refresh_session(context.client, stored.refresh_token);
  if (auto* failure = std::get_if<NetFailure>(&refreshed)) {
    if (*failure == NetFailure::refused) (void)vault_delete(context.ids);
    return reason_of(*failure);
  }
  const Refreshed& fresh = std::get<Refreshed>(refreshed);
  auto rotated = shared_record_new(stored.user_id, fresh.refresh_token);
  if (!rotated) return StartReason::no_vault;
  if (vault_store(context.ids, shared_record_to_json(*rotated))) return StartReason::no_vault;

  auto ticket = mint_ticket(context.client, fresh.token);
  if (auto* failure = std::get_if<NetFailure>(&ticket)) {
    if (*failure == NetFailure::refused) (void)vault_delete(context.ids);
    return reason_of(*failure);
  }
  return session_url(context.client.base_url, std::get<std::string>(ticket), next_path(start_url));
}

// A whole line to a stream that may be closed or a broken pipe: the exit code holds anyway.
void print_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

}  // namespace

std::string shared_session_resume(const std::string& start_url) {
  return shared_session_resume(start_url, [] { return signin_context(); });
}

std::string shared_session_resume(const std::string& start_url, const ContextMaker& make) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return start_url;
  }
  const SigninContext context = make();
  last_signed_out_at().store(read_signed_out_at(context.directory));
  auto outcome = hand_off(context, start_url);  // the lock is released when it returns
  if (auto* address = std::get_if<std::string>(&outcome)) {
    signin_log("start: shared session \u2192 ticket hand-off");
    return *address;
  }
  signin_log(std::string("start: own sign-in (") + word(std::get<StartReason>(outcome)) + ")");
  return start_url;
}

std::optional<int> handle_signin_flags(const std::vector<std::string>& args) {
  return handle_signin_flags(args, [] { return signin_context(); });
}

std::optional<int> handle_signin_flags(const std::vector<std::string>& args,
                                       const ContextMaker& make) {
  bool state = false, signout = false;
  for (const auto& arg : args) {
    state = state || arg == "--velto-signin-state";
    signout = signout || arg == "--velto-signout";
  }
  if (!state && !signout) return std::nullopt;
  ::signal(SIGPIPE, SIG_IGN);
  if (state) {
    const SigninContext context = make();
    const bool signed_in = std::holds_alternative<SharedRecord>(load_shared_record(context.ids));
    print_line(STDOUT_FILENO,
               std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"));
    return 0;
  }
  const SigninContext context = make();
  auto outcome = shared_signout(context);
  if (auto* removed = std::get_if<bool>(&outcome)) {
    print_line(STDOUT_FILENO, std::string("shared sign-in: signed out (") +
                                  (*removed ? "record removed" : "no record") + ")");
    return 0;
  }
  print_line(STDERR_FILENO,
             "shared sign-in: sign-out failed (" + std::get<SigninError>(outcome).word() + ")");
  return 2;
}

}  // namespace velto::signin
