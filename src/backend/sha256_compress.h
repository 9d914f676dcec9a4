#pragma once
// The two block compressions behind Sha256.
#include <cstddef>
#include <cstdint>

namespace ulvetra::backend::detail {

extern const uint32_t sha256_round_constants[64];

void compress_portable(uint32_t state[8], const uint8_t* data, size_t blocks);
// Only to be called when sha_extensions_available().
void compress_sha_extensions(uint32_t state[8], const uint8_t* data, size_t blocks);

}  // namespace ulvetra::backend::detail
