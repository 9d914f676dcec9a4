#pragma once
// The operating system's cryptographically secure random source.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace ulvetra {

// Fills the buffer from the system's secure source; fails with the system error text.
Status fill_secure_random(std::span<std::byte> buffer);

// `bytes` bytes from the secure source, as twice as many lowercase hex digits.
inline Result<std::string> secure_random_hex(size_t bytes) {
  std::vector<std::byte> random(bytes);
  if (auto filled = fill_secure_random(random); !filled) return fail(filled.error());
  std::string hex;
  hex.reserve(2 * bytes);
  for (std::byte b : random) {
    const auto value = std::to_integer<unsigned>(b);
    hex += "0123456789abcdef"[value >> 4];
    hex += "0123456789abcdef"[value & 15];
  }
  return hex;
}

}  // namespace ulvetra
