#pragma once
// Tests that need the desktop session (tests/support/desktop-session: X server, window
// manager, D-Bus with a keyring, the HTTPS test service) skip themselves outside it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velto::test {

inline bool in_desktop_session() { return std::getenv("VELTO_DESKTOP_SESSION") != nullptr; }

// The test service's log of requests and reports, or "" outside the session.
inline std::string test_service_log() {
  const char* log = std::getenv("VELTO_TEST_SERVICE_LOG");
  return log ? log : "";
}

}  // namespace velto::test

#define VELTO_REQUIRE_DESKTOP_SESSION()                                                \
  do {                                                                                 \
    if (!::velto::test::in_desktop_session())                                          \
      GTEST_SKIP() << "needs the desktop session: run through ./scripts/test or "      \
                      "tests/support/desktop-session --ca-dir BUILD/test-ca -- ctest"; \
  } while (0)
