// End to end through a bare WebKitGTK window under the desktop session: the X server and
// window manager, name resolution, the test CA trusted by the web view only, and a page that
// reports what it saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "build_settings.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/x11.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

ShellOptions probe(const std::string& url, const std::string& title) {
  ShellOptions options;
  options.program = VELTO_INFRA_WEBVIEW;
  options.args = {url, title};
  return options;
}

TEST(WebView, TrustsTheTestServiceAndItsPagesReport) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // A host that only the certificate's wildcard covers: the first load fails with a TLS
  // error and is retried once the certificate verifies; the frame's host is trusted up front.
  ShellProcess view(probe(channel.page("/infra/trust.html", "w.velto.localhost"), "infra trust"));
  const auto reports = channel.wait(2, 30s);
  ASSERT_EQ(reports.size(), 2u) << Json(reports).dump() << "\n" << view.stderr_text();
  EXPECT_EQ(reports[0]["event"], "top");
  EXPECT_EQ(reports[0]["protocol"], "https:");
  EXPECT_EQ(reports[1]["event"], "frame");
  EXPECT_EQ(reports[1]["top"], false);
  EXPECT_TRUE(view.running()) << view.stderr_text();
  EXPECT_NE(view.stderr_text().find("test trust: w.velto.localhost verifies"), std::string::npos)
      << view.stderr_text();
}

TEST(WebView, RefusesACertificateThatDoesNotNameTheHost) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  ShellProcess view(probe(channel.page("/infra/trust.html", "z.a.b.velto.localhost"), "refused"));
  const auto exit = view.wait_exit(30s);
  ASSERT_TRUE(exit) << view.stderr_text();
  EXPECT_EQ(exit->code, 3);
  EXPECT_NE(view.stderr_text().find("load failed: https://z.a.b.velto.localhost/"),
            std::string::npos)
      << view.stderr_text();
  EXPECT_TRUE(channel.all().empty());
}

TEST(X11, ReadsAWindowUnderTheWindowManager) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ShellProcess view(probe("https://" + std::string(build::kPanelHost) + "/", "infra x11"));
  const auto window = x11::wait_window([&] { return x11::windows_by_title("infra x11"); });
  ASSERT_TRUE(window) << view.stderr_text();
  ASSERT_TRUE(x11::wait_until([&] { return x11::mapped(*window); }));
  EXPECT_EQ(x11::title(*window), "infra x11");
  const auto geometry = x11::geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 400);
  EXPECT_EQ(geometry->height, 300);
  EXPECT_GT(geometry->y, 0) << "openbox puts a title bar above the client";
  EXPECT_TRUE(x11::decorated(*window));
  EXPECT_FALSE(x11::maximized(*window));
  const auto of_pid = x11::windows_of_pid(view.pid());
  EXPECT_NE(std::find(of_pid.begin(), of_pid.end(), *window), of_pid.end());
}

}  // namespace
}  // namespace velto::test
