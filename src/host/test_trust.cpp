#include "host/test_trust.hpp"

#ifdef VELTO_TEST_CA_FILE

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "common/log.hpp"

namespace velto::host {
namespace {

GTlsDatabase* test_ca() {
  static GTlsDatabase* database = [] {
    GError* err = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(VELTO_TEST_CA_FILE, &err);
    if (!db) {
      log_line(std::string("test trust: cannot read ") + VELTO_TEST_CA_FILE + ": " + err->message);
      g_error_free(err);
    }
    return db;
  }();
  return database;
}

// True when the certificate chains to the test CA and names `host`.
bool verifies(GTlsCertificate* certificate, const char* host) {
  GTlsDatabase* db = test_ca();
  if (!db || !certificate || !host || !*host) return false;
  GSocketConnectable* identity = g_network_address_new(host, 443);
  GError* err = nullptr;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(db, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &err);
  g_object_unref(identity);
  if (err) {
    g_error_free(err);
    return false;
  }
  return flags == 0;
}

// Hosts allowed so far, per context. A host that fails again after it was allowed is left
// failing, so a page never reloads in a loop.
bool first_allow(WebKitWebContext* context, const std::string& host) {
  static std::mutex mutex;
  static std::set<std::pair<WebKitWebContext*, std::string>> allowed;
  std::lock_guard lock(mutex);
  return allowed.emplace(context, host).second;
}

void allow(WebKitWebContext* context, GTlsCertificate* certificate, const std::string& host) {
  if (first_allow(context, host)) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  }
}

// Sub-resources and frames fail without a signal, so the test server's certificate is allowed
// up front for each name it lists (wildcards excepted), once it verifies for that name.
void allow_server_certificate(WebKitWebContext* context) {
  if (!first_allow(context, "")) return;
  const auto file = std::filesystem::path(VELTO_TEST_CA_FILE).parent_path() / "server.pem";
  GError* err = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &err);
  if (!certificate) {
    g_error_free(err);
    return;
  }
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len; ++i) {
      auto* bytes = static_cast<GBytes*>(g_ptr_array_index(names, i));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      std::string name(data, size);
      if (name.find('*') == std::string::npos && verifies(certificate, name.c_str())) {
        allow(context, certificate, name);
      }
    }
    g_ptr_array_unref(names);
  }
  g_object_unref(certificate);
}

gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer) {
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return FALSE;
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!verifies(certificate, host.c_str()) || !first_allow(context, host)) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  log_line("test trust: " + host + " verifies against the test CA; loading again");
  // Loaded again once the failed load has finished unwinding, so that it cannot cancel this one.
  struct Reload {
    WebKitWebView* view;
    std::string uri;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* reload = static_cast<Reload*>(data);
        webkit_web_view_load_uri(reload->view, reload->uri.c_str());
        return G_SOURCE_REMOVE;
      },
      new Reload{WEBKIT_WEB_VIEW(g_object_ref(view)), failing_uri},
      [](gpointer data) {
        auto* reload = static_cast<Reload*>(data);
        g_object_unref(reload->view);
        delete reload;
      });
  return TRUE;
}

}  // namespace

void install_test_trust(WebKitWebView* view) {
  allow_server_certificate(webkit_web_view_get_context(view));
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), nullptr);
}

}  // namespace velto::host

#else

namespace velto::host {

void install_test_trust(WebKitWebView*) {}

}  // namespace velto::host

#endif
