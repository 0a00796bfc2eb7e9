// The shared sign-in in the real shell: the start-up hand-off through a ticket, a sign-out by
// another process or by the page clearing the page, and the commands from the page.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "build_settings.hpp"
#include "common/json.hpp"
#include "shared_signin/vault.hpp"
#include "signin/signin_support.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

const std::string kOld = "e2e-old-refresh-0123456789";
const std::string kNew = "e2e-new-refresh-0123456789";
const std::string kTicket = "e2e-ticket-abcdefghijklmnop";

Json find(const std::vector<Json>& reports, const std::string& event, size_t nth = 0) {
  for (const auto& r : reports)
    if (r.is_object() && r.value("event", "") == event && nth-- == 0) return r;
  return nullptr;
}

// The shell's own vault entry and service host, clean before and after; a sign-in folder of
// the test's own.
struct SigninShell {
  TempDir dir;
  ScriptedService service{std::string(build::kPanelHost)};
  ReportChannel channel;
  std::unique_ptr<ShellProcess> shell;
  SigninShell() { (void)signin::vault_delete(signin::vault_ids()); }
  ~SigninShell() {
    shell.reset();
    (void)signin::vault_delete(signin::vault_ids());
  }
  std::string signin_env() const { return "VELTO_SIGNIN_DIR=" + (dir / "signin").string(); }
  void start(const std::string& query, std::vector<std::string> env = {}) {
    env.push_back(signin_env());
    shell = std::make_unique<ShellProcess>(
        ShellOptions{shell_binary(), {channel.page("/signin/main.html" + query)}, std::move(env)});
  }
};

TEST(SigninShell, StartsOnTheSessionPageThroughATicket) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  SigninShell s;
  ASSERT_FALSE(signin::vault_store(signin::vault_ids(),
                                   signin::shared_record_to_json(*signin::shared_record_new("e2e-user", kOld))));
  s.service.script("/api/auth/refresh", {{"body", {{"token", "e2e-access"}, {"refreshToken", kNew}}}});
  s.service.script("/api/sso/ticket", {{"body", {{"ticket", kTicket}}}});
  s.start("?x=1");
  const Json load = find(s.channel.wait(1, 30s), "signin-load");
  ASSERT_TRUE(load.is_object()) << s.shell->stderr_text();
  EXPECT_EQ(load["href"], s.channel.page("/signin/main.html?x=1"));
  EXPECT_NE(load["cookie"].get<std::string>().find("velto_session=" + kTicket), std::string::npos);

  const auto seen = s.service.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["path"], "/api/auth/refresh");
  EXPECT_EQ(seen[1]["path"], "/api/sso/ticket");
  EXPECT_EQ(seen[2]["method"], "GET");
  EXPECT_EQ(seen[2]["path"].get<std::string>().rfind("/api/sso/session?ticket=" + kTicket + "&next=%2Fsignin%2Fmain.html%3F", 0), 0u);
  auto stored = signin::load_shared_record(signin::vault_ids());
  ASSERT_TRUE(std::holds_alternative<signin::SharedRecord>(stored));
  EXPECT_EQ(std::get<signin::SharedRecord>(stored).refresh_token, kNew);
  const std::string err = s.shell->stderr_text();
  EXPECT_NE(err.find("[velto-signin] start: shared session \xe2\x86\x92 ticket hand-off\n"), std::string::npos);
  EXPECT_EQ(err.find(kTicket), std::string::npos);
}

TEST(SigninShell, ASignoutByAnotherProcessClearsThePage) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  SigninShell s;
  s.start("");
  const Json first = find(s.channel.wait(1, 30s), "signin-load");
  ASSERT_TRUE(first.is_object()) << s.shell->stderr_text();
  EXPECT_EQ(first["cookie"], "");
  EXPECT_NE(s.shell->stderr_text().find("[velto-signin] start: own sign-in (no-record)\n"),
            std::string::npos);

  ShellProcess flag(ShellOptions{shell_binary(), {"--velto-signout"}, {s.signin_env()}});
  auto status = flag.wait_exit(10s);
  ASSERT_TRUE(status && status->code == 0) << flag.stderr_text();
  const auto start = std::chrono::steady_clock::now();
  const Json again = find(s.channel.wait(2, 10s), "signin-load", 1);
  ASSERT_TRUE(again.is_object()) << s.shell->stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_EQ(again["cookie"], "");  // the page's cookie went with the browsing data
  EXPECT_EQ(again["href"], first["href"]);
  EXPECT_NE(s.shell->stderr_text().find("[velto-signin] signed out elsewhere: clearing this app's "
                                        "cookies and showing the sign-in wall\n"),
            std::string::npos);
}

TEST(SigninShell, ForgetFromThePageClearsItToo) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  SigninShell s;
  s.start("?do=forget&once=" + random_hex(8));
  const auto reports = s.channel.wait(2, 30s);
  const Json first = find(reports, "signin-load");
  ASSERT_TRUE(first.is_object()) << s.shell->stderr_text();
  EXPECT_EQ(first["answers"], Json::parse(R"([{"ok":true,"value":false}])"));
  const Json again = find(reports, "signin-load", 1);
  ASSERT_TRUE(again.is_object()) << s.shell->stderr_text();
  EXPECT_EQ(again["first"], false);
  EXPECT_EQ(again["cookie"], "");
  const std::string err = s.shell->stderr_text();
  EXPECT_NE(err.find("[velto-signin] forget: no record\n"), std::string::npos);
  EXPECT_NE(err.find("[velto-signin] signed out elsewhere"), std::string::npos);
}

TEST(SigninShell, MintStoresTheAccountAndOnlyTheOwnPageIsAnswered) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  SigninShell s;
  s.service.script("/api/sso/ticket", {{"body", {{"ticket", kTicket}}}});
  s.service.script("/api/sso/client-session",
                   {{"body", {{"user", {{"id", "minted-user"}}}, {"token", "t"}, {"refreshToken", kNew}}}});
  s.start("?do=state,mint,state,frame,private&access=page-access");
  const auto reports = s.channel.wait(3, 30s);
  const Json load = find(reports, "signin-load");
  ASSERT_TRUE(load.is_object()) << s.shell->stderr_text();
  EXPECT_EQ(load["answers"], Json::parse(R"([{"ok":true,"value":{"signed_in":false}},
                                             {"ok":true,"value":true},
                                             {"ok":true,"value":{"signed_in":true}},
                                             {"ok":true,"value":null}])"));
  auto stored = signin::load_shared_record(signin::vault_ids());
  ASSERT_TRUE(std::holds_alternative<signin::SharedRecord>(stored));
  EXPECT_EQ(std::get<signin::SharedRecord>(stored).user_id, "minted-user");
  EXPECT_EQ(header(s.service.requests_to("/api/sso/ticket").at(0), "Authorization"),
            "Bearer page-access");
  const Json frame = find(reports, "frame-state");
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["ok"], false);  // a foreign frame in main is refused (by the host)
  const Json other = find(reports, "private-state");
  ASSERT_TRUE(other.is_object());
  EXPECT_EQ(other["error"], "no");  // a "private-*" window on the panel host
}

}  // namespace
}  // namespace velto::test
