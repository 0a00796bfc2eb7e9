// The test infrastructure itself: name resolution, the HTTPS test service and its CA, the
// report channel, the keyring of the desktop session.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "platform/process.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// Resolves a name to its IPv4 addresses as dotted text, in the resolver's order. A failed lookup
// gives an empty list, so the caller must check before taking the first entry.
std::vector<std::string> ipv4_addresses(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(name.c_str(), "443", &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    // The cast holds because the hints admit AF_INET results only.
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    out.push_back(inet_ntop(AF_INET, &in->sin_addr, text, sizeof text));
  }
  freeaddrinfo(found);
  return out;
}

// Names outside the product's domain are here too, so tests that play a foreign site stay on this
// machine. The last one ends in the same letters as velto.localhost but has no dot before them.
TEST(Resolution, EveryTestNameIsTheLoopback) {
  for (const std::string& name :
       std::vector<std::string>{std::string(build::kPanelHost), std::string(build::kGlobeHost),
                                std::string(build::kServiceDomain), "a.b.velto.localhost",
                                "x.velto.localhost", "foreign.localhost", "evilvelto.localhost"}) {
    const auto addresses = ipv4_addresses(name);
    ASSERT_FALSE(addresses.empty()) << name << " does not resolve";
    EXPECT_EQ(addresses.front(), "127.0.0.1") << name;
  }
}

// The first two requests differ only in whether the test CA is trusted, so the refusal of the
// second comes from the CA and not from the page or the connection.
TEST(TestService, ServesOverTlsOnlyWithTheTestCa) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  const std::string page = "https://" + std::string(build::kPanelHost) + "/";
  auto trusted = https_request("GET", page);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200);

  auto system_store = https_request("GET", page, {}, /*trust_test_ca=*/false);
  ASSERT_FALSE(system_store);
  // Looking for the word in the error tells a certificate refusal from a service that is merely
  // down.
  EXPECT_NE(system_store.error().find("certificate"), std::string::npos) << system_store.error();

  // A name the server certificate does not carry (the wildcard covers one label only).
  auto wrong_name = https_request("GET", "https://z.a.b.velto.localhost/");
  ASSERT_FALSE(wrong_name);
  EXPECT_NE(wrong_name.error().find("certificate"), std::string::npos) << wrong_name.error();
}

TEST(TestService, Answers) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  struct Case {
    std::string url;
    long status;
    std::string body_has;
  };
  const std::string app = "https://" + std::string(build::kPanelHost);
  // The addresses are sent as written, so expected bodies are in decoded form: %3Cp%3E comes back
  // as <p>. The %2e%2e row spells ../ three times and must not reach a file above the served
  // folders; 404 is the same answer as for a page that does not exist.
  const std::vector<Case> cases = {
      {app + "/app/messenger?standalone=1&sv=1.1.0.19", 200, "Velto messenger"},  // its own page
      {app + "/app/game?x=1", 200, "Velto test panel"},  // no page of its own
      {"https://foreign.localhost/app/no-own-page/deep/path", 200, "Velto test panel"},
      {app + "/report.js", 200, "veltoReport"},
      {app + "/infra/trust.html", 200, "infra trust"},  // a folder of tests/*/pages
      {app + "/echo?body=%3Cp%3Ehi%3C%2Fp%3E&status=201", 201, "<p>hi</p>"},
      {app + "/status/503", 503, ""},
      {app + "/no-such-page.html", 404, ""},
      {app + "/%2e%2e/%2e%2e/%2e%2e/CMakeLists.txt", 404, ""},
      {app + "/report/not%20a%20token", 400, ""},
  };
  for (const auto& c : cases) {
    auto answer = https_request("GET", c.url);
    // A result is true whenever an HTTP answer arrived, even a 503; only a failed exchange carries
    // an error.
    ASSERT_TRUE(answer) << c.url << ": " << answer.error();
    EXPECT_EQ(answer->status, c.status) << c.url;
    // An empty body_has is found at position 0 of any body, so those rows check the status alone.
    EXPECT_NE(answer->body.find(c.body_has), std::string::npos) << c.url << ": " << answer->body;
  }
  auto redirect = https_request("GET", app + "/redirect?to=/status/204");
  ASSERT_TRUE(redirect) << redirect.error();
  // Getting 302 here, not the target's 204, shows that https_request hands back the redirect
  // without following it.
  EXPECT_EQ(redirect->status, 302);
}

TEST(ReportChannel, RoundTripKeepsOrderAndWaitsOnlyAsLongAsAsked) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  ReportChannel other;
  ASSERT_NE(channel.token(), other.token());

  // A page's CORS preflight is answered for any origin.
  auto preflight = https_request("OPTIONS", channel.url());
  ASSERT_TRUE(preflight) << preflight.error();
  EXPECT_EQ(preflight->status, 204);

  // These assertions show only that the service answered. Each post completes before the next
  // begins, which fixes the order expected below.
  ASSERT_TRUE(https_request("POST", channel.url(), R"({"n":1})"));
  ASSERT_TRUE(https_request("POST", channel.url(), "not json"));
  ASSERT_TRUE(https_request("POST", other.url(), R"({"n":"other"})"));

  const auto reports = channel.wait(2, 5s);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], Json({{"n", 1}}));
  // A body that is not JSON is kept as a JSON string instead of being dropped.
  EXPECT_EQ(reports[1], Json("not json"));

  const auto start = std::chrono::steady_clock::now();
  // Asking for a third report that never comes returns the two at hand once the time is up. It
  // also shows that the earlier wait did not use them up. The 3 s bound is loose to allow for a
  // slow machine.
  EXPECT_EQ(channel.wait(3, 300ms).size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The other channel holds its own report only, as the first one held just its two.
  EXPECT_EQ(other.all().size(), 1u);
}

TEST(ReportChannel, PageAddressCarriesTheToken) {
  ReportChannel channel("app.velto.localhost");
  const std::string t = channel.token();
  struct Case {
    std::string path;
    std::string host;
    std::string url;
  };
  // An empty host means the one given to the constructor, and a path without a leading slash gets
  // one. The token joins an existing query with & and goes before the fragment, because a browser
  // does not send what follows # to the server.
  for (const auto& c : std::vector<Case>{
           {"/app/messenger", "", "https://app.velto.localhost/app/messenger?report=" + t},
           {"x.html?a=1#top", "", "https://app.velto.localhost/x.html?a=1&report=" + t + "#top"},
           {"/p", "foreign.localhost", "https://foreign.localhost/p?report=" + t},
       }) {
    EXPECT_EQ(channel.page(c.path, c.host), c.url);
  }
}

TEST(TestService, GoesOfflineAndComesBack) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  const std::string page = "https://" + std::string(build::kPanelHost) + "/";
  // Shows that the service is up first, so the later failure can be put down to taking it offline.
  ASSERT_TRUE(https_request("GET", page));
  ASSERT_TRUE(take_service_offline(700ms));
  auto refused = https_request("GET", page, {}, true, 2s);
  EXPECT_FALSE(refused) << "still answering while off line";
  // The pause starts after the refused request and is longer than the 700 ms outage, so the
  // service is due back whatever time that request took.
  std::this_thread::sleep_for(1s);
  auto back = https_request("GET", page);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->status, 200);
}

TEST(DesktopSession, KeyringStoresAndFindsASecret) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  if (!std::filesystem::exists("/usr/bin/secret-tool")) GTEST_SKIP() << "no secret-tool";
  // A fresh channel's token keeps an entry left by an earlier run from passing as this one. With
  // sh -c, the argument after the script becomes $0, so the secret reaches printf as data and is
  // not parsed as shell code.
  const std::string secret = "secret-" + ReportChannel().token();
  // secret-tool reads the secret from standard input, which run_program does not give:
  // a shell feeds it.
  auto stored = platform::run_program(
      "/bin/sh",
      {"-c", "printf %s \"$0\" | secret-tool store --label=velto-infra app velto-infra", secret});
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->success()) << stored->err;
  auto found = platform::run_program("/usr/bin/secret-tool", {"lookup", "app", "velto-infra"});
  ASSERT_TRUE(found) << found.error();
  // Exact equality works because printf %s stores the secret without a newline.
  EXPECT_EQ(found->out, secret);
}

}  // namespace
}  // namespace velto::test
