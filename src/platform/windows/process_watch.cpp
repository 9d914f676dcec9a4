#include "platform/process_watch.h"

#include <windows.h>

#include "platform/errors.h"
#include "platform/windows/handle.h"

namespace ulvetra {

Status wait_for_process_end(int pid, std::stop_token stop) {
  // The host holds the child's own handle until it releases it: its id is not reused meanwhile.
  windows::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return fail(last_system_error_text());
  while (!stop.stop_requested()) {
    const DWORD waited = ::WaitForSingleObject(process.get(), 100);
    if (waited == WAIT_OBJECT_0) return {};
    if (waited == WAIT_FAILED) return fail(last_system_error_text());
  }
  return fail("stopped");
}

}  // namespace ulvetra
