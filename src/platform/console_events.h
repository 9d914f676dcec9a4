#pragma once
// Windows' counterpart of the session's signals: the console of the process closes, the user logs
// off, the system shuts down, or Ctrl+C or Ctrl+Break reaches it (SetConsoleCtrlHandler). The
// POSIX signals are the engine's to watch, on its main loop.
#include <functional>

namespace ulvetra {

#ifdef _WIN32
// From now on each of those events calls on_event with its CTRL_*_EVENT number, on the thread the
// system starts for it. For a close, a log-off or a shutdown the system ends the process once
// on_event returns, so on_event does its work before returning (the backend shutdown).
void watch_console_events(std::function<void(int event)> on_event);
#endif

}  // namespace ulvetra
