#pragma once
// The signals by which the session asks the application to end (SIGTERM, SIGINT, SIGHUP), handed
// to the UI thread by GLib's signal sources instead of ending the process.
#include <functional>

namespace ulvetra::shell::webkitgtk {

// From now on, each of those signals calls on_signal with its number on the UI thread.
void watch_session_signals(std::function<void(int signal_number)> on_signal);

}  // namespace ulvetra::shell::webkitgtk
