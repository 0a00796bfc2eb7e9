// The floor of the shell's benchmark: one bare WebKitGTK window that loads the page given as
// its argument, with the same rendering settings as the shell and nothing else but one script
// message handler ("velto_floor") that answers every message with null at once.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(nullptr, nullptr);

  // The default context, as a bare web view has it. The test service's certificate comes from
  // the test CA; the floor does not check it.
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default()),
      WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velto_floor",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velto_floor",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
                     webkit_script_message_reply_return_value(reply, null);
                     g_object_unref(null);
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "velto-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
