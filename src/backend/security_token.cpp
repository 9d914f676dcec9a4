/*
 * Cuts secure random bytes into six-bit indexes of the alphabet; a failed random source gives an
 * error, no token.
 */
#include "backend/security_token.h"

#include <array>

#include "platform/random.h"

namespace ulvetra::backend {

static_assert(security_token_alphabet.size() == 64);

Result<std::string> generate_security_token() {
  // Six random bits choose one of 64 characters: uniform without rejection.
  constexpr size_t bits = security_token_length * 6;
  // 43 characters need 258 bits, rounded up to 33 bytes; the last six bits stay unused.
  std::array<std::byte, (bits + 7) / 8> random{};
  if (auto filled = fill_secure_random(random); !filled) return fail(filled.error());
  std::string token;
  token.reserve(security_token_length);
  for (size_t i = 0; i < security_token_length; ++i) {
    size_t index = 0;
    // Reads from the high bit down: for i = 1 it takes bits 6 to 11, two from byte 0 and four from
    // byte 1.
    for (size_t b = i * 6; b < i * 6 + 6; ++b) {
      const auto byte = std::to_integer<unsigned>(random[b / 8]);
      index = (index << 1) | ((byte >> (7 - b % 8)) & 1U);
    }
    token += security_token_alphabet[index];
  }
  return token;
}

}  // namespace ulvetra::backend
