/*
 * Installs one process-wide emission hook on the web view's "load-changed" signal. On the first
 * finished load it prints the monotonic time in milliseconds and the URI. It then schedules a
 * check one second later that evaluates a script in that view and prints how many children #root
 * has. The hook removes itself after that first finish. The view is held by a reference until the
 * delayed check has sent its script.
 */
#include "load_marker.h"

#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kRenderedScript[] =
    "(() => { const root = document.getElementById('root'); return root ? root.childElementCount : -1; })()";

static void on_rendered(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  // A failed evaluation leaves value NULL, which prints -1, the same as a page without #root.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  printf("rendered %d\n", value ? jsc_value_to_int32(value) : -1);
  fflush(stdout);
  g_clear_object(&value);
}

static gboolean check_rendered(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kRenderedScript, -1, NULL, NULL, NULL, on_rendered,
                                      NULL);
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

static gboolean on_load_changed(GSignalInvocationHint* hint, guint n_values, const GValue* values, gpointer data) {
  (void)hint;
  (void)data;
  // values[0] is the emitting view and values[1] the load event. Returning TRUE keeps the hook for
  // later events.
  if (n_values < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  const char* uri = webkit_web_view_get_uri(view);
  printf("load-finished %.3f %s\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6, uri ? uri : "");
  fflush(stdout);
  // The extra reference keeps the view alive until check_rendered drops it. G_SOURCE_REMOVE makes
  // that check run only once.
  g_timeout_add(1000, check_rendered, g_object_ref(view));
  return FALSE;  // the first load only
}

void qb_bench_mark_first_load(void) {
  // The class must exist before its signal can be looked up; it stays referenced for the run.
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(signal, 0, on_load_changed, NULL, NULL);
}
