// The local asset scheme: every request answers from the embedded asset table.

#include <libsoup/soup.h>

#include <string>

#include "context/assets.hpp"
#include "host/gtk_host.hpp"

namespace velto::host {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  context::AssetResponse asset = context::serve_local(webkit_uri_scheme_request_get_uri(request));
  const gsize size = asset.body.size();
  GBytes* bytes = g_bytes_new(asset.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  // The type as a header as well: page script (fetch) sees only the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context) {
  const std::string scheme(context::kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Pages of other schemes cannot show it (registering it as local would also stop the local
  // pages' own fetches).
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

}  // namespace velto::host
