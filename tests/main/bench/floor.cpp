// The floor of the shell's benchmark: one bare WebKitGTK window that loads the page given as
// its argument, with the same rendering settings as the shell and nothing else.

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
  GtkWidget* view = webkit_web_view_new();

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
