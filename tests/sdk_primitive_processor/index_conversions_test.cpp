// The index kernels against plain scalar versions at every source alignment
// and every length from 0 to 300, and the listed cases by hand.
#include "duv/graphics/index_conversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace duv::graphics;

// [SECTION] Plain versions, one value at a time.
uint32_t PlainSwap(uint32_t v, uint32_t swap) {
  // Narrowing each shift to uint8_t keeps only its low byte, so 0xA1B2C3D4 gives a = A1, b = B2, c
  // = C3 and d = D4. The letters in the cases below count from the top byte down.
  const uint8_t a = v >> 24, b = v >> 16, c = v >> 8, d = v;
  switch (swap) {
    case 1:  // bytes inside each half: B A D C
      return uint32_t(b) << 24 | uint32_t(a) << 16 | uint32_t(d) << 8 | c;
    case 2:  // all four: D C B A
      return uint32_t(d) << 24 | uint32_t(c) << 16 | uint32_t(b) << 8 | a;
    case 3:  // halves: C D A B
      return uint32_t(c) << 24 | uint32_t(d) << 16 | uint32_t(a) << 8 | b;
    default:
      return v;
  }
}
// The mask comes after the swap, so the byte that is cleared is the one the swap brought to the
// top: 0xA1B2C3D4 with swap 2 becomes 0xD4C3B2A1, then 0x00C3B2A1.
uint32_t PlainMask24(uint32_t v, uint32_t swap) {
  return PlainSwap(v, swap) & 0x00FFFFFF;
}

// Guest data with the reset value and 0xFFFF sprinkled in.
template <typename T>
std::vector<T> Data(size_t n, uint32_t seed, T reset) {
  // The seed alone decides the contents, so the length and swap a failure prints are enough to get
  // the same data again.
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (T& x : v) {
    const uint32_t r = rng();
    // The reset test comes first, so about one value in seven is the reset value and about one in
    // eleven of the rest has all bits set. The outer cast is needed for 16-bit T, where ~ works on
    // a promoted int.
    x = (r % 7 == 0) ? reset : (r % 11 == 0) ? T(~T{0}) : static_cast<T>(rng());
  }
  return v;
}

// Runs `check` on a copy of `data` placed at each element offset inside a
// 16-byte aligned block.
template <typename T, typename Check>
void AtEveryAlignment(const std::vector<T>& data, Check check) {
  for (size_t shift = 0; shift < 16 / sizeof(T); ++shift) {
    // The spare 32 bytes cover both moves of the start: up to 14 bytes to reach a 16-byte boundary
    // and up to 14 more for the shift with 16-bit elements, 12 and 12 with 32-bit ones. They also
    // give an empty `data` a real pointer to pass on.
    std::vector<T> block(data.size() + 32 / sizeof(T));
    T* base = block.data();
    while (reinterpret_cast<uintptr_t>(base) & 15)
      ++base;
    T* p = base + shift;
    std::copy(data.begin(), data.end(), p);
    check(p, shift);
  }
}

TEST(IndexKernels, ScansAgreeWithPlainLoopsAtEveryAlignmentAndLength) {
  for (uint32_t n = 0; n <= 300; ++n) {
    const uint16_t reset16 = 0x1234;
    const auto d16 = Data<uint16_t>(n, n, reset16);
    AtEveryAlignment(d16, [&](const uint16_t* p, size_t shift) {
      bool has_reset = false, has_ffff = false;
      for (uint32_t i = 0; i < n; ++i)
        has_reset |= p[i] == reset16, has_ffff |= p[i] == 0xFFFF;
      EXPECT_EQ(ContainsResetIndex16(p, n, reset16), has_reset) << n << " " << shift;
      const ResetScan16 scan = ScanResetIndex16(p, n, reset16);
      EXPECT_EQ(scan.reset_found, has_reset) << n << " " << shift;
      EXPECT_EQ(scan.ffff_found, has_ffff) << n << " " << shift;
      // With 0xFFFF itself as the reset value, each hit counts as a reset and ffff_found must stay
      // false: that flag reports only a 0xFFFF that is a real index.
      const ResetScan16 ffff = ScanResetIndex16(p, n, 0xFFFF);
      EXPECT_EQ(ffff.reset_found, has_ffff);
      EXPECT_FALSE(ffff.ffff_found);
    });
    for (uint32_t swap = 0; swap < 4; ++swap) {
      const uint32_t mask = kIndexMask24[swap];
      // The kernel compares `value & mask` with the reset value as given, so the reset value has
      // to be masked beforehand. A reset value with bits outside the mask could never match.
      const uint32_t reset32 = 0x00ABCDEF & mask;
      auto d32 = Data<uint32_t>(n, n * 4 + swap, reset32);
      // Some values differ from the reset value only outside the mask.
      for (uint32_t i = 0; i < n; i += 13)
        d32[i] = reset32 | ~mask;
      AtEveryAlignment(d32, [&](const uint32_t* p, size_t shift) {
        bool has = false;
        for (uint32_t i = 0; i < n; ++i)
          has |= (p[i] & mask) == reset32;
        EXPECT_EQ(ContainsResetIndex32(p, n, reset32, mask), has) << n << " " << shift;
      });
    }
  }
}

TEST(IndexKernels, CopiesAgreeWithPlainLoopsAtEveryAlignmentAndLength) {
  for (uint32_t n = 0; n <= 300; ++n) {
    const uint16_t reset16 = 0x00FF;
    const auto d16 = Data<uint16_t>(n, n + 1000, reset16);
    AtEveryAlignment(d16, [&](const uint16_t* p, size_t shift) {
      std::vector<uint16_t> out16(n + 1, 0xAAAA), want16(n + 1, 0xAAAA);
      std::vector<uint32_t> out32(n + 1, 0xAAAAAAAA), want32(n + 1, 0xAAAAAAAA);
      for (uint32_t i = 0; i < n; ++i) {
        want16[i] = p[i] == reset16 ? 0xFFFF : p[i];
        // Only the wider copy can tell a real 0xFFFF from a reset: 0x00FF becomes 0xFFFFFFFF,
        // while 0xFFFF becomes 0x0000FFFF. In the 16-bit copy above both end up as 0xFFFF.
        want32[i] = p[i] == reset16 ? 0xFFFFFFFF : p[i];
      }
      ReplaceResetIndex16(out16.data(), p, n, reset16);
      ReplaceResetIndex16To32(out32.data(), p, n, reset16);
      EXPECT_EQ(out16, want16) << n << " " << shift;  // the guard element stays
      EXPECT_EQ(out32, want32) << n << " " << shift;
    });
    for (uint32_t swap = 0; swap < 4; ++swap) {
      const uint32_t mask = kIndexMask24[swap];
      const uint32_t reset32 = 0x00123456 & mask;
      const auto d32 = Data<uint32_t>(n, n * 8 + swap, reset32);
      AtEveryAlignment(d32, [&](const uint32_t* p, size_t shift) {
        // Each mask is tried twice, once leaving the byte order alone and once swapping while
        // copying. For swap 0 the two passes are the same.
        for (uint32_t host_swap : {0u, swap}) {
          std::vector<uint32_t> out(n + 1, 0xAAAAAAAA), want(n + 1, 0xAAAAAAAA);
          for (uint32_t i = 0; i < n; ++i) {
            const uint32_t m = p[i] & mask;
            // The order matters: mask, compare, then swap. The reset value is given in the
            // unswapped order, so comparing after the swap would miss it, and a match is written
            // as all ones whatever the swap.
            want[i] = m == reset32 ? 0xFFFFFFFF : PlainSwap(m, host_swap);
          }
          ReplaceResetIndex32(out.data(), p, n, reset32, mask, host_swap);
          EXPECT_EQ(out, want) << n << " " << shift << " swap " << swap;
        }
        std::vector<uint32_t> out(n + 1, 0xAAAAAAAA), want(n + 1, 0xAAAAAAAA);
        for (uint32_t i = 0; i < n; ++i)
          want[i] = PlainMask24(p[i], swap);
        MaskIndices24(out.data(), p, n, swap);
        EXPECT_EQ(out, want) << n << " " << shift << " swap " << swap;
      });
    }
  }
}

// Plain sections: split at every reset value, drop those producing nothing.
template <typename T>
std::vector<IndexSection> PlainSplit(const T* p, uint32_t n, uint32_t reset, uint32_t mask,
                                     HostCountFunction count) {
  std::vector<IndexSection> out;
  uint32_t start = 0;
  // The loop runs one step past the data so that its end closes the last section as a reset value
  // would. Testing `i == n` first keeps p[n] from being read.
  for (uint32_t i = 0; i <= n; ++i) {
    if (i == n || (uint32_t(p[i]) & mask) == reset) {
      // For 7, 8, 9, R, 4 as a line loop this stores {0, 3, 4} at i = 3; the second section has
      // start 4 and length 1, its count is 0, and it is dropped.
      if (count(i - start)) out.push_back({start, i - start, count(i - start)});
      start = i + 1;
    }
  }
  return out;
}

// Sections are joined without anything between them. `first` is relative to `p`, so this must be
// the same pointer the sections were split from.
template <typename T>
std::vector<T> PlainConvert(const T* p, uint32_t primitive, const std::vector<IndexSection>& s) {
  std::vector<T> out;
  for (const IndexSection& sec : s) {
    const T* q = p + sec.first;
    if (primitive == 5) {
      // The hub goes last in each triangle: 10..14 gives 11 12 10, 12 13 10, 13 14 10. Writing the
      // bound as `k + 1 < length` avoids the unsigned underflow `length - 1` would have at length
      // 0.
      for (uint32_t k = 1; k + 1 < sec.length; ++k)
        out.insert(out.end(), {q[k], q[k + 1], q[0]});
    } else if (primitive == 12) {
      out.insert(out.end(), q, q + sec.length);
      out.push_back(q[0]);
    } else {
      // Only whole quads pass the bound: with length 7, k = 0 is taken and k = 4 fails because 7 <
      // 7 is false, so the last three indices give nothing.
      for (uint32_t k = 0; k + 3 < sec.length; k += 4) {
        out.insert(out.end(), {q[k], q[k + 1], q[k + 2], q[k], q[k + 2], q[k + 3]});
      }
    }
  }
  return out;
}

TEST(IndexKernels, SplitsAndConversionsAgreeWithPlainLoops) {
  struct Kind {
    uint32_t primitive;
    HostCountFunction count;
  };
  const Kind kinds[] = {
      {5, &TriangleFanHostCount}, {12, &LineLoopHostCount}, {13, &QuadListHostCount}};
  for (uint32_t n = 0; n <= 300; ++n) {
    for (const Kind& kind : kinds) {
      const auto d16 = Data<uint16_t>(n, n * 3 + kind.primitive, 0x7777);
      AtEveryAlignment(d16, [&](const uint16_t* p, size_t shift) {
        std::vector<IndexSection> sections;
        const uint32_t total = SplitSections16(kind.count, p, n, 0x7777, sections);
        const auto want = PlainSplit(p, n, 0x7777, 0xFFFF, kind.count);
        // The loop below indexes both lists by the size of `want`, so a mismatch has to stop here.
        // Inside the lambda an ASSERT leaves only this one alignment; the others still run.
        ASSERT_EQ(sections.size(), want.size()) << n << " " << shift;
        uint32_t want_total = 0;
        for (size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ(sections[i].first, want[i].first);
          EXPECT_EQ(sections[i].length, want[i].length);
          EXPECT_EQ(sections[i].host_count, want[i].host_count);
          want_total += want[i].host_count;
        }
        ASSERT_EQ(total, want_total);
        // The output is sized from the kernel's own total, which is why that total is asserted
        // first. The one extra element catches a write past it, and `expected` gets the same fill
        // value at its end.
        std::vector<uint16_t> out(total + 1, 0xAAAA);
        ConvertSections16(out.data(), p, kind.primitive, sections);
        auto expected = PlainConvert(p, kind.primitive, want);
        expected.push_back(0xAAAA);
        EXPECT_EQ(out, expected) << n << " " << shift;
      });
      for (uint32_t swap = 0; swap < 4; ++swap) {
        const uint32_t mask = kIndexMask24[swap], reset = 0x00777777 & mask;
        const auto d32 = Data<uint32_t>(n, n * 5 + swap, reset);
        AtEveryAlignment(d32, [&](const uint32_t* p, size_t shift) {
          std::vector<IndexSection> sections;
          const uint32_t total = SplitSections32(kind.count, p, n, reset, mask, sections);
          const auto want = PlainSplit(p, n, reset, mask, kind.count);
          ASSERT_EQ(sections.size(), want.size()) << n << " " << shift;
          std::vector<uint32_t> raw(total), masked(total);
          // The plain conversion moves whole 32-bit values, top byte included, and changes only
          // their order. The masked one below must give the same order with each value swapped and
          // cut to 24 bits.
          ConvertSections32(raw.data(), p, kind.primitive, sections);
          ConvertSections32Masked(masked.data(), p, kind.primitive, sections, swap);
          const auto expected = PlainConvert(p, kind.primitive, want);
          ASSERT_EQ(raw, expected);
          for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(masked[i], PlainMask24(expected[i], swap));
          }
        });
      }
    }
  }
}

TEST(IndexKernels, ListedCases) {
  // One list serves all the blocks below, which works because a split replaces what the list held:
  // the two-section case expects exactly 2 entries after earlier blocks left theirs.
  std::vector<IndexSection> sections;
  {  // a fan section 10..14
    const uint16_t fan[] = {10, 11, 12, 13, 14};
    EXPECT_EQ(SplitSections16(&TriangleFanHostCount, fan, 5, 0xFFFF, sections), 9u);
    std::vector<uint16_t> out(9);
    ConvertSections16(out.data(), fan, 5, sections);
    EXPECT_EQ(out, (std::vector<uint16_t>{11, 12, 10, 12, 13, 10, 13, 14, 10}));
  }
  {  // line loop 7, 8, 9; a section of one index gives nothing
    const uint16_t loop[] = {7, 8, 9, 0xFFFF, 4};
    EXPECT_EQ(SplitSections16(&LineLoopHostCount, loop, 5, 0xFFFF, sections), 4u);
    std::vector<uint16_t> out(4);
    ConvertSections16(out.data(), loop, 12, sections);
    EXPECT_EQ(out, (std::vector<uint16_t>{7, 8, 9, 7}));
  }
  {  // quad list 0..6
    const uint16_t quads[] = {0, 1, 2, 3, 4, 5, 6};
    // The section is written by hand, so this checks the conversion without the splitter. Seven
    // indices hold one whole quad, hence 6 host indices, and 4, 5, 6 are left out.
    sections = {{0, 7, QuadListHostCount(7)}};
    std::vector<uint16_t> out(6);
    ConvertSections16(out.data(), quads, 13, sections);
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  }
  {  // fan 0, 1, 2, R, 3, 4, 5, 6
    const uint16_t R = 0x4242;
    const uint16_t fan[] = {0, 1, 2, R, 3, 4, 5, 6};
    EXPECT_EQ(SplitSections16(&TriangleFanHostCount, fan, 8, R, sections), 9u);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].first, 0u);
    EXPECT_EQ(sections[0].length, 3u);
    EXPECT_EQ(sections[0].host_count, 3u);
    // The second section starts at 4, one past the reset value at position 3. Its 4 indices give 2
    // triangles, so the total is 3 + 6 = 9.
    EXPECT_EQ(sections[1].first, 4u);
    EXPECT_EQ(sections[1].length, 4u);
    EXPECT_EQ(sections[1].host_count, 6u);
    std::vector<uint16_t> out(9);
    ConvertSections16(out.data(), fan, 5, sections);
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 2, 0, 4, 5, 3, 5, 6, 3}));
    // R last, or R, R in the middle: empty sections change nothing.
    const uint16_t tail[] = {0, 1, 2, R, R, 3, 4, 5, 6, R};
    EXPECT_EQ(SplitSections16(&TriangleFanHostCount, tail, 10, R, sections), 9u);
  }
  {  // 0x00FF, 0xFFFF, 0x0001 with reset 0x00FF: 32-bit output
    const uint16_t strip[] = {0x00FF, 0xFFFF, 0x0001};
    const ResetScan16 scan = ScanResetIndex16(strip, 3, 0x00FF);
    // Both flags together are the case that needs the wider copy: 0xFFFF is a real index here, so
    // it cannot also stand for the restart in a 16-bit buffer.
    EXPECT_TRUE(scan.reset_found && scan.ffff_found);
    uint32_t out[3];
    ReplaceResetIndex16To32(out, strip, 3, 0x00FF);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0x0000FFFFu);
    EXPECT_EQ(out[2], 0x00000001u);
  }
  {  // raw bytes A, B, C, D from the top
    const uint32_t raw = 0xA1B2C3D4;
    EXPECT_EQ(SwapAndMask24(raw, 2), 0x00C3B2A1u);  // D cleared: 0, C, B, A
    EXPECT_EQ(SwapAndMask24(raw, 1), 0x00A1D4C3u);  // 0, A, D, C
  }
}

}  // namespace
