// The floor for the shell's start-up: a bare GTK 3 + WebKitGTK window, 1280x800 like the
// product's, loading the front end's build output from disk.
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

#include "load_marker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <file:// URI of index.html>\n", argv[0]);
    return 2;
  }
  qb_bench_mark_first_load();
  gtk_init(&argc, &argv);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Module scripts from file:// are refused without these, and the page would load without running.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_main();
  return 0;
}
