/*
 * Checks SHA-256 in three ways: against known digests, against the system's sha256sum, and one
 * engine against the other. engines() decides what runs, so a processor without SHA extensions
 * tests the portable engine alone and skips the comparison of the two. Random data comes from
 * fixed seeds, which makes a failure repeatable. The last test covers how digest_file reports a
 * file it cannot open or read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "backend/file_digest.h"
#include "backend/sha256.h"
#include "backend_fixture.h"

namespace ulvetra::backend {
namespace {

std::string hex_of(std::string_view message, Sha256Engine engine) {
  Sha256 hasher(engine);
  hasher.update(message.data(), message.size());
  return to_hex(hasher.finish());
}

// The generator's sequence is fixed by the C++ standard, so the same length and seed give the same
// bytes on every system.
std::string random_bytes(size_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(length, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng() & 0xff);
  return bytes;
}

// The portable engine comes first and is always there; the other is added only where the processor
// can run it.
std::vector<Sha256Engine> engines() {
  std::vector<Sha256Engine> list{Sha256Engine::portable};
  if (sha_extensions_available()) list.push_back(Sha256Engine::sha_extensions);
  return list;
}

TEST(Sha256, StandardExamples) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (auto engine : engines()) {
    for (const auto& c : cases)
      EXPECT_EQ(hex_of(c.message, engine), c.digest) << c.message.size() << " bytes";
  }
}

TEST(Sha256, BlockEdgesAndSplitsAgreeWithSha256sum) {
  test::TempDir dir;
  // Padding takes at least 9 bytes, one marker and eight for the length. 55 + 9 = 64 still fits
  // one block, while 56 + 9 = 65 needs a second; 119 and 120 repeat this one block later. The
  // larger lengths lie around 65536 and well beyond it.
  const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 65535, 65536, 65537, 1000003};
  std::mt19937 rng(7);
  for (size_t length : lengths) {
    const std::string message = random_bytes(length, static_cast<uint32_t>(length) + 1);
    const auto file = dir.write("m" + std::to_string(length), message);
    const std::string expected = test::sha256sum_of(file);
    // sha256sum_of returns a shorter string when the command fails, so this stops the test before
    // a useless comparison.
    ASSERT_EQ(expected.size(), 64u);
    for (auto engine : engines()) {
      EXPECT_EQ(hex_of(message, engine), expected) << length << " bytes in one piece";
      // The same bytes fed in uneven runs, single bytes included.
      Sha256 hasher(engine);
      // About a third of the runs are single bytes, the others 0 to 199 bytes, cut to what is
      // left. A run of 0 is an empty update, which must change nothing; the loop then simply draws
      // again.
      for (size_t at = 0; at < length;) {
        size_t run = std::min<size_t>(length - at, rng() % 3 == 0 ? 1 : rng() % 200);
        hasher.update(message.data() + at, run);
        at += run;
      }
      EXPECT_EQ(to_hex(hasher.finish()), expected) << length << " bytes in runs";
      auto streamed = digest_file(file, engine);
      ASSERT_TRUE(streamed);
      EXPECT_EQ(to_hex(*streamed), expected) << length << " bytes from the file";
    }
  }
}

TEST(Sha256, BothCompressionsAgreeOnRandomBlocks) {
  if (!sha_extensions_available()) GTEST_SKIP() << "this processor has no SHA extensions";
  auto portable = sha256_compress(Sha256Engine::portable);
  auto extensions = sha256_compress(Sha256Engine::sha_extensions);
  // If both engines gave the same function, the comparison below would prove nothing.
  ASSERT_NE(portable, extensions);
  std::mt19937 rng(42);
  for (int round = 0; round < 200; ++round) {
    uint32_t a[8], b[8];
    // Both start from the same random state, not just the standard initial one, and each updates
    // its own copy in place.
    for (int i = 0; i < 8; ++i) a[i] = b[i] = static_cast<uint32_t>(rng());
    // One to eight blocks, so 64 to 512 bytes, which also covers the step from one block to the
    // next within a call.
    size_t blocks = 1 + rng() % 8;
    std::string data = random_bytes(64 * blocks, static_cast<uint32_t>(rng()));
    portable(a, reinterpret_cast<const uint8_t*>(data.data()), blocks);
    extensions(b, reinterpret_cast<const uint8_t*>(data.data()), blocks);
    ASSERT_TRUE(std::equal(a, a + 8, b)) << "round " << round;
  }
}

TEST(Sha256, FileErrorsNameTheirStage) {
  test::TempDir dir;
  auto missing = digest_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, FileDigestError::Stage::open);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  // A folder can be opened for reading but not read, so the error belongs to the later stage.
  auto folder = digest_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().stage, FileDigestError::Stage::read);
  EXPECT_EQ(folder.error().text, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace ulvetra::backend
