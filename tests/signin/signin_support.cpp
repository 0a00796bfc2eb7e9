#include "signin/signin_support.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cctype>
#include <random>

#include "build_settings.hpp"
#include "support/report_channel.hpp"

namespace velto::test {

namespace {

std::string control_url(const std::string& what) {
  return "https://" + std::string(build::kPanelHost) + "/signin-test/" + what;
}

}  // namespace

std::string random_hex(size_t bytes) {
  std::random_device random;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned b = random() & 0xFF;
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

ScriptedService::ScriptedService() {
  host_ = "s";
  host_ += random_hex(6);
  host_ += ".";
  host_ += build::kServiceDomain;
}

ScriptedService::ScriptedService(std::string host) : host_(std::move(host)) {
  (void)https_request("POST", control_url("reset"), to_json_text(Json{{"host", host_}}));
}

ScriptedService::~ScriptedService() {
  (void)https_request("POST", control_url("reset"), to_json_text(Json{{"host", host_}}));
}

void ScriptedService::script(const std::string& path, const Json& reply) const {
  auto answer = https_request("POST", control_url("script"),
                              to_json_text(Json{{"host", host_}, {"path", path}, {"replies", {reply}}}));
  ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : answer.error());
}

std::vector<Json> ScriptedService::requests() const {
  auto answer = https_request("GET", control_url("requests?host=" + host_));
  if (!answer || answer->status != 200) {
    ADD_FAILURE() << "the test service's request log: " << (answer ? answer->body : answer.error());
    return {};
  }
  Json list = Json::parse(answer->body, nullptr, false);
  if (!list.is_array()) return {};
  return std::vector<Json>(list.begin(), list.end());
}

std::vector<Json> ScriptedService::requests_to(const std::string& path) const {
  std::vector<Json> out;
  for (auto& r : requests())
    if (r.value("path", "") == path) out.push_back(r);
  return out;
}

std::string header(const Json& request, const std::string& name) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& pair : request.value("headers", Json::array()))
    if (lower(pair[0].get<std::string>()) == lower(name)) return pair[1].get<std::string>();
  return "";
}

bool has_header(const Json& request, const std::string& name) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& pair : request.value("headers", Json::array()))
    if (lower(pair[0].get<std::string>()) == lower(name)) return true;
  return false;
}

TestSignin::TestSignin() {
  context = signin::signin_context((dir / "signin").string());
  context.ids.service = "test." + random_hex(6) + ".desktop.signin";
  context.client.base_url = service.base_url();
}

TestSignin::~TestSignin() { (void)signin::vault_delete(context.ids); }

void TestSignin::store(const std::string& user, const std::string& token) const {
  auto record = signin::shared_record_new(user, token);
  ASSERT_TRUE(record) << "invalid test record";
  auto failed = signin::vault_store(context.ids, signin::shared_record_to_json(*record));
  ASSERT_FALSE(failed) << failed->message;
}

std::optional<std::string> TestSignin::stored_text() const {
  auto read = signin::vault_read(context.ids);
  if (auto* failure = std::get_if<signin::StoreFailure>(&read)) {
    ADD_FAILURE() << "vault read failed: " << failure->message;
    return std::nullopt;
  }
  return std::get<std::optional<std::string>>(read);
}

CapturedStderr::CapturedStderr() {
  path_ = (dir_ / "stderr").string();
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

CapturedStderr::~CapturedStderr() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::string CapturedStderr::text() { return read_file(path_); }

namespace {

GVariant* secrets_call(GDBusConnection* bus, const char* interface, const char* method,
                       GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) {
    ADD_FAILURE() << method << ": " << (err ? err->message : "failed");
    if (err) g_error_free(err);
  }
  return reply;
}

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

}  // namespace

LockedKeyring::LockedKeyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    ADD_FAILURE() << "no session bus";
    return;
  }
  const char* paths[] = {kLogin, nullptr};
  GVariant* reply = secrets_call(bus, "org.freedesktop.Secret.Service", "Lock",
                                 g_variant_new("(^ao)", paths), "(aoo)");
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

LockedKeyring::~LockedKeyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariant* session = secrets_call(bus, "org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                   "(vo)");
  if (session) {
    const char* session_path = nullptr;
    GVariant* output = nullptr;
    g_variant_get(session, "(v&o)", &output, &session_path);
    static const char kPassword[] = "velto-test";
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1),
        "text/plain");
    GVariant* reply = secrets_call(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                   "UnlockWithMasterPassword",
                                   g_variant_new("(o@(oayays))", kLogin, secret), "()");
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(session);
  }
  g_object_unref(bus);
}

}  // namespace velto::test
