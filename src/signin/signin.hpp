#pragma once
// The shell's side of the shared sign-in: the start-up hand-off, the two flags, the five
// commands and the sign-out watcher.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "host/api.hpp"
#include "shared_signin/context.hpp"

namespace velto::signin {

using ContextMaker = std::function<SigninContext()>;

// The main window's first address: the session page after a hand-off, else the start URL.
// Logs one line whatever happens.
std::string shared_session_resume(const std::string& start_url);
std::string shared_session_resume(const std::string& start_url, const ContextMaker& make);

// --velto-signin-state / --velto-signout: the exit code once the flag's line is printed, or
// none when neither flag is given.
std::optional<int> handle_signin_flags(const std::vector<std::string>& args);
std::optional<int> handle_signin_flags(const std::vector<std::string>& args,
                                       const ContextMaker& make);

// The blocking bodies of the commands.
SigninOutcome<bool> mint_shared_record(const SigninContext& context, const std::string& access);
SigninOutcome<bool> adopt_shared_record(const SigninContext& context, const std::string& ticket);
SigninOutcome<bool> forget_shared_record(const SigninContext& context);

void velto_signin_state(host::Invocation call);
void velto_signin_mint(host::Invocation call);
void velto_signin_share(host::Invocation call);
void velto_signin_forget(host::Invocation call);
void velto_signin_forget_here(host::Invocation call);

// One look at the marker: when it is newer than the last one seen, clears main's browsing data
// and loads the start URL. Whether the watch should go on (false once main is gone).
// `on_main_thread`: the navigation then follows the clearing without waiting for it.
bool check_signed_out_elsewhere(const host::Window& main, const std::string& start_url,
                                bool on_main_thread = false);
// The focus hook on main and the detached watcher thread (every 1.5 s).
void start_signout_watch(const host::Window& main, const std::string& start_url);

}  // namespace velto::signin
