// Draw-state helpers: guest GPU registers turned into host draw state, and
// the resolve and memory-export information of a compute-shader back end.
//
// [SECTION] Draw state        rasterization, depth, polygon offset, pixel shader
// [SECTION] Viewport          host viewport and NDC transform, scissor, write masks
// [SECTION] Resolves          ResolveInfo, copy shaders, EDRAM tile spans
// [SECTION] Memory exports    the guest ranges a shader's exports write
#pragma once

#include <cstdint>
#include <vector>

#include "duv/graphics/register_file.h"

namespace duv::graphics {

class Shader;

namespace draw_util {

// Register indices the helpers read.
namespace reg {
inline constexpr uint32_t kRbSurfaceInfo = 0x2000, kRbColorInfo = 0x2001, kRbDepthInfo = 0x2002,
                          kRbColor1Info = 0x2003, kRbColor2Info = 0x2004, kRbColor3Info = 0x2005,
                          kPaScScreenScissorTl = 0x200E, kPaScScreenScissorBr = 0x200F,
                          kPaScWindowOffset = 0x2080, kPaScWindowScissorTl = 0x2081,
                          kPaScWindowScissorBr = 0x2082, kRbColorMask = 0x2104,
                          kPaClVportXscale = 0x210F, kPaClVportXoffset = 0x2110,
                          kPaClVportYscale = 0x2111, kPaClVportYoffset = 0x2112,
                          kPaClVportZscale = 0x2113, kPaClVportZoffset = 0x2114,
                          kSqProgramCntl = 0x2180, kRbDepthcontrol = 0x2200,
                          kRbColorcontrol = 0x2202, kPaClClipCntl = 0x2204,
                          kPaSuScModeCntl = 0x2205, kPaClVteCntl = 0x2206, kRbModecontrol = 0x2208,
                          kPaSuVtxCntl = 0x2302, kSqVsConst = 0x2307, kSqPsConst = 0x2308,
                          kRbCopyControl = 0x2318, kRbCopyDestBase = 0x2319,
                          kRbCopyDestPitch = 0x231A, kRbCopyDestInfo = 0x231B,
                          kRbDepthClear = 0x231D, kRbColorClear = 0x231E, kRbColorClearLo = 0x231F,
                          kPaSuPolyOffsetFrontScale = 0x2380, kPaSuPolyOffsetFrontOffset = 0x2381,
                          kPaSuPolyOffsetBackScale = 0x2382, kPaSuPolyOffsetBackOffset = 0x2383;
}  // namespace reg

//-----------------------------------------------------------------------------
// [SECTION] Draw state
//-----------------------------------------------------------------------------
// Component count of colour target format 0..15 (0 for the unknown ones).
uint32_t ColorFormatComponentCount(uint32_t format);
// "k_8_8_8_8" ... "k_32_32_FLOAT", "kUnknown" for 8, 9, 11 and 13.
const char* ColorRenderTargetFormatName(uint32_t format);

// False when the draw cannot produce fragments.
bool DrawRasterizes(const RegisterFile& regs, bool polygonal);
// The RB_DEPTHCONTROL value to apply.
uint32_t EffectiveDepthControl(const RegisterFile& regs);
void PolygonOffset(const RegisterFile& regs, bool polygonal, float& scale, float& offset);
bool PixelShaderNeeded(const Shader* pixel_shader, const RegisterFile& regs,
                       bool memexport_needs_shader);

//-----------------------------------------------------------------------------
// [SECTION] Viewport
//-----------------------------------------------------------------------------
struct ViewportInfo {
  uint32_t x = 0, y = 0, width = 0, height = 0;  // host pixels
  float z_min = 0, z_max = 1;                    // host depth range
  // position' = position * ndc_scale + ndc_offset, after the division.
  float ndc_scale[3] = {1, 1, 1};
  float ndc_offset[3] = {0, 0, 0};
};

struct Scissor {
  uint32_t left = 0, top = 0, width = 0, height = 0;
};

void ComputeViewport(const RegisterFile& regs, uint32_t x_resolution_scale,
                     uint32_t y_resolution_scale, bool flip_y, uint32_t x_max, uint32_t y_max,
                     bool allow_reverse_z, uint32_t depth_control, bool round_z_to_float24,
                     bool halve_float24_z, bool pixel_shader_writes_depth, ViewportInfo& out);
void ComputeScissor(const RegisterFile& regs, Scissor& out, bool clamp_to_surface_pitch);
// Write masks of the colour targets written, 4 bits per target.
uint32_t ColorWriteMasks(const RegisterFile& regs, uint32_t targets_written);

//-----------------------------------------------------------------------------
// [SECTION] Resolves
//-----------------------------------------------------------------------------
struct ResolveCopyShaderConstants {
  uint32_t edram_info, coordinate_info, copy_dest_info, copy_dest_coordinate_info, copy_dest_base;
};

inline constexpr uint32_t kResolveCopyShaderCount = 9;  // 9 = no shader
struct ResolveCopyShaderInfo {
  const char* name;
  uint32_t group_size_x_log2;
  uint32_t back_end[3];
};
const ResolveCopyShaderInfo& ResolveCopyShader(uint32_t index);

struct ResolveInfo {
  uint32_t copy_control = 0;
  uint32_t depth_edram_info = 0;
  uint32_t color_edram_info = 0;
  uint32_t depth_base_tile = 0;
  uint32_t color_base_tile = 0;
  uint32_t coordinate_info = 0;
  uint32_t height_div8 = 0;
  uint32_t copy_dest_info = 0;
  uint32_t copy_dest_coordinate_info = 0;
  uint32_t copy_dest_base = 0;
  uint32_t copy_dest_extent_start = 0;
  uint32_t copy_dest_extent_length = 0;
  uint32_t rb_depth_clear = 0;
  uint32_t rb_color_clear = 0;
  uint32_t rb_color_clear_lo = 0;

  bool IsCopyingDepth() const { return (copy_control >> 2) & 1; }
  // The copy shader 0..8 (9: none) and its dispatch size.
  uint32_t GetCopyShader(uint32_t x_scale, uint32_t y_scale, ResolveCopyShaderConstants& constants,
                         uint32_t& group_count_x, uint32_t& group_count_y) const;
  static void GetEdramTileSpan(uint32_t edram_info, uint32_t coordinate_bits, uint32_t height_div8,
                               uint32_t& first_tile, uint32_t& tile_columns, uint32_t& tile_rows);
};

uint32_t SanitizeSampleSelect(uint32_t select, uint32_t msaa, bool is_depth);

// False when the resolve cannot be performed. `memory` is the host address
// of guest physical memory (the rectangle's vertices are read from it).
bool GetResolveInfo(const RegisterFile& regs, const uint8_t* memory, uint32_t x_resolution_scale,
                    uint32_t y_resolution_scale, bool fixed16_two_component_as_32,
                    bool fixed16_four_component_as_32, ResolveInfo& out);

//-----------------------------------------------------------------------------
// [SECTION] Memory exports
//-----------------------------------------------------------------------------
struct MemExportRange {
  uint32_t start, length;
};
void AddMemExportRanges(const RegisterFile& regs, const Shader& shader,
                        std::vector<MemExportRange>& ranges);

}  // namespace draw_util
}  // namespace duv::graphics
