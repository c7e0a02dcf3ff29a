// The floor for the shell's start-up: a bare GTK 3 + WebKitGTK window, 1280x800 like the
// product's, showing the front end's build output read from disk on every request.
//
// Not file://: the page's router moves to "/dashboard" with history.replaceState, which WebKit
// refuses on file: documents, so the page would render nothing and flatter the floor. The files
// come instead through the smallest scheme handler that runs the page: a path is a file of the
// folder, anything else is index.html (history routes), the type is guessed by GIO.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "load_marker.h"

static char* dist_root;

static char* file_for(const char* path) {
  if (path && path[0] == '/' && path[1] != '\0' && !strstr(path, "..")) {
    char* candidate = g_build_filename(dist_root, path, NULL);
    if (g_file_test(candidate, G_FILE_TEST_IS_REGULAR)) return candidate;
    g_free(candidate);
  }
  return g_build_filename(dist_root, "index.html", NULL);
}

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  char* file = file_for(webkit_uri_scheme_request_get_path(request));
  char* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file, &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  char* type = g_content_type_guess(file, (const guchar*)contents, length, NULL);
  char* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder of index.html>\n", argv[0]);
    return 2;
  }
  dist_root = g_canonicalize_filename(argv[1], NULL);
  qb_bench_mark_first_load();
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bare://localhost/");
  gtk_main();
  return 0;
}
