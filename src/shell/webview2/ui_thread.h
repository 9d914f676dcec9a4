#pragma once
// The UI thread of the Win32 engine: work posted from any thread runs there, in posting order,
// through a message to a message-only window of the engine.
#include <functional>

namespace ulvetra::shell::webview2 {

// The calling thread becomes the UI thread; false when the message window cannot be made.
bool mark_ui_thread();
bool on_ui_thread();
// Runs the work on the UI thread.
void post_to_ui(std::function<void()> work);

}  // namespace ulvetra::shell::webview2
