#pragma once
// Test builds (VELTO_TEST_CA_FILE defined) trust the local HTTPS test service: its server
// certificate is accepted where it verifies against the build's test CA for the host asked
// for. In any other build this does nothing.

#include <webkit2/webkit2.h>

namespace velto::host {

// Call once for every web view, before its first load.
void install_test_trust(WebKitWebView* view);

}  // namespace velto::host
