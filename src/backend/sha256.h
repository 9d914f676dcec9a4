#pragma once
// Streaming SHA-256 (FIPS 180-4). Blocks are compressed with the processor's SHA extensions when
// it has them, with portable code otherwise; both give the same digests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ulvetra::backend {

using Sha256Digest = std::array<uint8_t, 32>;

// Compresses `blocks` consecutive 64-byte blocks into the eight state words.
using Sha256Compress = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);

enum class Sha256Engine { automatic, portable, sha_extensions };

// Whether this processor has the SHA extensions (and the SSE4.1 the code also needs).
bool sha_extensions_available();
// The compression of the engine; sha_extensions falls back to portable on a processor without.
Sha256Compress sha256_compress(Sha256Engine engine);

class Sha256 {
 public:
  explicit Sha256(Sha256Engine engine = Sha256Engine::automatic);
  void update(const void* data, size_t length);
  // Pads and gives the digest; the hasher is spent afterwards.
  Sha256Digest finish();

 private:
  std::array<uint8_t, 64> block_{};
  std::array<uint32_t, 8> state_;
  uint64_t buffered_ = 0;      // bytes in block_, 0 to 63 between calls
  uint64_t message_bits_ = 0;  // bits fed so far
  Sha256Compress compress_;
};

// The 64 lowercase hexadecimal digits of a digest.
std::string to_hex(const Sha256Digest& digest);

}  // namespace ulvetra::backend
