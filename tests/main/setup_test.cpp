#include "main/setup.hpp"

#include <gtest/gtest.h>

#include <string>

#include "main/bridge_script.hpp"
#include "support/fake_programs.hpp"
#include "support/host_double.hpp"

namespace velto::shell {
namespace {

SetupValues values(std::string start_url) {
  SetupValues v;
  v.display_name = "Tirvak";
  v.start_url = std::move(start_url);
  v.config.product_name = "Velto-messenger";
  v.config.identifier = "io.velto.desktop.messenger";
  return v;
}

TEST(AppSetup, BuildsTheSplashThenTheHiddenMainOnTheStartUrl) {
  test::FakePrograms fakes(true);
  fakes.add("reg", {"Installer Language REG_SZ 1025\n", "", 0, ""});
  auto app = std::make_shared<test::FakeApp>();
  const std::string start = "https://APP.velto.localhost/app/x?a=\"1\"";
  ASSERT_TRUE(app_setup(app, values(start)).ok());

  const auto specs = app->specs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].label, "splash");
  EXPECT_EQ(specs[0].init_script, "window.__VL_LANG=\"ar\";");
  EXPECT_FALSE(specs[0].on_load_failed);
  EXPECT_EQ(specs[1].label, "main");
  EXPECT_EQ(specs[1].url, "https://app.velto.localhost/app/x?a=%221%22");
  EXPECT_FALSE(specs[1].visible);
  EXPECT_TRUE(specs[1].maximized);
  EXPECT_EQ(specs[1].init_script,
            "window.__VL_PANEL_URL=\"https://APP.velto.localhost/app/x?a=\\\"1\\\"\";\n"
            "window.__VL_BOOT_LANG=\"ar\";\nwindow.__VL_SHELL_GATE=false;\n" +
                std::string(bridge_script()));
  ASSERT_TRUE(specs[1].on_load_failed);

  // The offline page retries the start URL as typed.
  auto main = app->fake_window("main");
  specs[1].on_load_failed(main, {start, "g-resolver-error-quark", 0, "no such host"});
  EXPECT_NE(main->last_html().find("var U=\"https://APP.velto.localhost/app/x?a=\\\"1\\\"\""),
            std::string::npos);
}

TEST(AppSetup, ACapitalisedSchemeGetsTheLocalPageAndNoOfflinePage) {
  test::FakePrograms fakes(true);  // no reg: no language
  auto app = std::make_shared<test::FakeApp>();
  ASSERT_TRUE(app_setup(app, values("HTTPS://app.velto.localhost/app/x")).ok());
  const auto specs = app->specs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].init_script, "window.__VL_LANG=\"\";");
  EXPECT_EQ(specs[1].url, "velto://localhost/index.html");
  EXPECT_FALSE(specs[1].on_load_failed);
}

TEST(AppSetup, ASplashFailureIsIgnoredAndAMainFailureIsTheResult) {
  test::FakePrograms fakes(true);
  {
    auto app = std::make_shared<test::FakeApp>();
    app->add_window("splash");  // the label is taken
    EXPECT_TRUE(app_setup(app, values("https://app.velto.localhost/")).ok());
    EXPECT_EQ(app->specs().size(), 2u);
    EXPECT_NE(app->window("main"), nullptr);
  }
  auto app = std::make_shared<test::FakeApp>();
  app->add_window("main");
  auto result = app_setup(app, values("https://app.velto.localhost/"));
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(app->specs().size(), 2u);
}

}  // namespace
}  // namespace velto::shell
