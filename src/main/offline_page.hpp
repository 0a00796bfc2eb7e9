#pragma once
// The page the main window shows when the panel cannot be loaded.

#include <string>
#include <string_view>

#include "host/api.hpp"

namespace velto::shell {

// The error status the page shows for a failed load (the numbering of the web view that the
// panels were first written for); kStatusCancelled shows no page.
inline constexpr int kStatusUnknown = 0;
inline constexpr int kStatusCertificateInvalid = 5;
inline constexpr int kStatusTimeout = 7;
inline constexpr int kStatusConnectionReset = 10;
inline constexpr int kStatusCannotConnect = 12;
inline constexpr int kStatusHostNotResolved = 13;
inline constexpr int kStatusCancelled = 14;
inline constexpr int kStatusAuthenticationRequired = 17;
inline constexpr int kStatusProxyAuthenticationRequired = 18;
int load_error_status(const host::LoadFailure& failure);

// The whole document: the display name, "کدِ خطا · error N" and a retry of `start_url` every
// 10 seconds and on the button.
std::string offline_page_html(std::string_view display_name, int status,
                              std::string_view start_url);

// The main window's load-failure handler: shows the page unless the load was cancelled.
std::function<void(const host::Window&, const host::LoadFailure&)> offline_page_handler(
    std::string display_name, std::string start_url);

}  // namespace velto::shell
