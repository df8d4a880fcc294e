/*
 * Hands a task to GLib's default main context as a heap object, which the destroy callback deletes
 * after its single run.
 */
#include "gtk/main_loop.hpp"

#include <glib.h>

namespace platform {

void run_on_main(std::move_only_function<void()> task) {
  using Task = std::move_only_function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace platform
