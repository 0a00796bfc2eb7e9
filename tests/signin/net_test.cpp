// The service client against the local HTTPS test service.

#include <gtest/gtest.h>

#include <chrono>

#include "shared_signin/net.hpp"
#include "signin/signin_support.hpp"
#include "support/desktop_session.hpp"

namespace velto::signin {
namespace {

using namespace std::chrono;
const std::string kTicket = "ticket-0123456789";

template <class T>
std::optional<NetFailure> failure_of(const NetOutcome<T>& outcome) {
  if (auto* f = std::get_if<NetFailure>(&outcome)) return *f;
  return std::nullopt;
}

// The headers the client sends on every call, and only those.
void expect_wire(const Json& request, const std::string& path, const std::string& body,
                 const std::string& authorization = {}) {
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], path);
  EXPECT_EQ(request["body"], body);
  EXPECT_EQ(test::header(request, "Content-Type"), "application/json");
  EXPECT_EQ(test::header(request, "User-Agent"), "VeltoDesktop-Signin/0.1.0");
  EXPECT_EQ(test::header(request, "Accept"), "*/*");
  EXPECT_EQ(test::header(request, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(test::header(request, "Authorization"), authorization);
  EXPECT_FALSE(test::has_header(request, "Expect"));
  EXPECT_FALSE(test::has_header(request, "Cookie"));
  EXPECT_EQ(request["headers"].size(), authorization.empty() ? 5u : 6u) << request["headers"];
}

TEST(SigninClient, EachCallsWireRequest) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  const HttpClient& client = t.context.client;
  t.service.script("/api/sso/ticket", {{"body", {{"ticket", kTicket}, {"extra", 1}}}});
  EXPECT_EQ(std::get<std::string>(mint_ticket(client, " acc\tess ")), kTicket);
  t.service.script("/api/sso/client-session",
                   {{"body", {{"user", {{"id", "u1"}, {"name", "x"}}}, {"token", ""}, {"refreshToken", ""}}}});
  auto session = client_session(client, kTicket);
  ASSERT_TRUE(std::holds_alternative<ClientSession>(session));
  EXPECT_EQ(std::get<ClientSession>(session).user_id, "u1");
  t.service.script("/api/auth/refresh", {{"body", {{"token", "a"}, {"refreshToken", "r"}}}});
  auto refreshed = refresh_session(client, std::string(4096, 'r'));
  ASSERT_TRUE(std::holds_alternative<Refreshed>(refreshed));
  EXPECT_EQ(std::get<Refreshed>(refreshed).refresh_token, "r");
  t.service.script("/api/auth/logout", {{"status", 204}});
  logout(client, "old-token");

  const auto seen = t.service.requests();
  ASSERT_EQ(seen.size(), 4u);
  expect_wire(seen[0], "/api/sso/ticket", R"({"panel":"morv-desktop"})", "Bearer  acc\tess ");
  expect_wire(seen[1], "/api/sso/client-session", R"({"ticket":"ticket-0123456789"})");
  expect_wire(seen[2], "/api/auth/refresh",
              R"({"refreshToken":")" + std::string(4096, 'r') + R"("})");
  expect_wire(seen[3], "/api/auth/logout", R"({"everywhere":true,"refreshToken":"old-token"})");
}

struct ClassRow {
  const char* name;
  Json reply;
  std::optional<NetFailure> expected;
};

TEST(SigninClient, ReplyClasses) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  const auto ok_ticket = Json{{"ticket", std::string(16, 't')}};
  const std::vector<ClassRow> rows = {
      {"ticket of 16 bytes", {{"body", ok_ticket}}, std::nullopt},
      {"ticket of 15 bytes", {{"body", {{"ticket", std::string(15, 't')}}}}, NetFailure::bad_reply},
      {"ticket a number", {{"body", {{"ticket", 12345678901234567}}}}, NetFailure::bad_reply},
      {"an array", {{"body", Json::array()}}, NetFailure::bad_reply},
      {"empty body", {{"body", ""}}, NetFailure::bad_reply},
      {"not JSON", {{"body", "nope"}}, NetFailure::bad_reply},
      {"201", {{"status", 201}, {"body", ok_ticket}}, std::nullopt},
      {"401", {{"status", 401}, {"body", ok_ticket}}, NetFailure::refused},
      {"403", {{"status", 403}}, NetFailure::refused},
      {"404", {{"status", 404}, {"body", ok_ticket}}, NetFailure::unavailable},
      {"500", {{"status", 500}}, NetFailure::unavailable},
      {"302 without Location", {{"status", 302}}, NetFailure::unavailable},
      {"307 to http", {{"status", 307}, {"headers", {{"Location", "http://" + t.service.host() + "/x"}}}},
       NetFailure::unavailable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    t.service.script("/api/sso/ticket", row.reply);
    EXPECT_EQ(failure_of(mint_ticket(t.context.client, "access")), row.expected);
  }
  // A redirect to https is followed, with the body posted again (307).
  t.service.script("/api/sso/ticket", {{"status", 307}, {"headers", {{"Location", "/api/sso/ticket"}}}});
  t.service.script("/api/sso/ticket", {{"body", ok_ticket}});
  EXPECT_EQ(failure_of(mint_ticket(t.context.client, "access")), std::nullopt);
  // More than ten are not.
  for (int i = 0; i < 11; ++i)
    t.service.script("/api/sso/ticket", {{"status", 307}, {"headers", {{"Location", "/api/sso/ticket"}}}});
  EXPECT_EQ(failure_of(mint_ticket(t.context.client, "access")), NetFailure::unavailable);

  const std::vector<ClassRow> sessions = {
      {"id empty", {{"body", {{"user", {{"id", ""}}}, {"token", "a"}, {"refreshToken", "b"}}}},
       NetFailure::bad_reply},
      {"id a number", {{"body", {{"user", {{"id", 5}}}, {"token", "a"}, {"refreshToken", "b"}}}},
       NetFailure::bad_reply},
      {"user not an object", {{"body", {{"user", "u"}, {"token", "a"}, {"refreshToken", "b"}}}},
       NetFailure::bad_reply},
      {"refreshToken missing", {{"body", {{"user", {{"id", "u"}}}, {"token", "a"}}}},
       NetFailure::bad_reply},
      {"token null", {{"body", {{"user", {{"id", "u"}}}, {"token", nullptr}, {"refreshToken", "b"}}}},
       NetFailure::bad_reply},
      {"complete", {{"body", {{"user", {{"id", "u"}}}, {"token", "a"}, {"refreshToken", "b"}}}},
       std::nullopt},
  };
  for (const auto& row : sessions) {
    SCOPED_TRACE(row.name);
    t.service.script("/api/sso/client-session", row.reply);
    EXPECT_EQ(failure_of(client_session(t.context.client, kTicket)), row.expected);
  }
}

TEST(SigninClient, AccessTokenWithControlBytesIsNeverSent) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  for (const std::string& access : std::vector<std::string>{"a\r\nX-Injected: y", std::string("a\0b", 3), "a\x7f"}) {
    EXPECT_EQ(failure_of(mint_ticket(t.context.client, access)), NetFailure::unavailable);
  }
  EXPECT_TRUE(t.service.requests().empty());
}

TEST(SigninClient, RefusedBodyIsNotReadAndTrickledBodyMissesItsDeadline) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  t.service.script("/api/sso/ticket", {{"status", 401}, {"body", "x"}, {"stall_body", 30}});
  auto start = steady_clock::now();
  EXPECT_EQ(failure_of(mint_ticket(t.context.client, "a")), NetFailure::refused);
  EXPECT_LT(steady_clock::now() - start, seconds(1));

  t.service.script("/api/sso/ticket", {{"status", 500}, {"stall_body", 30}});
  start = steady_clock::now();
  EXPECT_EQ(failure_of(mint_ticket(t.context.client, "a")), NetFailure::unavailable);
  EXPECT_LT(steady_clock::now() - start, seconds(1));

  // The logout drops any answer after its head.
  t.service.script("/api/auth/logout", {{"status", 200}, {"stall_body", 30}});
  start = steady_clock::now();
  logout(t.context.client, "tok");
  EXPECT_LT(steady_clock::now() - start, seconds(1));

  // A body that takes 9 s to arrive: a bad reply some 8 s after the head. The head itself
  // comes 1 s late, which the head's own deadline allows.
  t.service.script("/api/sso/ticket",
                   {{"delay_head", 1}, {"body", {{"ticket", std::string(40, 't')}}}, {"trickle", 9}});
  start = steady_clock::now();
  EXPECT_EQ(failure_of(mint_ticket(t.context.client, "a")), NetFailure::bad_reply);
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(8900));
  EXPECT_LT(took, milliseconds(10500));
}

TEST(SigninClient, LateHeadClosedPortAndForeignCertificateAreUnavailable) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  test::TestSignin t;
  HttpClient client = t.context.client;
  client.head_timeout = milliseconds(1500);  // the head's deadline, shortened for the test
  t.service.script("/api/sso/ticket", {{"delay_head", 3}, {"body", {{"ticket", kTicket}}}});
  auto start = steady_clock::now();
  EXPECT_EQ(failure_of(mint_ticket(client, "a")), NetFailure::unavailable);
  EXPECT_LT(steady_clock::now() - start, milliseconds(2500));

  client = t.context.client;
  client.base_url = "https://127.0.0.1:1";
  EXPECT_EQ(failure_of(mint_ticket(client, "a")), NetFailure::unavailable);

  client = t.context.client;
  client.ca_file = "/etc/ssl/certs/ca-certificates.crt";  // not the test CA: verification fails
  t.service.script("/api/sso/ticket", {{"body", {{"ticket", kTicket}}}});
  EXPECT_EQ(failure_of(mint_ticket(client, "a")), NetFailure::unavailable);
  EXPECT_EQ(t.service.requests().size(), 1u);  // only the late one reached the service
}

}  // namespace
}  // namespace velto::signin
