#pragma once
// What every caller of the sign-in library builds for one use, the failure words, the switch,
// the sign-in log, the last sign-out seen, and the shared sign-out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "shared_signin/net.hpp"
#include "shared_signin/vault.hpp"

namespace velto::signin {

struct SigninContext {
  std::string directory;
  VaultIds ids;
  HttpClient client;
  std::chrono::milliseconds lock_timeout{3000};
};

// signin_dir(), vault_ids(), signin_http_client(), 3 s.
SigninContext signin_context();
// The same around a folder already computed.
SigninContext signin_context(std::string directory);

struct SigninError {
  enum Kind { busy, refused, no_vault, message } kind;
  std::string text;  // for `message`
  std::string word() const;
  static SigninError of(NetFailure failure);
  bool operator==(const SigninError&) const = default;
};

template <class T>
using SigninOutcome = std::variant<T, SigninError>;

// Off only when VELTO_SHARED_SIGNIN, as valid UTF-8 with white space trimmed, is "0".
bool shared_signin_enabled();

// "[velto-signin] <message>" on standard error.
void signin_log(std::string_view message);

// The newest marker value this process has acted on or taken as known.
std::atomic<int64_t>& last_signed_out_at();

// Lock, load, logout (reply ignored), delete, advance the marker, release: whether a valid
// record existed, or busy / no-vault.
SigninOutcome<bool> shared_signout(const SigninContext& context);

}  // namespace velto::signin
