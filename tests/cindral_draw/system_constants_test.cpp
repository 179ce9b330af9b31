// The per-draw system constants: each word from the registers and the draw's
// facts, at the offsets the translated shaders read them.
#include <bit>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "draw/system_constants.h"

namespace cindral {
namespace {

using duv::graphics::PrimitiveProcessor;
using duv::graphics::RegisterFile;
namespace sc = sysconst;

// Each test fills guest registers and draw facts, runs WriteSystemConstants, and reads the
// resulting block back word by word or as floats at byte offsets. The fixture's output block
// outlives a write, so a test that writes twice can tell words that are refreshed from words that
// are left alone. The flag table takes a new fixture for each case, while the other tests change
// one fixture in steps and write again. Expected values are spelled out as shifts, so a moved bit
// or offset shows up as a mismatch.
constexpr uint32_t kRbSurfaceInfo = 0x2000, kRbColorInfo = 0x2001, kRbDepthInfo = 0x2002,
                   kRbColor1Info = 0x2003, kRbColor3Info = 0x2005, kRbColorControl = 0x2202,
                   kVgtDrawInitiator = 0x21FC;

// Registers are stored as integers, so a float register takes the bit pattern and not a rounded
// value: 0.25f becomes 0x3E800000.
uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// The inputs point at the draw and viewport of the same object. A change to either after
// construction is therefore seen by the next Write, and a moved Fixture would still point into the
// old one.
struct Fixture {
  std::unique_ptr<RegisterFile> regs = std::make_unique<RegisterFile>();
  PrimitiveProcessor::ProcessedDraw draw;
  duv::graphics::draw_util::ViewportInfo viewport;
  SystemConstantInputs in;
  SystemConstants out;
  Fixture() {
    // A triangle list is neither a line nor a point list, so the line flag stays clear and the
    // point words stay unwritten unless a test picks another primitive.
    draw.guest_primitive = duv::graphics::primitive::kTriangleList;
    in.primitive = &draw;
    in.viewport = &viewport;
  }
  // May be called repeatedly; the block is not cleared in between, which the tests of kept words
  // depend on.
  void Write() { WriteSystemConstants(*regs, in, out); }
};

TEST(SystemConstants, FlagBitsFollowTheDrawAndTheRegisters) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing and take
    // their fixture as an argument.
    void (*set)(Fixture&);
    uint32_t expected;
  };
  // Function 7 in bits 16-18 is what a disabled alpha test must produce, so it is part of the
  // expected value in each case except the one that turns the test on.
  const uint32_t kAlphaAlways = 7u << 16;
  const Case cases[] = {
      {"nothing set: the alpha test always passes", [](Fixture&) {}, kAlphaAlways},
      {"guest index buffer", [](Fixture& f) { f.draw.index_source = duv::graphics::kGuestBuffer; },
       kAlphaAlways | 1u << 1},
      {"converted 32-bit indices",
       [](Fixture& f) {
         // Bit 11 of the draw initiator selects 32-bit indices, but flag bit 2 only follows it
         // together with the index load flag, bit 1. Here both are set, giving 0x70006; the next
         // case keeps the register bit and drops the buffer.
         f.draw.index_source = duv::graphics::kConverted;
         f.regs->values[kVgtDrawInitiator] = 1u << 11;
       },
       kAlphaAlways | 1u << 1 | 1u << 2},
      {"32-bit bit without an index buffer is not set",
       [](Fixture& f) { f.regs->values[kVgtDrawInitiator] = 1u << 11; }, kAlphaAlways},
      {"built-in buffer of the first kind is not an index load",
       [](Fixture& f) { f.draw.index_source = duv::graphics::kBuiltin; }, kAlphaAlways},
      {"reset index with a plain vertex shader",
       [](Fixture& f) {
         // Unlike the plain built-in kind above, this one still loads from a guest buffer and so
         // sets bit 1. With restart enabled bit 3 joins it: 0x7000A.
         f.draw.index_source = duv::graphics::kBuiltinWithGuestBuffer;
         f.draw.host_restart_enabled = true;
       },
       kAlphaAlways | 1u << 1 | 1u << 3},
      {"no reset flag for rectangles",
       [](Fixture& f) {
         f.draw.index_source = duv::graphics::kGuestBuffer;
         f.draw.host_restart_enabled = true;
         // Restart is enabled as in the case before, yet this stage kind suppresses bit 3 and
         // leaves only the index load: 0x70002.
         f.draw.host_stage_kind = 10;
       },
       kAlphaAlways | 1u << 1},
      {"PA_CL_VTE_CNTL bits 8-10 only",
       [](Fixture& f) { f.regs->values[sreg::kPaClVteCntl] = 0xFFFFFFFF; }, kAlphaAlways | 7u << 8},
      {"polygonal", [](Fixture& f) { f.in.polygonal = true; }, kAlphaAlways | 1u << 11},
      {"a line strip is a line",
       [](Fixture& f) { f.draw.guest_primitive = duv::graphics::primitive::kLineStrip; },
       kAlphaAlways | 1u << 12},
      {"a line patch is a line only on the tessellating path",
       [](Fixture& f) {
         // The primitive alone does not decide: type 16 sets bit 12 only while the output path
         // register is 1, as the following case shows by leaving the register alone.
         f.draw.guest_primitive = 16;
         f.regs->values[sreg::kVgtOutputPathCntl] = 1;
       },
       kAlphaAlways | 1u << 12},
      {"a line patch without it is not", [](Fixture& f) { f.draw.guest_primitive = 16; },
       kAlphaAlways},
      {"surface MSAA bits as the draw sees them",
       [](Fixture& f) { f.regs->values[kRbSurfaceInfo] = 2u << 16; }, kAlphaAlways | 2u << 13},
      {"float depth", [](Fixture& f) { f.regs->values[kRbDepthInfo] = 1u << 16; },
       kAlphaAlways | 1u << 15},
      {"alpha test on with its function",
       [](Fixture& f) { f.regs->values[kRbColorControl] = 1u << 3 | 3; }, 3u << 16},
      {"alpha test function without the test is always",
       [](Fixture& f) { f.regs->values[kRbColorControl] = 3; }, kAlphaAlways},
      {"gamma targets 0 and 3",
       [](Fixture& f) {
         // The format field starts at bit 16, and a value of 1 marks a gamma target. Target n owns
         // flag bit 19 + n, so targets 0 and 3 give bits 19 and 22. Target 1 holds format 2 and
         // must leave bit 20 clear.
         f.regs->values[kRbColorInfo] = 1u << 16;
         f.regs->values[kRbColor3Info] = 1u << 16;
         f.regs->values[kRbColor1Info] = 2u << 16;
       },
       kAlphaAlways | 1u << 19 | 1u << 22},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps one case's registers and output from reaching the next.
    Fixture f;
    c.set(f);
    f.Write();
    EXPECT_EQ(f.out.Word(sc::kFlags), c.expected) << c.name;
  }
}

TEST(SystemConstants, IndexWordsComeFromTheProcessorAndTheRegisters) {
  Fixture f;
  f.draw.index_source = duv::graphics::kGuestBuffer;
  f.draw.guest_index_address = 0x123400;
  f.draw.host_index_swap = duv::graphics::kSwap8In16;
  f.draw.line_loop_closing_index = 7;
  // Without restart the reset word would be written as 0, so this is needed for the masked value
  // expected below.
  f.draw.host_restart_enabled = true;
  // The base offset is signed and passes through with all 32 bits; masking it to 24 bits as the
  // reset index is would turn -2 into a large positive offset.
  f.regs->values[sreg::kVgtIndxOffset] = 0xFFFFFFFE;  // -2
  // The top byte is filled with 0xAB so that a missing mask would show in the result.
  f.regs->values[sreg::kVgtMultiPrimIbResetIndx] = 0xAB00FFFF;
  f.regs->values[sreg::kVgtMinVtxIndx] = 3;
  f.regs->values[sreg::kVgtMaxVtxIndx] = 0xFFFFFF;
  f.Write();
  EXPECT_EQ(f.out.Word(sc::kIndexAddress), 0x123400u);
  EXPECT_EQ(f.out.Word(sc::kIndexEndian), 1u);
  EXPECT_EQ(f.out.Word(sc::kLineLoopClosing), 7u);
  EXPECT_EQ(f.out.Word(sc::kIndexOffset), 0xFFFFFFFEu);
  EXPECT_EQ(f.out.Word(sc::kIndexReset), 0x00FFFFu);  // the low 24 bits
  EXPECT_EQ(f.out.Word(sc::kIndexMin), 3u);
  EXPECT_EQ(f.out.Word(sc::kIndexMax), 0xFFFFFFu);

  // Without the reset flag the reset word is 0; without an index buffer the
  // address keeps what the last indexed draw wrote.
  f.draw.index_source = duv::graphics::kNone;
  // Restart is still enabled here; it is the missing index buffer that clears the reset flag, and
  // with it the reset word.
  f.Write();
  EXPECT_EQ(f.out.Word(sc::kIndexReset), 0u);
  EXPECT_EQ(f.out.Word(sc::kIndexAddress), 0x123400u);
}

TEST(SystemConstants, PointWordsAreWrittenForPointListsAndKeptOtherwise) {
  Fixture f;
  f.draw.guest_primitive = duv::graphics::primitive::kPointList;
  // Both halves are 16-bit fields in eighths: 80 / 8 = 10 in the high half is the maximum, 4 / 8 =
  // 0.5 in the low half the minimum.
  f.regs->values[sreg::kPaSuPointMinMax] = (80u << 16) | 4u;  // max 10, min 0.5
  // Eighths again, 24 / 8 = 3 and 16 / 8 = 2. The high half goes to the first float and the low
  // half to the second.
  f.regs->values[sreg::kPaSuPointSize] = (24u << 16) | 16u;   // 3 high, 2 low
  f.viewport.width = 640;
  // The word holds the reciprocal of the size, so a height of 0 would divide by zero; taken as 1
  // it gives 1.0.
  f.viewport.height = 0;  // counts as 1
  f.Write();
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointMin), 0.5f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointMax), 10.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointSize), 3.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointSize + 4), 2.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointScreenToNdc), 1.0f / 640);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointScreenToNdc + 4), 1.0f);

  f.draw.guest_primitive = duv::graphics::primitive::kTriangleList;
  // Zeroed registers make an unwanted write visible: it would replace the 10 and 3 below with 0.
  f.regs->values[sreg::kPaSuPointMinMax] = 0;
  f.regs->values[sreg::kPaSuPointSize] = 0;
  f.Write();
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointMax), 10.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kPointSize), 3.0f);
}

TEST(SystemConstants, ViewportTexturesAlphaBiasAndScales) {
  Fixture f;
  f.viewport.ndc_scale[0] = 1;
  f.viewport.ndc_scale[1] = -1;
  f.viewport.ndc_scale[2] = 0.5f;
  f.viewport.ndc_offset[0] = 0.25f;
  f.viewport.ndc_offset[2] = 0.5f;
  // One bit for each fetch constant. The swizzle and resolved words are built from these bits, so
  // an entry outside the mask must leave no trace.
  f.in.used_fetch_mask = (1u << 2) | (1u << 3) | (1u << 31);
  // Two 12-bit swizzles share a word, the even fetch in the low bits and the odd one shifted by
  // 12. Fetches 2 and 3 meet in word 1, at byte 4, as 0x688 | 0xFAC << 12 = 0xFAC688.
  f.in.swizzles[2] = 0x688;
  f.in.swizzles[3] = 0xFAC;
  f.in.swizzles[31] = 0x123;
  f.in.swizzles[5] = 0x777;  // not used: not written
  f.in.signs[3] = 0x55;
  // Fetch 5 is resolved but not used, so only bit 3 may survive once the mask is written.
  f.in.resolved_mask = (1u << 3) | (1u << 5);
  f.regs->values[sreg::kRbAlphaRef] = Bits(0.25f);
  // Bit 4 turns alpha to mask on and the top byte 0x8B is the dither. Bit 3 is clear, so the alpha
  // test is off, and the reference is still expected to arrive.
  f.regs->values[kRbColorControl] = 0x8B000010;  // alpha to mask on, dither offsets
  // Exponent biases: -2 (0x3E in six bits) on target 0, +3 on target 1.
  f.regs->values[kRbColorInfo] = 0x3Eu << 20;
  // The bias becomes a power of two: 2^3 = 8 here and 2^-2 = 0.25 for target 0. Target 2 keeps a
  // bias of 0 and gets 1.
  f.regs->values[kRbColor1Info] = 3u << 20;
  // The written levels are one above the registers: 2 becomes 3, and 14 below becomes 15.
  f.regs->values[sreg::kVgtHosMinTessLevel] = Bits(2.0f);
  f.regs->values[sreg::kVgtHosMaxTessLevel] = Bits(14.0f);
  f.in.render_scale[0] = 1;
  f.in.render_scale[1] = 1;
  // Set apart from the render scale, which stays 1, so the inverses 1/2 and 1/4 can only have come
  // from here.
  f.in.target_scale[0] = 2;
  f.in.target_scale[1] = 4;
  f.Write();
  EXPECT_FLOAT_EQ(f.out.Float(sc::kNdcScale + 4), -1.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kNdcScale + 8), 0.5f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kNdcOffset), 0.25f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kNdcOffset + 8), 0.5f);
  // Resolved textures are marked only at a render scale other than 1.
  EXPECT_EQ(f.out.Word(sc::kResolvedTextures), 0u);
  EXPECT_EQ(f.out.Word(sc::kTextureSigns), 0x55u << 24);        // byte 3
  EXPECT_EQ(f.out.Word(sc::kTextureSwizzles + 4), 0xFAC688u);   // fetches 2 and 3
  EXPECT_EQ(f.out.Word(sc::kTextureSwizzles + 8), 0u);          // fetch 5 not used
  EXPECT_EQ(f.out.Word(sc::kTextureSwizzles + 60), 0x123000u);  // fetch 31, odd
  EXPECT_FLOAT_EQ(f.out.Float(sc::kAlphaRef), 0.25f);
  EXPECT_EQ(f.out.Word(sc::kAlphaToMask), 0x8Bu | 0x100u);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kColorExpBias), 0.25f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kColorExpBias + 4), 8.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kColorExpBias + 8), 1.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kTessMin), 3.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kTessMax), 15.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kTargetScaleInverse), 0.5f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kTargetScaleInverse + 4), 0.25f);

  // At render scale 2 the used resolved fetch constants are marked; alpha to
  // mask done by blending carries no dither.
  f.in.render_scale[0] = 2;
  // Different values on the two axes reveal a swapped pair.
  f.in.render_scale[1] = 3;
  // The register still asks for alpha to mask, so the 0 expected below comes from this input
  // alone.
  f.in.alpha_to_coverage_by_blending = true;
  f.Write();
  EXPECT_EQ(f.out.Word(sc::kResolvedTextures), 1u << 3);
  EXPECT_EQ(f.out.Word(sc::kAlphaToMask), 0u);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kRenderScale), 2.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kRenderScale + 4), 3.0f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kRenderScaleInverse), 0.5f);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kRenderScaleInverse + 4), 1.0f / 3);
}

TEST(SystemConstants, AlphaToCoverageByBlendingForcesTheAlphaTestWhenDepthIsWritten) {
  Fixture f;
  f.in.alpha_to_coverage_by_blending = true;
  // Both inputs are set for the whole test, and only the registers change between its three
  // writes.
  f.in.depth_written = true;
  f.Write();
  // Off becomes GREATER_EQUAL (6) against 0.5.
  EXPECT_EQ((f.out.Word(sc::kFlags) >> 16) & 7, 6u);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kAlphaRef), 0.5f);
  // A GREATER test keeps its function with a reference of at least 0.5.
  f.regs->values[kRbColorControl] = 1u << 3 | 4;
  // The reference is the larger of the register and 0.5, so 0.75 passes through and the 0.125 set
  // later is raised to 0.5.
  f.regs->values[sreg::kRbAlphaRef] = Bits(0.75f);
  f.Write();
  EXPECT_EQ((f.out.Word(sc::kFlags) >> 16) & 7, 4u);
  EXPECT_FLOAT_EQ(f.out.Float(sc::kAlphaRef), 0.75f);
  f.regs->values[sreg::kRbAlphaRef] = Bits(0.125f);
  f.Write();
  EXPECT_FLOAT_EQ(f.out.Float(sc::kAlphaRef), 0.5f);
}

}  // namespace
}  // namespace cindral
