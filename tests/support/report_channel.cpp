/*
 * Makes HTTPS requests through libcurl and builds on them a client for the test service's reports.
 * Each channel draws a random token when it is made; the same token goes into the address pages
 * post to, into the page addresses and into the polling request, which keeps the reports of
 * different channels apart. Waiting is a single GET that carries the wanted count and the time
 * limit, and the JSON array in the answer becomes the result.
 */
#include "support/report_channel.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/random.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

#include "build_settings.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"

namespace velto::test {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Any other count than the one received makes curl abort the transfer with a write error.
  return size * count;
}

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may fill less than asked or fail with -1 when interrupted; only positive counts
    // advance, so the loop ends with all 16 bytes filled.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    // Two digits per byte (5 gives "05"), so the token has 32 characters and needs no escaping in
    // a URL.
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

}  // namespace

Result<HttpAnswer> https_request(const std::string& method, const std::string& url,
                                 const std::string& body, bool trust_test_ca,
                                 std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return error("curl_easy_init failed");
  HttpAnswer answer;
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    // curl keeps this pointer without copying, so body must live until the transfer ends. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
#ifdef VELTO_TEST_CA_FILE
  if (trust_test_ca) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, VELTO_TEST_CA_FILE);
    // Drops the default certificate folder as well, which would otherwise add the system's
    // authorities.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
#endif
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // The buffer stays empty when curl has no detail to add; the separator is then left out.
    return error(std::string(curl_easy_strerror(rc)) + (*message ? ": " : "") + message);
  }
  return answer;
}

Status take_service_offline(std::chrono::milliseconds duration) {
  const auto answer =
      https_request("POST", "https://" + std::string(build::kPanelHost) +
                                "/control/offline?ms=" + std::to_string(duration.count()));
  if (!answer) return error(answer.error());
  if (answer->status != 200) return error("status " + std::to_string(answer->status));
  return ok_status();
}

ReportChannel::ReportChannel(std::string host)
    : host_(host.empty() ? std::string(build::kPanelHost) : std::move(host)),
      token_(random_token()) {}

std::string ReportChannel::url() const { return "https://" + host_ + "/report/" + token_; }

std::string ReportChannel::page(std::string_view path_and_query, std::string_view host) const {
  std::string url = "https://" + std::string(host.empty() ? host_ : host);
  std::string rest(path_and_query);
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  // The fragment must stay last, so it is cut off and put back after the query: "/a?x=1#top"
  // becomes "/a?x=1&report=<token>#top", and "a" becomes "/a?report=<token>".
  const auto hash = rest.find('#');
  const std::string fragment = hash == std::string::npos ? "" : rest.substr(hash);
  if (hash != std::string::npos) rest.erase(hash);
  rest += rest.find('?') == std::string::npos ? '?' : '&';
  return url + rest + "report=" + token_ + fragment;
}

std::vector<Json> ReportChannel::wait(size_t count, std::chrono::milliseconds timeout) const {
  // Dividing by 1000.0 keeps the fraction: 1500 ms gives "1.500000".
  const auto seconds = std::to_string(timeout.count() / 1000.0);
  // The transfer may take ten seconds longer than the wait asked for, so that a short list can
  // still arrive instead of a transport time-out.
  const auto answer =
      https_request("GET", url() + "?wait=" + seconds + "&count=" + std::to_string(count), {}, true,
                    timeout + std::chrono::seconds(10));
  if (!answer) {
    ADD_FAILURE() << "report channel " << url() << ": " << answer.error();
    return {};
  }
  // With exceptions off, a body that is not JSON gives a discarded value, which is no array and is
  // reported below.
  const Json reports = Json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || !reports.is_array()) {
    ADD_FAILURE() << "report channel " << url() << ": status " << answer->status << ": "
                  << answer->body;
    return {};
  }
  // Too few reports are no failure here: the caller gets the short list and decides.
  if (reports.size() < count) {
    // For the failure that usually follows: what the service saw of this token.
    std::istringstream log(read_file(test_service_log()));
    std::string line, seen;
    while (std::getline(log, line)) {
      if (line.find(token_) != std::string::npos) seen += "  | " + line + "\n";
    }
    std::cerr << "report channel: " << reports.size() << " of " << count << " reports after "
              << timeout.count() << " ms; the service's log of this token:\n"
              << seen;
  }
  return reports.get<std::vector<Json>>();
}

}  // namespace velto::test
