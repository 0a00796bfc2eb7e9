// The page origin that the host hands to the permission check, from a frame's origin text.

#include <gtest/gtest.h>

#include "host/gtk_host.hpp"

namespace velto::host {
namespace {

// Runs a table of origin texts through page_origin and compares the four parts of each result, so
// that the local app page, web origins with and without a port, an unknown velto host and an
// opaque origin are told apart.
TEST(HostPageOrigin, FromTheFramesOriginText) {
  struct Case {
    const char* origin;
    bool local;
    const char* scheme;
    const char* host;
    // Set just when the port differs from the scheme's default: 443 on https gives nullopt, 8443
    // stays 8443.
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"velto://localhost", true, "", "", std::nullopt},
      {"https://app.velto.localhost", false, "https", "app.velto.localhost", std::nullopt},
      {"https://app.velto.localhost:443", false, "https", "app.velto.localhost", std::nullopt},
      {"https://app.velto.localhost:8443", false, "https", "app.velto.localhost", 8443},
      {"http://app.velto.localhost", false, "http", "app.velto.localhost", std::nullopt},
      {"velto://other", false, "velto", "other", std::nullopt},
      {"null", false, "", "", std::nullopt},
      {"", false, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const context::PageOrigin page = page_origin(c.origin);
    EXPECT_EQ(page.local, c.local);
    EXPECT_EQ(page.scheme, c.scheme);
    EXPECT_EQ(page.host, c.host);
    EXPECT_EQ(page.port, c.port);
  }
}

}  // namespace
}  // namespace velto::host
