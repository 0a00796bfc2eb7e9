#include "main/windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "main/node.hpp"

namespace velto::shell {
namespace {

TEST(StartupWindows, SplashAndMainFollowTheTable) {
  const auto splash = splash_window_spec("Tirvak", "en");
  EXPECT_EQ(splash.label, "splash");
  EXPECT_EQ(splash.url, "velto://localhost/splash.html");
  EXPECT_EQ(splash.title, "Tirvak");
  EXPECT_EQ(splash.width, 640);
  EXPECT_EQ(splash.height, 400);
  EXPECT_FALSE(splash.min_width || splash.min_height);
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.always_on_top);
  EXPECT_TRUE(splash.skip_taskbar);
  EXPECT_TRUE(splash.center);
  EXPECT_FALSE(splash.maximized);
  EXPECT_TRUE(splash.visible);
  EXPECT_TRUE(splash.focused);
  EXPECT_EQ(splash.background, (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(splash.init_script, "window.__VL_LANG=\"en\";");

  const auto main = main_window_spec("تیرواک", "https://app.velto.localhost/s", "https://x/\"q\"",
                                     "", "/*bridge*/");
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "https://app.velto.localhost/s");
  EXPECT_EQ(main.title, "تیرواک");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 480);
  EXPECT_EQ(main.min_height, 360);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_FALSE(main.skip_taskbar);
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.maximized);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_FALSE(main.background);
  EXPECT_EQ(main.init_script,
            "window.__VL_PANEL_URL=\"https://x/\\\"q\\\"\";\nwindow.__VL_BOOT_LANG=\"\";\n"
            "window.__VL_SHELL_GATE=false;\n/*bridge*/");
}

TEST(InitScripts, RunAndSetTheirGlobals) {
  const std::string start = "https://app.velto.localhost/app/x?a=1&b=\"\\</script>";
  std::string script = "const window={};" + main_init_script(start, "fa", "window.b=1;") +
                       opened_window_init_script("https://m/?a&b", "") +  // overwrites the URL
                       splash_init_script("") + "process.stdout.write(JSON.stringify(window));";
  const Json globals = Json::parse(test::node_output(script));
  EXPECT_EQ(globals, (Json{{"__VL_PANEL_URL", "https://m/?a&b"},
                           {"__VL_BOOT_LANG", "fa"},
                           {"__VL_SHELL_GATE", false},
                           {"__VL_LANG", ""},
                           {"b", 1}}));
  const std::string main_only = "const window={};" + main_init_script(start, "en", "") +
                                "process.stdout.write(window.__VL_PANEL_URL);";
  EXPECT_EQ(test::node_output(main_only), start);
}

TEST(WindowLabel, KeepsUpTo48AllowedCharacters) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "velto-game"},
      {"", "velto-game"},
      {"!?. /", "velto-game"},
      {"ولتو", "velto-game"},
      {"velto battle!1", "veltobattle1"},
      {"velto-battle_2", "velto-battle_2"},
      {"a\u00e9b", "ab"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {std::string(47, 'y') + "!!z" + "tail", std::string(47, 'y') + "z"},
      {"main", "main"},
  };
  for (const auto& [requested, label] : cases)
    EXPECT_EQ(window_label(requested), label) << requested.value_or("(none)");
}

TEST(WindowSizes, DefaultThenRaiseThenLower) {
  EXPECT_EQ(control_size({}, {}), (Size{1280, 800}));
  EXPECT_EQ(control_size(100, 100000), (Size{320, 4320}));
  EXPECT_EQ(control_size(1024.5, 240), (Size{1024.5, 240}));
  EXPECT_EQ(control_size(99999, -5), (Size{7680, 240}));
  EXPECT_EQ(opened_window_size(200, {}), (Size{480, 800}));
  EXPECT_EQ(opened_window_size({}, 100), (Size{1280, 360}));
  EXPECT_EQ(opened_window_size(8000, 5000), (Size{7680, 4320}));
}

}  // namespace
}  // namespace velto::shell
