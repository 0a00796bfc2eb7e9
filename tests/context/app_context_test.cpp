/*
 * Pins the generated application context to its expected values: configuration, package data,
 * permission count and window icon, along with the main URL formed from the build settings.
 * Semantic version parsing is tested here too, with malformed inputs that must be refused. The
 * icon test recomputes the reduction from the source PNG and compares it with the context's RGBA
 * bytes pixel by pixel.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "build_settings.hpp"
#include "context/panel.hpp"
#include "context/app_context.hpp"

namespace velto::context {
namespace {

TEST(GeneratedContext, HoldsTheProductsConfigurationAndPackage) {
  AppContext context = generated_context();
  EXPECT_EQ(context.config.product_name, "Velto-messenger");
  EXPECT_EQ(context.config.version, "1.1.0");
  EXPECT_EQ(context.config.identifier, "io.velto.desktop.messenger");
  EXPECT_FALSE(context.config.publisher);
  EXPECT_FALSE(context.config.csp);
  EXPECT_TRUE(context.config.global_page_api);
  EXPECT_FALSE(context.config.freeze_prototype);

  EXPECT_EQ(context.package.name, "Velto-messenger");
  EXPECT_EQ(context.package.version.major, 1u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_EQ(context.package.version.pre_release, "");
  EXPECT_EQ(context.package.version.build, "");
  EXPECT_EQ(context.package.authors, "Velto");
  EXPECT_EQ(context.package.description, "Velto desktop standalone \xE2\x80\x94 messenger");
  // Counts bytes, not characters: the em dash takes three bytes, so 36 characters make 38.
  EXPECT_EQ(context.package.description.size(), 38u);
  EXPECT_EQ(context.package.build_name, "velto_messenger");

  ASSERT_NE(context.default_window_icon, nullptr);
  EXPECT_TRUE(context.authority.has_own_manifest);
  EXPECT_EQ(context.authority.manifests.at(std::string(kAppManifestName)).permissions.size(), 112u);
}

TEST(GeneratedContext, BuildSettingsFormTheMainUrl) {
  std::string expected = "https://" + std::string(build::kPanelHost) + "/" +
                         std::string(build::panel_path()) + "?standalone=1&sv=1.1.0.19";
  EXPECT_EQ(build::main_url(), expected);
  EXPECT_EQ(build::kServiceBaseUrl, "https://" + std::string(build::kPanelHost));
  // The panel and globe hosts lie below the service domain.
  EXPECT_TRUE(build::kPanelHost.ends_with("." + std::string(build::kServiceDomain)));
  // The added dot puts the match on a label boundary, so a host that merely ends in the same
  // letters fails.
  EXPECT_TRUE(build::kGlobeHost.ends_with("." + std::string(build::kServiceDomain)));
}

TEST(SemVer, ParsesNumbersThenPreReleaseThenBuild) {
  // The hyphen after '+' belongs to the build part and does not start a pre-release.
  auto full = parse_semver("10.2.33-rc.1+build-5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 10u);
  EXPECT_EQ(full->minor, 2u);
  EXPECT_EQ(full->patch, 33u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build-5");
  // The refusals include a fourth number, a leading zero, empty identifiers and 2^64, one more
  // than 64 bits can hold.
  for (const char* bad : {"1.1", "1.1.0.19", "01.1.0", "1..0", "1.1.0-", "1.1.0+", "a.b.c",
                          "1.1.0-rc..1", "", "1.1.-0", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The icon is the mark reduced to 16 x 16: each pixel the alpha-weighted mean of a block.
TEST(DefaultWindowIcon, IsTheMarkReducedToSixteenPixels) {
  const WindowIcon& icon = *generated_context().default_window_icon;
  // Rows hold 16 pixels of four bytes, so pixel(4, 5) starts at byte (5 * 16 + 4) * 4 = 336.
  auto pixel = [&](int x, int y) { return &icon[(y * 16 + x) * 4]; };

  for (int y : {0, 1, 2, 14, 15})
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  const uint8_t* middle = pixel(7, 7);  // the orange head
  EXPECT_GT(middle[0], 150);
  EXPECT_LT(middle[2], 100);
  const uint8_t* corner = pixel(4, 5);  // the cream bubble
  EXPECT_EQ(corner[3], 255);
  EXPECT_GT(corner[2], 230);

  GError* error = nullptr;
  GdkPixbuf* mark = gdk_pixbuf_new_from_file(VELTO_ASSETS_DIR "/icon.png", &error);
  // The message is evaluated only when loading failed, which is when error is set.
  ASSERT_NE(mark, nullptr) << error->message;
  ASSERT_EQ(gdk_pixbuf_get_width(mark), 256);
  ASSERT_EQ(gdk_pixbuf_get_height(mark), 256);
  // The loops below step four bytes per pixel, which holds only with an alpha channel.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(mark));
  const guchar* px = gdk_pixbuf_read_pixels(mark);
  // Rows may be padded, so row offsets use the stride instead of 256 * 4.
  int stride = gdk_pixbuf_get_rowstride(mark);
  for (int by = 0; by < 16; ++by) {
    for (int bx = 0; bx < 16; ++bx) {
      long sum[4] = {0, 0, 0, 0};
      for (int y = by * 16; y < by * 16 + 16; ++y)
        for (int x = bx * 16; x < bx * 16 + 16; ++x) {
          const guchar* p = px + y * stride + x * 4;
          // Weighting by alpha keeps clear pixels from tinting the mean: one opaque pixel of red
          // 200 among 255 clear ones sums to 200 * 255, and dividing by the alpha sum 255 gives
          // 200 again.
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3];
          sum[3] += p[3];
        }
      const uint8_t* got = pixel(bx, by);
      // Alpha is a plain mean over the block's 256 pixels, and the tolerance of 1 admits rounding
      // or truncation.
      EXPECT_NEAR(got[3], sum[3] / 256.0, 1) << bx << "," << by;
      // A fully clear block has no mean colour, and the division below would be by zero.
      if (sum[3] == 0) continue;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], double(sum[c]) / sum[3], 1) << bx << "," << by << " channel " << c;
    }
  }
  g_object_unref(mark);
}

}  // namespace
}  // namespace velto::context
