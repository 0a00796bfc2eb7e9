#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/assets.hpp"
#include "support/temp_dir.hpp"

namespace velto::context {
namespace {

std::string source_file(std::string_view key) {
  return test::read_file(std::string(VELTO_ASSETS_DIR) + std::string(key));
}

std::span<const uint8_t> stored(std::string_view key) {
  for (const AssetEntry& entry : asset_table())
    if (entry.key == key) return entry.stored;
  ADD_FAILURE() << "no entry " << key;
  return {};
}

TEST(AssetTable, HoldsTheFourFilesInOrderAndEachDecodesToItsSource) {
  std::vector<std::string> keys;
  for (const AssetEntry& entry : asset_table()) {
    keys.emplace_back(entry.key);
    auto decoded = asset_get(entry.key);
    ASSERT_TRUE(decoded) << entry.key;
    EXPECT_TRUE(*decoded == source_file(entry.key)) << entry.key << " differs from its file";
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/icon.png", "/vazirmatn.woff2",
                                            "/splash.html"}));
  EXPECT_FALSE(asset_get("/missing.png"));
  EXPECT_FALSE(asset_get("/Splash.html"));
  EXPECT_FALSE(asset_get("splash.html"));  // keys are compared exactly
}

TEST(AssetKey, NormalisesComponents) {
  const std::pair<const char*, const char*> cases[] = {
      {"splash.html", "/splash.html"},
      {"/splash.html", "/splash.html"},
      {"", "/"},
      {"/", "/"},
      {"a//./b/", "/a/b"},
      {"./a", "/a"},
      {"a/../b", "/a/../b"},
      {"..", "/.."},
      {"a\\b", "/a\\b"},
      {"a/./.", "/a"},
  };
  for (auto [path, key] : cases) EXPECT_EQ(asset_key(path), key) << path;
}

TEST(LocalScheme, ServesThePathThenHtmlThenIndexThenThePlaceholder) {
  const std::pair<const char*, const char*> cases[] = {
      {"velto://localhost/splash.html", "/splash.html"},
      {"velto://localhost/splash.html/", "/splash.html"},
      {"velto://localhost/splash.html//", "/splash.html"},
      {"velto://localhost//splash.html", "/splash.html"},
      {"velto://localhost/./splash.html", "/splash.html"},
      {"velto://localhost/splash", "/splash.html"},
      {"velto://localhost/splash/", "/splash.html"},
      {"velto://localhost/splash%2Ehtml", "/splash.html"},
      {"velto://localhost/splash%2ehtml", "/splash.html"},
      {"velto://localhost/%73plash", "/splash.html"},
      {"velto://localhost/splash.html?lang=en#top", "/splash.html"},
      {"velto://localhost/splash.html#x?y", "/splash.html"},
      {"velto://localhost/icon.png", "/icon.png"},
      {"velto://localhost/vazirmatn.woff2?v=1", "/vazirmatn.woff2"},
      {"velto://localhost", "/index.html"},
      {"velto://localhost/", "/index.html"},
      {"velto://localhost/index", "/index.html"},
      {"velto://localhost/?splash.html", "/index.html"},
      {"velto://localhost/#/splash.html", "/index.html"},
      {"velto://localhost/Splash.html", "/index.html"},
      {"velto://localhost/icon", "/index.html"},
      {"velto://localhost/missing.png", "/index.html"},
      {"velto://localhost/x/../splash.html", "/index.html"},
      {"velto://localhost/splash%", "/index.html"},
      {"velto://localhost/splash%2", "/index.html"},
      {"velto://localhost/splash%zz.html", "/index.html"},
      {"velto://localhost/%FF%FE", "/index.html"},
      {"velto://localhost/splash.html%00", "/index.html"},
      {"velto://localhostx/splash.html", "/index.html"},
      {"https://localhost/splash.html", "/index.html"},
      {"", "/index.html"},
  };
  for (auto [address, key] : cases) {
    SCOPED_TRACE(address);
    AssetResponse response = serve_local(address);
    EXPECT_TRUE(response.body == *asset_get(key)) << "expected " << key;
    EXPECT_EQ(response.content_type, asset_content_type(key));
  }
}

TEST(LocalScheme, ContentTypeFitsTheServedFile) {
  EXPECT_EQ(serve_local("velto://localhost/splash").content_type, "text/html");
  EXPECT_EQ(serve_local("velto://localhost/icon.png").content_type, "image/png");
  EXPECT_EQ(serve_local("velto://localhost/vazirmatn.woff2").content_type, "font/woff2");
  EXPECT_EQ(serve_local("velto://localhost/icon").content_type, "text/html");
}

TEST(LocalScheme, AStreamThatFailsToDecodeFallsThroughToThePlaceholder) {
  auto splash = stored("/splash.html");
  auto index = stored("/index.html");
  const AssetEntry table[] = {
      {"/docs/index.html", splash},                       // reached by the "/index.html" step
      {"/broken.html", splash.first(splash.size() / 2)},  // truncated
      {"/index.html", index},
  };
  auto placeholder = *brotli_decode(index);
  auto page = *brotli_decode(splash);
  EXPECT_EQ(serve_local("velto://localhost/docs", table)->body, page);
  EXPECT_EQ(serve_local("velto://localhost/docs/", table)->body, page);
  EXPECT_FALSE(asset_get("/broken.html", table));
  EXPECT_EQ(serve_local("velto://localhost/broken.html", table)->body, placeholder);
  EXPECT_EQ(serve_local("velto://localhost/broken", table)->body, placeholder);

  // Without a placeholder that decodes, nothing answers.
  const AssetEntry no_index[] = {{"/index.html", index.first(10)}};
  EXPECT_FALSE(serve_local("velto://localhost/", no_index));
}

TEST(Brotli, DecodesOnlyOneCompleteStream) {
  auto index = stored("/index.html");
  std::vector<uint8_t> trailing(index.begin(), index.end());
  trailing.push_back(0);
  EXPECT_TRUE(brotli_decode(index));
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode({}));
  std::vector<uint8_t> noise(64, 0xA5);
  EXPECT_FALSE(brotli_decode(noise));
}

}  // namespace
}  // namespace velto::context
