// Block compression with the x86 SHA extensions, chosen at run time.
#include "backend/sha256.h"
#include "backend/sha256_compress.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace ulvetra::backend {

bool sha_extensions_available() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

namespace detail {

// Four rounds: the schedule words plus constants, two rounds per instruction. The state sits
// in two registers as ABEF and CDGH.
#define ULVETRA_SHA256_ROUNDS4(msg, i)                                                             \
  do {                                                                                             \
    __m128i wk = _mm_add_epi32(                                                                    \
        msg, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_round_constants + 4 * (i)))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                  \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));                         \
  } while (0)

// The next four schedule words from the previous sixteen (m0 oldest, m3 newest); into m0.
#define ULVETRA_SHA256_SCHEDULE(m0, m1, m2, m3) \
  m0 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4)), m3)

__attribute__((target("sha,sse4.1"))) void compress_sha_extensions(uint32_t state[8], const uint8_t* data,
                                                                   size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // Lanes are listed from the lowest: the state words a..h load as (a b c d) and (e f g h).
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);     // (f e b a)
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);  // (h g d c)

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_saved = abef;
    const __m128i cdgh_saved = cdgh;
    const auto* words = reinterpret_cast<const __m128i*>(data);
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(words + 0), byte_swap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byte_swap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byte_swap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byte_swap);

    ULVETRA_SHA256_ROUNDS4(m0, 0);
    ULVETRA_SHA256_ROUNDS4(m1, 1);
    ULVETRA_SHA256_ROUNDS4(m2, 2);
    ULVETRA_SHA256_ROUNDS4(m3, 3);
    for (int i = 4; i < 16; i += 4) {
      ULVETRA_SHA256_SCHEDULE(m0, m1, m2, m3);
      ULVETRA_SHA256_ROUNDS4(m0, i);
      ULVETRA_SHA256_SCHEDULE(m1, m2, m3, m0);
      ULVETRA_SHA256_ROUNDS4(m1, i + 1);
      ULVETRA_SHA256_SCHEDULE(m2, m3, m0, m1);
      ULVETRA_SHA256_ROUNDS4(m2, i + 2);
      ULVETRA_SHA256_SCHEDULE(m3, m0, m1, m2);
      ULVETRA_SHA256_ROUNDS4(m3, i + 3);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }

  const __m128i abef_out = _mm_shuffle_epi32(abef, 0x1b);  // (a b e f)
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xb1);      // (g h c d)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abef_out, ghcd, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(ghcd, abef_out, 8));
}

#undef ULVETRA_SHA256_ROUNDS4
#undef ULVETRA_SHA256_SCHEDULE

}  // namespace detail
}  // namespace ulvetra::backend

#else

namespace ulvetra::backend {
bool sha_extensions_available() { return false; }
namespace detail {
void compress_sha_extensions(uint32_t state[8], const uint8_t* data, size_t blocks) {
  compress_portable(state, data, blocks);
}
}  // namespace detail
}  // namespace ulvetra::backend

#endif
