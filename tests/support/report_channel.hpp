#pragma once
// The test service's report channel: pages POST what they saw to /report/<token>, the test
// waits for the reports. Requests go through libcurl and trust the build's test CA only.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velto::test {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One HTTPS request that trusts only the test CA (or, with trust_test_ca false, only the
// system's store). A transport failure (refused, TLS, time-out) answers curl's error text.
Result<HttpAnswer> https_request(const std::string& method, const std::string& url,
                                 const std::string& body = {}, bool trust_test_ca = true,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Takes the service off line (nothing listens, open connections dropped) for that long;
// returns once it is off line. Every test of the session sees it: only for RUN_SERIAL tests
// (all end-to-end tests are).
Status take_service_offline(std::chrono::milliseconds duration);

class ReportChannel {
 public:
  // Reports and pages on this host (by default the build's panel host).
  explicit ReportChannel(std::string host = {});

  const std::string& token() const { return token_; }
  const std::string& host() const { return host_; }
  // https://<host>/report/<token>, where a page posts.
  std::string url() const;
  // https://<host><path_and_query> with report=<token> added to the query, for a page that
  // includes /report.js. A host given here replaces the channel's own for the page.
  std::string page(std::string_view path_and_query, std::string_view host = {}) const;

  // The reports so far once there are at least `count`, or all there are at the timeout
  // (the test then sees fewer). Each is the JSON value posted (a string if it was not JSON).
  std::vector<Json> wait(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::vector<Json> all() const { return wait(0, std::chrono::milliseconds(0)); }

 private:
  std::string host_;
  std::string token_;
};

}  // namespace velto::test
