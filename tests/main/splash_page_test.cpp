// The embedded splash page's language switch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "context/assets.hpp"
#include "main/node.hpp"

namespace velto::shell {
namespace {

std::string splash_script() {
  const auto page = context::asset_get("/splash.html");
  EXPECT_TRUE(page.has_value());
  if (!page) return {};
  const size_t open = page->find("<script>") + 8;
  return page->substr(open, page->find("</script>", open) - open);
}

TEST(SplashPage, PicksTextsAndDirectionFromTheLanguage) {
  struct Case {
    Json installer;  // null: the global is not set
    std::string browser;
    std::string lang, dir, name, maker;
  };
  const std::string fa_name = "تیرواک", fa_maker = "زیست\u200cبوم ولتو";
  const std::vector<Case> cases = {
      {"fa", "en-US", "fa", "rtl", fa_name, fa_maker},
      {"en", "fa-IR", "en", "ltr", "Tirvak", "Velto"},
      {"ar", "", "ar", "rtl", "Tirvak", "Velto"},
      {"", "fa-IR", "fa", "rtl", fa_name, fa_maker},
      {"", "en-US", "en", "ltr", "Tirvak", "Velto"},
      {"", "de-DE", "de", "ltr", "Tirvak", "Velto"},
      {"", "ar-EG", "ar", "rtl", "Tirvak", "Velto"},
      {"", "", "fa", "rtl", fa_name, fa_maker},
      {nullptr, "EN-GB", "en", "ltr", "Tirvak", "Velto"},
      {"FA", "en", "fa", "rtl", fa_name, fa_maker},
      {"", "zh-Hant", "zh", "ltr", "Tirvak", "Velto"},
      {"", "fa-AF", "fa", "rtl", fa_name, fa_maker},
  };
  const std::string script = splash_script();
  ASSERT_FALSE(script.empty());
  for (const auto& c : cases) {
    const std::string run =
        "const els={n:{textContent:" + Json(fa_name).dump() +
        "},e:{textContent:" + Json(fa_maker).dump() +
        "}};const document={documentElement:{lang:'fa',dir:'rtl'},title:'t',"
        "getElementById:(id)=>els[id]};const window={};" +
        (c.installer.is_null() ? "" : "window.__VL_LANG=" + c.installer.dump() + ";") +
        "const navigator={language:" + Json(c.browser).dump() + "};" + script +
        "process.stdout.write(JSON.stringify([document.documentElement.lang,"
        "document.documentElement.dir,els.n.textContent,els.e.textContent]));";
    EXPECT_EQ(Json::parse(test::node_output(run)), (Json{c.lang, c.dir, c.name, c.maker}))
        << c.installer << " " << c.browser;
  }
}

}  // namespace
}  // namespace velto::shell
