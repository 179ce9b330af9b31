// The SPIR-V translator: the interlocked render-target path, where pixel
// shaders address the guest's render-target memory themselves (addressing,
// depth and stencil, pixel formats, blending, completion).
//
// Running values (the coverage, the held-back depth and stencil words) live
// in function variables; the driver's usual promotion turns them into SSA.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <memory>
#include <string>
#include <vector>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

namespace {

// One tile is 80 by 16 = 1280 words and there are 2048 tiles; multiplied by both scale factors
// this is the size at which color addresses wrap.
constexpr uint32_t kEdramWordsPerScale = 2048 * 1280;
// Read with the fields that BlendInterlockedColorSamples extracts, this is source factor 1 (one),
// operation 0 (add) and destination factor 0 (zero) for both color and alpha, so the result is the
// source itself and the blend path can be skipped.
constexpr uint32_t kNoBlending = 0x00010001;

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Addressing and coverage
//-----------------------------------------------------------------------------

bool SpirvShaderTranslator::InterlockEarlyForm() const {
  // Tells whether depth and stencil can be tested before the shader body. A shader that writes its
  // own depth has no value to test yet, and one that exports memory must run even for samples that
  // would fail.
  const Shader& shader = current_shader();
  return !empty_pixel_shader_mode_ && !shader.writes_depth() && !shader.memexport_data_written();
}

SpirvShaderTranslator::Id SpirvShaderTranslator::EdramWordPointer(Id address) {
  SpirvBuilder& b = *builder_;
  // The storage buffer class is core from SPIR-V 1.3 on; older modules declare such buffers in the
  // uniform class, and the pointer has to match the declaration.
  spv::StorageClass storage_class = features_.spirv_version_word >= 0x00010300
                                        ? spv::StorageClassStorageBuffer
                                        : spv::StorageClassUniform;
  // Accepts addresses of either signedness. The address counts 32-bit words, not bytes.
  if (b.getTypeId(address) != type_int_)
    address = b.createUnaryOp(spv::OpBitcast, type_int_, address);
  return b.EmitAccessChain(storage_class, state_.buffer_edram, {ConstInt(0), address});
}

void SpirvShaderTranslator::ComputeInterlockCoverage(Id samples_log2) {
  SpirvBuilder& b = *builder_;
  // Turns the host's sample mask into guest sample order. All variants are computed and the sample
  // count, known at run time, picks one. Element 0 of the mask array is enough, since it holds 32
  // samples.
  Id m = b.createUnaryOp(spv::OpBitcast, type_uint_,
                         b.createLoad(b.EmitAccessChain(spv::StorageClassInput,
                                                        state_.input_sample_mask, {ConstInt(0)}),
                                      spv::NoPrecision));
  // With two-sample rasterization the bit reversal sends bits 0 and 1 to 31 and 30, and the shift
  // by 30 brings them back exchanged: 0b01 becomes 0b10.
  Id two;
  if (two_sample_rasterization) {
    // Guest sample 0 is host sample 1 and guest sample 1 host sample 0.
    two = b.createBinOp(spv::OpShiftRightLogical, type_uint_,
                        b.createUnaryOp(spv::OpBitReverse, type_uint_, m), ConstUint(30));
  } else {
    // Two samples rasterized as four: guest 0 and 1 are host 0 and 2.
    two = b.EmitFourOperandOp(
        spv::OpBitFieldInsert, type_uint_, m,
        b.createTriOp(spv::OpBitFieldUExtract, type_uint_, m, ConstUint(2), ConstUint(1)),
        ConstUint(1), ConstUint(31));
  }
  // Host samples 1 and 2 exchange places.
  Id four = b.EmitFourOperandOp(
      spv::OpBitFieldInsert, type_uint_, m,
      b.createBinOp(spv::OpShiftRightLogical, type_uint_,
                    b.createUnaryOp(spv::OpBitReverse, type_uint_, m), ConstUint(29)),
      ConstUint(1), ConstUint(2));
  // For four samples bits 0 and 3 stay in place, so a mask of 0b0010 becomes 0b0100. A log2 of 0
  // matches neither comparison and keeps the host mask as it is.
  Id coverage = b.createTriOp(
      spv::OpSelect, type_uint_,
      b.createBinOp(spv::OpIEqual, type_bool_, samples_log2, ConstUint(1)), two,
      b.createTriOp(spv::OpSelect, type_uint_,
                    b.createBinOp(spv::OpIEqual, type_bool_, samples_log2, ConstUint(2)), four, m));
  b.createStore(coverage, state_.var_fsi_coverage);
}

void SpirvShaderTranslator::ComputeEdramAddresses(Id samples_log2) {
  // Finds the word of the pixel's sample 0. At scale 1 with one sample, pixel (130, 20) gives
  // half-tile column c = 3 with xi = 10 and tile row r = 1 with yi = 4, so base32 = pitch + 1280 +
  // 4 * 80 + 10 = pitch + 1610. Column 3 is odd, so color adds 40 and depth adds nothing.
  SpirvBuilder& b = *builder_;
  uint32_t width = 80 * target_scale_x, height = 16 * target_scale_y;
  uint32_t half = width / 2, tile = width * height;
  auto op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  // Fragment coordinates lie at pixel centres, so the conversion to integer drops the half: 130.5
  // becomes 130.
  Id position = b.createLoad(state_.input_frag_coord, spv::NoPrecision);
  Id px = b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                          b.createCompositeExtract(position, type_float_, 0));
  Id py = b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                          b.createCompositeExtract(position, type_float_, 1));
  auto at_least = [&](uint32_t n) {
    return b.createTriOp(
        spv::OpSelect, type_uint_,
        b.createBinOp(spv::OpUGreaterThanEqual, type_bool_, samples_log2, ConstUint(n)),
        ConstUint(1), const_uint_0_);
  };
  // Samples take up room like pixels: four samples double the width and the height, two double the
  // height alone. The shift amounts are therefore 0 or 1 by sample count.
  Id xs = op(spv::OpShiftLeftLogical, px, at_least(2));
  Id ys = op(spv::OpShiftLeftLogical, py, at_least(1));
  // Columns are counted in half-tiles because depth exchanges the halves and 64-bit color spreads
  // each half over a whole tile.
  Id c = op(spv::OpUDiv, xs, ConstUint(half));
  Id xi = op(spv::OpUMod, xs, ConstUint(half));
  Id r = op(spv::OpUDiv, ys, ConstUint(height));
  Id yi = op(spv::OpUMod, ys, ConstUint(height));
  Id pitch = LoadSystemConstant(kSystemConstantEdram32bppTilePitchDwordsScaled, type_uint_);
  Id rowstart = op(spv::OpIMul, pitch, r);
  Id inrow = op(spv::OpIMul, yi, ConstUint(width));
  Id base32 =
      op(spv::OpIAdd,
         op(spv::OpIAdd,
            op(spv::OpIAdd, rowstart,
               op(spv::OpIMul, ConstUint(tile), op(spv::OpShiftRightLogical, c, ConstUint(1)))),
            inrow),
         xi);
  // base32 holds the whole tile, the row and the offset within the half, but not which half; each
  // kind of target adds that itself.
  Id odd = b.createBinOp(spv::OpINotEqual, type_bool_, op(spv::OpBitwiseAnd, c, ConstUint(1)),
                         const_uint_0_);
  // Depth tiles have their two halves exchanged.
  Id depth_base = LoadSystemConstant(kSystemConstantEdramDepthBaseDwordsScaled, type_uint_);
  // The modulo wraps a depth buffer that runs past the last tile back to the start of the memory.
  state_.fsi_depth_address =
      op(spv::OpUMod,
         op(spv::OpIAdd, op(spv::OpIAdd, depth_base, base32),
            b.createTriOp(spv::OpSelect, type_uint_, odd, const_uint_0_, ConstUint(half))),
         ConstUint(tile * 2048));
  // Color addresses are left without a target base, which differs for each target;
  // WriteInterlockedColorTarget adds it and does the wrapping. Code that uses these ids must not
  // run for a shader that writes no color.
  if (current_shader().color_targets_written() && !empty_pixel_shader_mode_) {
    state_.fsi_color_address_32 =
        op(spv::OpIAdd, base32,
           b.createTriOp(spv::OpSelect, type_uint_, odd, ConstUint(half), const_uint_0_));
    // At 64 bits a sample takes two words, so 40 samples fill a tile row: tile rows are twice as
    // long, each half-tile column is a full tile and xi counts double. The pixel from the example
    // above lands at 2 * pitch + 3840 + 320 + 20.
    state_.fsi_color_address_64 =
        op(spv::OpIAdd,
           op(spv::OpIAdd,
              op(spv::OpIAdd, op(spv::OpShiftLeftLogical, rowstart, ConstUint(1)),
                 op(spv::OpIMul, ConstUint(tile), c)),
              inrow),
           op(spv::OpShiftLeftLogical, xi, ConstUint(1)));
  }
}

SpirvShaderTranslator::Id SpirvShaderTranslator::EdramSampleAddress(Id address_of_sample_0,
                                                                    uint32_t sample, Id is_64bit) {
  // Sample 1 lies one row below sample 0, sample 2 one column to the right and sample 3 both. With
  // a width of 80 the offsets are 0, 80, 1 and 81 words, or 0, 80, 2 and 82 at 64 bits. An
  // is_64bit id of 0 means the target is known to be 32-bit, as for depth.
  SpirvBuilder& b = *builder_;
  if (sample == 0) return address_of_sample_0;
  uint32_t width = 80 * target_scale_x;
  if (sample == 1)
    return b.createBinOp(spv::OpIAdd, type_uint_, address_of_sample_0, ConstUint(width));
  Id step = is_64bit
                ? b.createTriOp(spv::OpSelect, type_uint_, is_64bit, ConstUint(2), ConstUint(1))
                : ConstUint(1);
  Id address = b.createBinOp(spv::OpIAdd, type_uint_, address_of_sample_0, step);
  // Sample 1 has returned above, so the odd sample here is 3, which needs the row step on top of
  // the column step.
  if (sample & 1) address = b.createBinOp(spv::OpIAdd, type_uint_, address, ConstUint(width));
  return address;
}

//-----------------------------------------------------------------------------
// [SECTION] Depth and stencil
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::EdramDepthStencilTest(Id samples_log2, bool check_coverage,
                                                  bool early) {
  // Tests and updates each covered sample, leaving the surviving samples in the coverage variable.
  // Runs inside the interlock, since it reads words and writes them back. With early set, writes
  // may be held back for StoreHeldBackDepthStencil.
  SpirvBuilder& b = *builder_;
  SpirvBuilder::IfElseBlock enabled(SystemFlagSet(kSysFlagEdramDepthStencil),
                                    spv::SelectionControlDontFlattenMask, b);
  EdramDepthStencil state;
  // The depth is loaded before the coverage check because it takes derivatives. Those need the
  // whole quad to execute them together, while coverage can differ between its pixels; the
  // enclosing flag comes from a constant and is the same for all four.
  LoadFragmentDepth(state);
  std::unique_ptr<SpirvBuilder::IfElseBlock> covered;
  if (check_coverage) {
    covered = std::make_unique<SpirvBuilder::IfElseBlock>(
        b.createBinOp(spv::OpINotEqual, type_bool_,
                      b.createLoad(state_.var_fsi_coverage, spv::NoPrecision), const_uint_0_),
        spv::SelectionControlDontFlattenMask, b);
  }
  LoadDepthStencilState(samples_log2, state);
  // The loop unrolls into four guarded copies in the shader. Sample counts below four need no
  // check here, as the coverage bits of missing samples are not set.
  for (uint32_t s = 0; s < 4; ++s)
    DepthStencilTestSample(state, s, early);
  if (covered) covered->Finish();
  enabled.Finish();
}

// The argument is the mask of the flag, not its position, unlike bit_set in LoadDepthStencilState.
spv::Id SpirvShaderTranslator::SystemFlagSet(uint32_t bit) {
  SpirvBuilder& b = *builder_;
  return b.createBinOp(
      spv::OpINotEqual, type_bool_,
      b.createBinOp(spv::OpBitwiseAnd, type_uint_, state_.system_flags, ConstUint(bit)),
      const_uint_0_);
}

void SpirvShaderTranslator::LoadFragmentDepth(EdramDepthStencil& state) {
  SpirvBuilder& b = *builder_;
  // A depth written by the shader is one value for the whole pixel, so there is no slope to move
  // it to the sample positions or to scale a polygon offset with.
  if (current_shader().writes_depth()) {
    state.z = b.createLoad(state_.var_fragment_depth, spv::NoPrecision);
    state.slope_x = state.slope_y = const_float_0_[0];
  } else {
    state.z = b.createCompositeExtract(b.createLoad(state_.input_frag_coord, spv::NoPrecision),
                                       type_float_, 2);
    // Coarse derivatives may use one value for the whole quad, which suits a plane whose slope is
    // the same everywhere. They need this capability.
    b.addCapability(spv::CapabilityDerivativeControl);
    state.slope_x = b.createUnaryOp(spv::OpDPdxCoarse, type_float_, state.z);
    state.slope_y = b.createUnaryOp(spv::OpDPdyCoarse, type_float_, state.z);
  }
}

void SpirvShaderTranslator::LoadDepthStencilState(Id samples_log2, EdramDepthStencil& state) {
  // Loads everything that the samples have in common, so that the per-sample code selects between
  // values and does not read the constants again. LoadFragmentDepth must have filled in the depth
  // and slopes first, because the polygon offset is added to them here.
  SpirvBuilder& b = *builder_;
  auto bit_set = [&](Id value, uint32_t bit) {
    return b.createBinOp(spv::OpINotEqual, type_bool_,
                         b.createBinOp(spv::OpBitwiseAnd, type_uint_, value, ConstUint(1u << bit)),
                         const_uint_0_);
  };
  auto f_op = [&](spv::Op o, Id x, Id y) { return b.EmitExactBinaryOp(o, type_float_, x, y); };
  auto b_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_bool_, x, y); };
  auto select_f = [&](Id c, Id x, Id y) {
    return b.createTriOp(spv::OpSelect, type_float_, c, x, y);
  };
  state.two_or_more = b_op(spv::OpUGreaterThanEqual, samples_log2, ConstUint(1));
  state.four = b_op(spv::OpUGreaterThanEqual, samples_log2, ConstUint(2));
  state.float24 = SystemFlagSet(kSysFlagDepthFloat24);
  state.less = SystemFlagSet(kSysFlagDepthPassIfLess);
  state.equal = SystemFlagSet(kSysFlagDepthPassIfEqual);
  state.greater = SystemFlagSet(kSysFlagDepthPassIfGreater);
  state.depth_write = SystemFlagSet(kSysFlagDepthWrite);
  state.stencil_test = SystemFlagSet(kSysFlagStencilTest);
  state.early_write = SystemFlagSet(kSysFlagDepthStencilEarlyWrite);

  Id front = b.createLoad(state_.input_front_facing, spv::NoPrecision);
  Id scale =
      select_f(front, LoadSystemConstant(kSystemConstantEdramPolyOffsetFrontScale, type_float_),
               LoadSystemConstant(kSystemConstantEdramPolyOffsetBackScale, type_float_));
  Id offset =
      select_f(front, LoadSystemConstant(kSystemConstantEdramPolyOffsetFrontOffset, type_float_),
               LoadSystemConstant(kSystemConstantEdramPolyOffsetBackOffset, type_float_));
  // The condition is widened to two components because OpSelect on vectors takes a vector of
  // booleans before SPIR-V 1.4.
  Id stencil = b.createTriOp(spv::OpSelect, TypeUintN(2),
                             b.smearScalar(spv::NoPrecision, front, TypeBoolN(2)),
                             LoadSystemConstant(kSystemConstantEdramStencilFront, TypeUintN(2)),
                             LoadSystemConstant(kSystemConstantEdramStencilBack, TypeUintN(2)));
  // The first word holds the reference in bits 0-7, the read mask in 8-15 and the write mask in
  // 16-23; the second holds the comparison and the operations. For 0x00FF0F81 the reference is
  // 0x81, the read mask 0x0F and the masked reference 0x01.
  Id sx = b.createCompositeExtract(stencil, type_uint_, 0);
  state.stencil_ops = b.createCompositeExtract(stencil, type_uint_, 1);
  auto field = [&](Id word, uint32_t at, uint32_t count) {
    return b.createTriOp(spv::OpBitFieldUExtract, type_uint_, word, ConstUint(at),
                         ConstUint(count));
  };
  state.reference = field(sx, 0, 8);
  state.read_mask = field(sx, 8, 8);
  state.write_mask = field(sx, 16, 8);
  state.reference_masked =
      b.createBinOp(spv::OpBitwiseAnd, type_uint_, state.reference, state.read_mask);
  // The inverse covers all 32 bits, so a write mask of 0xFF keeps 0xFFFFFF00 and the depth above
  // the stencil survives a stencil update.
  state.write_keep = b.createUnaryOp(spv::OpNot, type_uint_, state.write_mask);
  // The comparison is three bits, less, equal and greater; setting two of them combines them, so 3
  // passes on less or equal.
  state.stencil_less = bit_set(state.stencil_ops, 0);
  state.stencil_equal = bit_set(state.stencil_ops, 1);
  state.stencil_greater = bit_set(state.stencil_ops, 2);
  // The steeper of the two slopes is scaled and the constant offset added. It is the same for all
  // samples, so it goes into the common depth before SampleDepth moves that to each sample.
  if (!current_shader().writes_depth()) {
    // The polygon offset.
    Id slope =
        ExtInst(GLSLstd450FMax, type_float_, ExtInst(GLSLstd450FAbs, type_float_, state.slope_x),
                ExtInst(GLSLstd450FAbs, type_float_, state.slope_y));
    state.z =
        f_op(spv::OpFAdd, state.z, f_op(spv::OpFAdd, f_op(spv::OpFMul, slope, scale), offset));
  }
}

spv::Id SpirvShaderTranslator::SampleDepth(const EdramDepthStencil& state, uint32_t s) {
  // Moves the pixel's depth along its slopes to one sample and converts it to the 24-bit form kept
  // in memory, so that the tests can compare plain integers.
  SpirvBuilder& b = *builder_;
  auto f_op = [&](spv::Op o, Id x, Id y) { return b.EmitExactBinaryOp(o, type_float_, x, y); };
  auto select_f = [&](Id c, Id x, Id y) {
    return b.createTriOp(spv::OpSelect, type_float_, c, x, y);
  };
  // Sample offsets from the pixel centre, guest order.
  struct Offsets {
    float two_x, two_y, four_x, four_y;
  };
  // Two guest samples sit at different positions depending on how the host rasterizes them, so the
  // table depends on that setting.
  const bool two_rasterized = two_sample_rasterization;
  const Offsets offsets[4] = {
      {two_rasterized ? -0.25f : -0.125f, two_rasterized ? -0.25f : -0.375f, -0.125f, -0.375f},
      {two_rasterized ? 0.25f : 0.125f, two_rasterized ? 0.25f : 0.375f, -0.375f, 0.125f},
      {0.0f, 0.0f, 0.375f, -0.125f},
      {0.0f, 0.0f, 0.125f, 0.375f}};
  Id zs = state.z;
  if (!current_shader().writes_depth()) {
    // The sample count is known only when the shader runs, so the offset is selected there. A
    // single sample lies at the centre and has offset zero.
    Id dx = select_f(state.four, ConstFloat(offsets[s].four_x),
                     select_f(state.two_or_more, ConstFloat(offsets[s].two_x), const_float_0_[0]));
    Id dy = select_f(state.four, ConstFloat(offsets[s].four_y),
                     select_f(state.two_or_more, ConstFloat(offsets[s].two_y), const_float_0_[0]));
    zs = f_op(spv::OpFAdd, zs,
              f_op(spv::OpFAdd, f_op(spv::OpFMul, dx, state.slope_x),
                   f_op(spv::OpFMul, dy, state.slope_y)));
  }
  // The offset and the slope can push the depth out of range, so the clamp comes after both.
  // NClamp also turns a NaN into 0, where an ordinary clamp would leave the result undefined.
  zs = ExtInst(GLSLstd450NClamp, type_float_, zs, const_float_0_[0], const_float_1_[0]);
  // The fixed-point form rounds to nearest with ties to even: 0.5 * 16777215 = 8388607.5 becomes
  // 8388608.
  return b.createTriOp(spv::OpSelect, type_uint_, state.float24,
                       b.Float32To20e4(zs, true, false, ext_inst_glsl_std_450_),
                       b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                                       ExtInst(GLSLstd450RoundEven, type_float_,
                                               f_op(spv::OpFMul, zs, ConstFloat(16777215.0f)))));
}

spv::Id SpirvShaderTranslator::StencilResult(const EdramDepthStencil& state, Id old, Id depth_pass,
                                             Id stencil_pass) {
  // Returns the full word with the new stencil in its low byte and the old depth above it; the
  // caller inserts a new depth if needed. The stencil changes even for failing samples, as each
  // outcome has an operation of its own.
  SpirvBuilder& b = *builder_;
  auto u_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  auto select_u = [&](Id c, Id x, Id y) {
    return b.createTriOp(spv::OpSelect, type_uint_, c, x, y);
  };
  // The operation is a three-bit field after the comparison bits: at 3 when the stencil test
  // fails, at 6 when both tests pass and at 9 when the depth test alone fails.
  Id operation = b.createTriOp(
      spv::OpBitFieldUExtract, type_uint_, state.stencil_ops,
      select_u(stencil_pass, select_u(depth_pass, ConstUint(6), ConstUint(9)), ConstUint(3)),
      ConstUint(3));
  // Saturating steps need the stencil byte alone, as the depth above it would defeat the limits.
  // Code 3 keeps 255 at min(255, 254) + 1 = 255 and code 4 keeps 0 at max(0, 1) - 1 = 0. The
  // wrapping and inverting codes may spill into the higher bits.
  Id low = u_op(spv::OpBitwiseAnd, old, ConstUint(255));
  Id results[8] = {
      old,
      const_uint_0_,
      state.reference,
      u_op(spv::OpIAdd, ExtInst(GLSLstd450UMin, type_uint_, low, ConstUint(254)), ConstUint(1)),
      u_op(spv::OpISub, ExtInst(GLSLstd450UMax, type_uint_, low, ConstUint(1)), ConstUint(1)),
      b.createUnaryOp(spv::OpNot, type_uint_, old),
      u_op(spv::OpIAdd, old, ConstUint(1)),
      u_op(spv::OpISub, old, ConstUint(1))};
  Id v = results[0];
  for (uint32_t code = 1; code < 8; ++code) {
    v = select_u(b.createBinOp(spv::OpIEqual, type_bool_, operation, ConstUint(code)),
                 results[code], v);
  }
  // Merges under the write mask, which has at most the low eight bits set, so a carry or an
  // inversion above the stencil is cut off here.
  Id w = u_op(spv::OpBitwiseOr, u_op(spv::OpBitwiseAnd, v, state.write_mask),
              u_op(spv::OpBitwiseAnd, old, state.write_keep));
  return select_u(state.stencil_test, w, old);
}

void SpirvShaderTranslator::DepthStencilTestSample(const EdramDepthStencil& state, uint32_t s,
                                                   bool early) {
  // Handles one sample: reads its word, runs both tests, drops the coverage bit on a failure and
  // writes the word back at once or holds it back. The coverage goes through the variable because
  // each sample's code sits in its own if-block.
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  auto u_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  auto b_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_bool_, x, y); };
  auto select_u = [&](Id c, Id x, Id y) {
    return b.createTriOp(spv::OpSelect, type_uint_, c, x, y);
  };
  Id coverage = b.createLoad(state_.var_fsi_coverage, spv::NoPrecision);
  SpirvBuilder::IfElseBlock sample(
      b.createBinOp(spv::OpINotEqual, type_bool_,
                    b.createBinOp(spv::OpBitwiseAnd, type_uint_, coverage, ConstUint(1u << s)),
                    const_uint_0_),
      spv::SelectionControlDontFlattenMask, b);
  Id address = EdramSampleAddress(state_.fsi_depth_address, s, 0);
  Id pointer = EdramWordPointer(address);
  Id old = b.createLoad(pointer, spv::NoPrecision);
  Id d = SampleDepth(state, s);
  // A word holds depth in the upper 24 bits and stencil in the low 8: 0x12345678 is depth 0x123456
  // and stencil 0x78.
  Id stored_depth = u_op(spv::OpShiftRightLogical, old, ConstUint(8));
  Id depth_pass =
      b_op(spv::OpLogicalOr,
           b_op(spv::OpLogicalOr,
                b_op(spv::OpLogicalAnd, state.less, b_op(spv::OpULessThan, d, stored_depth)),
                b_op(spv::OpLogicalAnd, state.equal, b_op(spv::OpIEqual, d, stored_depth))),
           b_op(spv::OpLogicalAnd, state.greater, b_op(spv::OpUGreaterThan, d, stored_depth)));
  // Stencil (computed always, chosen by the stencil test flag).
  Id so = u_op(spv::OpBitwiseAnd, old, state.read_mask);
  // Both sides of the stencil comparison pass through the read mask. The reference stands on the
  // left, so less means that the reference is below the stored value.
  Id reference = state.reference_masked;
  Id stencil_pass = b_op(
      spv::OpLogicalOr,
      b_op(spv::OpLogicalOr,
           b_op(spv::OpLogicalAnd, state.stencil_less, b_op(spv::OpULessThan, reference, so)),
           b_op(spv::OpLogicalAnd, state.stencil_equal, b_op(spv::OpIEqual, reference, so))),
      b_op(spv::OpLogicalAnd, state.stencil_greater, b_op(spv::OpUGreaterThan, reference, so)));
  Id w = StencilResult(state, old, depth_pass, stencil_pass);
  // Without the stencil test the comparison must not count. This comes after StencilResult, which
  // looks at the test flag itself and then returns the old word.
  stencil_pass = b_op(spv::OpLogicalOr, stencil_pass,
                      b.createUnaryOp(spv::OpLogicalNot, type_bool_, state.stencil_test));
  Id pass = b_op(spv::OpLogicalAnd, depth_pass, stencil_pass);
  coverage = select_u(pass, coverage, u_op(spv::OpBitwiseAnd, coverage, ConstUint(~(1u << s))));
  // A new depth needs both tests to pass and depth writes to be on, while the stencil part of w is
  // kept either way. With an old word of 0x12345678 and an unchanged stencil, a passing depth of
  // 0x100000 gives 0x10000078.
  Id final_word = select_u(
      b_op(spv::OpLogicalAnd, pass, state.depth_write),
      b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, w, d, ConstUint(8), ConstUint(24)), w);
  // An unchanged word needs no store, and in the early form it needs no held-back bit either.
  Id write = b_op(spv::OpINotEqual, final_word, old);
  if (!early) {
    SpirvBuilder::IfElseBlock store(write, spv::SelectionControlMaskNone, b);
    b.createStore(final_word, pointer);
    store.Finish();
  } else {
    // In the coverage word bits 0-3 are the samples still covered and bits 4-7 the ones with a
    // held-back write. If sample 2 fails but changes its stencil, bit 2 is cleared and bit 6 (16
    // << 2) set, so the write still takes place later.
    Id deferred = u_op(spv::OpBitwiseOr, coverage, ConstUint(16u << s));
    Id defer = write;
    // A shader that can kill the pixel may still cancel the write, so for it all changed words are
    // held back. Otherwise the early-write flag decides at run time, and just one of the two,
    // store or hold, is chosen.
    if (!shader.kills_pixels()) {
      SpirvBuilder::IfElseBlock store(b_op(spv::OpLogicalAnd, write, state.early_write),
                                      spv::SelectionControlMaskNone, b);
      b.createStore(final_word, pointer);
      store.Finish();
      defer = b_op(spv::OpLogicalAnd, write,
                   b.createUnaryOp(spv::OpLogicalNot, type_bool_, state.early_write));
    }
    coverage = select_u(defer, deferred, coverage);
    // Stored for each covered sample, whether held back or not; the bit in the coverage word
    // decides if StoreHeldBackDepthStencil uses it.
    b.createStore(final_word, state_.var_fsi_deferred_words[s]);
  }
  b.createStore(coverage, state_.var_fsi_coverage);
  sample.Finish();
}

//-----------------------------------------------------------------------------
// [SECTION] Pixel formats
//-----------------------------------------------------------------------------

std::pair<SpirvShaderTranslator::Id, SpirvShaderTranslator::Id>
SpirvShaderTranslator::PackEdramColor(Id color, Id format_flags) {
  // Converts a color to the one or two words of its target format, chosen by a switch in the
  // shader. Function variables carry the result out of the cases, and formats of one word leave 0
  // in the second.
  SpirvBuilder& b = *builder_;
  Id var0 =
      b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_uint_, "xe_var_packed_0");
  Id var1 =
      b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_uint_, "xe_var_packed_1");
  auto component = [&](uint32_t i) { return b.createCompositeExtract(color, type_float_, i); };
  // Adding a half before the truncation rounds to nearest: 0.5 * 255 + 0.5 = 128. The clamp gives
  // 0 for a NaN.
  auto unorm = [&](Id value, float scale) {
    Id clamped =
        ExtInst(GLSLstd450NClamp, type_float_, value, const_float_0_[0], const_float_1_[0]);
    return b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                           b.EmitExactBinaryOp(spv::OpFAdd, type_float_,
                                               b.EmitExactBinaryOp(spv::OpFMul, type_float_,
                                                                   clamped, ConstFloat(scale)),
                                               ConstFloat(0.5f)));
  };
  auto insert = [&](Id base, Id value, uint32_t at, uint32_t count) {
    return b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, base, value, ConstUint(at),
                               ConstUint(count));
  };
  // FClamp has no defined result for a NaN, so the signed and the half-float formats replace it
  // with 0 first.
  auto no_nan = [&](Id value) {
    return b.createTriOp(spv::OpSelect, type_float_,
                         b.createUnaryOp(spv::OpIsNan, type_bool_, value), const_float_0_[0],
                         value);
  };
  auto fixed16 = [&](Id value) {
    Id clamped = ExtInst(GLSLstd450FClamp, type_float_, no_nan(value), ConstFloat(-32.0f),
                         ConstFloat(32.0f));
    // The range of -32 to 32 maps to -32767 to 32767, and the half added has the sign of the value
    // because the conversion truncates toward zero. For 1.0 this is 1023.97 + 0.5, stored as 1024;
    // -1.0 gives -1024.
    Id scaled =
        b.EmitExactBinaryOp(spv::OpFMul, type_float_, clamped, ConstFloat(32767.0f / 32.0f));
    Id rounding =
        b.createTriOp(spv::OpSelect, type_float_,
                      b.createBinOp(spv::OpFOrdLessThan, type_bool_, scaled, const_float_0_[0]),
                      ConstFloat(-0.5f), ConstFloat(0.5f));
    return b.createUnaryOp(
        spv::OpBitcast, type_uint_,
        b.createUnaryOp(spv::OpConvertFToS, type_int_,
                        b.EmitExactBinaryOp(spv::OpFAdd, type_float_, scaled, rounding)));
  };
  auto half2 = [&](Id x, Id y) {
    // 65504 is the largest finite half-float, so infinities and larger values are stored as finite
    // numbers.
    Id clamp = ConstFloat(65504.0f);
    Id neg = ConstFloat(-65504.0f);
    Id pair = b.createCompositeConstruct(
        TypeFloatN(2), {ExtInst(GLSLstd450FClamp, type_float_, no_nan(x), neg, clamp),
                        ExtInst(GLSLstd450FClamp, type_float_, no_nan(y), neg, clamp)});
    return ExtInst(GLSLstd450PackHalf2x16, type_uint_, pair);
  };
  auto store = [&](Id w0, Id w1) {
    b.createStore(w0, var0);
    b.createStore(w1, var1);
  };
  auto bits = [&](Id value) { return b.createUnaryOp(spv::OpBitcast, type_uint_, value); };

  // The labels are whole format words, flags included: 0x10 marks two words per sample, and 0x20
  // and 0x40 ask for clamping of color and alpha when blending. So 117 (0x75) has all three, and
  // 67 (0x43) clamps alpha alone. A change of these flags has to be made in the labels here and in
  // UnpackEdramColor as well.
  SpirvBuilder::SwitchBlock formats(format_flags, spv::SelectionControlDontFlattenMask, b);
  formats.StartCase(96);
  formats.AddCaseLiteral(97);
  {
    // k_8_8_8_8 and its gamma form (97: rgb encoded first).
    Id rgb = b.createRvalueSwizzle(spv::NoPrecision, TypeFloatN(3), color, {0, 1, 2});
    Id encoded = PwlGammaEncode(rgb, false);
    Id gamma = b.createBinOp(spv::OpIEqual, type_bool_, format_flags, ConstUint(97));
    rgb = b.createTriOp(spv::OpSelect, TypeFloatN(3),
                        b.smearScalar(spv::NoPrecision, gamma, TypeBoolN(3)), encoded, rgb);
    // Red is the base word and the others are inserted above it. The clamp in unorm keeps each
    // value within its bit count.
    Id w = unorm(b.createCompositeExtract(rgb, type_float_, 0), 255.0f);
    w = insert(w, unorm(b.createCompositeExtract(rgb, type_float_, 1), 255.0f), 8, 8);
    w = insert(w, unorm(b.createCompositeExtract(rgb, type_float_, 2), 255.0f), 16, 8);
    w = insert(w, unorm(component(3), 255.0f), 24, 8);
    store(w, const_uint_0_);
  }
  formats.StartCase(98);
  formats.AddCaseLiteral(106);
  {
    Id w = unorm(component(0), 1023.0f);
    w = insert(w, unorm(component(1), 1023.0f), 10, 10);
    w = insert(w, unorm(component(2), 1023.0f), 20, 10);
    w = insert(w, unorm(component(3), 3.0f), 30, 2);
    store(w, const_uint_0_);
  }
  formats.StartCase(67);
  formats.AddCaseLiteral(76);
  {
    Id w = b.Float32To7e3(component(0), ext_inst_glsl_std_450_);
    w = insert(w, b.Float32To7e3(component(1), ext_inst_glsl_std_450_), 10, 10);
    w = insert(w, b.Float32To7e3(component(2), ext_inst_glsl_std_450_), 20, 10);
    w = insert(w, unorm(component(3), 3.0f), 30, 2);
    store(w, const_uint_0_);
  }
  formats.StartCase(100);
  formats.AddCaseLiteral(117);
  {
    // The upper half of a negative first component is filled with sign bits; inserting the second
    // component at bit 16 replaces them.
    Id w0 = insert(fixed16(component(0)), fixed16(component(1)), 16, 16);
    Id w1 = insert(fixed16(component(2)), fixed16(component(3)), 16, 16);
    store(w0, w1);
  }
  formats.StartCase(6);
  formats.AddCaseLiteral(23);
  store(half2(component(0), component(1)), half2(component(2), component(3)));
  formats.StartCase(31);
  store(bits(component(0)), bits(component(1)));
  // Any other format word stores the red component's bits unchanged, so a NaN or an infinity
  // survives.
  formats.StartDefault();
  store(bits(component(0)), const_uint_0_);
  formats.Finish();
  return {b.createLoad(var0, spv::NoPrecision), b.createLoad(var1, spv::NoPrecision)};
}

std::array<SpirvShaderTranslator::Id, 4> SpirvShaderTranslator::UnpackEdramColor(Id word0, Id word1,
                                                                                 Id format_flags) {
  // The inverse of PackEdramColor, used to read the destination for blending. Components that a
  // format does not store come back as 0 for green and blue and 1 for alpha, which matters for
  // factors that use the destination's alpha.
  SpirvBuilder& b = *builder_;
  Id var = b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_float4_,
                            "xe_var_unpacked");
  auto field = [&](Id word, uint32_t at, uint32_t count) {
    return b.createTriOp(spv::OpBitFieldUExtract, type_uint_, word, ConstUint(at),
                         ConstUint(count));
  };
  auto unorm = [&](Id word, uint32_t at, uint32_t count, float scale) {
    return b.EmitExactBinaryOp(
        spv::OpFMul, type_float_,
        b.createUnaryOp(spv::OpConvertUToF, type_float_, field(word, at, count)),
        ConstFloat(scale));
  };
  auto fixed16 = [&](Id word, uint32_t at) {
    // The signed extract needs a signed word to restore the sign. The bit pattern -32768 would
    // come out slightly below -32, so the result is limited to the value that -32767 stands for.
    Id value = b.createUnaryOp(spv::OpConvertSToF, type_float_,
                               b.createTriOp(spv::OpBitFieldSExtract, type_int_,
                                             b.createUnaryOp(spv::OpBitcast, type_int_, word),
                                             ConstUint(at), ConstUint(16)));
    return ExtInst(
        GLSLstd450FMax, type_float_,
        b.EmitExactBinaryOp(spv::OpFMul, type_float_, value, ConstFloat(32.0f / 32767.0f)),
        ConstFloat(-32.0f));
  };
  auto store = [&](Id r, Id g, Id bl, Id a) {
    b.createStore(b.createCompositeConstruct(type_float4_, {r, g, bl, a}), var);
  };
  auto as_float = [&](Id word) { return b.createUnaryOp(spv::OpBitcast, type_float_, word); };
  Id zero = const_float_0_[0], one = const_float_1_[0];

  SpirvBuilder::SwitchBlock formats(format_flags, spv::SelectionControlDontFlattenMask, b);
  formats.StartCase(96);
  formats.AddCaseLiteral(97);
  {
    Id rgb = b.createCompositeConstruct(
        TypeFloatN(3), {unorm(word0, 0, 8, 1.0f / 255), unorm(word0, 8, 8, 1.0f / 255),
                        unorm(word0, 16, 8, 1.0f / 255)});
    Id decoded = PwlGammaDecode(rgb, true);
    Id gamma = b.createBinOp(spv::OpIEqual, type_bool_, format_flags, ConstUint(97));
    rgb = b.createTriOp(spv::OpSelect, TypeFloatN(3),
                        b.smearScalar(spv::NoPrecision, gamma, TypeBoolN(3)), decoded, rgb);
    store(b.createCompositeExtract(rgb, type_float_, 0),
          b.createCompositeExtract(rgb, type_float_, 1),
          b.createCompositeExtract(rgb, type_float_, 2), unorm(word0, 24, 8, 1.0f / 255));
  }
  formats.StartCase(98);
  formats.AddCaseLiteral(106);
  store(unorm(word0, 0, 10, 1.0f / 1023), unorm(word0, 10, 10, 1.0f / 1023),
        unorm(word0, 20, 10, 1.0f / 1023), unorm(word0, 30, 2, 1.0f / 3));
  formats.StartCase(67);
  formats.AddCaseLiteral(76);
  store(b.Float7e3To32(word0, 0, false, ext_inst_glsl_std_450_),
        b.Float7e3To32(word0, 10, false, ext_inst_glsl_std_450_),
        b.Float7e3To32(word0, 20, false, ext_inst_glsl_std_450_), unorm(word0, 30, 2, 1.0f / 3));
  // Packing can share one case between the formats with two and with four components, as the
  // unused second word is simply not stored. Reading cannot: the two-component form has to supply
  // its own blue and alpha.
  formats.StartCase(100);
  store(fixed16(word0, 0), fixed16(word0, 16), zero, one);
  formats.StartCase(117);
  store(fixed16(word0, 0), fixed16(word0, 16), fixed16(word1, 0), fixed16(word1, 16));
  formats.StartCase(6);
  {
    Id rg = ExtInst(GLSLstd450UnpackHalf2x16, TypeFloatN(2), word0);
    store(b.createCompositeExtract(rg, type_float_, 0),
          b.createCompositeExtract(rg, type_float_, 1), zero, one);
  }
  formats.StartCase(23);
  {
    Id rg = ExtInst(GLSLstd450UnpackHalf2x16, TypeFloatN(2), word0);
    Id ba = ExtInst(GLSLstd450UnpackHalf2x16, TypeFloatN(2), word1);
    store(
        b.createCompositeExtract(rg, type_float_, 0), b.createCompositeExtract(rg, type_float_, 1),
        b.createCompositeExtract(ba, type_float_, 0), b.createCompositeExtract(ba, type_float_, 1));
  }
  formats.StartCase(31);
  store(as_float(word0), as_float(word1), zero, one);
  formats.StartDefault();
  store(as_float(word0), zero, zero, one);
  formats.Finish();
  // Loaded after the switch has finished, at a point that every case reaches; the value of a
  // single case would not be visible here.
  Id value = b.createLoad(var, spv::NoPrecision);
  return {b.createCompositeExtract(value, type_float_, 0),
          b.createCompositeExtract(value, type_float_, 1),
          b.createCompositeExtract(value, type_float_, 2),
          b.createCompositeExtract(value, type_float_, 3)};
}

//-----------------------------------------------------------------------------
// [SECTION] Blending
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::ClampColorIf(Id value, Id condition, Id low,
                                                              Id high) {
  // Works on scalars and vectors alike. The clamped value is computed regardless and selected by
  // the condition, so without clamping the input comes back untouched, NaN included.
  SpirvBuilder& b = *builder_;
  Id type = b.getTypeId(value);
  uint32_t n = uint32_t(b.getNumComponents(value));
  Id no_nan = b.createTriOp(spv::OpSelect, type, b.createUnaryOp(spv::OpIsNan, TypeBoolN(n), value),
                            n == 1 ? const_float_0_[0] : const_float_0_[n - 1], value);
  Id clamped = ExtInst(GLSLstd450FClamp, type, no_nan, low, high);
  Id smeared = n == 1 ? condition : b.smearScalar(spv::NoPrecision, condition, TypeBoolN(n));
  return b.createTriOp(spv::OpSelect, type, smeared, clamped, value);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::EdramBlendFactor(
    Id value, Id clamp, Id low, Id high, Id factor, Id source_color, Id source_alpha,
    Id destination_color, Id destination_alpha, Id constant_color, Id constant_alpha) {
  SpirvBuilder& b = *builder_;
  // An id of 0 for the source color asks for the alpha equation, in which the other color ids are
  // 0 as well and must not reach an instruction. Each table entry below therefore picks its alpha
  // counterpart.
  bool color = source_color != 0;
  uint32_t n = color ? 3 : 1;
  Id type = TypeFloatN(n);
  Id one = color ? const_float_1_[2] : const_float_1_[0];
  Id zero = color ? const_float_0_[2] : const_float_0_[0];
  auto smear = [&](Id scalar) {
    return color ? b.smearScalar(spv::NoPrecision, scalar, type) : scalar;
  };
  auto smear_bool = [&](Id scalar) {
    return color ? b.smearScalar(spv::NoPrecision, scalar, TypeBoolN(3)) : scalar;
  };
  auto one_minus = [&](Id x) {
    // The operand may be a scalar even in the color equation, as with one minus the source alpha,
    // so the vector of ones follows the operand and not the equation.
    Id ones = b.getNumComponents(x) == 3 ? const_float_1_[2] : const_float_1_[0];
    return b.EmitExactBinaryOp(spv::OpFSub, b.getTypeId(x), ones, x);
  };
  // The multiplier of each factor code (other codes: one).
  Id multipliers[17] = {};
  multipliers[0] = zero;
  multipliers[1] = one;
  multipliers[4] = color ? source_color : source_alpha;
  multipliers[5] = color ? one_minus(source_color) : one_minus(source_alpha);
  multipliers[6] = smear(source_alpha);
  multipliers[7] = smear(one_minus(source_alpha));
  multipliers[8] = color ? destination_color : destination_alpha;
  multipliers[9] = color ? one_minus(destination_color) : one_minus(destination_alpha);
  multipliers[10] = smear(destination_alpha);
  multipliers[11] = smear(one_minus(destination_alpha));
  multipliers[12] = color ? constant_color : constant_alpha;
  multipliers[13] = color ? one_minus(constant_color) : one_minus(constant_alpha);
  multipliers[14] = smear(constant_alpha);
  multipliers[15] = smear(one_minus(constant_alpha));
  multipliers[16] =
      smear(ExtInst(GLSLstd450NMin, type_float_, source_alpha, one_minus(destination_alpha)));
  Id multiplier = one;
  // A chain of selects starting from one, so codes 1, 2 and 3 and those above 16 multiply by one.
  // The empty table entries 2 and 3 are not touched because the loop begins at 4, and code 0 is
  // settled at the end.
  for (uint32_t code = 4; code <= 16; ++code) {
    Id is_code = b.createBinOp(spv::OpIEqual, type_bool_, factor, ConstUint(code));
    multiplier =
        b.createTriOp(spv::OpSelect, type, smear_bool(is_code), multipliers[code], multiplier);
  }
  Id term =
      ClampColorIf(b.EmitExactBinaryOp(spv::OpFMul, type, value, multiplier), clamp, low, high);
  // A zero factor gives zero even for an infinite or NaN value.
  Id is_zero = b.createBinOp(spv::OpIEqual, type_bool_, factor, const_uint_0_);
  return b.createTriOp(spv::OpSelect, type, smear_bool(is_zero), zero, term);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::EdramBlend(
    Id clamp, Id low, Id high, Id source_color, Id source_alpha, Id destination_color,
    Id destination_alpha, Id constant_color, Id constant_alpha, Id operation, Id source_factor,
    Id destination_factor) {
  SpirvBuilder& b = *builder_;
  // As in EdramBlendFactor, a source color of 0 selects the alpha equation.
  bool color = source_color != 0;
  Id type = color ? TypeFloatN(3) : type_float_;
  Id source = color ? source_color : source_alpha;
  Id destination = color ? destination_color : destination_alpha;
  Id s = EdramBlendFactor(source, clamp, low, high, source_factor, source_color, source_alpha,
                          destination_color, destination_alpha, constant_color, constant_alpha);
  Id d = EdramBlendFactor(destination, clamp, low, high, destination_factor, source_color,
                          source_alpha, destination_color, destination_alpha, constant_color,
                          constant_alpha);
  auto smear = [&](Id scalar) {
    return color ? b.smearScalar(spv::NoPrecision, scalar, TypeBoolN(3)) : scalar;
  };
  auto is_op = [&](uint32_t code) {
    return smear(b.createBinOp(spv::OpIEqual, type_bool_, operation, ConstUint(code)));
  };
  // Addition is the starting value and so also the result for operation 0 and for codes without a
  // select below. Code 1 subtracts the destination from the source and code 4 the other way round.
  Id result = b.EmitExactBinaryOp(spv::OpFAdd, type, s, d);
  result = b.createTriOp(spv::OpSelect, type, is_op(1),
                         b.EmitExactBinaryOp(spv::OpFSub, type, s, d), result);
  result = b.createTriOp(spv::OpSelect, type, is_op(4),
                         b.EmitExactBinaryOp(spv::OpFSub, type, d, s), result);
  // Minimum and maximum compare the plain source and destination; the factors play no part in
  // them.
  result = b.createTriOp(spv::OpSelect, type, is_op(2),
                         ExtInst(GLSLstd450FMin, type, source, destination), result);
  result = b.createTriOp(spv::OpSelect, type, is_op(3),
                         ExtInst(GLSLstd450FMax, type, source, destination), result);
  return result;
}

//-----------------------------------------------------------------------------
// [SECTION] Prologue and completion
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::StartInterlockEarlyForm() {
  // Runs ahead of the guest program: computes coverage and addresses, tests depth and stencil, and
  // opens an if-block around the shader body. CompleteInterlockedPixelShader must close that block
  // and end the interlock begun here.
  SpirvBuilder& b = *builder_;
  if (!state_.var_fsi_coverage) {
    state_.var_fsi_coverage = b.createVariable(spv::NoPrecision, spv::StorageClassFunction,
                                               type_uint_, "xe_var_fsi_coverage", const_uint_0_);
  }
  for (uint32_t s = 0; s < 4; ++s) {
    std::string name = "xe_var_fsi_deferred_" + std::to_string(s);
    state_.var_fsi_deferred_words[s] = b.createVariable(spv::NoPrecision, spv::StorageClassFunction,
                                                        type_uint_, name.c_str(), const_uint_0_);
  }
  state_.fsi_samples_log2 = LoadMsaaSamplesLog2();
  ComputeInterlockCoverage(state_.fsi_samples_log2);
  ComputeEdramAddresses(state_.fsi_samples_log2);
  // From here to the end of the shader, overlapping fragments take turns on the shared words. The
  // coverage and address computations above touch no render-target memory and can stay outside.
  b.createNoResultOp(spv::OpBeginInvocationInterlockEXT);
  EdramDepthStencilTest(state_.fsi_samples_log2, false, true);
  // A quad runs the shader when any of its pixels has a covered sample.
  b.addCapability(spv::CapabilityDerivativeControl);
  auto spread = [&](Id c, spv::Op derivative) {
    // Coverage becomes 1.0 or 0.0, so a nonzero derivative means that the neighbour differs and
    // one of the two is covered. The fine derivative in x makes both pixels of each row agree;
    // after that the coarse one in y gives the same answer whichever column it uses. All four then
    // take the same branch and the body's own derivatives stay valid.
    Id value = b.createTriOp(spv::OpSelect, type_float_, c, const_float_1_[0], const_float_0_[0]);
    return b.createBinOp(
        spv::OpLogicalOr, type_bool_, c,
        b.createBinOp(spv::OpFOrdNotEqual, type_bool_,
                      b.createUnaryOp(derivative, type_float_, value), const_float_0_[0]));
  };
  // The whole word is tested, held-back bits included, so a pixel whose samples all failed still
  // runs if it has a stencil write to finish.
  Id c = b.createBinOp(spv::OpINotEqual, type_bool_,
                       b.createLoad(state_.var_fsi_coverage, spv::NoPrecision), const_uint_0_);
  c = spread(c, spv::OpDPdxFine);
  c = spread(c, spv::OpDPdyCoarse);
  fsi_quad_block_ =
      std::make_unique<SpirvBuilder::IfElseBlock>(c, spv::SelectionControlDontFlattenMask, b);
}

void SpirvShaderTranslator::CompleteInterlockedPixelShader() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  // The quad block left open by StartInterlockEarlyForm is what shows that depth and stencil were
  // tested already.
  bool early = fsi_quad_block_ != nullptr;
  bool writes_color_0 = state_.var_fragment_data[0] != 0;
  auto select_u = [&](Id c, Id x, Id y) {
    return b.createTriOp(spv::OpSelect, type_uint_, c, x, y);
  };
  auto load_coverage = [&]() { return b.createLoad(state_.var_fsi_coverage, spv::NoPrecision); };
  auto store_coverage = [&](Id value) { b.createStore(value, state_.var_fsi_coverage); };

  // In the early form the coverage already carries the test results and the held-back bits, and
  // computing it again would lose both.
  if (!early) {
    state_.var_fsi_coverage = b.createVariable(spv::NoPrecision, spv::StorageClassFunction,
                                               type_uint_, "xe_var_fsi_coverage", const_uint_0_);
    state_.fsi_samples_log2 = LoadMsaaSamplesLog2();
    ComputeInterlockCoverage(state_.fsi_samples_log2);
  }
  // A killed pixel loses its entire word, held-back bits too, so neither color nor depth and
  // stencil are written for it.
  if (state_.var_kill_pixel) {
    store_coverage(select_u(b.createLoad(state_.var_kill_pixel, spv::NoPrecision), const_uint_0_,
                            load_coverage()));
  }
  // Comes ahead of the depth and stencil writes, so that a sample rejected by its alpha leaves
  // those words alone.
  if (writes_color_0) InterlockedAlphaTestAndCoverage();

  bool may_discard = shader.kills_pixels() || writes_color_0;
  if (!early) {
    // The late form begins the interlock only now, after the shader body has run, because nothing
    // before this point touched the render-target memory.
    ComputeEdramAddresses(state_.fsi_samples_log2);
    b.createNoResultOp(spv::OpBeginInvocationInterlockEXT);
  }
  std::unique_ptr<SpirvBuilder::IfElseBlock> alive;
  if (may_discard) {
    // A demoted pixel goes on executing as a helper, so it has to be asked for explicitly and its
    // coverage cleared; the branches below then skip its work.
    if (features_.kill_demotes_to_helper) {
      b.addExtension("SPV_EXT_demote_to_helper_invocation");
      b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
      Id helper = b.createOp(spv::OpIsHelperInvocationEXT, type_bool_, std::vector<spv::Id>{});
      store_coverage(select_u(helper, const_uint_0_, load_coverage()));
    }
    alive = std::make_unique<SpirvBuilder::IfElseBlock>(
        b.createBinOp(spv::OpINotEqual, type_bool_, load_coverage(), const_uint_0_),
        spv::SelectionControlDontFlattenMask, b);
  }
  if (!early) {
    // A shader that cannot discard skips the extra check for empty coverage, and each sample still
    // tests its own bit.
    EdramDepthStencilTest(state_.fsi_samples_log2, may_discard, false);
  } else {
    StoreHeldBackDepthStencil();
  }
  if (state_.var_fsi_color_written) WriteInterlockedColors(early);
  if (alive) alive->Finish();
  // The quad block encloses the alive block and so closes after it. Resetting the pointer leaves
  // no sign of an early form behind.
  if (early) {
    fsi_quad_block_->Finish();
    fsi_quad_block_.reset();
  }
  // Placed outside all the if-blocks, so that each path that began the interlock also ends it.
  b.createNoResultOp(spv::OpEndInvocationInterlockEXT);
}

void SpirvShaderTranslator::InterlockedAlphaTestAndCoverage() {
  SpirvBuilder& b = *builder_;
  auto u_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  auto select_u = [&](Id c, Id x, Id y) {
    return b.createTriOp(spv::OpSelect, type_uint_, c, x, y);
  };
  auto nonzero = [&](Id x) {
    return b.createBinOp(spv::OpINotEqual, type_bool_, x, const_uint_0_);
  };
  auto load_coverage = [&]() { return b.createLoad(state_.var_fsi_coverage, spv::NoPrecision); };
  // The test applies only if the shader really wrote color 0 on this path; otherwise its alpha has
  // no meaning and the coverage stays as it is.
  Id written = b.createLoad(state_.var_fsi_color_written, spv::NoPrecision);
  SpirvBuilder::IfElseBlock block(nonzero(u_op(spv::OpBitwiseAnd, written, ConstUint(1))),
                                  spv::SelectionControlDontFlattenMask, b);
  Id alpha = b.createCompositeExtract(b.createLoad(state_.var_fragment_data[0], spv::NoPrecision),
                                      type_float_, 3);
  Id pass = InterlockedAlphaTestPasses(alpha);
  // With demotion the failing pixel turns into a helper here, and its coverage is cleared later in
  // CompleteInterlockedPixelShader. Without it the coverage word is cleared directly.
  if (features_.kill_demotes_to_helper) {
    b.addExtension("SPV_EXT_demote_to_helper_invocation");
    b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
    SpirvBuilder::IfElseBlock demote(b.createUnaryOp(spv::OpLogicalNot, type_bool_, pass),
                                     spv::SelectionControlMaskNone, b);
    b.createNoResultOp(spv::OpDemoteToHelperInvocationEXT);
    demote.Finish();
  } else {
    b.createStore(select_u(pass, load_coverage(), const_uint_0_), state_.var_fsi_coverage);
  }
  InterlockedAlphaToCoverage(alpha);
  block.Finish();
}

spv::Id SpirvShaderTranslator::InterlockedAlphaTestPasses(Id alpha) {
  SpirvBuilder& b = *builder_;
  // The function is a three-bit mask of less, equal and greater, so 3 passes on less or equal and
  // 0 on nothing. Codes 5 and 7 get their own treatment because of NaN.
  Id function = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, state_.system_flags,
                              ConstUint(kSysFlagAlphaTestFunctionShift), ConstUint(3));
  Id reference = LoadSystemConstant(kSystemConstantAlphaTestReference, type_float_);
  auto term = [&](uint32_t bit, spv::Op op) {
    return b.createBinOp(
        spv::OpLogicalAnd, type_bool_,
        b.createBinOp(spv::OpINotEqual, type_bool_,
                      b.createBinOp(spv::OpBitwiseAnd, type_uint_, function, ConstUint(bit)),
                      const_uint_0_),
        b.createBinOp(op, type_bool_, alpha, reference));
  };
  Id pass = b.createBinOp(spv::OpLogicalOr, type_bool_,
                          b.createBinOp(spv::OpLogicalOr, type_bool_, term(1, spv::OpFOrdLessThan),
                                        term(2, spv::OpFOrdEqual)),
                          term(4, spv::OpFOrdGreaterThan));
  // Not equal, as less or greater, would reject a NaN alpha with ordered comparisons. The
  // unordered comparison lets it pass, as an inequality should.
  pass = b.createTriOp(spv::OpSelect, type_bool_,
                       b.createBinOp(spv::OpIEqual, type_bool_, function, ConstUint(5)),
                       b.createBinOp(spv::OpFUnordNotEqual, type_bool_, alpha, reference), pass);
  // Code 7 passes always, even for a NaN, which would fail all three ordered terms.
  return b.createBinOp(spv::OpLogicalOr, type_bool_, pass,
                       b.createBinOp(spv::OpIEqual, type_bool_, function, ConstUint(7)));
}

void SpirvShaderTranslator::InterlockedAlphaToCoverage(Id alpha) {
  // Drops the samples whose alpha threshold is not reached. The threshold is an offset for the
  // sample less a dither amount for the pixel's place in its 2x2 quad.
  SpirvBuilder& b = *builder_;
  auto u_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  auto select_u = [&](Id c, Id x, Id y) {
    return b.createTriOp(spv::OpSelect, type_uint_, c, x, y);
  };
  // An uncovered guest sample drops its bit and its held-back write.
  Id alpha_to_mask = LoadSystemConstant(kSystemConstantAlphaToMask, type_uint_);
  SpirvBuilder::IfElseBlock enabled(
      b.createBinOp(spv::OpINotEqual, type_bool_, alpha_to_mask, const_uint_0_),
      spv::SelectionControlDontFlattenMask, b);
  Id position = b.createLoad(state_.input_frag_coord, spv::NoPrecision);
  Id x = b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                         b.createCompositeExtract(position, type_float_, 0));
  Id y = b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                         b.createCompositeExtract(position, type_float_, 1));
  Id one = ConstUint(1);
  // Bit 0 is the parity of x and bit 1 that of y. Each of the four places has two bits in the
  // constant, so its dither value runs from 0 to 3.
  Id quad_index = u_op(spv::OpBitwiseOr, u_op(spv::OpBitwiseAnd, x, one),
                       u_op(spv::OpShiftLeftLogical, u_op(spv::OpBitwiseAnd, y, one), one));
  Id dither =
      b.createUnaryOp(spv::OpConvertUToF, type_float_,
                      b.createTriOp(spv::OpBitFieldUExtract, type_uint_, alpha_to_mask,
                                    u_op(spv::OpShiftLeftLogical, quad_index, one), ConstUint(2)));
  Id samples = state_.fsi_samples_log2;
  auto threshold = [&](float offset, float step) {
    return b.EmitExactBinaryOp(
        spv::OpFSub, type_float_, ConstFloat(offset),
        b.EmitExactBinaryOp(spv::OpFMul, type_float_, dither, ConstFloat(step)));
  };
  // Offsets by guest sample for 1, 2 and 4 samples (0: no such sample).
  const float table[3][4] = {{1.0f, 0, 0, 0}, {0.5f, 1.0f, 0, 0}, {0.75f, 0.25f, 0.5f, 1.0f}};
  const float steps[3] = {0.25f, 0.125f, 0.0625f};
  Id coverage = b.createLoad(state_.var_fsi_coverage, spv::NoPrecision);
  for (uint32_t s = 0; s < 4; ++s) {
    // An id of 0 marks a sample that the count does not have, so no select is emitted for it. The
    // thresholds for four samples exist for each s and serve as the starting value.
    Id offset_value[3];
    for (uint32_t n = 0; n < 3; ++n)
      offset_value[n] = table[n][s] != 0 ? threshold(table[n][s], steps[n]) : 0;
    // Samples beyond the count have no coverage bit to lose.
    Id t = offset_value[2];
    if (offset_value[1]) {
      t = b.createTriOp(spv::OpSelect, type_float_,
                        b.createBinOp(spv::OpIEqual, type_bool_, samples, ConstUint(1)),
                        offset_value[1], t);
    }
    if (offset_value[0]) {
      t = b.createTriOp(spv::OpSelect, type_float_,
                        b.createBinOp(spv::OpIEqual, type_bool_, samples, const_uint_0_),
                        offset_value[0], t);
    }
    // The ordered comparison fails for a NaN, which therefore covers nothing. The mask 0x11 << s
    // clears both the sample's coverage bit and its held-back bit.
    Id covered = b.createBinOp(spv::OpFOrdGreaterThanEqual, type_bool_, alpha, t);
    coverage =
        select_u(covered, coverage, u_op(spv::OpBitwiseAnd, coverage, ConstUint(~(0x11u << s))));
  }
  b.createStore(coverage, state_.var_fsi_coverage);
  enabled.Finish();
}

void SpirvShaderTranslator::StoreHeldBackDepthStencil() {
  // Writes the words that the early test computed but could not store yet. Each sample is checked
  // by its bit in 4-7 alone, because a sample that failed the test may still have a stencil change
  // to write. The words were read within the same interlock, so they are still current.
  SpirvBuilder& b = *builder_;
  for (uint32_t s = 0; s < 4; ++s) {
    SpirvBuilder::IfElseBlock held(
        b.createBinOp(spv::OpINotEqual, type_bool_,
                      b.createBinOp(spv::OpBitwiseAnd, type_uint_,
                                    b.createLoad(state_.var_fsi_coverage, spv::NoPrecision),
                                    ConstUint(16u << s)),
                      const_uint_0_),
        spv::SelectionControlMaskNone, b);
    b.createStore(b.createLoad(state_.var_fsi_deferred_words[s], spv::NoPrecision),
                  EdramWordPointer(EdramSampleAddress(state_.fsi_depth_address, s, 0)));
    held.Finish();
  }
}

void SpirvShaderTranslator::WriteInterlockedColors(bool early) {
  SpirvBuilder& b = *builder_;
  auto nonzero = [&](Id x) {
    return b.createBinOp(spv::OpINotEqual, type_bool_, x, const_uint_0_);
  };
  Id coverage = b.createLoad(state_.var_fsi_coverage, spv::NoPrecision);
  // The early form can reach this point with held-back bits alone, and those must not count as
  // coverage for color. The late form does not set them.
  SpirvBuilder::IfElseBlock colors(
      nonzero(early ? b.createBinOp(spv::OpBitwiseAnd, type_uint_, coverage, ConstUint(15))
                    : coverage),
      spv::SelectionControlDontFlattenMask, b);
  coverage = b.createLoad(state_.var_fsi_coverage, spv::NoPrecision);
  Id written = b.createLoad(state_.var_fsi_color_written, spv::NoPrecision);
  std::array<Id, 4> sample_alive;
  // Computed once, outside the targets' branches, so that the code of all targets can use the same
  // conditions.
  for (uint32_t s = 0; s < 4; ++s) {
    sample_alive[s] =
        nonzero(b.createBinOp(spv::OpBitwiseAnd, type_uint_, coverage, ConstUint(1u << s)));
  }
  for (uint32_t n = 0; n < 4; ++n) {
    if (state_.var_fragment_data[n]) WriteInterlockedColorTarget(n, written, sample_alive);
  }
  colors.Finish();
}

void SpirvShaderTranslator::WriteInterlockedColorTarget(uint32_t n, Id written,
                                                        const std::array<Id, 4>& sample_alive) {
  // Writes one color target: skips it if the shader did not write it or the keep mask protects all
  // of it, finds its address, then chooses between blending and a plain store. These choices are
  // branches in the shader, as they depend on constants and on the path taken.
  SpirvBuilder& b = *builder_;
  auto u_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  auto nonzero = [&](Id x) {
    return b.createBinOp(spv::OpINotEqual, type_bool_, x, const_uint_0_);
  };
  uint32_t size = kEdramWordsPerScale * target_scale_x * target_scale_y;
  InterlockedColorTarget target;
  target.n = n;
  // The factor is applied ahead of clamping, blending and packing, so those see the color at the
  // scale of the target.
  Id bias = b.createLoad(SystemConstantMember(kSystemConstantColorExpBias, n), spv::NoPrecision);
  target.color =
      b.EmitExactBinaryOp(spv::OpVectorTimesScalar, type_float4_,
                          b.createLoad(state_.var_fragment_data[n], spv::NoPrecision), bias);
  SpirvBuilder::IfElseBlock target_written(
      nonzero(u_op(spv::OpBitwiseAnd, written, ConstUint(1u << n))),
      spv::SelectionControlDontFlattenMask, b, 2, 1);
  // Keep masks for two targets share one vector, two words each: target 3 uses components 2 and 3
  // of vector 1.
  Id keep_pair = b.EmitAccessChain(
      spv::StorageClassUniform, state_.uniform_system_constants,
      {ConstInt(int32_t(kSystemConstantEdramRtKeepMask)), ConstInt(int32_t(n >> 1))});
  Id keep_vector = b.createLoad(keep_pair, spv::NoPrecision);
  target.keep0 = b.createCompositeExtract(keep_vector, type_uint_, (n & 1) * 2);
  target.keep1 = b.createCompositeExtract(keep_vector, type_uint_, (n & 1) * 2 + 1);
  // A set bit keeps the stored bit. With both words full nothing could change, so the memory
  // accesses are skipped.
  Id all = ConstUint(0xFFFFFFFFu);
  SpirvBuilder::IfElseBlock touched(
      b.createBinOp(spv::OpLogicalOr, type_bool_,
                    b.createBinOp(spv::OpINotEqual, type_bool_, target.keep0, all),
                    b.createBinOp(spv::OpINotEqual, type_bool_, target.keep1, all)),
      spv::SelectionControlDontFlattenMask, b);
  target.format =
      b.createLoad(SystemConstantMember(kSystemConstantEdramRtFormatFlags, n), spv::NoPrecision);
  target.wide = nonzero(u_op(spv::OpBitwiseAnd, target.format, ConstUint(0x10)));
  Id base = b.createLoad(SystemConstantMember(kSystemConstantEdramRtBaseDwordsScaled, n),
                         spv::NoPrecision);
  // The base is added to the address for the target's width and the sum wraps at the size of the
  // memory, as the depth address does.
  target.address0 =
      u_op(spv::OpUMod,
           u_op(spv::OpIAdd, base,
                b.createTriOp(spv::OpSelect, type_uint_, target.wide, state_.fsi_color_address_64,
                              state_.fsi_color_address_32)),
           ConstUint(size));
  Id blend_word = b.createLoad(SystemConstantMember(kSystemConstantEdramRtBlendFactorsOps, n),
                               spv::NoPrecision);
  target.keep0_not = b.createUnaryOp(spv::OpNot, type_uint_, target.keep0);
  target.keep1_not = b.createUnaryOp(spv::OpNot, type_uint_, target.keep1);
  SpirvBuilder::IfElseBlock blending(
      b.createBinOp(spv::OpINotEqual, type_bool_, blend_word, ConstUint(kNoBlending)),
      spv::SelectionControlDontFlattenMask, b);
  BlendInterlockedColorSamples(target, blend_word, sample_alive);
  blending.StartElse();
  StoreInterlockedColorSamples(target, sample_alive);
  blending.Finish();
  touched.Finish();
  target_written.Finish();
}

// Points at element i of an array member. The result is a pointer, so the caller still has to load
// it.
spv::Id SpirvShaderTranslator::SystemConstantMember(SystemConstant constant, uint32_t i) {
  return builder_->EmitAccessChain(spv::StorageClassUniform, state_.uniform_system_constants,
                                   {ConstInt(int32_t(constant)), ConstInt(int32_t(i))});
}

void SpirvShaderTranslator::BlendInterlockedColorSamples(const InterlockedColorTarget& target,
                                                         Id blend_word,
                                                         const std::array<Id, 4>& sample_alive) {
  // For each live sample reads the stored color, blends in the clamped source and writes back
  // under the keep mask. The read and the write belong together and rely on the interlock held by
  // the caller.
  SpirvBuilder& b = *builder_;
  auto u_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  auto nonzero = [&](Id x) {
    return b.createBinOp(spv::OpINotEqual, type_bool_, x, const_uint_0_);
  };
  const Id format = target.format, color = target.color, wide = target.wide;
  // Formats with a limited range clamp their inputs before blending; the range holds the lower
  // limits of color and alpha and then the upper ones. The destination needs no clamp, since its
  // unpacked value already lies within its format.
  Id clamp_color = nonzero(u_op(spv::OpBitwiseAnd, format, ConstUint(0x20)));
  Id clamp_alpha = nonzero(u_op(spv::OpBitwiseAnd, format, ConstUint(0x40)));
  Id range =
      b.createLoad(SystemConstantMember(kSystemConstantEdramRtClamp, target.n), spv::NoPrecision);
  Id vec3 = TypeFloatN(3);
  Id low_color =
      b.smearScalar(spv::NoPrecision, b.createCompositeExtract(range, type_float_, 0), vec3);
  Id low_alpha = b.createCompositeExtract(range, type_float_, 1);
  Id high_color =
      b.smearScalar(spv::NoPrecision, b.createCompositeExtract(range, type_float_, 2), vec3);
  Id high_alpha = b.createCompositeExtract(range, type_float_, 3);
  auto blend_field = [&](uint32_t at, uint32_t count) {
    return b.createTriOp(spv::OpBitFieldUExtract, type_uint_, blend_word, ConstUint(at),
                         ConstUint(count));
  };
  // Color uses the low half of the word and alpha the high half, with the same layout: five bits
  // of source factor, three of operation and five of destination factor.
  Id color_source = blend_field(0, 5), color_op = blend_field(5, 3),
     color_destination = blend_field(8, 5);
  Id alpha_source = blend_field(16, 5), alpha_op = blend_field(21, 3),
     alpha_destination = blend_field(24, 5);
  Id constant = LoadSystemConstant(kSystemConstantEdramBlendConstant, type_float4_);
  // The constant and the source are the same for each sample, so they are clamped once outside the
  // loop.
  Id kc = ClampColorIf(b.createRvalueSwizzle(spv::NoPrecision, vec3, constant, {0, 1, 2}),
                       clamp_color, low_color, high_color);
  Id ka = ClampColorIf(b.createCompositeExtract(constant, type_float_, 3), clamp_alpha, low_alpha,
                       high_alpha);
  Id sc = ClampColorIf(b.createRvalueSwizzle(spv::NoPrecision, vec3, color, {0, 1, 2}), clamp_color,
                       low_color, high_color);
  Id sa = ClampColorIf(b.createCompositeExtract(color, type_float_, 3), clamp_alpha, low_alpha,
                       high_alpha);
  for (uint32_t s = 0; s < 4; ++s) {
    SpirvBuilder::IfElseBlock sample(sample_alive[s], spv::SelectionControlDontFlattenMask, b);
    Id address = EdramSampleAddress(target.address0, s, wide);
    Id pointer0 = EdramWordPointer(address);
    // Forming the pointer reads nothing. In a 32-bit target the next word belongs to another
    // sample, so the loads and stores through it stay behind the wide check.
    Id pointer1 = EdramWordPointer(u_op(spv::OpIAdd, address, ConstUint(1)));
    Id w0 = b.createLoad(pointer0, spv::NoPrecision);
    SpirvBuilder::IfElseBlock load_second(wide, spv::SelectionControlDontFlattenMask, b);
    Id loaded = b.createLoad(pointer1, spv::NoPrecision);
    load_second.Finish();
    // A value loaded inside the branch cannot be used after it directly; the merge supplies 0 when
    // the second word was not read.
    Id w1 = load_second.MergeValue(loaded, const_uint_0_);
    std::array<Id, 4> dst = UnpackEdramColor(w0, w1, format);
    Id dc = b.createCompositeConstruct(vec3, {dst[0], dst[1], dst[2]});
    Id rgb = EdramBlend(clamp_color, low_color, high_color, sc, sa, dc, dst[3], kc, ka, color_op,
                        color_source, color_destination);
    // The zero color ids select the alpha equation.
    Id a = EdramBlend(clamp_alpha, low_alpha, high_alpha, 0, sa, 0, dst[3], 0, ka, alpha_op,
                      alpha_source, alpha_destination);
    Id blended = b.createCompositeConstruct(type_float4_,
                                            {b.createCompositeExtract(rgb, type_float_, 0),
                                             b.createCompositeExtract(rgb, type_float_, 1),
                                             b.createCompositeExtract(rgb, type_float_, 2), a});
    auto [p0, p1] = PackEdramColor(blended, format);
    // Bits under the keep mask come from the stored word and the others from the new one: keeping
    // 0xFF000000 preserves the alpha byte of an 8-bit-per-component target.
    b.createStore(u_op(spv::OpBitwiseOr, u_op(spv::OpBitwiseAnd, p0, target.keep0_not),
                       u_op(spv::OpBitwiseAnd, w0, target.keep0)),
                  pointer0);
    SpirvBuilder::IfElseBlock store_second(wide, spv::SelectionControlDontFlattenMask, b);
    b.createStore(u_op(spv::OpBitwiseOr, u_op(spv::OpBitwiseAnd, p1, target.keep1_not),
                       u_op(spv::OpBitwiseAnd, w1, target.keep1)),
                  pointer1);
    store_second.Finish();
    sample.Finish();
  }
}

void SpirvShaderTranslator::StoreInterlockedColorSamples(const InterlockedColorTarget& target,
                                                         const std::array<Id, 4>& sample_alive) {
  SpirvBuilder& b = *builder_;
  auto u_op = [&](spv::Op o, Id x, Id y) { return b.createBinOp(o, type_uint_, x, y); };
  auto nonzero = [&](Id x) {
    return b.createBinOp(spv::OpINotEqual, type_bool_, x, const_uint_0_);
  };
  const Id wide = target.wide;
  // Without blending each sample gets the same color, so it is packed once, before the loop.
  auto [p0, p1] = PackEdramColor(target.color, target.format);
  Id q0 = u_op(spv::OpBitwiseAnd, p0, target.keep0_not);
  Id q1 = u_op(spv::OpBitwiseAnd, p1, target.keep1_not);
  // With keep words of 0 the stored words are not read.
  Id keeps =
      b.createBinOp(spv::OpLogicalOr, type_bool_, nonzero(target.keep0), nonzero(target.keep1));
  for (uint32_t s = 0; s < 4; ++s) {
    SpirvBuilder::IfElseBlock sample(sample_alive[s], spv::SelectionControlDontFlattenMask, b);
    Id address = EdramSampleAddress(target.address0, s, wide);
    Id pointer0 = EdramWordPointer(address);
    Id pointer1 = EdramWordPointer(u_op(spv::OpIAdd, address, ConstUint(1)));
    SpirvBuilder::IfElseBlock keep(keeps, spv::SelectionControlDontFlattenMask, b);
    b.createStore(
        u_op(spv::OpBitwiseOr,
             u_op(spv::OpBitwiseAnd, b.createLoad(pointer0, spv::NoPrecision), target.keep0), q0),
        pointer0);
    {
      SpirvBuilder::IfElseBlock second(wide, spv::SelectionControlDontFlattenMask, b);
      b.createStore(
          u_op(spv::OpBitwiseOr,
               u_op(spv::OpBitwiseAnd, b.createLoad(pointer1, spv::NoPrecision), target.keep1), q1),
          pointer1);
      second.Finish();
    }
    // Nothing has to be preserved on this side, so the packed words go in whole, without a load
    // and without the masking done for q0 and q1.
    keep.StartElse();
    b.createStore(p0, pointer0);
    {
      SpirvBuilder::IfElseBlock second(wide, spv::SelectionControlDontFlattenMask, b);
      b.createStore(p1, pointer1);
      second.Finish();
    }
    keep.Finish();
    sample.Finish();
  }
}

}  // namespace duv::graphics
