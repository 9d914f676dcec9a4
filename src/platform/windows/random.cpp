/*
 * Fills a caller's buffer with random bytes from the system's preferred generator, stopping at the
 * first failure.
 */
#include "platform/random.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <algorithm>

#include "platform/errors.h"

namespace ulvetra {

Status fill_secure_random(std::span<std::byte> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    // The length parameter is a 32-bit ULONG, so a larger span goes in steps of at most 1 GiB.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(buffer.size() - filled, 1 << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data() + filled),
                                              chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0)
      return fail("BCryptGenRandom failed (status " + std::to_string(static_cast<long>(status)) + ")");
    filled += chunk;
  }
  return {};
}

}  // namespace ulvetra
