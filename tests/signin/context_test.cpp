/*
 * Checks the on/off switch, the error words and the default settings of a sign-in context, with no
 * keyring, service or desktop session involved. The words matter beyond this code, since they end
 * up in log lines and command answers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shared_signin/context.hpp"

namespace velto::signin {
namespace {

TEST(SigninSwitch, OffOnlyForATrimmedZero) {
  // Only a lone 0 switches off, after trimming that also covers no-break and ideographic spaces.
  // The empty value and 00 stay on. The \xff literal is split because a hex escape would otherwise
  // swallow the 0.
  const std::vector<std::pair<const char*, bool>> rows = {
      {"0", false}, {" 0 ", false}, {"0\n", false}, {"\u00a00\u3000", false},
      {"", true},   {"00", true},   {"false", true}, {"off", true}, {"\xff" "0", true},
      {"1", true},
  };
  for (const auto& [value, on] : rows) {
    ::setenv("VELTO_SHARED_SIGNIN", value, 1);
    EXPECT_EQ(shared_signin_enabled(), on) << value;
  }
  ::unsetenv("VELTO_SHARED_SIGNIN");
  EXPECT_TRUE(shared_signin_enabled());
}

TEST(SigninErrors, WordsAndNetClasses) {
  EXPECT_EQ((SigninError{SigninError::busy, {}}).word(), "busy");
  EXPECT_EQ((SigninError{SigninError::no_vault, {}}).word(), "no-vault");
  EXPECT_EQ((SigninError{SigninError::message, "bad-token"}).word(), "bad-token");
  EXPECT_EQ(SigninError::of(NetFailure::refused).word(), "refused");
  EXPECT_EQ(SigninError::of(NetFailure::unavailable).word(), "unavailable");
  EXPECT_EQ(SigninError::of(NetFailure::bad_reply).word(), "bad-reply");
}

TEST(SigninContextDefaults, ServiceBaseVaultIdsAndLockTime) {
  const SigninContext context = signin_context("/x");
  EXPECT_EQ(context.directory, "/x");
  EXPECT_EQ(context.ids.user, "shared");
  EXPECT_EQ(context.ids.service, signin_vault_service());
  EXPECT_TRUE(context.ids.service.ends_with(".desktop.signin"));
  EXPECT_EQ(context.lock_timeout, std::chrono::seconds(3));
  EXPECT_EQ(context.client.base_url.rfind("https://", 0), 0u);
  // Paths beginning with a slash are appended to the base, so a slash at its end would be doubled.
  EXPECT_NE(context.client.base_url.back(), '/');
  EXPECT_EQ(context.client.user_agent, "VeltoDesktop-Signin/0.1.0");
  EXPECT_EQ(context.client.connect_timeout, std::chrono::seconds(4));
  EXPECT_EQ(context.client.head_timeout, std::chrono::seconds(8));
  EXPECT_EQ(context.client.body_timeout, std::chrono::seconds(8));
}

}  // namespace
}  // namespace velto::signin
