#include "main/offline_page.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "main/script_text.hpp"

namespace velto::shell {

namespace {

bool in_domain(const host::LoadFailure& failure, GQuark domain) {
  return failure.domain == g_quark_to_string(domain);
}

}  // namespace

// WebKit reports a failed load with the GLib error of whoever failed: WebKit itself, the
// resolver, the socket layer or TLS. The few that the page tells apart:
//   cancelled (a load replaced by another, a download,
//   an address the web view cannot show: mailto:, tel:)  -> 14, no page
//   host name not resolved                               -> 13
//   connection refused, host or network unreachable      -> 12
//   connection closed or reset                           -> 10
//   timed out                                            -> 7
//   certificate or other TLS failure                     -> 5
//   HTTP status 401                                      -> 17
//   HTTP status 407                                      -> 18
//   any other HTTP error status (400 to 599)             -> 0
//   anything else                                        -> 0
// An HTTP error status counts as a failed load, as it did in that web view; the host stops such
// a load before the server's page shows.
int load_error_status(const host::LoadFailure& failure) {
  const int code = failure.code;
  if (failure.domain == host::kHttpStatusDomain) {
    if (code == 401) return kStatusAuthenticationRequired;
    if (code == 407) return kStatusProxyAuthenticationRequired;
    return kStatusUnknown;
  }
  if (in_domain(failure, WEBKIT_NETWORK_ERROR)) {
    return code == WEBKIT_NETWORK_ERROR_CANCELLED ? kStatusCancelled : kStatusUnknown;
  }
  if (in_domain(failure, WEBKIT_POLICY_ERROR)) {
    // The page stays as it was: nothing failed to reach the service.
    return code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ||
                   code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI
               ? kStatusCancelled
               : kStatusUnknown;
  }
  if (in_domain(failure, G_RESOLVER_ERROR)) return kStatusHostNotResolved;
  if (in_domain(failure, G_TLS_ERROR)) return kStatusCertificateInvalid;
  if (in_domain(failure, G_IO_ERROR)) {
    switch (code) {
      case G_IO_ERROR_CANCELLED:
        return kStatusCancelled;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return kStatusHostNotResolved;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return kStatusCannotConnect;
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
        return kStatusConnectionReset;
      case G_IO_ERROR_TIMED_OUT:
        return kStatusTimeout;
      default:
        return kStatusUnknown;
    }
  }
  return kStatusUnknown;
}

std::string offline_page_html(std::string_view display_name, int status,
                              std::string_view start_url) {
  const std::string name = html_escape(display_name);
  const std::string status_line = html_escape("کدِ خطا · error " + std::to_string(status));
  std::string page;
  page += "<!doctype html>\n<html lang=\"fa\" dir=\"rtl\">\n<head>\n";
  page += "<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  page += "<title>" + name + "</title>\n";
  page +=
      "<style>\n"
      "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;"
      "font-family:Vazirmatn,Segoe UI,Tahoma,sans-serif}\n"
      "main{min-height:100%;display:flex;flex-direction:column;align-items:center;"
      "justify-content:center;gap:14px;padding:24px;text-align:center}\n"
      "h1{font-size:22px;margin:0}\n"
      "p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}\n"
      ".en{direction:ltr;font-size:13px;color:#7f8ea6}\n"
      "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;"
      "color:#fff;font-size:15px;cursor:pointer}\n"
      "small{color:#56657d;direction:ltr}\n"
      "</style>\n</head>\n<body>\n<main>\n";
  page += "<div style=\"font-size:44px\">\U0001F4E1</div>\n";
  page += "<h1>" + name + "</h1>\n";
  page +=
      "<p>به کارسازِ ولتو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره "
      "میکوشیم.</p>\n";
  page +=
      "<p class=\"en\">The Velto server cannot be reached. Check the internet connection — we "
      "retry every 10 seconds.</p>\n";
  page += "<button id=\"r\">دوباره بکوش · Retry</button>\n";
  page += "<small>" + status_line + "</small>\n";
  page += "</main>\n<script>\n";
  page += "var U=\"" + script_literal_in_html(start_url) + "\";\n";
  page += "function go(){location.replace(U)}\n";
  page += "document.getElementById(\"r\").addEventListener(\"click\",go);\n";
  page += "setInterval(go,10000);\n";
  page += "</script>\n</body>\n</html>\n";
  return page;
}

std::function<void(const host::Window&, const host::LoadFailure&)> offline_page_handler(
    std::string display_name, std::string start_url) {
  return [display_name = std::move(display_name), start_url = std::move(start_url)](
             const host::Window& window, const host::LoadFailure& failure) {
    const int status = load_error_status(failure);
    if (status == kStatusCancelled || !window) return;
    (void)window->load_html(offline_page_html(display_name, status, start_url));
  };
}

}  // namespace velto::shell
