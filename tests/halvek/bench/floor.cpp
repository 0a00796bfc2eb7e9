// The floor of the store's ingestion benchmark: a bare WebKitGTK window whose page posts the
// same Base64 text through a script message handler with reply; the handler reads the text
// and answers its length.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer) {
  // The string is a fresh copy that this handler must free. Base64 is ASCII, so strlen gives the
  // count of characters.
  gchar* text = jsc_value_to_string(value);
  const double length = text ? static_cast<double>(std::strlen(text)) : 0;
  g_free(text);
  // The answer has to belong to the JavaScript context the message came from. The reference made
  // here is dropped once the reply has been given.
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), length);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Set before GTK and WebKit start, since they read the environment as they come up. The final 0
  // keeps a value the caller has already set.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(nullptr, nullptr);
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default()),
      WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "veltoFloor",
                                                                         nullptr);
  // The detail after "::" must equal the registered handler name. Registering and connecting both
  // come before the load, so the page's first message already finds its handler.
  g_signal_connect(content, "script-message-with-reply-received::veltoFloor",
                   G_CALLBACK(on_message), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
