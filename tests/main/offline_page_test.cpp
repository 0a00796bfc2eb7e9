/*
 * Checks the page shown when the panel cannot be loaded, from the failure that triggers it to the
 * retry it performs. A load failure, given as an error domain and code, is mapped to a status
 * number; the handler puts that number into a page and loads it into the window, unless the load
 * was merely cancelled. The page's script is run in Node with a stubbed document to see which
 * address it really goes back to.
 */
#include "main/offline_page.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "main/node.hpp"
#include "support/host_double.hpp"

namespace velto::shell {
namespace {

// The domain travels as text, not as a GLib quark, so the table can also hold domains that GLib
// does not know.
host::LoadFailure failure(GQuark domain, int code) {
  return {"https://app.velto.localhost/", g_quark_to_string(domain), code, "failed"};
}

TEST(LoadErrorStatus, MapsTheErrorsTheWebViewReports) {
  struct Case {
    host::LoadFailure failure;
    int status;
  };
  // Domain and code are matched together, since the same code number means different things in
  // different domains. Cancellation arrives from several domains and always becomes 14. Errors
  // without an entry, an unknown domain and HTTP statuses other than 401 and 407 fall back to 0.
  const std::vector<Case> cases = {
      {failure(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED), 14},
      {failure(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE),
       14},
      {failure(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI), 14},  // mailto:, tel:
      {failure(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT), 0},
      {failure(G_IO_ERROR, G_IO_ERROR_CANCELLED), 14},
      {failure(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND), 13},
      {failure(G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND), 13},
      {failure(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED), 12},
      {failure(G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE), 12},
      {failure(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED), 10},
      {failure(G_IO_ERROR, G_IO_ERROR_TIMED_OUT), 7},
      {failure(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE), 5},
      {failure(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT), 0},
      {failure(G_IO_ERROR, G_IO_ERROR_FAILED), 0},
      {{"x", "SomeOtherError", 3, ""}, 0},
      {{"x", std::string(host::kHttpStatusDomain), 401, ""}, 17},
      {{"x", std::string(host::kHttpStatusDomain), 407, ""}, 18},
      {{"x", std::string(host::kHttpStatusDomain), 404, ""}, 0},
      {{"x", std::string(host::kHttpStatusDomain), 503, ""}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(load_error_status(c.failure), c.status) << c.failure.domain << " " << c.failure.code;
}

TEST(OfflinePage, HoldsTheTextsInOrder) {
  // The name holds each character that matters in HTML. It must come out escaped in both the title
  // and the heading, with the apostrophe left as it is.
  const std::string page = offline_page_html("A&<\"'>", -3, "https://x/");
  const std::vector<std::string> in_order = {
      "<!doctype html>",
      "<html lang=\"fa\" dir=\"rtl\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
      "<title>A&amp;&lt;&quot;'&gt;</title>",
      "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;font-family:Vazirmatn,"
      "Segoe UI,Tahoma,sans-serif}",
      "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:"
      "center;gap:14px;padding:24px;text-align:center}",
      "h1{font-size:22px;margin:0}",
      "p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}",
      ".en{direction:ltr;font-size:13px;color:#7f8ea6}",
      "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;"
      "color:#fff;font-size:15px;cursor:pointer}",
      "small{color:#56657d;direction:ltr}",
      "<main>",
      "<div style=\"font-size:44px\">\U0001F4E1</div>",
      "<h1>A&amp;&lt;&quot;'&gt;</h1>",
      "<p>به کارسازِ ولتو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره "
      "میکوشیم.</p>",
      "<p class=\"en\">The Velto server cannot be reached. Check the internet connection — we "
      "retry every 10 seconds.</p>",
      "<button id=\"r\">دوباره بکوش · Retry</button>",
      "<small>کدِ خطا · error -3</small>",
      "</main>",
      "<script>",
      "setInterval(go,10000)",
      "</script>",
  };
  size_t at = 0;
  // Each search starts where the last match ended, so the pieces must appear in this order and a
  // repeated piece needs its own occurrence. A missing one ends the test, as there is no position
  // to go on from.
  for (const auto& piece : in_order) {
    const size_t found = page.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found + piece.size();
  }
}

// Runs the page's script with a stub document and location; gives what `go` replaced with.
std::string retry_target(const std::string& page) {
  // 8 is the length of "<script>". The body is cut at the first closing tag, just as a browser
  // would end the element.
  const size_t open = page.find("<script>") + 8;
  const size_t close = page.find("</script>", open);
  const std::string body = page.substr(open, close - open);
  // A second closing tag would mean that the start address broke out of the script.
  EXPECT_EQ(page.find("</script", close + 1), std::string::npos);
  // The stubs capture the click listener of the button "r" and the interval's function and delay.
  // After the page's script has run, both are fired by hand, with `replaced` cleared in between so
  // the timer cannot pass on the click's result.
  const std::string script =
      "let replaced=null,clicked=null,timer=null;"
      "const location={replace(u){replaced=u}};"
      "const document={getElementById(id){return {addEventListener(t,f){if(id==='r'&&t==='click')"
      "clicked=f}}}};"
      "function setInterval(f,ms){timer=[f,ms]}" +
      body +
      "clicked();const a=replaced;replaced=null;timer[0]();"
      "process.stdout.write(JSON.stringify([a,replaced,timer[1]]));";
  const Json result = Json::parse(test::node_output(script));
  // The button and the timer must lead to the same address.
  EXPECT_EQ(result[0], result[1]);
  EXPECT_EQ(result[2], 10000);
  return result[0].get<std::string>();
}

TEST(OfflinePage, RetriesExactlyTheStartUrl) {
  // The addresses hold what could end a string literal, a script element or a line: quotes, a
  // backslash, a closing tag, a comment opener and U+2028 and U+2029. Each must come back
  // unchanged.
  const std::vector<std::string> starts = {
      "https://app.velto.localhost/app/messenger?standalone=1&sv=1.1.0.19",
      "https://app.velto.localhost/a\"b\\c<d>&e'f",
      "https://app.velto.localhost/</script><script>alert(1)</script>",
      "https://app.velto.localhost/<!--\u2028\u2029\U0001F4E1",
  };
  for (const auto& start : starts)
    EXPECT_EQ(retry_target(offline_page_html("n", 13, start)), start);
}

TEST(OfflinePageHandler, ShowsThePageUnlessTheLoadWasCancelled) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", "https://app.velto.localhost/app/messenger");
  // The start address differs from the window's own and from the failed one, so the comparison at
  // the end shows that the page retries the address given here.
  const auto handler = offline_page_handler("Tirvak", "https://app.velto.localhost/start");
  handler(main, failure(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED));
  // A cancelled load usually means another one took its place, so the window must not be touched.
  EXPECT_TRUE(main->operations().empty());
  handler(main, failure(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND));
  EXPECT_EQ(main->operations(), std::vector<std::string>{"load_html"});
  EXPECT_EQ(main->last_html(),
            offline_page_html("Tirvak", 13, "https://app.velto.localhost/start"));
}

}  // namespace
}  // namespace velto::shell
