/*
 * Flattens a parsed URL into a JSON object of strings, writing an absent port, host, query or
 * fragment as an empty string.
 */
#include "url/url_json.hpp"

namespace velto::url {

Json components_json(const Url& url) {
  const std::string port = url.port ? std::to_string(*url.port) : "";
  const std::string hostname = url.host.value_or("");
  Json out = Json::object();
  out["href"] = url.href();
  out["origin"] = url.origin();
  out["protocol"] = url.scheme + ":";
  out["username"] = url.username;
  out["password"] = url.password;
  out["host"] = port.empty() ? hostname : hostname + ":" + port;
  out["hostname"] = hostname;
  out["port"] = port;
  out["pathname"] = url.pathname();
  // A query that is present but empty gives "" just like an absent one, so no lone "?" appears.
  out["search"] = url.query && !url.query->empty() ? "?" + *url.query : "";
  out["hash"] = url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
  return out;
}

}  // namespace velto::url
