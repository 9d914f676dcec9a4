/*
 * Keeps one thread's id to compare against, and moves each posted task to the heap, where its
 * source deletes it after a single run.
 */
#include "shell/webkitgtk/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace ulvetra::shell::webkitgtk {

namespace {
std::atomic<std::thread::id> ui_thread_id;

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_ui_thread() { ui_thread_id = std::this_thread::get_id(); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

void post_to_ui(std::function<void()> task) {
  // Default priority, not the lower idle one, keeps tasks from waiting behind GTK's redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

}  // namespace ulvetra::shell::webkitgtk
