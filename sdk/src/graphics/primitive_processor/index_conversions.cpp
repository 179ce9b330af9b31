// The index kernels: single values until the source is 16-byte aligned,
// then 16-byte blocks (8 16-bit or 4 32-bit values), then the rest one by
// one.
#include "duv/graphics/index_conversions.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace duv::graphics {

namespace {

bool Aligned(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

__m128i Load(const void* p) {
  // _mm_load_si128 requires a 16-byte aligned address, hence the single-value loops that run first
  // in the kernels. They align only the source, so Store has to use the unaligned form.
  return _mm_load_si128(static_cast<const __m128i*>(p));
}

void Store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

__m128i Swap8In16(__m128i v) {
  return _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
}

__m128i Swap16In32(__m128i v) {
  return _mm_or_si128(_mm_srli_epi32(v, 16), _mm_slli_epi32(v, 16));
}

// Must match SwapValue mode for mode, because one buffer is converted partly by each. 0x11223344
// becomes 0x22114433 in mode 1, 0x44332211 in mode 2 and 0x33441122 in mode 3.
__m128i SwapLanes(__m128i v, uint32_t swap) {
  switch (swap) {
    case 1:
      return Swap8In16(v);
    case 2:
      return Swap16In32(Swap8In16(v));
    case 3:
      return Swap16In32(v);
    default:
      return v;
  }
}

uint32_t SwapValue(uint32_t v, uint32_t swap) {
  switch (swap) {
    case 1:
      return ((v >> 8) & 0x00FF00FFu) | ((v << 8) & 0xFF00FF00u);
    case 2:
      return __builtin_bswap32(v);
    case 3:
      return std::rotl(v, 16);
    default:
      return v;
  }
}

// Position of the first value equal to the reset value in [from, count), or
// count.
uint32_t FindReset16(const uint16_t* indices, uint32_t from, uint32_t count, uint16_t reset) {
  uint32_t i = from;
  for (; i < count && !Aligned(indices + i); ++i) {
    if (indices[i] == reset) return i;
  }
  const __m128i r = _mm_set1_epi16(static_cast<short>(reset));
  for (; i + 8 <= count; i += 8) {
    const int bits = _mm_movemask_epi8(_mm_cmpeq_epi16(Load(indices + i), r));
    // The byte mask has two bits per 16-bit value, so the lowest set bit is halved: a match in
    // value 3 sets bits 6 and 7, and 6 / 2 = 3.
    if (bits) return i + static_cast<uint32_t>(std::countr_zero(static_cast<unsigned>(bits))) / 2;
  }
  for (; i < count; ++i) {
    if (indices[i] == reset) return i;
  }
  return count;
}

// Applies mask to each value but not to reset, so a reset value with bits outside mask is never
// found. Values are compared as stored, before any swap.
uint32_t FindReset32(const uint32_t* indices, uint32_t from, uint32_t count, uint32_t reset,
                     uint32_t mask) {
  uint32_t i = from;
  for (; i < count && !Aligned(indices + i); ++i) {
    if ((indices[i] & mask) == reset) return i;
  }
  const __m128i r = _mm_set1_epi32(static_cast<int>(reset));
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  for (; i + 4 <= count; i += 4) {
    const int bits = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(Load(indices + i), m), r));
    if (bits) return i + static_cast<uint32_t>(std::countr_zero(static_cast<unsigned>(bits))) / 4;
  }
  for (; i < count; ++i) {
    if ((indices[i] & mask) == reset) return i;
  }
  return count;
}

// Cuts [0, count) at each reset index and returns the total output length, which is the room
// Convert needs. Pieces with a host count of 0 are dropped. For a fan of 0 1 2 3 R 4 5 R 6 7 8 the
// sections are {0, 4, 6} and {8, 3, 3}, and the total is 9.
template <typename T, typename Find>
uint32_t Split(HostCountFunction host_count, uint32_t count, std::vector<IndexSection>& sections,
               Find find) {
  sections.clear();
  uint32_t total = 0, start = 0;
  for (;;) {
    const uint32_t j = find(start);
    const uint32_t n = j - start;
    const uint32_t host = host_count(n);
    if (host != 0) {
      sections.push_back({start, n, host});
      total += host;
    }
    // A reset in the last place leaves start equal to count; find then returns count and one empty
    // piece ends the loop. Adjacent resets give empty pieces too, so host_count must accept 0.
    if (j >= count) return total;
    start = j + 1;
  }
}

// Writes the sections back to back with no separators. Each case must write exactly as many values
// as its host count function reports, or the output outgrows the total from Split. The output must
// not overlap the source, since writes get ahead of reads.
template <typename T, typename Transform>
void Convert(T* out, const T* indices, uint32_t primitive,
             const std::vector<IndexSection>& sections, Transform transform) {
  for (const IndexSection& s : sections) {
    const T* p = indices + s.first;
    const uint32_t n = s.length;
    switch (primitive) {
      case 5:  // triangle fan
        // Puts the hub vertex last, which only rotates (0, k + 1, k + 2) and so keeps the winding.
        // Testing k + 2 < n avoids an n - 2 that would wrap for short sections.
        for (uint32_t k = 0; k + 2 < n; ++k) {
          *out++ = transform(p[k + 1]);
          *out++ = transform(p[k + 2]);
          *out++ = transform(p[0]);
        }
        break;
      case 12:  // line loop
        // The loop becomes a strip closed by repeating its first vertex: 0 1 2 gives 0 1 2 0.
        if (n >= 2) {
          for (uint32_t k = 0; k < n; ++k)
            *out++ = transform(p[k]);
          *out++ = transform(p[0]);
        }
        break;
      case 13:  // quad list
        // Splits each quad along its a-c diagonal; one to three leftover vertices are ignored, as
        // in QuadListHostCount.
        for (uint32_t k = 0; k + 4 <= n; k += 4) {
          const T a = transform(p[k]), b = transform(p[k + 1]), c = transform(p[k + 2]),
                  d = transform(p[k + 3]);
          *out++ = a;
          *out++ = b;
          *out++ = c;
          *out++ = a;
          *out++ = c;
          *out++ = d;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// [SECTION] Sections
uint32_t TriangleFanHostCount(uint32_t n) {
  // n - 2 triangles of 3 indices, so 9 for n = 5. The test is needed because 3 * n - 6 wraps for n
  // below 2.
  return n < 3 ? 0 : 3 * n - 6;
}
uint32_t LineLoopHostCount(uint32_t n) {
  return n < 2 ? 0 : n + 1;
}
uint32_t QuadListHostCount(uint32_t n) {
  return 6 * (n / 4);
}

uint32_t SwapAndMask24(uint32_t value, uint32_t swap) {
  // The mask is applied before the swap, so each kIndexMask24 entry has to fit the stored byte
  // order of its mode.
  return SwapValue(value & kIndexMask24[swap & 3], swap & 3);
}

// [SECTION] Scans
bool ContainsResetIndex16(const uint16_t* indices, uint32_t count, uint16_t reset) {
  return FindReset16(indices, 0, count, reset) < count;
}

bool ContainsResetIndex32(const uint32_t* indices, uint32_t count, uint32_t reset, uint32_t mask) {
  return FindReset32(indices, 0, count, reset, mask) < count;
}

ResetScan16 ScanResetIndex16(const uint16_t* indices, uint32_t count, uint16_t reset) {
  ResetScan16 scan;
  // With a reset value of 0xFFFF both questions have the same answer, so only reset_found is set
  // and the search can stop at the first hit.
  if (reset == 0xFFFF) {
    scan.reset_found = ContainsResetIndex16(indices, count, reset);
    return scan;
  }
  uint32_t i = 0;
  // A 0xFFFF that is a real index would look like a reset after ReplaceResetIndex16;
  // ReplaceResetIndex16To32 keeps it apart as 0x0000FFFF. Both answers are needed, so this scan
  // never stops early.
  bool reset_found = false, ffff_found = false;
  for (; i < count && !Aligned(indices + i); ++i) {
    reset_found |= indices[i] == reset;
    ffff_found |= indices[i] == 0xFFFF;
  }
  const __m128i r = _mm_set1_epi16(static_cast<short>(reset));
  const __m128i ones = _mm_set1_epi16(-1);
  __m128i any_reset = _mm_setzero_si128(), any_ffff = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i v = Load(indices + i);
    any_reset = _mm_or_si128(any_reset, _mm_cmpeq_epi16(v, r));
    any_ffff = _mm_or_si128(any_ffff, _mm_cmpeq_epi16(v, ones));
  }
  reset_found |= _mm_movemask_epi8(any_reset) != 0;
  ffff_found |= _mm_movemask_epi8(any_ffff) != 0;
  for (; i < count; ++i) {
    reset_found |= indices[i] == reset;
    ffff_found |= indices[i] == 0xFFFF;
  }
  scan.reset_found = reset_found;
  scan.ffff_found = ffff_found;
  return scan;
}

// [SECTION] Splits
uint32_t SplitSections16(HostCountFunction host_count, const uint16_t* indices, uint32_t count,
                         uint16_t reset, std::vector<IndexSection>& sections) {
  return Split<uint16_t>(host_count, count, sections,
                         [&](uint32_t from) { return FindReset16(indices, from, count, reset); });
}

uint32_t SplitSections32(HostCountFunction host_count, const uint32_t* indices, uint32_t count,
                         uint32_t reset, uint32_t mask, std::vector<IndexSection>& sections) {
  return Split<uint32_t>(host_count, count, sections, [&](uint32_t from) {
    return FindReset32(indices, from, count, reset, mask);
  });
}

// [SECTION] Conversions
void ConvertSections16(uint16_t* output, const uint16_t* indices, uint32_t primitive,
                       const std::vector<IndexSection>& sections) {
  Convert(output, indices, primitive, sections, [](uint16_t v) { return v; });
}

void ConvertSections32(uint32_t* output, const uint32_t* indices, uint32_t primitive,
                       const std::vector<IndexSection>& sections) {
  Convert(output, indices, primitive, sections, [](uint32_t v) { return v; });
}

// Takes sections found in the raw indices, then masks and swaps each value as it is copied. Each
// case fixes the mode in its own lambda, so the copy loops see it as a constant.
void ConvertSections32Masked(uint32_t* output, const uint32_t* indices, uint32_t primitive,
                             const std::vector<IndexSection>& sections, uint32_t swap) {
  switch (swap & 3) {
    case 0:
      return Convert(output, indices, primitive, sections,
                     [](uint32_t v) { return SwapAndMask24(v, 0); });
    case 1:
      return Convert(output, indices, primitive, sections,
                     [](uint32_t v) { return SwapAndMask24(v, 1); });
    case 2:
      return Convert(output, indices, primitive, sections,
                     [](uint32_t v) { return SwapAndMask24(v, 2); });
    default:
      return Convert(output, indices, primitive, sections,
                     [](uint32_t v) { return SwapAndMask24(v, 3); });
  }
}

// [SECTION] Copies
void ReplaceResetIndex16(uint16_t* output, const uint16_t* indices, uint32_t count,
                         uint16_t reset) {
  uint32_t i = 0;
  for (; i < count && !Aligned(indices + i); ++i) {
    output[i] = indices[i] == reset ? 0xFFFF : indices[i];
  }
  const __m128i r = _mm_set1_epi16(static_cast<short>(reset));
  for (; i + 8 <= count; i += 8) {
    const __m128i v = Load(indices + i);
    // A matching lane compares to all ones and any other to zero, so the OR turns resets into
    // 0xFFFF and leaves the rest alone. Each block is loaded before the same positions are stored,
    // so output may equal indices.
    Store(output + i, _mm_or_si128(v, _mm_cmpeq_epi16(v, r)));
  }
  for (; i < count; ++i)
    output[i] = indices[i] == reset ? 0xFFFF : indices[i];
}

// Cannot run in place, since the wider output would overwrite indices not yet read.
void ReplaceResetIndex16To32(uint32_t* output, const uint16_t* indices, uint32_t count,
                             uint16_t reset) {
  uint32_t i = 0;
  for (; i < count && !Aligned(indices + i); ++i) {
    output[i] = indices[i] == reset ? 0xFFFFFFFFu : indices[i];
  }
  const __m128i r = _mm_set1_epi16(static_cast<short>(reset));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i v = Load(indices + i);
    const __m128i is_reset = _mm_cmpeq_epi16(v, r);
    // Zero-extended values, with all ones in both halves of a reset lane.
    const __m128i high = is_reset;
    // Interleaving with zero widens the low four values, and interleaving the mask with itself
    // makes it 32 bits wide.
    Store(output + i, _mm_or_si128(_mm_unpacklo_epi16(v, zero), _mm_unpacklo_epi16(high, high)));
    Store(output + i + 4,
          _mm_or_si128(_mm_unpackhi_epi16(v, zero), _mm_unpackhi_epi16(high, high)));
  }
  for (; i < count; ++i)
    output[i] = indices[i] == reset ? 0xFFFFFFFFu : indices[i];
}

namespace {

// One loop per swap mode, so that the block loop has no branch in it.
template <uint32_t kSwap>
void ReplaceReset32(uint32_t* output, const uint32_t* indices, uint32_t count, uint32_t reset,
                    uint32_t mask) {
  // Compares the masked value before swapping it, so reset must be given in stored byte order. The
  // block loop does the same, and the all ones of a match override whatever the swap produced.
  auto one = [&](uint32_t v) {
    const uint32_t m = v & mask;
    return m == reset ? 0xFFFFFFFFu : SwapValue(m, kSwap);
  };
  uint32_t i = 0;
  for (; i < count && !Aligned(indices + i); ++i)
    output[i] = one(indices[i]);
  const __m128i r = _mm_set1_epi32(static_cast<int>(reset));
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  // Two vectors go through per pass, so up to seven values remain for the last loop.
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_and_si128(Load(indices + i), m);
    const __m128i b = _mm_and_si128(Load(indices + i + 4), m);
    Store(output + i, _mm_or_si128(SwapLanes(a, kSwap), _mm_cmpeq_epi32(a, r)));
    Store(output + i + 4, _mm_or_si128(SwapLanes(b, kSwap), _mm_cmpeq_epi32(b, r)));
  }
  for (; i < count; ++i)
    output[i] = one(indices[i]);
}

template <uint32_t kSwap>
void Mask24(uint32_t* output, const uint32_t* indices, uint32_t count) {
  uint32_t i = 0;
  // SwapAndMask24 masks and then swaps, the same order as the blocks below, so a result does not
  // depend on where the value falls in the buffer.
  for (; i < count && !Aligned(indices + i); ++i)
    output[i] = SwapAndMask24(indices[i], kSwap);
  const __m128i m = _mm_set1_epi32(static_cast<int>(kIndexMask24[kSwap]));
  for (; i + 8 <= count; i += 8) {
    Store(output + i, SwapLanes(_mm_and_si128(Load(indices + i), m), kSwap));
    Store(output + i + 4, SwapLanes(_mm_and_si128(Load(indices + i + 4), m), kSwap));
  }
  for (; i < count; ++i)
    output[i] = SwapAndMask24(indices[i], kSwap);
}

}  // namespace

void ReplaceResetIndex32(uint32_t* output, const uint32_t* indices, uint32_t count, uint32_t reset,
                         uint32_t mask, uint32_t swap) {
  // Turns the run-time mode into a template argument. Only the low two bits of swap count, so the
  // default case is mode 3.
  switch (swap & 3) {
    case 0:
      return ReplaceReset32<0>(output, indices, count, reset, mask);
    case 1:
      return ReplaceReset32<1>(output, indices, count, reset, mask);
    case 2:
      return ReplaceReset32<2>(output, indices, count, reset, mask);
    default:
      return ReplaceReset32<3>(output, indices, count, reset, mask);
  }
}

void MaskIndices24(uint32_t* output, const uint32_t* indices, uint32_t count, uint32_t swap) {
  switch (swap & 3) {
    case 0:
      return Mask24<0>(output, indices, count);
    case 1:
      return Mask24<1>(output, indices, count);
    case 2:
      return Mask24<2>(output, indices, count);
    default:
      return Mask24<3>(output, indices, count);
  }
}

}  // namespace duv::graphics
