// A bare WebKitGTK window for the infrastructure tests: loads one address with the test
// trust, prints "loaded URI" or "load failed: URI: MESSAGE" on standard error, and stays
// open until it is ended (a failed load ends it with code 3).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "host/test_trust.hpp"

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::fprintf(stderr, "loaded %s\n", webkit_web_view_get_uri(view));
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, gpointer) {
  if (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  std::fprintf(stderr, "load failed: %s: %s\n", uri, err->message);
  std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [TITLE]\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);  // the arguments are ours, not GTK's
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "velto webview probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  velto::host::install_test_trust(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
