#pragma once
// The sign-in service client (libcurl): JSON POSTs with separate deadlines for the reply's head
// and its body, and the classes a failed call falls into.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/json.hpp"

namespace velto::signin {

struct HttpClient {
  std::string base_url;  // "https://host", no trailing slash
  std::string ca_file;   // "" trusts the system's store
  std::string user_agent = "VeltoDesktop-Signin/0.1.0";
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds head_timeout{8000};  // from sending until the reply's head is in
  std::chrono::milliseconds body_timeout{8000};  // from the head until the body is in
};

// The build's service base and, in the test build, the test CA as the only CA.
HttpClient signin_http_client();

enum class NetFailure { refused, unavailable, bad_reply };

template <class T>
using NetOutcome = std::variant<T, NetFailure>;

// What a POST came back with. `status` is 0 when no head arrived.
struct Reply {
  long status = 0;
  bool body_complete = false;  // the whole body arrived in time (only read for 2xx)
  std::string body;
};

enum class BodyMode { read_success, drop };

// POSTs `body` (JSON) to base + path. Fails (unavailable) when no head arrived.
NetOutcome<Reply> post_json(const HttpClient& client, std::string_view path,
                            const std::string& body,
                            std::optional<std::string> authorization = std::nullopt,
                            BodyMode mode = BodyMode::read_success);

// 401/403 refused, 2xx the body's JSON value (bad reply when it is not), else unavailable.
NetOutcome<Json> read_json_reply(const Reply& reply);

// A header value cannot hold a control character other than tab.
bool header_value_ok(std::string_view value);

NetOutcome<std::string> mint_ticket(const HttpClient& client, std::string_view access);

struct ClientSession {
  std::string user_id, token, refresh_token;
};
NetOutcome<ClientSession> client_session(const HttpClient& client, std::string_view ticket);

struct Refreshed {
  std::string token, refresh_token;
};
NetOutcome<Refreshed> refresh_session(const HttpClient& client, std::string_view refresh_token);

// Sent once; the outcome is not looked at.
void logout(const HttpClient& client, std::string_view refresh_token);

}  // namespace velto::signin
