/*
 * Ends a failed check: puts the real streams back first, writes the message straight to descriptor
 * 2, past stdio's buffers, then traps.
 */
#include "support/property.h"

#include <unistd.h>

#include <string>

#include "support/log_capture.h"

namespace ulvetra::fuzz {

[[noreturn]] void property_failed(std::string_view what, std::string_view detail) {
  LogCapture::restore_streams();
  std::string text = "property violated: " + std::string(what) + "\n";
  if (!detail.empty()) text += "  " + std::string(detail) + "\n";
  (void)!::write(2, text.data(), text.size());
  __builtin_trap();
}

}  // namespace ulvetra::fuzz
