#pragma once
// Posting work to the UI thread, the one that runs GTK's main loop.
#include <functional>

namespace ulvetra::shell::webkitgtk {

// Marks the calling thread as the UI thread; called once before any window exists.
void mark_ui_thread();
bool on_ui_thread();
// Queues the task on the default main context; tasks posted from one thread run in order.
void post_to_ui(std::function<void()> task);

}  // namespace ulvetra::shell::webkitgtk
