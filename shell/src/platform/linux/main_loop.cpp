/*
 * Runs a task once on GLib's default main loop, from an idle source at default priority.
 */
#include <glib.h>

#include <functional>
#include <memory>

#include "platform/linux/glib_ownership.hpp"
#include "platform/webview_app.hpp"

namespace qb::platform {

void post_to_main_loop(std::function<void()> task) {
  auto run = [](gpointer task) -> gboolean {
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
  };
  // The task is handed to the source, which frees it through notify once it has run or when the
  // source is destroyed unrun.
  auto [data, notify] = hand_over(std::make_unique<std::function<void()>>(std::move(task)));
  // The local reference goes at scope end, while the attached context keeps its own.
  Owned<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run, data, notify);
  g_source_attach(source.get(), nullptr);
}

}  // namespace qb::platform
