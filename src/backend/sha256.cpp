/*
 * Collects input of any length into 64-byte blocks for the compression chosen at construction.
 * update can be called repeatedly and keeps an incomplete block for the next call; finish runs the
 * padding through update too, then writes the state out as bytes.
 */
#include "backend/sha256.h"

#include <cstring>

#include "backend/sha256_compress.h"

namespace ulvetra::backend {
namespace {

constexpr std::array<uint32_t, 8> initial_hash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

Sha256Compress sha256_compress(Sha256Engine engine) {
  // The processor is asked once, at the first call.
  static const bool has_extensions = sha_extensions_available();
  if (engine != Sha256Engine::portable && has_extensions) return detail::compress_sha_extensions;
  return detail::compress_portable;
}

Sha256::Sha256(Sha256Engine engine) : state_(initial_hash), compress_(sha256_compress(engine)) {}

void Sha256::update(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  message_bits_ += static_cast<uint64_t>(length) * 8;
  if (buffered_ > 0) {
    // With 10 bytes held and 100 given, 54 complete the block and 46 stay for the next call.
    size_t take = std::min<size_t>(length, 64 - buffered_);
    std::memcpy(block_.data() + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    length -= take;
    // Going on would set buffered_ to the remaining length, 0, and lose the held bytes.
    if (buffered_ < 64) return;
    compress_(state_.data(), block_.data(), 1);
    buffered_ = 0;
  }
  // Whole blocks straight from the input, without a copy through the block buffer.
  if (size_t blocks = length / 64; blocks > 0) {
    compress_(state_.data(), bytes, blocks);
    bytes += blocks * 64;
    length -= blocks * 64;
  }
  std::memcpy(block_.data(), bytes, length);
  buffered_ = length;
}

Sha256Digest Sha256::finish() {
  // Saved first, because the padding itself adds to message_bits_.
  const uint64_t length_bits = message_bits_;
  const uint8_t marker = 0x80;
  update(&marker, 1);
  static constexpr uint8_t zeros[64] = {};
  // Pads to 56 bytes in a block: with 4 held, 52 zeros; with 60 held, 60 zeros reach into the next
  // block.
  update(zeros, (64 + 56 - buffered_) % 64);
  uint8_t length_bytes[8];
  for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<uint8_t>(length_bits >> (56 - 8 * i));
  // Fills the block to 64, so the last compression runs before state_ is read.
  update(length_bytes, 8);
  Sha256Digest digest;
  for (size_t i = 0; i < 8; ++i) {
    for (size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  }
  return digest;
}

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (uint8_t byte : digest) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

}  // namespace ulvetra::backend
