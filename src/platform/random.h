#pragma once
// The operating system's cryptographically secure random source.
#include <cstddef>
#include <span>

#include "platform/result.h"

namespace ulvetra {

// Fills the buffer from the system's secure source; fails with the system error text.
Status fill_secure_random(std::span<std::byte> buffer);

}  // namespace ulvetra
