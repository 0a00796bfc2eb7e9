#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "context/permissions.hpp"

namespace velto::context {
namespace {

PageOrigin remote(std::string scheme, std::string host, std::optional<uint16_t> port = {}) {
  return PageOrigin{false, std::move(scheme), std::move(host), port};
}

struct LabelCase {
  const char* label;
  bool admitted;
};

struct PageCase {
  const char* page;  // the address the origin was taken from
  PageOrigin origin;
  Grants grants;
};

struct CommandCase {
  const char* command;
  bool granted;
};

const std::string kPanel(build::kPanelHost);
const std::string kGlobe(build::kGlobeHost);
const std::string kDomain(build::kServiceDomain);

const std::vector<LabelCase> kLabels = {
    {"main", true},
    {"Main", false},
    {"main ", false},
    {"private-", true},
    {"private-x", true},
    {"xprivate-a", false},
    {"private", false},
    {"velto-battle-7", true},
    {"velto-battle-", true},
    {"velto-battle", false},
    {"splash", false},
    {"velto-game", false},
    {"", false},
};

// The URL parser has already removed the default port and lower-cased the host; the page's
// path, query and fragment never reach the check.
const std::vector<PageCase> kPages = {
    {"https://<panel>/app/messenger?standalone=1&sv=1.1.0.19#top", remote("https", kPanel),
     kGrantPanelHost | kGrantServiceSubdomain},
    {"https://<panel>:443/", remote("https", kPanel, 443),
     kGrantPanelHost | kGrantServiceSubdomain},
    {"https://<globe>/", remote("https", kGlobe), kGrantGlobeHost | kGrantServiceSubdomain},
    {"https://a.b.<domain>/", remote("https", "a.b." + kDomain), kGrantServiceSubdomain},
    {"local page", PageOrigin{true, "", "", {}}, kGrantLocal},
    {"http://<panel>/", remote("http", kPanel), 0},
    {"https://<panel>:8443/", remote("https", kPanel, 8443), 0},
    {"https://<panel>:80/", remote("https", kPanel, 80), 0},
    {"https://<domain>/", remote("https", kDomain), 0},
    {"https://evil<domain>/", remote("https", "evil" + kDomain), 0},
    {"https://<panel>./", remote("https", kPanel + "."), 0},
    {"https://<domain>.evil.example/", remote("https", kDomain + ".evil.example"), 0},
    {"https://example.com/", remote("https", "example.com"), 0},
    {"wss://<panel>/", remote("wss", kPanel), 0},
    {"about:blank", remote("about", ""), 0},
    {"data:text/html,x", remote("data", ""), 0},
};

const std::vector<CommandCase> kCommands = {
    {"velto_window_ctl", true},
    {"velto_signin_forget_here", true},
    {"morv_devtools", true},  // granted; the dispatcher then answers not found
    {"av_scan", false},       // security suite: never declared
    {"status", false},
    {"no_such_command", false},
    {"tts_speak ", false},
    {"TTS_SPEAK", false},
    {"", false},
    {"host:event:listen", true},
    {"host:app:version", true},
    {"host:window:toggle_maximize", true},
    {"host:window:set_size", false},
    {"host:window:close", false},
    {"host:window:show", false},
};

TEST(PermissionCheck, EveryWindowPageAndCommand) {
  for (const auto& label : kLabels) {
    for (const auto& page : kPages) {
      for (const auto& command : kCommands) {
        SCOPED_TRACE(std::string("window \"") + label.label + "\", page " + page.page +
                     ", command \"" + command.command + "\"");
        auto result = check_permission(command.command, label.label, page.origin);
        if (label.admitted && command.granted && page.grants != 0) {
          ASSERT_TRUE(result.ok()) << result.error();
          EXPECT_EQ(*result, page.grants);
        } else {
          ASSERT_FALSE(result.ok());
          EXPECT_EQ(result.error(),
                    std::string("Command ") + command.command + " not allowed by ACL");
        }
      }
    }
  }
}

TEST(PermissionCheck, RefusalNamesTheCommandAsCalled) {
  // Bytes that are not text still come back unchanged inside the refusal.
  const std::string name("x\xff\0y", 4);
  auto result = check_permission(name, "main", PageOrigin{true, "", "", {}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Command " + name + " not allowed by ACL");
}

}  // namespace
}  // namespace velto::context
