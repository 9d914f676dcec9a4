/*
 * Passes console control events to one replaceable callback; while none is set, FALSE leaves the
 * event to the next handler.
 */
#include "platform/console_events.h"

#include <windows.h>

#include <mutex>

namespace ulvetra {
namespace {

std::mutex handler_lock;
std::function<void(int)>& handler() {
  static auto* held = new std::function<void(int)>();  // the system may call it until the process ends
  return *held;
}

BOOL WINAPI on_console_event(DWORD event) {
  std::function<void(int)> run;
  {
    std::lock_guard guard(handler_lock);
    // Copied so that it runs without the lock and may itself call watch_console_events.
    run = handler();
  }
  if (!run) return FALSE;
  run(static_cast<int>(event));
  return TRUE;
}

}  // namespace

void watch_console_events(std::function<void(int event)> on_event) {
  {
    std::lock_guard guard(handler_lock);
    handler() = std::move(on_event);
  }
  static const BOOL installed = ::SetConsoleCtrlHandler(on_console_event, TRUE);
  (void)installed;
}

}  // namespace ulvetra
