// CPU kernels that rewrite guest indices the host cannot draw as they are:
// the reset-index search, the split into sections between reset indices,
// fans, line loops and quad lists to lists and strips, the replacement of
// reset indices by the host's restart index, and the swap and 24-bit mask of
// 32-bit indices for a host without full 32-bit indices.
//
// Every kernel reads raw guest words (guest byte order, not yet swapped).
// Reset values and 32-bit masks come already in guest byte order, so a
// 16-bit value matches when it equals the reset value and a 32-bit value
// when (value AND mask) equals it.
//
// [SECTION] Sections      IndexSection, host index counts
// [SECTION] Scans         reset-index search
// [SECTION] Splits        sections between reset indices
// [SECTION] Conversions   fans, line loops, quad lists
// [SECTION] Copies        reset replacement and 24-bit masking
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Sections
//-----------------------------------------------------------------------------
struct IndexSection {
  uint32_t first = 0;       // position of the section's first index
  uint32_t length = 0;      // guest indices in the section
  uint32_t host_count = 0;  // host indices it produces
};

using HostCountFunction = uint32_t (*)(uint32_t guest_count);
uint32_t TriangleFanHostCount(uint32_t n);  // 0 when n < 3, else 3n - 6
uint32_t LineLoopHostCount(uint32_t n);     // 0 when n < 2, else n + 1
uint32_t QuadListHostCount(uint32_t n);     // 6 (n / 4)

// The 24 index bits of a raw 32-bit value for each swap mode 0..3.
inline constexpr uint32_t kIndexMask24[4] = {0x00FFFFFF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
// A raw 32-bit value in host order, 24 bits wide, for each swap mode.
uint32_t SwapAndMask24(uint32_t value, uint32_t swap);

//-----------------------------------------------------------------------------
// [SECTION] Scans
//-----------------------------------------------------------------------------
bool ContainsResetIndex16(const uint16_t* indices, uint32_t count, uint16_t reset);
bool ContainsResetIndex32(const uint32_t* indices, uint32_t count, uint32_t reset, uint32_t mask);

struct ResetScan16 {
  bool reset_found = false;
  bool ffff_found = false;  // left false when the reset value is 0xFFFF
};
ResetScan16 ScanResetIndex16(const uint16_t* indices, uint32_t count, uint16_t reset);

//-----------------------------------------------------------------------------
// [SECTION] Splits
//-----------------------------------------------------------------------------
// Fills `sections` (emptied first) with the non-empty sections between
// reset indices; returns the total host index count.
uint32_t SplitSections16(HostCountFunction host_count, const uint16_t* indices, uint32_t count,
                         uint16_t reset, std::vector<IndexSection>& sections);
uint32_t SplitSections32(HostCountFunction host_count, const uint32_t* indices, uint32_t count,
                         uint32_t reset, uint32_t mask, std::vector<IndexSection>& sections);

//-----------------------------------------------------------------------------
// [SECTION] Conversions
//-----------------------------------------------------------------------------
// `primitive` is the guest type: 5 triangle fan, 12 line loop, 13 quad list.
// Sections follow one another in the output.
void ConvertSections16(uint16_t* output, const uint16_t* indices, uint32_t primitive,
                       const std::vector<IndexSection>& sections);
void ConvertSections32(uint32_t* output, const uint32_t* indices, uint32_t primitive,
                       const std::vector<IndexSection>& sections);
// The same, every written value through SwapAndMask24 of `swap`.
void ConvertSections32Masked(uint32_t* output, const uint32_t* indices, uint32_t primitive,
                             const std::vector<IndexSection>& sections, uint32_t swap);

//-----------------------------------------------------------------------------
// [SECTION] Copies
//-----------------------------------------------------------------------------
// Reset values become 0xFFFF; the rest are copied.
void ReplaceResetIndex16(uint16_t* output, const uint16_t* indices, uint32_t count, uint16_t reset);
// Reset values become 0xFFFFFFFF; the rest are zero-extended.
void ReplaceResetIndex16To32(uint32_t* output, const uint16_t* indices, uint32_t count,
                             uint16_t reset);
// m = value AND mask; m equal to the reset value becomes 0xFFFFFFFF, else m
// is written, through the swap for swap modes 1 to 3 (0 writes m as it is).
void ReplaceResetIndex32(uint32_t* output, const uint32_t* indices, uint32_t count, uint32_t reset,
                         uint32_t mask, uint32_t swap);
// Each value through SwapAndMask24 of `swap`; no reset handling.
void MaskIndices24(uint32_t* output, const uint32_t* indices, uint32_t count, uint32_t swap);

}  // namespace duv::graphics
