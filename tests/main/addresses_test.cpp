/*
 * Checks how the start address is chosen from the command line and how an address becomes the main
 * window's content. The two treat text differently: choose_start_url returns an accepted argument
 * unchanged, while main_window_content returns the parsed, normalised form or the built-in page.
 */
#include "main/addresses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "context/panel.hpp"

namespace velto::shell {
namespace {

constexpr std::string_view kMain =
    "https://app.velto.localhost/app/messenger?standalone=1&sv=1.1.0.19";

// Puts a program name at index 0, as in argv, so the first extra string is the argument under
// test.
std::string start_for(std::vector<std::string> extra) {
  std::vector<std::string> args = {"/usr/bin/velto-shell"};
  args.insert(args.end(), extra.begin(), extra.end());
  return choose_start_url(args, kMain);
}

TEST(StartUrl, TakesOnlyHttpsAddressesOnThePanelHostAsTyped) {
  struct Case {
    std::string argument;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://app.velto.localhost/app/terminal?x=1#f", true},
      {"https://app.velto.localhost:8443/app/x", true},     // port not compared
      {"https://user:pw@app.velto.localhost/app/x", true},  // user info not compared
      {"HTTPS://APP.Velto.LOCALHOST/app/x", true},          // kept with its capitals
      {"  https://app.velto.localhost/app/x", true},        // leading spaces stay
      {"https:app.velto.localhost/app/x", true},            // the URL Standard's forms
      {"https:\\\\app.velto.localhost\\app\\x", true},
      {"https://app.velto.localhost.", false},  // a trailing dot is another host
      {"http://app.velto.localhost/app/x", false},
      {"https://evil.localhost/app/x", false},
      {"https://sub.app.velto.localhost/", false},
      {"app.velto.localhost/app/x", false},
      {"not a url", false},
      {"https://", false},
      {"--velto-signout", false},
      {"--Velto-signout=1", false},
      {std::string("https://app.velto.localhost/\xff"), false},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_for({c.argument}), c.accepted ? c.argument : std::string(kMain)) << c.argument;
  }
}

TEST(StartUrl, NoArgumentOrALaterOneGivesTheMainUrl) {
  EXPECT_EQ(start_for({}), kMain);
  // Only the first argument counts: x is refused and the good address after it is not tried.
  EXPECT_EQ(start_for({"x", "https://app.velto.localhost/app/terminal"}), kMain);
  // A main address that does not parse offers no host to match, so even a well-formed argument
  // loses to it.
  EXPECT_EQ(choose_start_url({"p", "https://app.velto.localhost/a"}, "not a url"), "not a url");
}

TEST(StartUrl, BuildMainUrlIsOnThePanelHost) {
  auto main = url::parse(build::main_url());
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main->host, std::string(build::kPanelHost));
}

TEST(MainWindowContent, ParsesLowerCaseHttpAddressesOnly) {
  struct Case {
    std::string address;
    std::string content;
  };
  // The prefix is tested on the raw text, so capitals or leading spaces, which choose_start_url
  // accepts, lead to the built-in page here. The second row passes and is then normalised: the
  // host is lowered, the default port 443 dropped and the space written as %20.
  const std::vector<Case> cases = {
      {std::string(kMain), std::string(kMain)},
      {"https://APP.velto.localhost:443/app/x y", "https://app.velto.localhost/app/x%20y"},
      {"HTTPS://app.velto.localhost/app/x", "velto://localhost/index.html"},
      {"  https://app.velto.localhost/", "velto://localhost/index.html"},
      {"htt", "velto://localhost/index.html"},
      {"", "velto://localhost/index.html"},
  };
  for (const auto& c : cases) {
    auto content = main_window_content(c.address);
    ASSERT_TRUE(content.ok()) << c.address;
    EXPECT_EQ(*content, c.content) << c.address;
  }
  // This has the right prefix, so it is parsed, and the missing host gives an error instead of the
  // built-in page.
  EXPECT_FALSE(main_window_content("https://").ok());
}

}  // namespace
}  // namespace velto::shell
