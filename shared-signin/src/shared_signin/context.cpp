/*
 * Gathers what a sign-in operation needs and carries out the shared sign-out. shared_signout takes
 * the device lock before it reads the record and advances the marker last, so users of the same
 * lock do not work on a half-finished sign-out. Failures are turned into SigninError values, whose
 * word() gives callers a short fixed text or the stored message.
 */
#include "shared_signin/context.hpp"

#include <cstdlib>

#include "common/log.hpp"
#include "common/text.hpp"
#include "shared_signin/folder.hpp"

namespace velto::signin {

SigninContext signin_context() { return signin_context(signin_dir()); }

SigninContext signin_context(std::string directory) {
  return SigninContext{std::move(directory), vault_ids(), signin_http_client()};
}

std::string SigninError::word() const {
  switch (kind) {
    case busy: return "busy";
    case refused: return "refused";
    case no_vault: return "no-vault";
    case message: return text;
  }
  return text;
}

SigninError SigninError::of(NetFailure failure) {
  switch (failure) {
    case NetFailure::refused: return {refused, {}};
    case NetFailure::unavailable: return {message, "unavailable"};
    case NetFailure::bad_reply: return {message, "bad-reply"};
  }
  return {message, "unavailable"};
}

bool shared_signin_enabled() {
  const char* value = std::getenv("VELTO_SHARED_SIGNIN");
  // A value that is not UTF-8 counts as unset and leaves sharing on.
  if (!value || !is_utf8(value)) return true;
  return trim_unicode(value) != "0";
}

void signin_log(std::string_view message) {
  std::string line = "[velto-signin] ";
  line += message;
  log_line(line);
}

std::atomic<int64_t>& last_signed_out_at() {
  static std::atomic<int64_t> value{0};
  return value;
}

SigninOutcome<bool> shared_signout(const SigninContext& context) {
  // The named variable keeps the lock until the function returns. A folder failure is reported as
  // busy too, just like a timeout.
  auto lock = acquire_device_lock(context.directory, context.lock_timeout);
  if (!std::holds_alternative<DeviceLock>(lock)) return SigninError{SigninError::busy, {}};
  auto loaded = load_shared_record(context.ids);
  if (std::holds_alternative<StoreFailure>(loaded)) return SigninError{SigninError::no_vault, {}};
  const auto* record = std::get_if<SharedRecord>(&loaded);
  // Comes before the deletion because it needs the record's refresh token. Its result is not
  // examined, so an unreachable server does not prevent the local sign-out.
  if (record) logout(context.client, record->refresh_token);
  // Runs even when no valid record was loaded. If it fails, the marker stays where it was.
  if (vault_delete(context.ids)) return SigninError{SigninError::no_vault, {}};
  advance_signed_out_at(context.directory);
  return record != nullptr;
}

}  // namespace velto::signin
