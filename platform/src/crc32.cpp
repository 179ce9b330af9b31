#include "platform/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Slice-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i)
      c = (c >> 1) ^ ((c & 1u) ? kPolynomial : 0u);
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    for (size_t k = 1; k < 8; ++k)
      t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
  }
  return t;
}

constexpr auto kTables = MakeTables();

// `c` is the internal (complemented) register here and below.
uint32_t SliceBy8(uint32_t c, const uint8_t* p, size_t n) {
  while (n >= 8) {
    uint32_t lo;
    uint32_t hi;
    // The tables assume little-endian word loads, which every host we build has.
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--)
    c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return c;
}

#if defined(__x86_64__)
// Folding with carry-less multiplication: four 128-bit lanes are folded 512
// bits at a time, then into one lane, then reduced to 32 bits (Barrett).
// The constants are x^k mod P for the reflected polynomial, bit-reflected.
// Needs n >= 64; returns with n % 16 bytes left for the table loop.
#define CORVANE_CLMUL __attribute__((target("pclmul,sse4.1")))

CORVANE_CLMUL inline __m128i Load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x * k (its two halves by the two constants), folded onto `data`.
CORVANE_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), data);
}

CORVANE_CLMUL uint32_t FoldClmul(uint32_t c, const uint8_t*& p, size_t& n) {
  alignas(16) static constexpr uint64_t kK1K2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static constexpr uint64_t kK3K4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr uint64_t kK5K0[2] = {0x0163cd6124, 0};
  alignas(16) static constexpr uint64_t kPoly[2] = {0x01db710641, 0x01f7011641};

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  n -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK1K2));
  while (n >= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
    p += 64;
    n -= 64;
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK3K4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  while (n >= 16) {
    x1 = Fold(x1, k, Load(p));
    p += 16;
    n -= 16;
  }

  // 128 bits to 64.
  __m128i x2r = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  // 64 bits to 32.
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kK5K0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x2r);
  // Barrett reduction.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kPoly));
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> data) {
  uint32_t c = ~crc;
  const uint8_t* p = data.data();
  size_t n = data.size();
#if defined(__x86_64__)
  if (n >= 64 && HasClmul()) c = FoldClmul(c, p, n);
#endif
  return ~SliceBy8(c, p, n);
}

uint32_t Crc32(std::span<const uint8_t> data) {
  return Crc32Update(0, data);
}

}  // namespace platform
