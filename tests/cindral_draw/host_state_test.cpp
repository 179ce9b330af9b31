// Host render state from guest registers, case by case against the rules'
// tables.
#include "draw/host_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace cindral {
namespace {

using gfx::BlendFactor;
using gfx::BlendOperation;
using gfx::ComparisonFunction;
using gfx::StencilOp;

// The descriptor keeps enum values as plain bytes, and scoped enums do not convert by themselves,
// so expected values go through this cast.
uint8_t U8(auto e) {
  return static_cast<uint8_t>(e);
}

// Packs the colour half into bits 0 to 4 (source), 5 to 7 (operation) and 8 to 12 (destination),
// and the alpha half the same way from bit 16. Nothing is masked, so factors must stay below 32
// and operations below 8 or they spill into the next field. BlendControl(1, 2, 0, 1, 0, 0) is
// 0x00010041.
uint32_t BlendControl(uint32_t src_c, uint32_t op_c, uint32_t dst_c, uint32_t src_a, uint32_t op_a,
                      uint32_t dst_a) {
  return src_c | op_c << 5 | dst_c << 8 | src_a << 16 | op_a << 21 | dst_a << 24;
}

// Bundles the registers, the other inputs and the result of one translation. Fill writes into the
// same desc each time, so a test that changes a register or input and calls it again sees the new
// state, with all other inputs still as they were set before.
struct Fixture {
  std::unique_ptr<duv::graphics::RegisterFile> regs =
      std::make_unique<duv::graphics::RegisterFile>();
  HostStateInputs in;
  PipelineDesc desc;
  void Fill() { FillHostRenderState(*regs, in, desc); }
};

// Each guest factor is translated twice, for the colour and the alpha half. In the alpha half the
// colour factors become their alpha counterparts: 4 is SrcColor for colour but SrcAlpha for alpha.
// Codes 2, 3, 17 and 31 give Zero, and 14 and 15 give the same results as 12 and 13.
TEST(HostStateTest, BlendFactorTable) {
  struct Row {
    uint32_t guest;
    BlendFactor color, alpha;
  };
  const Row rows[] = {
      {0, BlendFactor::Zero, BlendFactor::Zero},
      {1, BlendFactor::One, BlendFactor::One},
      {2, BlendFactor::Zero, BlendFactor::Zero},
      {3, BlendFactor::Zero, BlendFactor::Zero},
      {4, BlendFactor::SrcColor, BlendFactor::SrcAlpha},
      {5, BlendFactor::InvSrcColor, BlendFactor::InvSrcAlpha},
      {6, BlendFactor::SrcAlpha, BlendFactor::SrcAlpha},
      {7, BlendFactor::InvSrcAlpha, BlendFactor::InvSrcAlpha},
      {8, BlendFactor::DestColor, BlendFactor::DestAlpha},
      {9, BlendFactor::InvDestColor, BlendFactor::InvDestAlpha},
      {10, BlendFactor::DestAlpha, BlendFactor::DestAlpha},
      {11, BlendFactor::InvDestAlpha, BlendFactor::InvDestAlpha},
      {12, BlendFactor::BlendFactorConstant, BlendFactor::BlendFactorConstant},
      {13, BlendFactor::InvBlendFactorConstant, BlendFactor::InvBlendFactorConstant},
      {14, BlendFactor::BlendFactorConstant, BlendFactor::BlendFactorConstant},
      {15, BlendFactor::InvBlendFactorConstant, BlendFactor::InvBlendFactorConstant},
      {16, BlendFactor::SrcAlphaSat, BlendFactor::SrcAlphaSat},
      {17, BlendFactor::Zero, BlendFactor::Zero},
      {31, BlendFactor::Zero, BlendFactor::Zero},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HostBlendFactor(r.guest, false), r.color) << r.guest;
    EXPECT_EQ(HostBlendFactor(r.guest, true), r.alpha) << r.guest;
  }
  // The numbers stored pipelines keep.
  EXPECT_EQ(U8(BlendFactor::Zero), 1);
  // These values end up as bytes in the descriptor, so renumbering the enum would change what
  // bytes already stored mean.
  EXPECT_EQ(U8(BlendFactor::SrcAlpha), 5);
  EXPECT_EQ(U8(BlendFactor::DestColor), 9);
  EXPECT_EQ(U8(BlendFactor::SrcAlphaSat), 11);
  EXPECT_EQ(U8(BlendFactor::InvBlendFactorConstant), 13);
}

TEST(HostStateTest, BlendOperationTable) {
  const BlendOperation expected[8] = {BlendOperation::Add,         BlendOperation::Subtract,
                                      BlendOperation::Min,         BlendOperation::Max,
                                      BlendOperation::RevSubtract, BlendOperation::Add,
                                      BlendOperation::Add,         BlendOperation::Add};
  // Covers every value the 3-bit operation field can hold; 5 to 7 fall back to Add.
  for (uint32_t op = 0; op < 8; ++op)
    EXPECT_EQ(HostBlendOperation(op), expected[op]) << op;
  // The host numbers are not the guest's shifted by one: guest 3 (Max) is host 5 and guest 4
  // (RevSubtract) is host 3, so a translation by adding 1 would fail here.
  EXPECT_EQ(U8(BlendOperation::Add), 1);
  EXPECT_EQ(U8(BlendOperation::RevSubtract), 3);
  EXPECT_EQ(U8(BlendOperation::Max), 5);
}

// The offset's magnitude is scaled and rounded up, and the sign put back, so bias is symmetric
// about zero. Float depth scales by 2^21 and multiplies the rounded value by 8: 0.5 gives 1048576
// * 8. Fixed depth scales by 2^24 - 1, so 1.0 gives 16777215. Huge offsets stop at 2147483647 on
// either side, and both zeros give 0.
TEST(HostStateTest, DepthBiasForFloatAndFixedDepth) {
  EXPECT_EQ(HostDepthBias(-0.001f, true), -16784);   // -8 * ceil(2097.152)
  EXPECT_EQ(HostDepthBias(-0.001f, false), -16778);  // -ceil(16777.215)
  EXPECT_EQ(HostDepthBias(0.001f, true), 16784);
  EXPECT_EQ(HostDepthBias(0.0f, true), 0);
  EXPECT_EQ(HostDepthBias(-0.0f, false), 0);
  EXPECT_EQ(HostDepthBias(0.5f, true), 8 * 1048576);
  EXPECT_EQ(HostDepthBias(1.0f, false), 16777215);
  EXPECT_EQ(HostDepthBias(1e30f, false), 2147483647);
  EXPECT_EQ(HostDepthBias(-1e30f, true), -2147483647);

  Fixture f;
  f.in.has_depth_target = true;
  f.in.poly_offset = -0.001f;
  f.in.poly_offset_scale = 2.0f;
  f.in.reference_scale = 2.0f;
  // Bit 16 of this register selects float depth, so the same offset gives -16784 here and -16778
  // once the bit is cleared below.
  f.regs->values[hreg::kRbDepthInfo] = 1u << 16;
  f.Fill();
  EXPECT_EQ(f.desc.depth_bias, -16784);
  // The slope is the guest scale times 1/16 times the reference scale, 2 * 0.0625 * 2 = 0.25. The
  // constant bias above is not multiplied by the reference scale: it equals the direct call's
  // result.
  EXPECT_FLOAT_EQ(f.desc.slope_scaled_depth_bias, 2.0f * 0.0625f * 2.0f);
  f.regs->values[hreg::kRbDepthInfo] = 0;
  f.Fill();
  EXPECT_EQ(f.desc.depth_bias, -16778);
}

TEST(HostStateTest, CullModeAndFrontFace) {
  struct Row {
    uint32_t mode;
    bool polygonal;
    gfx::CullMode cull;
    uint8_t front_ccw;
  };
  // Bit 0 of the mode culls front faces, bit 1 back faces, and bit 2 makes front_ccw 0: mode 6 is
  // 2 | 4, back faces culled with the other winding. For draws that are not polygonal the register
  // is ignored and both fields take fixed values, None and 0.
  const Row rows[] = {
      {0, true, gfx::CullMode::None, 1},  {1, true, gfx::CullMode::Front, 1},
      {2, true, gfx::CullMode::Back, 1},  {4, true, gfx::CullMode::None, 0},
      {6, true, gfx::CullMode::Back, 0},  {1, false, gfx::CullMode::None, 0},
      {2, false, gfx::CullMode::None, 0}, {0, false, gfx::CullMode::None, 0},
  };
  for (const Row& r : rows) {
    // A new fixture per row keeps one row's registers and results out of the next.
    Fixture f;
    f.regs->values[hreg::kPaSuScModeCntl] = r.mode;
    f.in.polygonal = r.polygonal;
    f.Fill();
    EXPECT_EQ(f.desc.cull_mode, U8(r.cull)) << r.mode << " " << r.polygonal;
    EXPECT_EQ(f.desc.front_ccw, r.front_ccw) << r.mode << " " << r.polygonal;
  }
  EXPECT_EQ(U8(gfx::CullMode::None), 1);
  EXPECT_EQ(U8(gfx::CullMode::Front), 2);
  EXPECT_EQ(U8(gfx::CullMode::Back), 3);
}

TEST(HostStateTest, WireframeRule) {
  // Culling sits in bits 0 and 1, the polygon mode in bits 3 and 4, the front type in bits 5 to 7
  // and the back type in bits 8 to 10. mode(0, 1, 1, 1) is 8 + 32 + 256 = 0x128.
  const auto mode = [](uint32_t cull, uint32_t dual, uint32_t front, uint32_t back) {
    return cull | dual << 3 | front << 5 | back << 8;
  };
  struct Row {
    uint32_t mode;
    bool polygonal, supported, wireframe;
  };
  // Types are 0 points, 1 lines and 2 triangles. A culled side or a type above 2 counts as 2, and
  // wireframe is on when the smaller of the two sides is below 2. It also needs polygon mode 1, a
  // polygonal draw and device support. For mode(0, 1, 5, 1) the front counts as 2 and min(2, 1) =
  // 1 gives wireframe.
  const Row rows[] = {
      {mode(0, 1, 1, 1), true, true, true},    // lines both sides
      {mode(0, 1, 0, 2), true, true, true},    // points in front, triangles behind: min 0
      {mode(0, 1, 2, 2), true, true, false},   // triangles
      {mode(0, 0, 1, 1), true, true, false},   // not dual polygon mode
      {mode(0, 2, 1, 1), true, true, false},   // other polygon mode value
      {mode(0, 1, 1, 1), false, true, false},  // not polygonal
      {mode(0, 1, 1, 1), true, false, false},  // the device has no wireframe fill
      {mode(1, 1, 1, 2), true, true, false},   // front culled: a = 2, back triangles
      {mode(1, 1, 2, 1), true, true, true},    // front culled: min(2, back lines)
      {mode(2, 1, 1, 0), true, true, true},    // back culled: the front's lines
      {mode(2, 1, 2, 0), true, true, false},   // back culled: the front's triangles
      {mode(0, 1, 5, 1), true, true, true},    // front type above 2 counts as triangles
      {mode(0, 1, 5, 5), true, true, false},
  };
  for (const Row& r : rows) {
    Fixture f;
    f.regs->values[hreg::kPaSuScModeCntl] = r.mode;
    f.in.polygonal = r.polygonal;
    f.in.wireframe_supported = r.supported;
    f.Fill();
    // The descriptor and the direct call must agree, so the rule is checked both alone and through
    // FillHostRenderState.
    EXPECT_EQ(f.desc.wireframe != 0, r.wireframe) << std::hex << r.mode;
    EXPECT_EQ(HostWireframe(r.mode, r.polygonal, r.supported), r.wireframe);
  }
}

TEST(HostStateTest, DepthClip) {
  struct Row {
    uint32_t clip_cntl;
    bool clamp_supported;
    uint8_t depth_clip;
  };
  // Clipping goes off when bit 16 is set and the device can clamp depth; without that support it
  // stays on. The last row sets every bit but 16 and still clips, so no other bit of the register
  // may count.
  const Row rows[] = {
      {0, true, 1}, {1u << 16, true, 0}, {1u << 16, false, 1}, {~(1u << 16), true, 1}};
  for (const Row& r : rows) {
    Fixture f;
    f.regs->values[hreg::kPaClClipCntl] = r.clip_cntl;
    f.in.depth_clamp_supported = r.clamp_supported;
    f.Fill();
    EXPECT_EQ(f.desc.depth_clip, r.depth_clip) << std::hex << r.clip_cntl;
  }
}

// Bits 0 to 2 are the stencil, depth test and depth write switches, and bit 7 turns on separate
// back-face stencil. The rest are 3-bit fields: the depth function at 4, the front's func, fail,
// pass and zfail at 8, 11, 14 and 17, the back's at 20, 23, 26 and 29. Values must be below 8, as
// nothing is masked. The casts keep the shifts unsigned.
uint32_t DepthControl(bool stencil, bool z, bool z_write, uint32_t zfunc, bool back_face,
                      uint32_t func, uint32_t fail, uint32_t pass, uint32_t zfail, uint32_t func_bf,
                      uint32_t fail_bf, uint32_t pass_bf, uint32_t zfail_bf) {
  return uint32_t(stencil) | uint32_t(z) << 1 | uint32_t(z_write) << 2 | zfunc << 4 |
         uint32_t(back_face) << 7 | func << 8 | fail << 11 | pass << 14 | zfail << 17 |
         func_bf << 20 | fail_bf << 23 | pass_bf << 26 | zfail_bf << 29;
}

TEST(HostStateTest, DepthAndStencilOperations) {
  // Test LESS (1), write, stencil: front EQUAL (2), fail INVERT (5), pass
  // REPLACE (2), zfail INCR_SAT (3); back ALWAYS (7), fail ZERO (1), pass
  // DECR_WRAP (7), zfail KEEP (0).
  const uint32_t d = DepthControl(true, true, true, 1, true, 2, 5, 2, 3, 7, 1, 7, 0);
  Fixture f;
  f.in.has_depth_target = true;
  f.in.polygonal = true;
  f.in.depth_control = d;
  // Bits 8 to 15 are the read mask, 0xC3, and bits 16 to 23 the write mask, 0xA5. The back-face
  // register swaps the digits, so the results below show which register was used. The low byte,
  // set apart by the separator, must not reach either mask.
  f.regs->values[hreg::kRbStencilRefMask] = 0x00A5C3'11;
  f.regs->values[hreg::kRbStencilRefMaskBf] = 0x005A3C'22;
  f.Fill();
  EXPECT_EQ(f.desc.depth_test, 1);
  EXPECT_EQ(f.desc.depth_write, 1);
  EXPECT_EQ(f.desc.depth_func, U8(ComparisonFunction::Less));
  EXPECT_EQ(f.desc.stencil_on, 1);
  // The descriptor orders its stencil bytes fail, depth fail, pass, function, whereas the guest
  // register goes function, fail, pass, depth fail. A plain copy in register order would fail
  // here.
  const uint8_t front[4] = {U8(StencilOp::Invert), U8(StencilOp::IncrSat), U8(StencilOp::Replace),
                            U8(ComparisonFunction::Equal)};
  const uint8_t back[4] = {U8(StencilOp::Zero), U8(StencilOp::Keep), U8(StencilOp::DecrWrap),
                           U8(ComparisonFunction::Always)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.desc.front_stencil[i], front[i]) << i;
    EXPECT_EQ(f.desc.back_stencil[i], back[i]) << i;
  }
  EXPECT_EQ(f.desc.stencil_read_mask, 0xC3);
  EXPECT_EQ(f.desc.stencil_write_mask, 0xA5);

  // Front faces culled with back-face stencil: the back-face masks.
  f.regs->values[hreg::kPaSuScModeCntl] = 1;
  // The descriptor has one pair of masks for both faces, so a choice is needed when they differ:
  // with front faces culled the back register's 0x3C and 0x5A win.
  f.Fill();
  EXPECT_EQ(f.desc.stencil_read_mask, 0x3C);
  EXPECT_EQ(f.desc.stencil_write_mask, 0x5A);

  // Not polygonal: back operations and masks are the front ones.
  f.in.polygonal = false;
  // The mode register still asks for front culling from the step above, but it has no effect on a
  // draw that is not polygonal, so the read mask returns to 0xC3.
  f.Fill();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(f.desc.back_stencil[i], front[i]) << i;
  EXPECT_EQ(f.desc.stencil_read_mask, 0xC3);

  // Write without test writes nothing; no test compares ALWAYS.
  f.in.depth_control = DepthControl(false, false, true, 1, false, 0, 0, 0, 0, 0, 0, 0, 0);
  // The depth function field still says LESS (1); with the test off it must be replaced by ALWAYS.
  f.Fill();
  EXPECT_EQ(f.desc.depth_test, 0);
  EXPECT_EQ(f.desc.depth_write, 0);
  EXPECT_EQ(f.desc.depth_func, U8(ComparisonFunction::Always));
  EXPECT_EQ(f.desc.stencil_on, 0);
  // The stencil bytes are those of guest operation 0 and function 0, KEEP and NEVER. Unlike the
  // depth function, the stencil function does not turn into ALWAYS when its switch is off.
  EXPECT_EQ(f.desc.front_stencil[0], U8(StencilOp::Keep));
  EXPECT_EQ(f.desc.front_stencil[3], U8(ComparisonFunction::Never));

  // Every guest compare function is the host's one higher.
  const ComparisonFunction funcs[8] = {
      ComparisonFunction::Never,        ComparisonFunction::Less,    ComparisonFunction::Equal,
      ComparisonFunction::LessEqual,    ComparisonFunction::Greater, ComparisonFunction::NotEqual,
      ComparisonFunction::GreaterEqual, ComparisonFunction::Always};
  for (uint32_t fn = 0; fn < 8; ++fn) {
    // The depth test has to be on here, since with it off each function would come out as ALWAYS.
    f.in.depth_control = DepthControl(false, true, false, fn, false, 0, 0, 0, 0, 0, 0, 0, 0);
    f.Fill();
    EXPECT_EQ(f.desc.depth_func, U8(funcs[fn])) << fn;
  }
}

// has_depth_target stays at its default here, while depth control, offsets and masks all ask for
// depth and stencil work. None of it may reach the descriptor.
TEST(HostStateTest, WithoutDepthTargetOnlyAlways) {
  Fixture f;
  f.in.depth_control = DepthControl(true, true, true, 1, true, 2, 5, 2, 3, 7, 1, 7, 0);
  f.in.poly_offset = 0.25f;
  f.in.poly_offset_scale = 1.0f;
  f.regs->values[hreg::kRbStencilRefMask] = 0xFFFFFF;
  f.Fill();
  // Comparing the whole descriptor with a default one, three fields apart, also covers what is not
  // named here: depth bias, slope bias, stencil switch, stencil bytes and masks must keep their
  // defaults.
  PipelineDesc expected;
  expected.cull_mode = U8(gfx::CullMode::None);
  expected.depth_clip = 1;
  expected.depth_func = U8(ComparisonFunction::Always);
  EXPECT_EQ(f.desc, expected);
}

TEST(HostStateTest, BlendingPerTarget) {
  Fixture f;
  f.in.color_masks[0] = 0xF;
  f.in.color_masks[1] = 0x7;
  f.in.color_masks[2] = 0xF;
  f.in.color_masks[3] = 0;
  // Target 0: (ONE, ZERO, add) for both: blending off, every byte zero.
  f.regs->values[hreg::kRbBlendControl0] = BlendControl(1, 0, 0, 1, 0, 0);
  // Target 1: (ONE, ZERO, min) keeps blending on.
  f.regs->values[hreg::kRbBlendControl1] = BlendControl(1, 2, 0, 1, 0, 0);
  // Target 2: factor 8 is DEST_COLOR for colour and DEST_ALPHA for alpha.
  f.regs->values[hreg::kRbBlendControl2] = BlendControl(8, 4, 7, 8, 1, 5);
  // Target 3 has no mask: nothing at all.
  f.regs->values[hreg::kRbBlendControl3] = BlendControl(6, 0, 7, 6, 0, 7);
  f.Fill();
  // The bytes are the blend switch, colour source, destination and operation, the same three for
  // alpha, then the write mask. bit_cast needs both types to be the same size, so the eight bytes
  // are compared as one 64-bit number. A plain write zeroes the factors too, not just the switch.
  const BlendTargetDesc off{0, 0, 0, 0, 0, 0, 0, 0xF};
  EXPECT_EQ(std::bit_cast<uint64_t>(f.desc.targets[0]), std::bit_cast<uint64_t>(off));
  // The alpha half is a plain ONE, ZERO, add, yet it is written out in full because the colour
  // half's min keeps blending on for the target.
  const BlendTargetDesc min{1,
                            U8(BlendFactor::One),
                            U8(BlendFactor::Zero),
                            U8(BlendOperation::Min),
                            U8(BlendFactor::One),
                            U8(BlendFactor::Zero),
                            U8(BlendOperation::Add),
                            0x7};
  EXPECT_EQ(std::bit_cast<uint64_t>(f.desc.targets[1]), std::bit_cast<uint64_t>(min));
  // Traced from BlendControl(8, 4, 7, 8, 1, 5): the colour half is factor 8, operation 4 and
  // factor 7. In the alpha half operation 1 is Subtract and factor 5, InvSrcColor for colour,
  // becomes InvSrcAlpha.
  const BlendTargetDesc dest{1,
                             U8(BlendFactor::DestColor),
                             U8(BlendFactor::InvSrcAlpha),
                             U8(BlendOperation::RevSubtract),
                             U8(BlendFactor::DestAlpha),
                             U8(BlendFactor::InvSrcAlpha),
                             U8(BlendOperation::Subtract),
                             0xF};
  EXPECT_EQ(std::bit_cast<uint64_t>(f.desc.targets[2]), std::bit_cast<uint64_t>(dest));
  // The register asks for ordinary alpha blending, but with a mask of 0 the whole entry is zero.
  EXPECT_EQ(std::bit_cast<uint64_t>(f.desc.targets[3]), 0u);

  // Operations 5-7 add as well: still a plain write.
  for (uint32_t op : {5u, 6u, 7u}) {
    f.regs->values[hreg::kRbBlendControl0] = BlendControl(1, op, 0, 1, op, 0);
    // Registers that differ only in these operation codes must give identical bytes to those of
    // operation 0.
    f.Fill();
    EXPECT_EQ(std::bit_cast<uint64_t>(f.desc.targets[0]), std::bit_cast<uint64_t>(off)) << op;
  }
}

TEST(HostStateTest, AlphaToCoverageByBlending) {
  const uint32_t alpha_to_mask = 1u << 4;
  // These calls need the first flag and bit 4 of the last argument, and then either the second or
  // the fourth flag: with both of those false the result is false, and the fourth alone is enough.
  // The third flag is true in every call.
  EXPECT_TRUE(AlphaToCoverageByBlending(true, true, true, false, alpha_to_mask));
  EXPECT_FALSE(AlphaToCoverageByBlending(true, false, true, false, alpha_to_mask));  // "auto" at 1x
  EXPECT_TRUE(AlphaToCoverageByBlending(true, false, true, true, alpha_to_mask));
  EXPECT_FALSE(AlphaToCoverageByBlending(false, true, true, true, alpha_to_mask));
  EXPECT_FALSE(AlphaToCoverageByBlending(true, true, true, true, 0));

  Fixture f;
  f.in.color_masks[0] = 0xF;
  f.in.color_masks[1] = 0xF;
  f.in.alpha_to_coverage_by_blending = true;
  // Without the alpha_to_coverage_by_blending input this register would leave blending off, as a
  // plain write. With it, target 0 gets SrcAlpha and InvSrcAlpha in both halves and blending is
  // on.
  f.regs->values[hreg::kRbBlendControl0] = BlendControl(1, 0, 0, 1, 0, 0);
  f.regs->values[hreg::kRbBlendControl1] = BlendControl(1, 0, 1, 1, 0, 1);  // additive stays
  f.Fill();
  const BlendTargetDesc a2c{1,
                            U8(BlendFactor::SrcAlpha),
                            U8(BlendFactor::InvSrcAlpha),
                            U8(BlendOperation::Add),
                            U8(BlendFactor::SrcAlpha),
                            U8(BlendFactor::InvSrcAlpha),
                            U8(BlendOperation::Add),
                            0xF};
  EXPECT_EQ(std::bit_cast<uint64_t>(f.desc.targets[0]), std::bit_cast<uint64_t>(a2c));
  // Target 1 already blends with ONE, ONE, so it is not a plain write and its destination factor
  // survives.
  EXPECT_EQ(f.desc.targets[1].dest_color, U8(BlendFactor::One));
}

TEST(HostStateTest, AlphaTestForcedByAlphaToCoverage) {
  constexpr uint32_t kRbAlphaRef = 0x210E;
  struct Row {
    uint32_t colorcontrol;
    float ref;
    bool a2c, depth_written;
    uint32_t function;
    float reference;
  };
  // In the register, bit 3 turns the alpha test on and bits 0 to 2 hold the function: 0x8 | 4 is
  // GREATER. The override applies when both flags are true. A disabled test then becomes function
  // 6 at 0.5, and functions 4 and 6 get the larger of their reference and 0.5, so 0.25 rises to
  // 0.5 and 0.75 stays.
  const Row rows[] = {
      {0, 0.25f, false, false, 7, 0.25f},       // test off: always
      {0x8 | 4, 0.25f, false, true, 4, 0.25f},  // the game's GREATER
      {0, 0.25f, true, true, 6, 0.5f},          // off becomes GREATER_EQUAL 0.5
      {0, 0.25f, true, false, 7, 0.25f},        // depth not written: the game's
      {0x8 | 4, 0.25f, true, true, 4, 0.5f},    // GREATER raised to 0.5
      {0x8 | 6, 0.75f, true, true, 6, 0.75f},   // already above 0.5
      {0x8 | 1, 0.25f, true, true, 1, 0.25f},   // LESS is kept
  };
  for (const Row& r : rows) {
    Fixture f;
    f.regs->values[hreg::kRbColorControl] = r.colorcontrol;
    // The register file holds raw 32-bit words, so the float goes in by its bit pattern; a numeric
    // conversion would turn 0.25 into 0.
    f.regs->values[kRbAlphaRef] = std::bit_cast<uint32_t>(r.ref);
    const HostAlphaTest t = HostAlphaTestFor(*f.regs, r.a2c, r.depth_written);
    EXPECT_EQ(t.function, r.function) << r.colorcontrol;
    EXPECT_FLOAT_EQ(t.reference, r.reference) << r.colorcontrol;
  }
}

TEST(HostStateTest, TextureSizeConstants) {
  // A size constant is width, height and their reciprocals, and all four must agree with the
  // texture: the cases below with zero reciprocals or swapped sides are rejected.
  const float guest[4] = {1280.0f, 720.0f, 1.0f / 1280, 1.0f / 720};
  EXPECT_TRUE(HoldsTextureSize(guest, 1280, 720));
  float host[4];
  HostSizeConstant(host, 2560, 1440);
  EXPECT_EQ(host[0], 2560.0f);
  EXPECT_EQ(host[1], 1440.0f);
  EXPECT_FLOAT_EQ(host[2], 1.0f / 2560);
  EXPECT_FLOAT_EQ(host[3], 1.0f / 1440);
  // Within a relative 1e-5 and no further.
  const float close[4] = {1280.01f, 720.0f, 1.0f / 1280, 1.0f / 720};
  EXPECT_TRUE(HoldsTextureSize(close, 1280, 720));
  const float off[4] = {1280.02f, 720.0f, 1.0f / 1280, 1.0f / 720};
  EXPECT_FALSE(HoldsTextureSize(off, 1280, 720));
  const float no_reciprocals[4] = {1280.0f, 720.0f, 0.0f, 0.0f};
  EXPECT_FALSE(HoldsTextureSize(no_reciprocals, 1280, 720));
  const float swapped[4] = {720.0f, 1280.0f, 1.0f / 720, 1.0f / 1280};
  EXPECT_FALSE(HoldsTextureSize(swapped, 1280, 720));
  // A width of 0 is rejected even though the constant itself is well formed.
  EXPECT_FALSE(HoldsTextureSize(guest, 0, 720));
}

// The profile's table: the first entry of the stage whose register the
// shader reads, whose fetch it uses, whose fetch reads a resolved texture of
// another host size and whose register holds that texture's guest size.
TEST(HostStateTest, TextureSizeConstantsFromTheProfilesTable) {
  // 256 registers of four words each, so register c starts at word 4 * c. put copies the floats'
  // bits there, as the lookup takes raw words.
  uint32_t registers[256 * 4] = {};
  const auto put = [&](uint32_t c, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    std::memcpy(&registers[4 * c], v, 16);
  };
  put(10, 1280.0f, 720.0f, 1.0f / 1280, 1.0f / 720);
  put(11, 1280.0f * (1 + 2e-5f), 720.0f, 1.0f / 1280, 1.0f / 720);  // too far off
  put(12, 1280.0f * (1 + 5e-6f), 720.0f, 1.0f / 1280, 1.0f / 720);  // close enough
  put(20, 640.0f, 360.0f, 1.0f / 640, 1.0f / 360);
  // Fetch 3: a 1280x720 resolve drawn at 2560x1440; fetch 4: at its own
  // size; fetch 5: no resolved texture.
  const ResolvedSizeOf resolved = [](uint32_t fetch, ResolvedSize& size) {
    if (fetch == 3)
      size = {1280, 720, 2560, 1440};
    else if (fetch == 4)
      size = {1280, 720, 1280, 720};
    else
      return false;
    return true;
  };
  uint64_t reads_all[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  // The bitmap has one bit per float register, 64 to a word: register 10 is bit 10 of word 0.
  // Clearing it makes the shader seem not to read that register.
  uint64_t reads_none_of_10[4] = {~0ull & ~(1ull << 10), ~0ull, ~0ull, ~0ull};
  const uint32_t uses_all = 0xFFFFFFFF;
  struct Case {
    const char* name;
    std::vector<TextureSizeConstant> table;
    uint32_t stage;
    const uint64_t* bitmap;
    uint32_t fetch_mask;
    bool found;
    uint32_t c;
  };
  // A table entry is stage, float register, fetch. Each row that finds nothing changes one thing
  // from the first row. In the row with three entries, register 20 holds 640x360 and is passed
  // over, then register 10 matches and wins before 12, which would match too.
  const Case cases[] = {
      {"the listed register of a larger resolve", {{0, 10, 3}}, 0, reads_all, uses_all, true, 10},
      {"the pixel stage's entry for a vertex upload",
       {{1, 10, 3}},
       0,
       reads_all,
       uses_all,
       false,
       0},
      {"a register the shader does not read",
       {{0, 10, 3}},
       0,
       reads_none_of_10,
       uses_all,
       false,
       0},
      {"a fetch the shader does not use", {{0, 10, 3}}, 0, reads_all, ~(1u << 3), false, 0},
      {"a resolve at its own size", {{0, 10, 4}}, 0, reads_all, uses_all, false, 0},
      {"no resolved texture", {{0, 10, 5}}, 0, reads_all, uses_all, false, 0},
      {"a register off by 2e-5", {{0, 11, 3}}, 0, reads_all, uses_all, false, 0},
      {"a register within 1e-5", {{0, 12, 3}}, 0, reads_all, uses_all, true, 12},
      {"another texture's size", {{0, 20, 3}}, 0, reads_all, uses_all, false, 0},
      {"the first entry that applies",
       {{0, 20, 3}, {0, 10, 3}, {0, 12, 3}},
       0,
       reads_all,
       uses_all,
       true,
       10},
      {"an empty table", {}, 0, reads_all, uses_all, false, 0},
  };
  for (const Case& c : cases) {
    TextureSizeReplacement out;
    ASSERT_EQ(
        FindTextureSizeConstant(c.table, c.stage, c.bitmap, c.fetch_mask, registers, resolved, out),
        c.found)
        << c.name;
    // When nothing was found there is no replacement to check, so out is left alone.
    if (!c.found) continue;
    EXPECT_EQ(out.float_register, c.c) << c.name;
    EXPECT_EQ(out.fetch, 3u) << c.name;
    // The rows that succeed all go through fetch 3, so the replacement is its host size,
    // 2560x1440, even where the guest register was slightly off as in register 12.
    EXPECT_EQ(out.value[0], 2560.0f) << c.name;
    EXPECT_EQ(out.value[1], 1440.0f) << c.name;
    EXPECT_FLOAT_EQ(out.value[2], 1.0f / 2560) << c.name;
    EXPECT_FLOAT_EQ(out.value[3], 1.0f / 1440) << c.name;
  }
}

}  // namespace
}  // namespace cindral
