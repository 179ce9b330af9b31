// Draw-state helpers and resolve information against values worked out from
// the register rules.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "duv/cvar.h"
#include "duv/graphics/draw_util.h"
#include "duv/graphics/options.h"
#include "duv/graphics/shader.h"
#include "duv/log_capture.h"
#include "microcode_assembler.h"

namespace duv::graphics::draw_util {
namespace {

class DrawUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    regs = std::make_unique<RegisterFile>();
    SetHalfPixel(false);
  }
  // The flag is global and outlives the fixture, so it is turned back on for tests that run later
  // in the same process.
  void TearDown() override { SetHalfPixel(true); }
  static void SetHalfPixel(bool on) {
    duv::cvar::SetFlagByName("half_pixel_offset", on ? "true" : "false");
    NoteOptionChange();
  }
  void Set(uint32_t index, uint32_t value) { regs->values[index] = value; }
  // Registers hold raw 32-bit words, so the float is stored by its bit pattern, not converted to
  // an integer.
  void SetF(uint32_t index, float value) { regs->values[index] = std::bit_cast<uint32_t>(value); }
  ViewportInfo Viewport(bool allow_reverse_z = true, uint32_t depth_control = 0, bool round = false,
                        bool halve = false) {
    ViewportInfo v;
    ComputeViewport(*regs, 1, 1, false, 1280, 720, allow_reverse_z, depth_control, round, halve,
                    false, v);
    return v;
  }
  std::unique_ptr<RegisterFile> regs;
};

TEST_F(DrawUtil, ViewportWithoutScaleOrOffsetIsOnePixelAtTheOrigin) {
  ViewportInfo v = Viewport();
  EXPECT_EQ(v.x, 0u);
  EXPECT_EQ(v.width, 1u);
  // One pixel from 0 to 1 must fill the range -1 to 1, hence scale 2 and offset -1.
  EXPECT_EQ(v.ndc_scale[0], 2.0f);
  EXPECT_EQ(v.ndc_offset[0], -1.0f);
}

TEST_F(DrawUtil, ViewportScaleOffsetHalfPixelAndOutsideTheSurface) {
  // Bits 0 and 1 enable the x scale and the x offset. The viewport then runs from 640 - 640 = 0 to
  // 640 + 640 = 1280.
  Set(reg::kPaClVteCntl, 3);
  SetF(reg::kPaClVportXscale, 640);
  SetF(reg::kPaClVportXoffset, 640);
  ViewportInfo v = Viewport();
  EXPECT_EQ(v.x, 0u);
  EXPECT_EQ(v.width, 1280u);
  EXPECT_EQ(v.ndc_scale[0], 1.0f);
  EXPECT_EQ(v.ndc_offset[0], 0.0f);
  SetHalfPixel(true);
  v = Viewport();
  // Half a pixel in a range two units wide over 1280 pixels.
  EXPECT_FLOAT_EQ(v.ndc_offset[0], 2 * 0.5f / 1280);
  SetHalfPixel(false);
  // Wholly left of the surface: cx + |sx| = -50.
  SetF(reg::kPaClVportXscale, 50);
  SetF(reg::kPaClVportXoffset, -100);
  v = Viewport();
  // An empty viewport keeps a neutral scale and offset, as there is no width to divide by.
  EXPECT_EQ(v.width, 0u);
  EXPECT_EQ(v.ndc_scale[0], 1.0f);
  EXPECT_EQ(v.ndc_offset[0], 0.0f);
  // Clipping off: the whole surface; x = (0 - 640) * 2 / 1280 = -1 at scale 1.
  Set(reg::kPaClVteCntl, 0);
  Set(reg::kPaClClipCntl, 1u << 16);
  v = Viewport();
  EXPECT_EQ(v.width, 1280u);
  EXPECT_EQ(v.height, 720u);
  EXPECT_FLOAT_EQ(v.ndc_scale[0], 2.0f / 1280);
  EXPECT_EQ(v.ndc_offset[0], -1.0f);
}

TEST_F(DrawUtil, DepthRangesReversedAndRoundedToFloat24) {
  Set(reg::kPaClClipCntl, 1u << 19);  // clip-space z from 0 to 1
  // Bits 4 and 5 enable the z scale and the z offset.
  Set(reg::kPaClVteCntl, 0x30);
  SetF(reg::kPaClVportZscale, 1);
  SetF(reg::kPaClVportZoffset, 0);
  ViewportInfo v = Viewport();
  EXPECT_EQ(v.z_min, 0.0f);
  EXPECT_EQ(v.z_max, 1.0f);
  // Depth now runs from 1 down to 0. If reversal is allowed, z_min stays above z_max and the scale
  // stays 1. Otherwise the bounds are swapped and the shader's z is flipped to compensate, as 1 -
  // z: scale -1, offset 1.
  SetF(reg::kPaClVportZscale, -1);
  SetF(reg::kPaClVportZoffset, 1);
  v = Viewport(true);
  EXPECT_EQ(v.z_min, 1.0f);
  EXPECT_EQ(v.z_max, 0.0f);
  EXPECT_EQ(v.ndc_scale[2], 1.0f);
  v = Viewport(false);
  EXPECT_EQ(v.z_min, 0.0f);
  EXPECT_EQ(v.z_max, 1.0f);
  EXPECT_EQ(v.ndc_scale[2], -1.0f);
  EXPECT_EQ(v.ndc_offset[2], 1.0f);
  // 0.3 (0x3E99999A) through 20e4 and back is 0x3E999998, then halved.
  SetF(reg::kPaClVportZscale, 0.7f);
  SetF(reg::kPaClVportZoffset, 0.3f);
  Set(reg::kRbDepthInfo, 1u << 16);
  v = Viewport(true, 2, true, true);
  // Halving lowers the exponent by one: 0x3E999998 - 0x00800000 = 0x3E199998. The upper bound is
  // (0.7 + 0.3) / 2.
  EXPECT_EQ(std::bit_cast<uint32_t>(v.z_min), 0x3E199998u);
  EXPECT_EQ(v.z_max, 0.5f);
}

TEST_F(DrawUtil, ScissorIntersectionsPitchAndEmptyRegions) {
  Scissor s;
  Set(reg::kPaScWindowScissorTl, 1u << 31);
  Set(reg::kPaScWindowScissorBr, 1280 | 720 << 16);
  Set(reg::kPaScScreenScissorTl, 100 | 50 << 16);
  Set(reg::kPaScScreenScissorBr, 600 | 400 << 16);
  // The screen scissor lies inside the window scissor and wins on every side: 600 - 100 = 500 and
  // 400 - 50 = 350.
  ComputeScissor(*regs, s, false);
  EXPECT_EQ(s.left, 100u);
  EXPECT_EQ(s.top, 50u);
  EXPECT_EQ(s.width, 500u);
  EXPECT_EQ(s.height, 350u);
  // A window scissor past the pitch is cut there only when asked.
  Set(reg::kPaScWindowScissorBr, 2000 | 720 << 16);
  Set(reg::kPaScScreenScissorTl, 0);
  Set(reg::kPaScScreenScissorBr, 4000 | 4000 << 16);
  Set(reg::kRbSurfaceInfo, 1280);
  ComputeScissor(*regs, s, false);
  EXPECT_EQ(s.width, 2000u);
  ComputeScissor(*regs, s, true);
  EXPECT_EQ(s.width, 1280u);
  // An empty intersection is empty, never negative.
  Set(reg::kPaScScreenScissorTl, 3000 | 3000 << 16);
  // The right edge is now left of the left edge. A plain 100 - 3000 would wrap to a huge unsigned
  // width.
  Set(reg::kPaScScreenScissorBr, 100 | 100 << 16);
  ComputeScissor(*regs, s, false);
  EXPECT_EQ(s.width, 0u);
  EXPECT_EQ(s.height, 0u);
  // The window offset (10, -5) moves the window scissor when bit 31 is clear.
  Set(reg::kPaScWindowScissorTl, 0);
  Set(reg::kPaScWindowScissorBr, 100 | 100 << 16);
  // The offsets are 15-bit signed fields, so 0x7FFB is 0x7FFB - 0x8000 = -5. The window becomes x
  // 10 to 110 and y -5 to 95, and the part above zero is cut, leaving 95 rows.
  Set(reg::kPaScWindowOffset, 10 | 0x7FFBu << 16);
  Set(reg::kPaScScreenScissorTl, 0);
  Set(reg::kPaScScreenScissorBr, 4000 | 4000 << 16);
  ComputeScissor(*regs, s, false);
  EXPECT_EQ(s.left, 10u);
  EXPECT_EQ(s.top, 0u);
  EXPECT_EQ(s.width, 100u);
  EXPECT_EQ(s.height, 95u);
}

TEST_F(DrawUtil, WriteMasksDepthControlPolygonOffsetAndRasterization) {
  Set(reg::kRbModecontrol, 4);
  Set(reg::kRbColorInfo, 4u << 16);  // k_16_16: two components
  Set(reg::kRbColorMask, 0x1);
  // Only red is written. Blue and alpha, which the target lacks, are set too, and green stays
  // clear: 0x1 | 0xC = 0xD. The filling happens only if some existing component is written, so a
  // mask of blue alone gives 0.
  EXPECT_EQ(ColorWriteMasks(*regs, 1), 0xDu);
  Set(reg::kRbColorMask, 0x4);
  EXPECT_EQ(ColorWriteMasks(*regs, 1), 0u);
  Set(reg::kRbColorMask, 0xF0);
  Set(reg::kRbColor1Info, 14u << 16);  // k_32_FLOAT: one
  EXPECT_EQ(ColorWriteMasks(*regs, 2), 0xF0u);

  // In 0x72 the compare function in bits 4 to 6 is 7, which passes every pixel, and the write bit
  // 2 is clear. Such a test has no effect, so its enable bit 1 is dropped, giving 0x70. With the
  // write bit set, 0x76 must stay whole.
  Set(reg::kRbDepthcontrol, 0x72);
  EXPECT_EQ(EffectiveDepthControl(*regs), 0x70u);
  Set(reg::kRbDepthcontrol, 0x76);
  EXPECT_EQ(EffectiveDepthControl(*regs), 0x76u);
  Set(reg::kRbModecontrol, 6);
  EXPECT_EQ(EffectiveDepthControl(*regs), 0u);
  EXPECT_EQ(ColorWriteMasks(*regs, 1), 0u);

  float scale, offset;
  SetF(reg::kPaSuPolyOffsetFrontScale, 1);
  SetF(reg::kPaSuPolyOffsetFrontOffset, 2);
  SetF(reg::kPaSuPolyOffsetBackScale, 3);
  SetF(reg::kPaSuPolyOffsetBackOffset, 4);
  Set(reg::kPaSuScModeCntl, 1 << 11 | 1 << 12 | 1);  // front culled
  // Only one offset pair can be returned. With front faces culled, the back pair of 3 and 4 is the
  // one that matters.
  PolygonOffset(*regs, true, scale, offset);
  EXPECT_EQ(scale, 3.0f);
  EXPECT_EQ(offset, 4.0f);
  SetF(reg::kPaSuPolyOffsetFrontScale, 0);
  SetF(reg::kPaSuPolyOffsetFrontOffset, 0);
  Set(reg::kPaSuScModeCntl, 1 << 11 | 1 << 12);
  // Front faces are drawn again, but their pair is zero, so the back pair is still chosen.
  PolygonOffset(*regs, true, scale, offset);
  EXPECT_EQ(scale, 3.0f);
  PolygonOffset(*regs, false, scale, offset);
  EXPECT_EQ(scale, 0.0f);

  Set(reg::kRbModecontrol, 5);
  Set(reg::kRbSurfaceInfo, 1280);
  Set(reg::kPaSuScModeCntl, 0);
  EXPECT_TRUE(DrawRasterizes(*regs, true));
  // Culling both faces leaves no polygons, yet lines and points have no faces and are still drawn;
  // hence the different result when the second argument is false.
  Set(reg::kPaSuScModeCntl, 3);
  EXPECT_FALSE(DrawRasterizes(*regs, true));
  EXPECT_TRUE(DrawRasterizes(*regs, false));
  Set(reg::kSqProgramCntl, 7u << 24);
  EXPECT_FALSE(DrawRasterizes(*regs, false));
  Set(reg::kSqProgramCntl, 0);
  Set(reg::kRbModecontrol, 6);
  EXPECT_FALSE(DrawRasterizes(*regs, false));
}

// Sets up one complete resolve: fetch constant 0 points at three corner positions in a small
// buffer standing for guest memory, the scissors are wide open, and the destination is 1280 x 720
// in format 6. Each test then changes only what it is about.
class Resolve : public DrawUtil {
 protected:
  void SetUp() override {
    DrawUtil::SetUp();
    memory.assign(0x1000, 0);
    Set(0x4800, kVertices | 3);
    // The size is in 32-bit words above the two low bits: three corners of two floats make 6.
    Set(0x4801, 6 << 2);
    Set(reg::kRbSurfaceInfo, 1280);
    Set(reg::kPaScWindowScissorTl, 1u << 31);
    Set(reg::kPaScWindowScissorBr, 16383 | 16383u << 16);
    Set(reg::kPaScScreenScissorBr, 16383 | 16383u << 16);
    Set(reg::kRbCopyDestInfo, 6u << 7);
    Set(reg::kRbCopyDestPitch, 1280 | 720 << 16);
    Set(reg::kRbCopyDestBase, 0x01000000);
  }
  // Three corners define the rectangle; the fourth follows from them.
  void Rectangle(float x0, float y0, float x1, float y1) {
    const float v[6] = {x0, y0, x1, y0, x0, y1};
    std::memcpy(&memory[kVertices], v, sizeof(v));
  }
  bool Get(ResolveInfo& info) {
    return GetResolveInfo(*regs, memory.data(), 1, 1, false, false, info);
  }
  static constexpr uint32_t kVertices = 0x100;
  std::vector<uint8_t> memory;
};

TEST_F(Resolve, TheRectangleIsRoundedOutToEightPixels) {
  Rectangle(10.2f, 20.0f, 100.7f, 60.0f);
  ResolveInfo info;
  ASSERT_TRUE(Get(info));
  // x 10.7 .. 101.2 in 16.8 fixed point: 11 and 101, then 8 and 104.
  EXPECT_EQ((info.coordinate_info >> 5) & 0x7FF, (104u - 8) / 8);
  // y runs from 20.5 to 60.5 after the half-pixel shift, which rounds out to 16 and 64.
  EXPECT_EQ(info.height_div8, (64u - 16) / 8);
  EXPECT_EQ(info.coordinate_info & 0xF, 8u / 8);  // x 8 inside its 80-sample tile
  EXPECT_EQ((info.copy_dest_info >> 7) & 0x3F, 6u);
}

TEST_F(Resolve, TallRegionsAreCutAndEmptyOnesRefused) {
  duv::ScopedLogCapture capture(spdlog::level::warn);
  Rectangle(0.0f, -0.5f, 64.0f, 16399.5f);
  ResolveInfo info;
  ASSERT_TRUE(Get(info));
  // A region that is too tall is cut and still resolved, with an error logged, whereas an empty
  // one makes the call fail. 16376 / 8 is 2047.
  EXPECT_EQ(info.height_div8, 16376u / 8);
  Rectangle(7.5f, 0.0f, 7.5f, 64.0f);
  EXPECT_FALSE(Get(info));
  auto texts = capture.Texts("gpu", spdlog::level::err);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Resolve region 0 <= y < 16384 is taller than 16376");
  EXPECT_EQ(texts[1], "Resolve region is empty");
}

TEST_F(Resolve, SampleSelectionDepthFormatsAndWideTargets) {
  // The second argument is 1 for 2x and 2 for 4x. Sample 3 does not exist at 2x and falls to 1.
  // Selections 4 to 6 average several samples, which is not done for depth, so the first sample of
  // the group is taken instead: 5 stands for samples 2 and 3 and gives 2.
  EXPECT_EQ(SanitizeSampleSelect(3, 1, false), 1u);
  EXPECT_EQ(SanitizeSampleSelect(6, 2, true), 0u);
  EXPECT_EQ(SanitizeSampleSelect(5, 2, true), 2u);
  EXPECT_EQ(SanitizeSampleSelect(4, 1, false), 4u);
  EXPECT_EQ(SanitizeSampleSelect(4, 1, true), 0u);
  EXPECT_EQ(SanitizeSampleSelect(7, 2, false), 6u);

  Rectangle(0, 0, 64, 64);
  ResolveInfo info;
  Set(reg::kRbSurfaceInfo, 1280 | 1u << 16);  // 2x
  Set(reg::kRbCopyControl, 3u << 4);
  ASSERT_TRUE(Get(info));
  EXPECT_EQ((info.copy_dest_coordinate_info >> 28) & 7, 1u);

  // A depth resolve of floating-point depth goes to k_24_8_FLOAT.
  Set(reg::kRbSurfaceInfo, 1280);
  Set(reg::kRbCopyControl, 1u << 2);
  Set(reg::kRbDepthInfo, 1u << 16);
  ASSERT_TRUE(Get(info));
  EXPECT_EQ((info.copy_dest_info >> 7) & 0x3F, 23u);
  EXPECT_NE(info.depth_edram_info & 0x1000, 0u);
  EXPECT_EQ(info.color_edram_info, 0u);

  // k_16_16_16_16 is 64 bits a pixel: pitch in tiles 2 x ceil(1280 / 80).
  Set(reg::kRbCopyControl, 0);
  Set(reg::kRbColorInfo, 5u << 16);
  ASSERT_TRUE(Get(info));
  EXPECT_EQ(info.color_edram_info & 0x3FF, 32u);
  EXPECT_EQ((info.color_edram_info >> 28) & 1, 1u);
}

TEST_F(Resolve, CopyShaderChoice) {
  Rectangle(0, 0, 64, 64);
  Set(reg::kRbSurfaceInfo, 1280 | 2u << 16);  // 4x
  ResolveInfo info;
  ASSERT_TRUE(Get(info));
  ResolveCopyShaderConstants constants;
  uint32_t gx, gy;
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), 1u);
  EXPECT_EQ(gx, 1u);  // 64 pixels, 64 per group
  EXPECT_EQ(gy, 8u);
  Set(reg::kRbCopyDestInfo, 6u << 7 | 1u << 16);  // exponent bias 1
  // ResolveInfo holds values worked out from the registers, so it must be fetched again after a
  // change. The exponent bias alters the pixel values, which rules out the plain copy chosen
  // above.
  ASSERT_TRUE(Get(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), 6u);
  EXPECT_EQ(gx, 2u);  // 32 pixels per group
  EXPECT_STREQ(ResolveCopyShader(6).name, "Resolve Copy Full 32bpp");
}

TEST(ResolveTiles, EdramTileSpan) {
  // 1x, 32-bit, first tile 5, pitch 16 tiles; x 40 (5 x 8), y bit 1,
  // 80 pixels wide (w8 10), 2 rows of 8.
  const uint32_t info = 16 | 5u << 13;
  // Packed in units of 8 pixels: x offset 5, y bit 1 at bit 4, and width 10 from bit 5.
  const uint32_t a = 5 | 1 << 4 | 10 << 5;
  uint32_t first, columns, rows;
  ResolveInfo::GetEdramTileSpan(info, a, 2, first, columns, rows);
  // row = (1 << 3) >> 4 = 0; col = 40 / 80 = 0; columns = (120 + 78) / 80 = 2;
  // rows = ((3 << 3) + 14) >> 4 = 2.
  EXPECT_EQ(first, 5u);
  // The area spans x 40 to 120 and crosses the 80-pixel tile edge once. It spans y 8 to 24 and
  // crosses the 16-row edge once, so it takes two tiles each way.
  EXPECT_EQ(columns, 2u);
  EXPECT_EQ(rows, 2u);
}

}  // namespace
}  // namespace duv::graphics::draw_util

namespace duv::graphics::draw_util {
namespace {

using namespace ucode_asm;

// A failed analysis is reported here, but the shader is still returned, so the caller's checks run
// on.
std::unique_ptr<Shader> Analyze(ShaderType type, const Program& program) {
  const std::vector<uint32_t> words = program.Build();
  auto shader = std::make_unique<Shader>(type, 0x1234, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  EXPECT_TRUE(shader->AnalyzeUcode(text, "").ok);
  return shader;
}

TEST_F(DrawUtil, PixelShaderNeededByKillsDepthAlphaAndWrittenComponents) {
  Program colour1;
  colour1.ExecEnd({Alu({.vector_dest = 1, .vector_mask = 0xF, .is_export = true})});
  auto writes_1 = Analyze(ShaderType::kPixel, colour1);
  Set(reg::kRbModecontrol, 4);
  Set(reg::kRbColor1Info, 4u << 16);  // k_16_16: red and green
  // Each target has four mask bits, so colour 1 uses bits 4 to 7.
  Set(reg::kRbColorMask, 0x4u << 4);  // blue only, which the target lacks
  EXPECT_FALSE(PixelShaderNeeded(writes_1.get(), *regs, false));
  Set(reg::kRbColorMask, 0x1u << 4);
  EXPECT_TRUE(PixelShaderNeeded(writes_1.get(), *regs, false));
  Set(reg::kRbModecontrol, 5);  // depth only
  EXPECT_FALSE(PixelShaderNeeded(writes_1.get(), *regs, false));

  Program kill;
  kill.ExecEnd({Alu({.scalar_opcode = 35 /* kills_eq */, .scalar_dest = 0})});
  auto kills = Analyze(ShaderType::kPixel, kill);
  Set(reg::kRbModecontrol, 4);
  Set(reg::kRbColorMask, 0);
  // A kill decides which pixels survive, so the shader must run even when no colour is written.
  EXPECT_TRUE(PixelShaderNeeded(kills.get(), *regs, false));

  // Colour 0 with nothing to write still runs for alpha to mask or a real alpha test.
  Program colour0;
  colour0.ExecEnd({Alu({.vector_dest = 0, .vector_mask = 0xF, .is_export = true})});
  auto writes_0 = Analyze(ShaderType::kPixel, colour0);
  EXPECT_FALSE(PixelShaderNeeded(writes_0.get(), *regs, false));
  // Function 3 can reject a pixel depending on the alpha that the shader exports, whereas function
  // 7 cannot.
  Set(reg::kRbColorcontrol, 1u << 3 | 3);  // alpha test, function 3
  EXPECT_TRUE(PixelShaderNeeded(writes_0.get(), *regs, false));
  Set(reg::kRbColorcontrol, 1u << 3 | 7);  // always passes
  EXPECT_FALSE(PixelShaderNeeded(writes_0.get(), *regs, false));
  Set(reg::kRbColorcontrol, 1u << 4);  // alpha to mask
  EXPECT_TRUE(PixelShaderNeeded(writes_0.get(), *regs, false));
}

TEST_F(DrawUtil, MemoryExportRangesMergeStreamsOfOneStart) {
  Program p;
  // Each address export names one stream constant, so the three exec blocks below describe streams
  // 4, 5 and 6.
  auto address = [](uint32_t constant) {
    return Alu({.vector_opcode = kAluVectorMad,
                .vector_dest = kExportAddress,
                .vector_mask = 0xF,
                .is_export = true,
                .sources = {R(0), R(1), C(constant)}});
  };
  auto data = Alu({.vector_dest = kExportData0, .vector_mask = 0xF, .is_export = true});
  p.Exec({address(4), data});
  p.Exec({address(5), data});
  p.ExecEnd({address(6), data});
  auto shader = Analyze(ShaderType::kVertex, p);
  ASSERT_EQ(shader->memexport_stream_constants().size(), 3u);
  Set(reg::kSqVsConst, 0);
  auto stream = [&](uint32_t constant, uint32_t start, uint32_t format, uint32_t count) {
    // Float constants start at register 0x4000 with four words each: constant 4 is at 0x4010. This
    // holds only with the vertex constant base set to 0 above.
    const uint32_t at = 0x4000 + 4 * constant;
    Set(at, 0x40000000 | start);
    Set(at + 2, 0x4B000000 | format << 8);
    Set(at + 3, 0x4B000000 | count);
  };
  stream(4, 0x1000, 6, 16);  // k_8_8_8_8: 64 bytes
  stream(5, 0x1000, 6, 40);  // the same start: 160 bytes
  stream(6, 0x8000, 38, 2);  // k_32_32_32_32_FLOAT: 32 bytes
  std::vector<MemExportRange> ranges;
  AddMemExportRanges(*regs, *shader, ranges);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 0x1000u);
  // Streams with the same start share one range as long as the longest of them: max(64, 160) =
  // 160, not the sum of 224.
  EXPECT_EQ(ranges[0].length, 160u);
  EXPECT_EQ(ranges[1].start, 0x8000u);
  EXPECT_EQ(ranges[1].length, 32u);
  // A stream of a format no resolve writes is skipped.
  stream(6, 0x8000, 57, 2);
  // Cleared so that the range at 0x8000 from the first pass cannot be counted again.
  ranges.clear();
  AddMemExportRanges(*regs, *shader, ranges);
  EXPECT_EQ(ranges.size(), 1u);
}

}  // namespace
}  // namespace duv::graphics::draw_util
