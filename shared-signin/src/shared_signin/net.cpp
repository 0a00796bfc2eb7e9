/*
 * Sends JSON POSTs over HTTPS with libcurl and turns each answer into a typed value or a
 * NetFailure. Requests go through post_json, which drives one transfer while on_header and on_body
 * record its progress in a Transfer on post_json's stack. For the calls that need an answer, call
 * hands the Reply to read_json_reply, and the caller then checks the shape of the members it
 * needs. logout goes to post_json directly and drops the outcome.
 */
#include "shared_signin/net.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "build_settings.hpp"

namespace velto::signin {

namespace {

// 1,048,576 bytes are still accepted; on_body refuses the chunk that would go past that.
constexpr size_t kMaxBody = 1024 * 1024;

// libcurl's global setup must be done before the first handle is made; call_once makes concurrent
// first callers wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// The callbacks run inside curl_multi_perform on the calling thread, so this state needs no lock,
// but it must outlive the easy handle that points to it.
struct Transfer {
  BodyMode mode;
  bool head_done = false;
  bool stop = false;  // the transfer was ended by us on purpose
  bool too_big = false;
  long status = 0;
  bool location = false;
  long redirects = 0;
  Clock::time_point head_at;
  std::string body;
  CURL* easy = nullptr;
};

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// libcurl calls this once per header line, including the status line and the closing blank line,
// for interim and redirect responses too. Returning anything but the line's length aborts the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (starts_with_ci(line, "http/")) {
    // A status line starts a new head, so the Location seen on an earlier hop must not count for
    // this one.
    t->location = false;
    const size_t space = line.find(' ');
    // "HTTP/1.1 200 OK" has its first space at 8, so the three characters from 9 give 200. Without
    // a space the status is 0, which ends the transfer at the blank line.
    t->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  if (starts_with_ci(line, "location:")) t->location = true;
  if (line != "\r\n" && line != "\n") return n;
  // The end of one response's head.
  if (t->status >= 100 && t->status < 200) return n;
  // The limit matches CURLOPT_MAXREDIRS: ten redirects are passed over, and an eleventh, or a 3xx
  // without Location, counts as the final head.
  if (t->status >= 300 && t->status < 400 && t->location && t->redirects < 10) {
    ++t->redirects;
    return n;  // followed by libcurl
  }
  t->head_done = true;
  t->head_at = Clock::now();
  // Stopping here makes libcurl report a write error, yet head_done is already set, so post_json
  // still returns the status, with body_complete false.
  if (t->mode == BodyMode::drop || t->status < 200 || t->status >= 300) {
    t->stop = true;
    return 0;  // ends the transfer: the body is never read
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > kMaxBody) {
    t->too_big = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

HttpClient signin_http_client() {
  HttpClient client;
  client.base_url = std::string(build::kServiceBaseUrl);
#ifdef VELTO_TEST_CA_FILE
  client.ca_file = VELTO_TEST_CA_FILE;
#endif
  return client;
}

// A line break inside the value would end the header early and start another one. Bytes from 0x80
// up pass.
bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Runs the easy handle in a multi handle so that the loop can apply its own two deadlines between
// polls. Once the final head is in, a Reply is returned even if the body failed; body_complete
// tells the two apart, and `body` is filled only when it is true.
NetOutcome<Reply> post_json(const HttpClient& client, std::string_view path,
                            const std::string& body, std::optional<std::string> authorization,
                            BodyMode mode) {
  if (authorization && !header_value_ok(*authorization)) return NetFailure::unavailable;
  init_curl_once();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return NetFailure::unavailable;
  }
  Transfer t{mode};
  t.easy = easy;
  const std::string url = client.base_url + std::string(path);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  // An empty value removes the Expect header libcurl may add to larger POSTs, so sending does not
  // wait for a 100 response.
  headers = curl_slist_append(headers, "Expect:");
  std::string auth_line;
  if (authorization) {
    auth_line = "Authorization: " + *authorization;
    headers = curl_slist_append(headers, auth_line.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A redirect to plain http therefore fails inside libcurl before any final head, and the caller
  // gets unavailable.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so `body` must stay alive until the handle is
  // cleaned up. The header list is held in the same way.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!client.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, client.ca_file.c_str());
  if (!client.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, client.user_agent.c_str());
  if (client.connect_timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(client.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, easy);

  // One deadline spans connecting, sending and every redirect hop, because head_at is set only by
  // the final head.
  const auto head_deadline = Clock::now() + client.head_timeout;
  bool timed_out = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    bool finished = false;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    // The body's time counts from the moment the head ended, however much of the head's time was
    // used.
    const auto deadline = t.head_done ? t.head_at + client.body_timeout : head_deadline;
    const auto now = Clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // The cast rounds down, so 0.4 ms left would become 0 and spin; adding 1 polls for 1 ms.
    // Longer waits are cut to one second per round.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    curl_multi_poll(multi, nullptr, 0, int(std::min<long long>(left.count() + 1, 1000)), nullptr);
  }
  // The easy handle leaves the multi handle before either is cleaned up, and the header list goes
  // last because the easy handle refers to it.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);

  if (!t.head_done) return NetFailure::unavailable;
  Reply reply;
  reply.status = t.status;
  // timed_out needs its own test: leaving the loop on a deadline keeps `result` at CURLE_OK.
  reply.body_complete = !timed_out && !t.too_big && !t.stop && result == CURLE_OK;
  if (reply.body_complete) reply.body = std::move(t.body);
  return reply;
}

// The status is judged first, since an error reply has no body to read. A 2xx with an empty or
// cut-off body is a bad reply.
NetOutcome<Json> read_json_reply(const Reply& reply) {
  if (reply.status == 401 || reply.status == 403) return NetFailure::refused;
  if (reply.status < 200 || reply.status > 299) return NetFailure::unavailable;
  if (!reply.body_complete || reply.body.empty()) return NetFailure::bad_reply;
  Json value = Json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return NetFailure::bad_reply;
  return value;
}

namespace {

NetOutcome<Json> call(const HttpClient& client, std::string_view path, const Json& body,
                      std::optional<std::string> authorization = std::nullopt) {
  auto sent = post_json(client, path, to_json_text(body), std::move(authorization));
  if (auto* failure = std::get_if<NetFailure>(&sent)) return *failure;
  return read_json_reply(std::get<Reply>(sent));
}

// The pointer leads into `value` and is valid only while that lives. Null covers both a non-object
// and a missing name; a JSON null gives a pointer, which the callers' type checks reject.
const Json* member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

// A ticket of 15 bytes is a bad reply, one of 16 passes. An access token with a line break ends as
// unavailable without a request.
NetOutcome<std::string> mint_ticket(const HttpClient& client, std::string_view access) {
  auto answer = call(client, "/api/sso/ticket", Json{{"panel", "morv-desktop"}},
                     "Bearer " + std::string(access));
  if (auto* failure = std::get_if<NetFailure>(&answer)) return *failure;
  const Json* ticket = member(std::get<Json>(answer), "ticket");
  if (!ticket || !ticket->is_string() || ticket->get_ref<const std::string&>().size() < 16)
    return NetFailure::bad_reply;
  return ticket->get<std::string>();
}

// The user's id must not be empty, while the two tokens need only be strings.
NetOutcome<ClientSession> client_session(const HttpClient& client, std::string_view ticket) {
  auto answer = call(client, "/api/sso/client-session", Json{{"ticket", std::string(ticket)}});
  if (auto* failure = std::get_if<NetFailure>(&answer)) return *failure;
  const Json& value = std::get<Json>(answer);
  const Json* user = member(value, "user");
  if (!user || !user->is_object()) return NetFailure::bad_reply;
  const Json* id = member(*user, "id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
    return NetFailure::bad_reply;
  const Json* token = member(value, "token");
  if (!token || !token->is_string()) return NetFailure::bad_reply;
  const Json* refresh = member(value, "refreshToken");
  if (!refresh || !refresh->is_string()) return NetFailure::bad_reply;
  return ClientSession{id->get<std::string>(), token->get<std::string>(),
                       refresh->get<std::string>()};
}

NetOutcome<Refreshed> refresh_session(const HttpClient& client, std::string_view refresh_token) {
  auto answer = call(client, "/api/auth/refresh", Json{{"refreshToken", std::string(refresh_token)}});
  if (auto* failure = std::get_if<NetFailure>(&answer)) return *failure;
  const Json& value = std::get<Json>(answer);
  const Json* token = member(value, "token");
  const Json* refresh = member(value, "refreshToken");
  if (!token || !token->is_string() || !refresh || !refresh->is_string())
    return NetFailure::bad_reply;
  return Refreshed{token->get<std::string>(), refresh->get<std::string>()};
}

// Dropping the body ends the transfer at the final head, so this blocks for the head's deadline at
// most, not the body's.
void logout(const HttpClient& client, std::string_view refresh_token) {
  const Json body{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  (void)post_json(client, "/api/auth/logout", to_json_text(body), std::nullopt, BodyMode::drop);
}

}  // namespace velto::signin
