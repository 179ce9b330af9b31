// The SPIR-V translator: texture fetch (coordinates, level of detail,
// sampling and result conversion) and the texture and sampler bindings of a
// translation.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <array>
#include <bit>
#include <cstring>
#include <tuple>
#include <vector>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {
namespace {

// Added to every texel offset: the guest samples a little to the right of
// and below the position it is given.
constexpr float kTexelOffsetBias = 0.00146484375f;  // 3/2048

// Bit positions (offset, width) of each axis size minus one in word 2 of a
// texture fetch constant: 2D, cube and stacked (the third axis is the layer
// count), and 3D.
constexpr uint32_t kSizeFields2D[3][2] = {{0, 13}, {13, 13}, {26, 6}};
// Widths add up to 32 in both tables (13+13+6 and 11+11+10), so the whole word changes meaning
// with the layout. LoadTextureSizes must know which one applies before it can trust any axis of a
// 3D fetch.
constexpr uint32_t kSizeFields3D[3][2] = {{0, 11}, {11, 11}, {22, 10}};

// The signed 6-bit exponent adjustment of the fetched values: word 3, bits
// 13-18, between the swizzle and the filters.
constexpr uint32_t kExpAdjustWord = 3;
// TextureResultFunction extracts six bits from here with sign extension, which gives -32 to 31 and
// so factors from 2^-32 to 2^31.
constexpr uint32_t kExpAdjustOffset = 13;

// Binding names are written by hand: a shader with many fetch constants
// names many variables, and formatting them is slower than the rest of
// making one.  Each returns the end of what it wrote (not terminated); a
// literal's length is known where it is written.
template <size_t N>
char* AppendText(char* out, const char (&text)[N]) {
  // N counts the literal's terminating zero, so N - 1 bytes are text: "_3d_" copies four. The
  // callers write the final zero themselves after the last part.
  std::memcpy(out, text, N - 1);
  return out + (N - 1);
}

// Writes the value without leading zeros and returns the new end: 27 becomes '2' (27 / 10) and '7'
// (27 % 10). The buffer's room is not checked here, so the caller's array must allow for ten
// digits in the worst case.
char* AppendDecimal(char* out, uint32_t value) {
  // Fetch constants and anisotropy ratios have one or two digits.
  if (value < 10) {
    *out++ = char('0' + value);
    return out;
  }
  if (value < 100) {
    *out++ = char('0' + value / 10);
    *out++ = char('0' + value % 10);
    return out;
  }
  // Ten places hold the largest 32-bit value, 4294967295. The loop produces the lowest digit
  // first, so the digits are kept here and copied out backwards. Using do-while would give zero
  // one digit too.
  char digits[10];
  uint32_t count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  while (count)
    *out++ = digits[--count];
  return out;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Texture and sampler bindings
//-----------------------------------------------------------------------------

uint32_t SpirvShaderTranslator::FindOrAddTextureSlot(uint32_t fetch_constant,
                                                     TextureDimension dimension, bool is_signed) {
  // A 1D fetch shares the 2D view. This has to come before the key and the image type index, which
  // both subtract 1 from the dimension and have room for three kinds of view.
  if (dimension == TextureDimension::k1D) dimension = TextureDimension::k2D;
  auto matches = [&](uint32_t i) {
    const TextureSlot& slot = state_.texture_slots[i];
    return slot.fetch_constant == fetch_constant && slot.dimension == dimension &&
           slot.is_signed == is_signed;
  };
  // The table holds the slot of each key of fetch constants 0-31 made in
  // this translation (while there are fewer than 255); an entry left from
  // an earlier one names no slot or one of another key.
  uint32_t key = fetch_constant < 32 && state_.texture_slots.size() < 0xFF
                     ? (fetch_constant * 3 + uint32_t(dimension) - 1) * 2 + uint32_t(is_signed)
                     : uint32_t(texture_slot_table_.size());
  // A key equal to the table's size means the table cannot answer, and the slots are searched one
  // by one. As a worked key, constant 5 with a dimension of value 2 and a signed view gives (5 * 3
  // + 2 - 1) * 2 + 1 = 33.
  if (key < texture_slot_table_.size()) {
    uint32_t i = texture_slot_table_[key];
    // The table is not cleared between translations, so an entry is just a hint. The range test
    // must come first because the match reads the slot vector at that index. A failed hint falls
    // through to making a new slot.
    if (i < state_.texture_slots.size() && matches(i)) return i;
  } else {
    for (uint32_t i = 0; i < uint32_t(state_.texture_slots.size()); ++i) {
      if (matches(i)) return i;
    }
  }
  SpirvBuilder& b = *builder_;
  // The image type of each view dimension, kept from the translation's
  // first slot on.
  if (state_.texture_slots.empty()) texture_image_types_.fill(0);
  // A reference, so that the type made below is stored back into the cache. Id 0 marks a dimension
  // whose type has not been made in this translation.
  Id& image_type = texture_image_types_[uint32_t(dimension) - 1];
  if (!image_type) {
    spv::Dim dim = dimension == TextureDimension::k3D     ? spv::Dim3D
                   : dimension == TextureDimension::kCube ? spv::DimCube
                                                          : spv::Dim2D;
    // Just the 2D view is arrayed. Sampling it therefore takes a third coordinate, the layer,
    // which is how stacked textures pick a slice and why 1D and 2D fetches pass a zero there. The
    // 1 after the flags says the image is used with a sampler.
    image_type = b.makeImageType(type_float_, dim, false, dimension == TextureDimension::k2D, false,
                                 1, spv::ImageFormatUnknown);
  }
  // The longest name needs 28 bytes: 10 for the prefix, up to 10 digits, 6 for "_cube_", the sign
  // letter and the terminating zero. Longer parts need a larger array.
  char name[32];
  char* end = AppendText(name, "xe_texture");
  end = AppendDecimal(end, fetch_constant);
  end = dimension == TextureDimension::k3D     ? AppendText(end, "_3d_")
        : dimension == TextureDimension::kCube ? AppendText(end, "_cube_")
                                               : AppendText(end, "_2d_");
  *end++ = is_signed ? 's' : 'u';
  *end = '\0';
  Id variable =
      b.createVariable(spv::NoPrecision, spv::StorageClassUniformConstant, image_type, name);
  // The slot's position is also its binding number, so slots must not be reordered or removed once
  // made. It is read before the push_back that makes the size one larger.
  uint32_t index = uint32_t(state_.texture_slots.size());
  b.addDecoration(
      variable, spv::DecorationDescriptorSet,
      int(is_pixel_shader() ? kDescriptorSetTexturesPixel : kDescriptorSetTexturesVertex));
  b.addDecoration(variable, spv::DecorationBinding, int(index));
  // From SPIR-V 1.4 on, an entry point has to list the global variables it uses in every storage
  // class, not just its inputs and outputs.
  if (features_.spirv_version_word >= 0x00010400) AddInterfaceVariable(variable);
  state_.texture_slots.push_back({fetch_constant, dimension, is_signed, variable});
  // The cast loses nothing: a key inside the table is made only while there are fewer than 255
  // slots, so the index is at most 254.
  if (key < texture_slot_table_.size()) texture_slot_table_[key] = uint8_t(index);
  return index;
}

// Returns the index of the sampler with exactly these filters, adding one if there is none.
// Different filters on one fetch constant give separate samplers, so a shader may hold several for
// the same texture.
uint32_t SpirvShaderTranslator::FindOrAddSamplerSlot(uint32_t fetch_constant, uint32_t mag_filter,
                                                     uint32_t min_filter, uint32_t mip_filter,
                                                     uint32_t aniso_filter) {
  // Codes above 5 are folded into 5 before the search, so that samplers which would act the same
  // share one slot. The keep code is left alone because it is compared by its own value below.
  if (aniso_filter != kAnisoFilterKeep && aniso_filter > 5) aniso_filter = 5;
  auto matches = [&](uint32_t i) {
    const SamplerSlot& slot = state_.sampler_slots[i];
    return slot.fetch_constant == fetch_constant && slot.mag_filter == mag_filter &&
           slot.min_filter == min_filter && slot.mip_filter == mip_filter &&
           slot.aniso_filter == aniso_filter;
  };
  // As for textures: a table of the slots of the keys it can hold.
  uint32_t key = uint32_t(sampler_slot_table_.size());
  // The limits keep the packed key unique: 5 bits of constant, 2 for each filter and 3 for
  // anisotropy, 14 in all. Constant 2 with filters 1, 1, 0 and anisotropy 3 gives ((2 * 4 + 1) * 4
  // + 1) * 4 = 148, then 148 * 8 + 3 = 1187. The table is then read without a bounds check, so it
  // needs 16384 entries.
  if (fetch_constant < 32 && mag_filter < 4 && min_filter < 4 && mip_filter < 4 &&
      aniso_filter < 8 && state_.sampler_slots.size() < 0xFFFF) {
    key =
        (((fetch_constant * 4 + mag_filter) * 4 + min_filter) * 4 + mip_filter) * 8 + aniso_filter;
    uint32_t i = sampler_slot_table_[key];
    // As with textures, an entry may be left over from an earlier translation, so it counts only
    // if it is in range and its slot has the same five values.
    if (i < state_.sampler_slots.size() && matches(i)) return i;
  } else {
    for (uint32_t i = 0; i < uint32_t(state_.sampler_slots.size()); ++i) {
      if (matches(i)) return i;
    }
  }
  SpirvBuilder& b = *builder_;
  // The filter codes are masked to two bits when they index this, so a larger code cannot read
  // past the four letters. Names may then repeat, which does no harm as slots are told apart by
  // their codes.
  static constexpr char kFilterLetters[4] = {'p', 'l', 'b', 'f'};
  char name[40];
  char* end = AppendText(name, "xe_sampler");
  end = AppendDecimal(end, fetch_constant);
  *end++ = '_';
  *end++ = kFilterLetters[mag_filter & 3];
  *end++ = kFilterLetters[min_filter & 3];
  *end++ = kFilterLetters[mip_filter & 3];
  if (aniso_filter != kAnisoFilterKeep) {
    end = AppendText(end, "_a");
    // The name shows the ratio and not the code: code 3 gives 1 << 2 = 4, and code 5 gives 16.
    // Code 0 is handled apart because subtracting 1 from it would wrap and make the shift invalid.
    end = AppendDecimal(end, aniso_filter ? 1u << (aniso_filter - 1) : 0u);
  }
  *end = '\0';
  Id variable = b.createVariable(spv::NoPrecision, spv::StorageClassUniformConstant,
                                 b.makeSamplerType(), name);
  b.addDecoration(
      variable, spv::DecorationDescriptorSet,
      int(is_pixel_shader() ? kDescriptorSetTexturesPixel : kDescriptorSetTexturesVertex));
  // The binding follows those of all textures, known when the translation
  // finishes.
  if (features_.spirv_version_word >= 0x00010400) AddInterfaceVariable(variable);
  uint32_t index = uint32_t(state_.sampler_slots.size());
  state_.sampler_slots.push_back(
      {fetch_constant, mag_filter, min_filter, mip_filter, aniso_filter, variable});
  // The index fits 16 bits, since a table key is made only below 65535 slots. With no table key,
  // the value still equals the table's size and nothing is stored.
  if (key < sampler_slot_table_.size()) sampler_slot_table_[key] = uint16_t(index);
  return index;
}

//-----------------------------------------------------------------------------
// [SECTION] Texture fetch
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::LoadTextureSizes(TextureDimension dimension, uint32_t axes,
                                             Id size_word, Id word_5, TextureSizes& sizes) {
  // Fills only the axes asked for in the mask; the others stay as the caller left them. The fifth
  // word matters for 3D fetches alone, so other callers pass 0 for it.
  SpirvBuilder& b = *builder_;
  if (dimension == TextureDimension::k3D) {
    // Whether a 3D fetch reads a true volume or a stack of 2D layers is known only when the shader
    // runs, from two bits of word 5. The flag is made for 3D whatever axes are asked for, because
    // later branches depend on it.
    sizes.real_3d = b.createBinOp(
        spv::OpIEqual, type_bool_,
        b.createTriOp(spv::OpBitFieldUExtract, type_uint_, word_5, ConstUint(9), ConstUint(2)),
        ConstUint(2));
  }
  auto field = [&](uint32_t offset, uint32_t width) {
    return b.createTriOp(spv::OpBitFieldUExtract, type_uint_, size_word, ConstUint(offset),
                         ConstUint(width));
  };
  for (uint32_t i = 0; i < 3; ++i) {
    if (!(axes & (1u << i))) continue;
    Id value;
    if (dimension == TextureDimension::k1D) {
      // A 1D texture has a single axis, which takes 24 bits of the word in place of the 13 of a 2D
      // width.
      value = field(0, 24);
    } else if (dimension == TextureDimension::k3D) {
      // The same word is decoded both ways and the right result selected, since the layout is a
      // run-time matter. Axis 2 reads bits 22-31 for a volume and bits 26-31, the layer count
      // minus one, for a stack.
      value = b.createTriOp(spv::OpSelect, type_uint_, sizes.real_3d,
                            field(kSizeFields3D[i][0], kSizeFields3D[i][1]),
                            field(kSizeFields2D[i][0], kSizeFields2D[i][1]));
    } else {
      value = field(kSizeFields2D[i][0], kSizeFields2D[i][1]);
    }
    // The fields hold the size minus one, so a stored 255 becomes 256.0. Adding before the
    // conversion also means that a zero field gives 1.0, so the divisions by these sizes do not
    // meet a zero. The largest result, 2^24 for 1D, is still exact in a float.
    sizes.size[i] = b.createUnaryOp(spv::OpConvertUToF, type_float_,
                                    b.createBinOp(spv::OpIAdd, type_uint_, value, ConstUint(1)));
  }
}

// Gives a boolean telling whether the fetch constant's texture is resolution scaled, or id 0 when
// the scale is known to be 1 on both axes. Callers test for 0 and then emit no scaling code at
// all.
SpirvShaderTranslator::Id SpirvShaderTranslator::TexturesResolutionScaled(uint32_t fetch_constant,
                                                                          Id fetch_constant_id) {
  if (!scale_from_constants && target_scale_float_x <= 1.0f && target_scale_float_y <= 1.0f) {
    return 0;
  }
  SpirvBuilder& b = *builder_;
  // A non-zero id takes the place of the plain number, for use inside the shared sampling
  // functions where the constant is a parameter. The mask on the plain number keeps the shift
  // below 32.
  Id bit = fetch_constant_id
               ? b.createBinOp(spv::OpShiftLeftLogical, type_uint_, ConstUint(1), fetch_constant_id)
               : ConstUint(1u << (fetch_constant & 31));
  return b.createBinOp(
      spv::OpINotEqual, type_bool_,
      b.createBinOp(spv::OpBitwiseAnd, type_uint_,
                    LoadSystemConstant(kSystemConstantTexturesResolutionScaled, type_uint_), bit),
      const_uint_0_);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::TextureResolutionScale(uint32_t axis,
                                                                        bool reciprocal) {
  if (scale_from_constants) {
    // The system constant holds the two factors in its first two components and their reciprocals
    // in the last two, so the reciprocal for axis 1 is component 3. Reading it avoids a division
    // in the shader.
    return builder_->createCompositeExtract(
        LoadSystemConstant(kSystemConstantTextureResolutionScale, type_float4_), type_float_,
        axis + (reciprocal ? 2 : 0));
  }
  float setting = axis ? target_scale_float_y : target_scale_float_x;
  return ConstFloat(reciprocal ? 1.0f / setting : setting);
}

// Depth and layers are not scaled, hence the early return. When the scale comes from constants its
// value is not known during translation, so both axes must be treated as possibly scaled.
bool SpirvShaderTranslator::IsAxisResolutionScaled(uint32_t axis) const {
  if (axis > 1) return false;
  return scale_from_constants || (axis ? target_scale_float_y : target_scale_float_x) > 1.0f;
}

// Translates one fetch instruction. The three opcodes that set state store their operand in a
// variable for later fetches and return; the others leave their result in `values` or `fetched`,
// and `write` at the end stores it. A case that breaks out early therefore still writes its
// result, as zeros.
void SpirvShaderTranslator::EmitTextureFetch(const DecodedTextureFetch& fetch) {
  SpirvBuilder& b = *builder_;
  // Must come before any load or store is emitted, so that the whole fetch, including the writes
  // to the state variables, falls under the predicate.
  PredicateInstruction(fetch.is_predicated, fetch.predicate_condition);
  StartBlockIfTerminated();
  const DecodedOperand& operand = fetch.operands[0];
  auto load = [&](uint32_t mask) {
    return ModifyOperand(SelectComponents(LoadOperandVector(operand), operand, mask), operand);
  };

  // State for later fetches.
  switch (fetch.opcode) {
    case FetchOpcode::kSetTexLOD:
      // Kept until another instruction replaces it. Samplings read it only when they ask for the
      // register's level of detail.
      b.createStore(load(1), state_.var_tfetch_lod);
      return;
    case FetchOpcode::kSetGradientH:
      // Three components are stored whatever the dimension of the later fetch, which takes as many
      // of them as it has coordinates.
      b.createStore(load(7), state_.var_tfetch_gradients_h);
      return;
    case FetchOpcode::kSetGradientV:
      b.createStore(load(7), state_.var_tfetch_gradients_v);
      return;
    default:
      break;
  }

  // R: the fetched components the result reads; U: those computed here.
  uint32_t read = NeededComponents(fetch.result);
  uint32_t used = fetch.UsedResultComponents();
  // There are weights for at most three axes. With the fourth bit dropped, a result that reads
  // component 3 gets zero.
  if (fetch.opcode == FetchOpcode::kGetWeights) used &= 7;
  std::array<Id, 4> values{};
  // A sampling's fetched vec4: the result reads its components directly.
  Id fetched = 0;
  // Packs the components the result reads into one scalar or vector, in ascending order. It takes
  // them from the sampled vec4 when there is one, otherwise from the separate scalars, and puts
  // zero where nothing was computed.
  auto write = [&]() {
    uint32_t n = uint32_t(std::popcount(read));
    if (fetched && n) {
      Id value;
      // The vec4 can pass through untouched only if all four components are both read and
      // computed; otherwise some would have to be zero.
      if (n == 4 && (used & 0xF) == 0xF) {
        value = fetched;
      } else if (n == 1) {
        uint32_t c = uint32_t(std::countr_zero(read));
        value =
            (used & read) ? b.createCompositeExtract(fetched, type_float_, c) : const_float_0_[0];
      } else {
        // Components not fetched come from the zero vector.
        std::array<uint32_t, 4> components{};
        // Shuffle indices 0-3 pick from the fetched vector and 4 picks the first component of the
        // zero vector. Reading x, y and w with only x and y computed gives the indices 0, 1, 4.
        uint32_t count = 0;
        for (uint32_t c = 0; c < 4; ++c) {
          if (read & (1u << c)) components[count++] = (used & (1u << c)) ? c : 4;
        }
        value = b.EmitVectorShuffle(TypeFloatN(n), fetched, const_float_0_[3], components.data(),
                                    count);
      }
      WriteResult(fetch.result, value, false);
      return;
    }
    std::vector<Id> parts;
    for (uint32_t c = 0; c < 4; ++c) {
      // Id 0 in `values` means that the component was not computed, and it must not reach the
      // emitted code as an operand.
      if (read & (1u << c)) parts.push_back(values[c] ? values[c] : const_float_0_[0]);
    }
    // A composite needs at least two parts, so a single one is passed as a scalar. With nothing to
    // read the value is id 0, and WriteResult is still called.
    Id value = parts.empty() ? 0
               : parts.size() == 1
                   ? parts[0]
                   : b.createCompositeConstruct(TypeFloatN(uint32_t(parts.size())), parts);
    WriteResult(fetch.result, value, false);
  };

  switch (fetch.opcode) {
    case FetchOpcode::kGetBCF:
      EmitTranslationError("getBCF is unimplemented", false);
      break;
    case FetchOpcode::kGetGradients: {
      if (!used) break;
      bool st_xy = used & 3, st_zw = used & 0xC;
      // Loads just the coordinates whose derivatives are used. Result bits 0-1 need the first and
      // bits 2-3 the second, so a result using z alone gives mask 2, and the loaded value is then
      // already a scalar that needs no extraction.
      Id st = load(st_xy && st_zw ? 3 : st_xy ? 1 : 2);
      Id s_value = st_xy ? (st_zw ? b.createCompositeExtract(st, type_float_, 0) : st) : 0;
      Id t_value = st_zw ? (st_xy ? b.createCompositeExtract(st, type_float_, 1) : st) : 0;
      // Derivatives exist only in pixel shaders; elsewhere the gradients are
      // zero.
      if (is_pixel_shader()) {
        // The coarse derivative instructions are not allowed in a module that does not declare
        // this capability.
        b.addCapability(spv::CapabilityDerivativeControl);
        auto derivative = [&](spv::Op op, Id value) {
          return b.createUnaryOp(op, type_float_, value);
        };
        // The order of the results is ds/dx, ds/dy, dt/dx, dt/dy, one per component, and unused
        // ones are not emitted.
        if (used & 1) values[0] = derivative(spv::OpDPdxCoarse, s_value);
        if (used & 2) values[1] = derivative(spv::OpDPdyCoarse, s_value);
        if (used & 4) values[2] = derivative(spv::OpDPdxCoarse, t_value);
        if (used & 8) values[3] = derivative(spv::OpDPdyCoarse, t_value);
      }
      break;
    }
    case FetchOpcode::kGetWeights:
      if (used) EmitTextureWeights(fetch, used, values);
      break;
    case FetchOpcode::kGetCompTexLOD:
      if (!used) break;
      // The query relies on derivatives that the hardware forms between neighbouring pixels, so it
      // is limited to pixel shaders and to fetches that have neither an explicit level nor
      // gradients from registers. Anything else is reported, and the result becomes zero.
      if (!fetch.use_computed_lod || !is_pixel_shader() || fetch.use_register_gradients) {
        EmitTranslationError("getCompTexLOD used with explicit LOD or gradients - contradicts MSDN",
                             false);
        break;
      }
      // For this opcode the call returns 0 and puts the level into values[0], so `write` takes the
      // path of separate scalars and the other components read as zero.
      fetched = EmitTextureSampling(fetch, used, values);
      break;
    case FetchOpcode::kTextureFetch:
      if (used) fetched = EmitTextureSampling(fetch, used, values);
      break;
    default:
      EmitTranslationError("Unknown texture fetch operation", true);
      break;
  }
  write();
}

// Two samplings with equal keys share one function, so every property that changes the function's
// body or parameters has to be part of this. Offset axes take bits 6-8 and the layer filters 9-16
// and 17-24. Dimension value 1 with computed_lod, offsets on x and y and zero filters gives 1 + 8
// + (3 << 6) = 201.
uint32_t SpirvShaderTranslator::TextureSamplingForm::Key() const {
  return uint32_t(dimension) | uint32_t(lod_query) << 2 | uint32_t(computed_lod) << 3 |
         uint32_t(unnormalized) << 5 | offset_axes << 6 | (vol_mag_filter & 0xFF) << 9 |
         (vol_min_filter & 0xFF) << 17;
}

// Emits a call to a helper function shared by all samplings of the same form. What changes the
// shape of the code goes into the form; bindings, coordinates, offsets and biases go in as
// arguments. Returns the converted vec4, or 0 for a level query, whose result goes to values[0].
SpirvShaderTranslator::Id SpirvShaderTranslator::EmitTextureSampling(
    const DecodedTextureFetch& fetch, uint32_t used, std::array<Id, 4>& values) {
  SpirvBuilder& b = *builder_;
  TextureSamplingForm form;
  form.dimension = fetch.dimension;
  form.lod_query = fetch.opcode == FetchOpcode::kGetCompTexLOD;
  const bool is_1d = form.dimension == TextureDimension::k1D;
  const bool is_3d = form.dimension == TextureDimension::k3D;
  const bool is_cube = form.dimension == TextureDimension::kCube;
  const uint32_t constant = fetch.operands[1].index & 31;

  // Level-of-detail mode: computed (emulated with gradients) or explicit.
  form.computed_lod = form.lod_query || (fetch.use_computed_lod &&
                                         (is_pixel_shader() || fetch.use_register_gradients));
  form.unnormalized = fetch.unnormalized_coordinates;
  // The layer filters matter only to samplings of 3D fetches. Leaving them at their defaults
  // elsewhere lets forms that differ in nothing else share a function.
  if (is_3d && !form.lod_query) {
    form.vol_mag_filter = fetch.vol_mag_filter;
    form.vol_min_filter = fetch.vol_min_filter;
  }

  // Offsets in texels; the biased ones also as the instruction's halves.
  float offsets[3] = {};
  float biased[3] = {};
  // `offsets` holds the full offset with the 3/2048 added, and `biased` holds the instruction's
  // bare offset, which is needed below to look up the shared constants. A level query uses
  // neither.
  if (!form.lod_query) {
    offsets[0] = fetch.offset_x + kTexelOffsetBias;
    biased[0] = fetch.offset_x;
    if (!is_1d) {
      offsets[1] = fetch.offset_y + kTexelOffsetBias;
      biased[1] = fetch.offset_y;
    }
    if (is_3d) {
      offsets[2] = fetch.offset_z + kTexelOffsetBias;
      biased[2] = fetch.offset_z;
    }
    // The third cube coordinate selects a face and is not a texel position, so it does not get the
    // 3/2048. With an instruction offset of 0 the axis then drops out of the form entirely.
    if (is_cube) offsets[2] = fetch.offset_z;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    // An axis marked here gets a parameter in the function, so this mask must agree with the
    // arguments pushed below. With the bias added, x is marked for an instruction offset of 0 as
    // well.
    if (offsets[i] != 0.0f) form.offset_axes |= 1u << i;
  }

  // The call: the function, then the bindings' variables themselves.  The
  // translation's first sampling adds its first texture slot.
  if (state_.texture_slots.empty()) texel_offset_constants_.fill(0);
  // The argument list is a member that is reused, so no other sampling may be emitted while this
  // one is being built. Element 0 stands for the function's id, which is known only after the
  // types of the other arguments.
  std::vector<Id>& call = texture_sampling_call_;
  call.clear();
  call.push_back(0);
  // Settings that have no effect are made uniform, so that equal samplers share a slot: a level
  // query has a fixed mip filter, and explicit levels use no anisotropy.
  uint32_t sampler_index = FindOrAddSamplerSlot(constant, fetch.mag_filter, fetch.min_filter,
                                                form.lod_query ? 1u : fetch.mip_filter,
                                                form.computed_lod ? fetch.aniso_filter : 0u);
  TextureDimension view_dimension = is_cube ? TextureDimension::kCube : TextureDimension::k2D;
  // Both the unsigned and the signed view are bound, because the sign of each component is read
  // from system constants when the shader runs.
  uint32_t texture_unsigned = FindOrAddTextureSlot(constant, view_dimension, false);
  // The signed view's slot is usually made right after the unsigned one's.
  auto signed_slot = [&](uint32_t unsigned_index, TextureDimension dimension) {
    // Looks at the next slot first and searches in the usual way only if that is another key. The
    // neighbour has to be checked in full, since the unsigned slot may have been made earlier by a
    // different path.
    uint32_t i = unsigned_index + 1;
    if (i < state_.texture_slots.size()) {
      const TextureSlot& slot = state_.texture_slots[i];
      if (slot.fetch_constant == constant && slot.dimension == dimension && slot.is_signed) {
        return i;
      }
    }
    return FindOrAddTextureSlot(constant, dimension, true);
  };
  uint32_t texture_signed = signed_slot(texture_unsigned, view_dimension);
  call.push_back(state_.sampler_slots[sampler_index].variable);
  call.push_back(state_.texture_slots[texture_unsigned].variable);
  call.push_back(state_.texture_slots[texture_signed].variable);
  // A 3D fetch passes four views: the pair above for a stack of 2D layers and this pair for a true
  // volume. The function picks between them at run time.
  if (is_3d) {
    uint32_t texture_3d_unsigned = FindOrAddTextureSlot(constant, TextureDimension::k3D, false);
    uint32_t texture_3d_signed = signed_slot(texture_3d_unsigned, TextureDimension::k3D);
    call.push_back(state_.texture_slots[texture_3d_unsigned].variable);
    call.push_back(state_.texture_slots[texture_3d_signed].variable);
  }

  // Coordinates, the fetch constant and the offsets.
  uint32_t coordinate_count = is_1d ? 1 : form.dimension == TextureDimension::k2D ? 2 : 3;
  const DecodedOperand& operand = fetch.operands[0];
  call.push_back(ModifyOperand(
      SelectComponents(LoadOperandVector(operand), operand, (1u << coordinate_count) - 1),
      operand));
  // Passed as an argument and not built into the function, so that fetches from different
  // constants can share it.
  call.push_back(ConstUint(constant));
  for (uint32_t i = 0; i < 3; ++i) {
    if (!(form.offset_axes & (1u << i))) continue;
    // Instruction offsets are 5-bit signed counts of halves.
    bool in_table =
        offsets[i] == biased[i] + kTexelOffsetBias && biased[i] >= -8.0f && biased[i] < 8.0f;
    // Maps the offset to one of 32 entries: -8.0 gives 0, 0.0 gives 16 and 7.5 gives 31. The range
    // test above keeps the conversion and the index within bounds.
    int32_t halves = in_table ? int32_t(biased[i] * 2.0f) + 16 : 0;
    // Turning the index back into an offset catches values that are not whole halves: 0.25 maps to
    // 16, which stands for 0.0, so it gets a constant of its own.
    if (!in_table || float(halves - 16) * 0.5f != biased[i]) {
      call.push_back(ConstFloat(offsets[i]));
      continue;
    }
    Id& known = texel_offset_constants_[uint32_t(halves)];
    if (!known) known = ConstFloat(offsets[i]);
    call.push_back(known);
  }
  if (!form.lod_query) {
    // Bit 2c of the used codes is set where component c is used.
    uint32_t used_codes = 0;
    // Spreads the mask to the spacing of the two-bit sign codes, so that the function can compare
    // the two directly. Components x, y and w (binary 1011) become bits 0, 2 and 6, which is 0x45.
    for (uint32_t c = 0; c < 4; ++c) {
      if (used & (1u << c)) used_codes |= 1u << (2 * c);
    }
    call.push_back(ConstUint(used_codes));
    // Without the register's level of detail, 0 added to the fetch
    // constant's bias (a multiple of 1/32, never -0) leaves it as it is,
    // and so does an instruction's bias of 0.
    call.push_back(fetch.use_register_lod ? b.createLoad(state_.var_tfetch_lod, spv::NoPrecision)
                                          : const_float_0_[0]);
    // Compares the bits and not the value, so that -0.0 is not mistaken for the shared zero
    // constant.
    call.push_back(std::bit_cast<uint32_t>(fetch.lod_bias) == 0 ? const_float_0_[0]
                                                                : ConstFloat(fetch.lod_bias));
    if (form.computed_lod) {
      // Computed outside pixel shaders only from the registers' gradients.
      bool from_registers = fetch.use_register_gradients;
      // A pixel shader's function has code for both sources of gradients and needs this flag to
      // choose. Elsewhere the registers are the one source, and the parameter is left out on both
      // sides.
      if (is_pixel_shader()) call.push_back(b.makeBoolConstant(from_registers));
      // Without register gradients a zero vector of three components fills the place, since calls
      // of the same form must pass the same types.
      call.push_back(from_registers ? b.createLoad(state_.var_tfetch_gradients_h, spv::NoPrecision)
                                    : const_float_0_[2]);
      call.push_back(from_registers ? b.createLoad(state_.var_tfetch_gradients_v, spv::NoPrecision)
                                    : const_float_0_[2]);
    }
  }

  // The form's function, made on first use.
  uint32_t key = form.Key();
  spv::Function* function = nullptr;
  // A linear search over the forms met so far in this translation; the functions belong to its
  // module.
  for (const auto& [function_key, made] : state_.texture_sampling_functions) {
    if (function_key == key) {
      function = made;
      break;
    }
  }
  if (!function) {
    std::vector<Id> parameter_types(call.size() - 1);
    // The parameter types are taken from the arguments themselves, so the two cannot disagree.
    // Element 0, the function's place, is skipped.
    for (size_t i = 1; i < call.size(); ++i)
      parameter_types[i - 1] = b.getTypeId(call[i]);
    function = &MakeTextureSamplingFunction(form, parameter_types);
    state_.texture_sampling_functions.push_back({key, function});
  }
  call[0] = function->getId();
  Id result = b.createOp(spv::OpFunctionCall, function->getReturnType(), call);
  // A level query's function returns a single float, which becomes the first component of the
  // result.
  if (form.lod_query) {
    values[0] = result;
    return 0;
  }
  return result;
}

// Builds the function for one form: read the parameters, load the sizes, adjust the coordinates,
// then either query the level or work out the level of detail, sample the views and convert the
// result. The caller's build point is kept in `resume` and given back at the end.
spv::Function& SpirvShaderTranslator::MakeTextureSamplingFunction(
    const TextureSamplingForm& form, const std::vector<Id>& parameter_types) {
  SpirvBuilder& b = *builder_;
  const bool is_lod_query = form.lod_query;
  // The result conversion's function is made first: functions are made one
  // at a time.
  spv::Function* result_function = is_lod_query ? nullptr : &TextureResultFunction();
  spv::Block* resume = b.getBuildPoint();
  spv::Function* function =
      StartHelperFunction(is_lod_query ? type_float_ : type_float4_, parameter_types,
                          is_lod_query ? "xe_texture_lod" : "xe_texture_sample");
  const TextureSamplingParameters parameters = TextureSamplingParametersOf(form, *function);
  // The fetch constant's words.
  const Id first_word =
      b.createBinOp(spv::OpIMul, type_uint_, parameters.fetch_constant, ConstUint(6));
  // The sizes come before the coordinates, which are divided by them. This step also sets the flag
  // that separates volumes from stacks, which the later steps branch on.
  const TextureSizes sizes = SamplingTextureSizes(form, first_word);
  const std::array<Id, 3> coordinates = TextureSamplingCoordinates(form, parameters, sizes);

  // The fetch constant's 8 bits of sign codes.
  auto [sign_word, sign_shift] =
      FetchConstantSystemBits(kSystemConstantTextureSwizzledSigns, parameters.fetch_constant, 4, 8);
  Id signs =
      b.createTriOp(spv::OpBitFieldUExtract, type_uint_, sign_word, sign_shift, ConstUint(8));

  // A query needs the sign codes to choose a view, but no bias, gradients or conversion, so it
  // ends here and the remaining words are not loaded.
  if (is_lod_query) {
    EndHelperFunction(QuerySampledTextureLod(form, parameters.views, sizes, coordinates, signs),
                      resume);
    return *function;
  }

  // Word 4 supplies the level bias here and the layer filter bits for stacked textures later, so
  // it is loaded once and handed to both.
  Id word_4 = SampledFetchConstantWord(first_word, 4);
  const TextureLod lod = TextureSamplingLod(form, parameters, sizes, coordinates, word_4);
  std::pair<Id, Id> sampled = SampleTextureViews(form, lod, parameters.views, sizes, word_4, signs,
                                                 parameters.used_codes, coordinates);

  // Swizzle, signedness and exponent: the fetch constant's words go to the
  // module's function for them.
  Id exp_word = SampledFetchConstantWord(first_word, kExpAdjustWord);
  Id result;
  // The argument count must match what TextureResultFunction declares: four values when the host
  // views apply the swizzle, and two more, the swizzle's word and shift, when they do not.
  if (features_.host_texture_swizzle) {
    result = CallFunction(*result_function, sampled.first, sampled.second, signs, exp_word);
  } else {
    auto [swizzle_word, swizzle_shift] =
        FetchConstantSystemBits(kSystemConstantTextureSwizzles, parameters.fetch_constant, 2, 12);
    result = CallFunction(*result_function, sampled.first, sampled.second, signs, exp_word,
                          swizzle_word, swizzle_shift);
  }
  EndHelperFunction(result, resume);
  return *function;
}

// Reads the parameters in exactly the order in which EmitTextureSampling pushes the arguments. A
// change to one needs the same change to the other, because nothing but the position links them.
SpirvShaderTranslator::TextureSamplingParameters SpirvShaderTranslator::TextureSamplingParametersOf(
    const TextureSamplingForm& form, const spv::Function& function) {
  SpirvBuilder& b = *builder_;
  uint32_t parameter = 0;
  auto next = [&]() { return function.getParamId(parameter++); };
  TextureSamplingParameters p;
  // The sampler and the images arrive as pointers to the binding variables and are loaded once
  // here, at the start of the function, so that the values can be used in all of its later blocks.
  p.views.sampler = b.createLoad(next(), spv::NoPrecision);
  p.views.image_unsigned = b.createLoad(next(), spv::NoPrecision);
  p.views.image_signed = b.createLoad(next(), spv::NoPrecision);
  if (form.dimension == TextureDimension::k3D) {
    p.views.image_3d_unsigned = b.createLoad(next(), spv::NoPrecision);
    p.views.image_3d_signed = b.createLoad(next(), spv::NoPrecision);
  }
  p.coordinates = next();
  p.fetch_constant = next();
  for (uint32_t i = 0; i < 3; ++i) {
    // An axis without an offset has no parameter, and its entry stays unset; the coordinate code
    // tests for this and emits no addition.
    if (form.offset_axes & (1u << i)) p.offsets[i] = next();
  }
  if (!form.lod_query) {
    p.used_codes = next();
    p.register_lod = next();
    p.lod_bias = next();
    if (form.computed_lod) {
      if (is_pixel_shader()) p.use_register_gradients = next();
      p.gradients_h = next();
      p.gradients_v = next();
    }
  }
  return p;
}

// Fetch constants are six words long and lie packed in an array of four-word vectors. Word 4 of
// constant 3 is word 3 * 6 + 4 = 22, so vector 22 >> 2 = 5 and component 22 & 3 = 2.
spv::Id SpirvShaderTranslator::SampledFetchConstantWord(Id first_word, uint32_t word) {
  SpirvBuilder& b = *builder_;
  Id index = b.createBinOp(spv::OpIAdd, type_uint_, first_word, ConstUint(word));
  return b.createLoad(
      b.EmitAccessChain(
          spv::StorageClassUniform, state_.uniform_fetch_constants,
          {const_int_0_, b.createBinOp(spv::OpShiftRightLogical, type_uint_, index, ConstUint(2)),
           b.createBinOp(spv::OpBitwiseAnd, type_uint_, index, ConstUint(3))}),
      spv::NoPrecision);
}

// Finds the packed bits of one fetch constant in a system constant array and returns the word with
// the shift inside it. `per_uint` must be a power of two, as it is used both as a shift and as a
// mask. For constant 13 with 4 per word of 8 bits: vector 0, component (13 >> 2) & 3 = 3, shift 1
// * 8 = 8.
std::pair<spv::Id, spv::Id> SpirvShaderTranslator::FetchConstantSystemBits(SystemConstant member,
                                                                           Id fetch_constant,
                                                                           uint32_t per_uint,
                                                                           uint32_t width) {
  SpirvBuilder& b = *builder_;
  const Id constant = fetch_constant;
  uint32_t per_vector_log2 = uint32_t(std::countr_zero(per_uint * 4));
  uint32_t per_uint_log2 = uint32_t(std::countr_zero(per_uint));
  Id word = b.createLoad(
      b.EmitAccessChain(spv::StorageClassUniform, state_.uniform_system_constants,
                        {ConstInt(int32_t(member)),
                         b.createBinOp(spv::OpShiftRightLogical, type_uint_, constant,
                                       ConstUint(per_vector_log2)),
                         b.createBinOp(spv::OpBitwiseAnd, type_uint_,
                                       b.createBinOp(spv::OpShiftRightLogical, type_uint_, constant,
                                                     ConstUint(per_uint_log2)),
                                       ConstUint(3))}),
      spv::NoPrecision);
  Id shift =
      b.createBinOp(spv::OpIMul, type_uint_,
                    b.createBinOp(spv::OpBitwiseAnd, type_uint_, constant, ConstUint(per_uint - 1)),
                    ConstUint(width));
  // The field is not extracted here, because the swizzle's user takes it in pieces of three bits.
  return {word, shift};
}

SpirvShaderTranslator::TextureSizes SpirvShaderTranslator::SamplingTextureSizes(
    const TextureSamplingForm& form, Id first_word) {
  const TextureDimension dimension = form.dimension;
  const bool is_3d = dimension == TextureDimension::k3D;
  uint32_t size_axes = 0;
  const uint32_t xy_axes = dimension == TextureDimension::k1D ? 1 : 3;
  if (form.unnormalized) size_axes |= xy_axes;
  size_axes |= form.offset_axes & xy_axes;
  // The third size is needed for every 3D form, as a stack's z is scaled by it. It also means the
  // mask is never empty for 3D, so real_3d is set whenever a later step branches on it.
  if (is_3d) size_axes |= 4;
  // Cube maps turn their gradients into a level by themselves and need the face's width in texels
  // for that.
  if (dimension == TextureDimension::kCube && !form.lod_query && form.computed_lod) size_axes |= 1;
  TextureSizes sizes;
  if (size_axes) {
    Id size_word = SampledFetchConstantWord(first_word, 2);
    LoadTextureSizes(dimension, size_axes, size_word,
                     is_3d ? SampledFetchConstantWord(first_word, 5) : 0, sizes);
  }
  return sizes;
}

std::array<spv::Id, 3> SpirvShaderTranslator::TextureSamplingCoordinates(
    const TextureSamplingForm& form, const TextureSamplingParameters& parameters,
    const TextureSizes& sizes) {
  SpirvBuilder& b = *builder_;
  const TextureDimension dimension = form.dimension;
  uint32_t coordinate_count = dimension == TextureDimension::k1D   ? 1
                              : dimension == TextureDimension::k2D ? 2
                                                                   : 3;
  // Coordinates the dimension lacks stay zero, so a 1D fetch reads row 0 of layer 0 of its 2D
  // view, and a 2D fetch reads layer 0.
  std::array<Id, 3> coordinates{const_float_0_[0], const_float_0_[0], const_float_0_[0]};
  for (uint32_t i = 0; i < coordinate_count; ++i) {
    coordinates[i] = coordinate_count == 1
                         ? parameters.coordinates
                         : b.createCompositeExtract(parameters.coordinates, type_float_, i);
  }
  // For cube maps this has to run before CubeDirection, since offsets and sizes apply to positions
  // on the face and not to a direction.
  OffsetTextureCoordinatesXY(form, parameters, sizes, coordinates);
  if (dimension == TextureDimension::k3D) {
    coordinates[2] = TextureCoordinateZ(form, parameters.offsets[2], sizes, coordinates[2]);
  }
  if (dimension == TextureDimension::kCube) CubeDirection(parameters.offsets[2], coordinates);
  return coordinates;
}

void SpirvShaderTranslator::OffsetTextureCoordinatesXY(const TextureSamplingForm& form,
                                                       const TextureSamplingParameters& parameters,
                                                       const TextureSizes& sizes,
                                                       std::array<Id, 3>& coordinates) {
  SpirvBuilder& b = *builder_;
  const uint32_t xy_axes = form.dimension == TextureDimension::k1D ? 1 : 3;
  Id scaled = TexturesResolutionScaled(0, parameters.fetch_constant);
  for (uint32_t i = 0; i < 2; ++i) {
    if (!(xy_axes & (1u << i))) continue;
    Id offset = parameters.offsets[i];
    // The sizes stay those of the guest, so on a scaled texture the offset shrinks to keep the
    // same distance in host texels. An offset of 1 at a scale of 2 becomes half a guest texel,
    // which is one host texel. The choice is made at run time, as not every texture is scaled.
    if (offset && scaled && IsAxisResolutionScaled(i)) {
      offset = b.createTriOp(
          spv::OpSelect, type_float_, scaled,
          b.EmitExactBinaryOp(spv::OpFMul, type_float_, offset, TextureResolutionScale(i, true)),
          offset);
    }
    Id& c = coordinates[i];
    // Both branches end with a normalized coordinate. An unnormalized one is already in texels, so
    // the offset is added first and the sum divided; otherwise the offset alone is divided and
    // then added.
    if (form.unnormalized) {
      if (offset) c = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, c, offset);
      c = b.EmitExactBinaryOp(spv::OpFDiv, type_float_, c, sizes.size[i]);
    } else if (offset) {
      c = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, c,
                              b.EmitExactBinaryOp(spv::OpFDiv, type_float_, offset, sizes.size[i]));
    }
  }
}

// Returns z in the unit its texture needs: 0 to 1 across a volume, but a layer position for a
// stack. A normalized z of 0.5 in a texture 8 deep stays 0.5 for a volume and becomes 4.0 for a
// stack.
spv::Id SpirvShaderTranslator::TextureCoordinateZ(const TextureSamplingForm& form, Id offset_z,
                                                  const TextureSizes& sizes, Id z) {
  SpirvBuilder& b = *builder_;
  if (form.unnormalized) {
    if (offset_z) z = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, z, offset_z);
    Id z_stacked = z;
    // There is no else part: the stacked value was made before the branch, so it is available on
    // both paths and is taken as it stands when the condition is false.
    SpirvBuilder::IfElseBlock real_3d(sizes.real_3d, spv::SelectionControlDontFlattenMask, b);
    Id z_real = b.EmitExactBinaryOp(spv::OpFDiv, type_float_, z, sizes.size[2]);
    real_3d.Finish();
    return real_3d.MergeValue(z_real, z_stacked);
  }
  Id z_normalized = z;
  SpirvBuilder::IfElseBlock real_3d(sizes.real_3d, spv::SelectionControlDontFlattenMask, b);
  Id z_real = z_normalized;
  if (offset_z) {
    z_real =
        b.EmitExactBinaryOp(spv::OpFAdd, type_float_, z_normalized,
                            b.EmitExactBinaryOp(spv::OpFDiv, type_float_, offset_z, sizes.size[2]));
  }
  real_3d.StartElse();
  // The opposite of the volume's path: z is brought to layers first, so the offset, which is in
  // layers, can be added without a division.
  Id z_stacked = b.EmitExactBinaryOp(spv::OpFMul, type_float_, z_normalized, sizes.size[2]);
  if (offset_z) z_stacked = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, z_stacked, offset_z);
  real_3d.Finish();
  return real_3d.MergeValue(z_real, z_stacked);
}

void SpirvShaderTranslator::CubeDirection(Id offset_z, std::array<Id, 3>& coordinates) {
  SpirvBuilder& b = *builder_;
  auto to_signed = [&](Id c) {
    return b.EmitExactBinaryOp(spv::OpFAdd, type_float_,
                               b.EmitExactBinaryOp(spv::OpFMul, type_float_, c, ConstFloat(2.0f)),
                               ConstFloat(-3.0f));
  };
  Id x = to_signed(coordinates[0]);
  Id y = to_signed(coordinates[1]);
  Id z = coordinates[2];
  if (offset_z) z = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, z, offset_z);
  // The clamp keeps the conversion to an unsigned integer in range. It also covers NaN, for which
  // this form of clamp gives the lower limit, face 0. The conversion drops the fraction, so 3.7 is
  // face 3.
  Id face = b.createUnaryOp(
      spv::OpConvertFToU, type_uint_,
      ExtInst(GLSLstd450NClamp, type_float_, z, const_float_0_[0], ConstFloat(5.0f)));
  // Faces come in pairs along one axis: the upper bits give the axis and the lowest bit the
  // direction. Face 3 is axis 1 and negative, so -Y.
  Id axis = b.createBinOp(spv::OpShiftRightLogical, type_uint_, face, ConstUint(1));
  Id negative = b.createBinOp(spv::OpINotEqual, type_bool_,
                              b.createBinOp(spv::OpBitwiseAnd, type_uint_, face, ConstUint(1)),
                              const_uint_0_);
  Id sign =
      b.createTriOp(spv::OpSelect, type_float_, negative, ConstFloat(-1.0f), const_float_1_[0]);
  Id minus_x = b.EmitExactUnaryOp(spv::OpFNegate, type_float_, x);
  Id minus_y = b.EmitExactUnaryOp(spv::OpFNegate, type_float_, y);
  auto pick = [&](Id a, Id c) { return b.createTriOp(spv::OpSelect, type_float_, negative, a, c); };
  std::array<std::vector<std::pair<Id, Id>>, 3> incoming;
  auto add = [&](Id dx, Id dy, Id dz) {
    // Records which block the values come from, for the phis below. The selects in the arguments
    // are emitted before this runs, and so they belong to the case's own block.
    Id label = b.getBuildPoint()->getId();
    incoming[0].push_back({dx, label});
    incoming[1].push_back({dy, label});
    incoming[2].push_back({dz, label});
  };
  SpirvBuilder::SwitchBlock major_axis(axis, spv::SelectionControlMaskNone, b);
  major_axis.StartCase(0);
  // Face 0 gives (1, -y, -x) and face 1 gives (-1, -y, x).
  add(sign, minus_y, pick(x, minus_x));
  major_axis.StartCase(1);
  // Face 2 gives (x, 1, y) and face 3 gives (x, -1, -y).
  add(x, sign, pick(minus_y, y));
  major_axis.StartDefault();
  // Face 4 gives (x, -y, 1) and face 5 gives (-x, -y, -1). With the face clamped to 5, the axis is
  // at most 2 and nothing else arrives here.
  add(pick(minus_x, x), minus_y, sign);
  major_axis.Finish();
  for (uint32_t i = 0; i < 3; ++i)
    coordinates[i] = b.EmitPhi(type_float_, incoming[i]);
}

spv::Id SpirvShaderTranslator::QuerySampledTextureLod(const TextureSamplingForm& form,
                                                      const TextureViews& views,
                                                      const TextureSizes& sizes,
                                                      const std::array<Id, 3>& coordinates,
                                                      Id signs) {
  // The comparison below with 0x55 asks for code 1 in all four two-bit fields at once. Any other
  // mix of codes reads the level from the unsigned view.
  SpirvBuilder& b = *builder_;
  // The level of detail is read from the signed view when every used
  // component is signed.
  Id all_signed = b.createBinOp(spv::OpIEqual, type_bool_, signs, ConstUint(0x55));
  // The level query takes no layer coordinate, even for an arrayed view, so 1D, 2D and stacked
  // textures pass two components.
  Id xy = b.createCompositeConstruct(TypeFloatN(2), {coordinates[0], coordinates[1]});
  if (form.dimension == TextureDimension::k3D) {
    SpirvBuilder::IfElseBlock real_3d(sizes.real_3d, spv::SelectionControlDontFlattenMask, b);
    Id lod_3d = QueryTextureLod(
        b.createCompositeConstruct(TypeFloatN(3), {coordinates.begin(), coordinates.end()}),
        views.image_3d_unsigned, views.image_3d_signed, views.sampler, all_signed);
    real_3d.StartElse();
    Id lod_stacked =
        QueryTextureLod(xy, views.image_unsigned, views.image_signed, views.sampler, all_signed);
    real_3d.Finish();
    return real_3d.MergeValue(lod_3d, lod_stacked);
  }
  if (form.dimension == TextureDimension::kCube) {
    return QueryTextureLod(
        b.createCompositeConstruct(TypeFloatN(3), {coordinates.begin(), coordinates.end()}),
        views.image_unsigned, views.image_signed, views.sampler, all_signed);
  }
  return QueryTextureLod(xy, views.image_unsigned, views.image_signed, views.sampler, all_signed);
}

SpirvShaderTranslator::TextureLod SpirvShaderTranslator::TextureSamplingLod(
    const TextureSamplingForm& form, const TextureSamplingParameters& parameters,
    const TextureSizes& sizes, const std::array<Id, 3>& coordinates, Id word_4) {
  // Adds three biases and returns the sum in one of two ways: as an explicit level, or as
  // gradients scaled by 2^bias. SampleTexturePair looks at explicit_lod to tell which, so exactly
  // one of the two must be filled.
  SpirvBuilder& b = *builder_;
  const TextureDimension dimension = form.dimension;
  const bool is_1d = dimension == TextureDimension::k1D;
  // The fetch constant's bias, the register's and the instruction's.
  TextureLod lod;
  // The fetch constant's bias is ten signed bits in steps of 1/32 of a level: a stored 16 is 0.5,
  // and the range is -16 to just under 16.
  Id bias = b.EmitExactBinaryOp(
      spv::OpFMul, type_float_,
      b.createUnaryOp(spv::OpConvertSToF, type_float_,
                      b.createTriOp(spv::OpBitFieldSExtract, type_int_,
                                    b.createUnaryOp(spv::OpBitcast, type_int_, word_4),
                                    ConstUint(12), ConstUint(10))),
      ConstFloat(1.0f / 32.0f));
  bias = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, parameters.register_lod, bias);
  bias = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, bias, parameters.lod_bias);
  // Without gradients there is nothing to add the bias to, so the sum is itself the level to
  // sample.
  if (!form.computed_lod) {
    lod.explicit_lod = bias;
    return lod;
  }
  // Scaling the gradients by 2^bias moves the level by the bias: with a bias of 1 they double and
  // the level goes up by one. The clamp keeps the factor finite and above zero.
  Id factor =
      ExtInst(GLSLstd450Exp2, type_float_,
              ExtInst(GLSLstd450NClamp, type_float_, bias, ConstFloat(-32.0f), ConstFloat(32.0f)));
  auto [dx, dy] = TextureSamplingGradients(form, parameters, sizes, coordinates);
  const uint32_t n = is_1d ? 1 : dimension == TextureDimension::k2D ? 2 : 3;
  if (is_1d) {
    // The view of a 1D texture is 2D, so its gradients need a second component, which is zero.
    dx = b.createCompositeConstruct(
        TypeFloatN(2),
        {b.EmitExactBinaryOp(spv::OpFMul, type_float_, dx, factor), const_float_0_[0]});
    dy = b.createCompositeConstruct(
        TypeFloatN(2),
        {b.EmitExactBinaryOp(spv::OpFMul, type_float_, dy, factor), const_float_0_[0]});
  } else {
    dx = b.EmitExactBinaryOp(spv::OpVectorTimesScalar, TypeFloatN(n), dx, factor);
    dy = b.EmitExactBinaryOp(spv::OpVectorTimesScalar, TypeFloatN(n), dy, factor);
  }
  if (dimension == TextureDimension::kCube) {
    // Cube maps are sampled at the level the gradients give, computed
    // here: texels per pixel along the face.
    Id length = ExtInst(GLSLstd450NMax, type_float_, ExtInst(GLSLstd450Length, type_float_, dx),
                        ExtInst(GLSLstd450Length, type_float_, dy));
    // A face spans two units of direction, from -1 to 1, so half its width turns the gradient's
    // length into texels. A length of 1/64 on a face 256 wide gives 128 / 64 = 2 texels per pixel,
    // which is level 1.
    lod.explicit_lod = ExtInst(
        GLSLstd450Log2, type_float_,
        b.EmitExactBinaryOp(
            spv::OpFMul, type_float_, length,
            b.EmitExactBinaryOp(spv::OpFMul, type_float_, sizes.size[0], ConstFloat(0.5f))));
  } else {
    lod.gradient_x = dx;
    lod.gradient_y = dy;
  }
  return lod;
}

std::pair<spv::Id, spv::Id> SpirvShaderTranslator::TextureSamplingGradients(
    const TextureSamplingForm& form, const TextureSamplingParameters& parameters,
    const TextureSizes& sizes, const std::array<Id, 3>& coordinates) {
  SpirvBuilder& b = *builder_;
  const TextureDimension dimension = form.dimension;
  const bool is_1d = dimension == TextureDimension::k1D;
  const Id gradients_h = parameters.gradients_h, gradients_v = parameters.gradients_v;
  auto derivative = [&](spv::Op op, Id value) {
    b.addCapability(spv::CapabilityDerivativeControl);
    return b.createUnaryOp(op, b.getTypeId(value), value);
  };
  // Register gradients of unnormalized coordinates divided by the sizes.
  auto normalize = [&](Id gradient, uint32_t n) {
    // Gradients taken from the coordinates do not pass through here, as those coordinates were
    // already divided by the sizes. Register gradients are in the guest's units and still need it.
    if (!form.unnormalized) return gradient;
    std::array<Id, 3> parts{};
    for (uint32_t i = 0; i < n; ++i) {
      Id part = n == 1 ? gradient : b.createCompositeExtract(gradient, type_float_, i);
      parts[i] = b.EmitExactBinaryOp(spv::OpFDiv, type_float_, part, sizes.size[i]);
    }
    return n == 1 ? parts[0]
                  : b.createCompositeConstruct(TypeFloatN(n), {parts.begin(), parts.begin() + n});
  };
  auto shuffle = [&](Id vector, uint32_t n) {
    // The registers hold three components whatever the fetch; the first n are kept. A single one
    // is extracted as a scalar, since a vector of one component does not exist.
    if (n == 1) return b.createCompositeExtract(vector, type_float_, 0);
    std::vector<unsigned> components(n);
    for (uint32_t i = 0; i < n; ++i)
      components[i] = i;
    return b.createRvalueSwizzle(spv::NoPrecision, TypeFloatN(n), vector, components);
  };
  // The gradients of the registers, or in pixel shaders, where the call
  // chooses, of the coordinates.
  const uint32_t n = is_1d ? 1 : dimension == TextureDimension::k2D ? 2 : 3;
  auto from_registers = [&]() -> std::pair<Id, Id> {
    if (is_1d) {
      return {normalize(shuffle(gradients_h, 1), 1), normalize(shuffle(gradients_v, 1), 1)};
    }
    if (dimension == TextureDimension::k2D) {
      // The guest's 2D gradients stand the other way round.
      return {normalize(shuffle(gradients_v, 2), 2), normalize(shuffle(gradients_h, 2), 2)};
    }
    if (dimension == TextureDimension::k3D) {
      return {normalize(gradients_h, 3), normalize(gradients_v, 3)};
    }
    return {gradients_h, gradients_v};
  };
  // Outside pixel shaders the choosing parameter does not exist, so this return also keeps an
  // unset id from being used as a condition.
  if (!is_pixel_shader()) return from_registers();
  SpirvBuilder::IfElseBlock registers(parameters.use_register_gradients,
                                      spv::SelectionControlMaskNone, b);
  auto [register_x, register_y] = from_registers();
  registers.StartElse();
  // Built inside the else part, so these values and the derivatives exist only on the path that
  // uses them. The merged values are made after the branch is finished.
  Id position = n == 1 ? coordinates[0]
                       : b.createCompositeConstruct(TypeFloatN(n),
                                                    {coordinates.begin(), coordinates.begin() + n});
  Id position_x = derivative(spv::OpDPdxCoarse, position);
  Id position_y = derivative(spv::OpDPdyCoarse, position);
  registers.Finish();
  Id dx = registers.MergeValue(register_x, position_x);
  Id dy = registers.MergeValue(register_y, position_y);
  return {dx, dy};
}

// Samples just the views the used components need and returns the unsigned and the signed result.
// With sign codes 1, 3, 0, 1 for x to w, the codes are 0x4D, and the low bits without a high bit
// beside them leave 0x41, meaning x and w.
std::pair<spv::Id, spv::Id> SpirvShaderTranslator::SampleTextureViews(
    const TextureSamplingForm& form, const TextureLod& lod, const TextureViews& views,
    const TextureSizes& sizes, Id word_4, Id signs, Id used_codes,
    const std::array<Id, 3>& coordinates) {
  SpirvBuilder& b = *builder_;
  // Which views the used components need: bit 2c of `signed_used` is set
  // where component c is used and its sign code is 1 (signed).
  Id signed_used = b.createBinOp(
      spv::OpBitwiseAnd, type_uint_,
      b.createBinOp(spv::OpBitwiseAnd, type_uint_, signs,
                    b.createUnaryOp(
                        spv::OpNot, type_uint_,
                        b.createBinOp(spv::OpShiftRightLogical, type_uint_, signs, ConstUint(1)))),
      used_codes);
  Id need_signed = b.createBinOp(spv::OpINotEqual, type_bool_, signed_used, const_uint_0_);
  // If the signed components are all of the used ones, the two masks are equal and the unsigned
  // view is not sampled. With 0x41 out of 0x55, both views are needed.
  Id need_unsigned = b.createBinOp(spv::OpINotEqual, type_bool_, signed_used, used_codes);

  if (form.dimension != TextureDimension::k3D) {
    return SampleTexturePair(
        lod, views.image_unsigned, views.image_signed, views.sampler, need_unsigned, need_signed,
        b.createCompositeConstruct(TypeFloatN(3), {coordinates.begin(), coordinates.end()}), 0,
        {0, 0});
  }
  // Both kinds of texture get their code, but a branch runs only the one that fits, since sampling
  // costs far more than the branch.
  SpirvBuilder::IfElseBlock real_3d(sizes.real_3d, spv::SelectionControlDontFlattenMask, b);
  std::pair<Id, Id> sampled_3d = SampleTexturePair(
      lod, views.image_3d_unsigned, views.image_3d_signed, views.sampler, need_unsigned,
      need_signed,
      b.createCompositeConstruct(TypeFloatN(3), {coordinates.begin(), coordinates.end()}), 0,
      {0, 0});
  real_3d.StartElse();
  std::pair<Id, Id> sampled_stacked = SampleStackedTexture(form, lod, views, sizes, word_4,
                                                           need_unsigned, need_signed, coordinates);
  real_3d.Finish();
  return {real_3d.MergeValue(sampled_3d.first, sampled_stacked.first),
          real_3d.MergeValue(sampled_3d.second, sampled_stacked.second)};
}

// Makes, once for each translation, the function that turns raw samples into what the guest
// expects: swizzle, then sign handling, then the exponent. All sampling forms call it, so its body
// must not depend on a form.
spv::Function& SpirvShaderTranslator::TextureResultFunction() {
  if (state_.texture_result_function) return *state_.texture_result_function;
  SpirvBuilder& b = *builder_;
  spv::Block* resume = b.getBuildPoint();
  bool host_swizzle = features_.host_texture_swizzle;
  std::vector<Id> parameters = {type_float4_, type_float4_, type_uint_, type_uint_};
  if (!host_swizzle) parameters.insert(parameters.end(), {type_uint_, type_uint_});
  spv::Function* function = StartHelperFunction(type_float4_, parameters, "xe_texture_result");
  state_.texture_result_function = function;
  Id sampled_unsigned = function->getParamId(0);
  Id sampled_signed = function->getParamId(1);
  Id signs = function->getParamId(2);
  Id exp_word = function->getParamId(3);
  // The four sign codes, and where each is 1 (signed).
  Id uvec4 = type_uint4_;
  // Spreads the packed codes over a vector by shifting copies by 0, 2, 4 and 6 and keeping two
  // bits of each, so the comparisons below treat the four components together.
  Id codes = b.createBinOp(
      spv::OpBitwiseAnd, uvec4,
      b.createBinOp(spv::OpShiftRightLogical, uvec4,
                    b.createCompositeConstruct(uvec4, {signs, signs, signs, signs}),
                    b.makeCompositeConstant(
                        uvec4, {const_uint_0_, ConstUint(2), ConstUint(4), ConstUint(6)})),
      b.MakeSmearedConstant(uvec4, ConstUint(3)));
  auto code_is = [&](uint32_t code) {
    return b.createBinOp(spv::OpIEqual, TypeBoolN(4), codes,
                         b.MakeSmearedConstant(uvec4, ConstUint(code)));
  };
  Id is_signed = code_is(1);

  // The fetch constant's swizzle, where the host views do not apply it.
  Id v = sampled_unsigned;
  if (!host_swizzle) {
    std::array<Id, 4> values{};
    for (uint32_t c = 0; c < 4; ++c) {
      // Each swizzle code is three bits, so component c starts at 3 * c above the constant's own
      // shift.
      Id code = b.createTriOp(
          spv::OpBitFieldUExtract, type_uint_, function->getParamId(4),
          b.createBinOp(spv::OpIAdd, type_uint_, function->getParamId(5), ConstUint(3 * c)),
          ConstUint(3));
      auto bit = [&](uint32_t mask) {
        return b.createBinOp(spv::OpINotEqual, type_bool_,
                             b.createBinOp(spv::OpBitwiseAnd, type_uint_, code, ConstUint(mask)),
                             const_uint_0_);
      };
      // Both the constant and the swizzled component, then one of them: a
      // select costs less than a branch around either.  Codes 0-3 name the
      // component, 4 and 5 the constants 0 and 1.
      Id constant_value =
          b.createTriOp(spv::OpSelect, type_float_, bit(1), const_float_1_[0], const_float_0_[0]);
      Id component_signed = b.createCompositeExtract(is_signed, type_bool_, c);
      // The view is chosen by the sign code of the component being written, before the swizzle
      // picks from it. The signed values are therefore already in place here and need no further
      // select later.
      Id source = b.createTriOp(
          spv::OpSelect, type_float4_,
          b.createCompositeConstruct(TypeBoolN(4), {component_signed, component_signed,
                                                    component_signed, component_signed}),
          sampled_signed, sampled_unsigned);
      // The mask keeps the dynamic index within the vector even for codes that name a constant,
      // whose component is read and then thrown away.
      Id swizzled = b.createBinOp(spv::OpVectorExtractDynamic, type_float_, source,
                                  b.createBinOp(spv::OpBitwiseAnd, type_uint_, code, ConstUint(3)));
      // Bit 2 of the code means a constant and bit 0 gives its value. Code 5 has both and gives 1;
      // code 2 has neither of them set and gives component 2.
      values[c] = b.createTriOp(spv::OpSelect, type_float_, bit(4), constant_value, swizzled);
    }
    v = b.createCompositeConstruct(type_float4_, {values.begin(), values.end()});
  }

  // Signedness: signed (with host swizzles), biased and gamma-encoded, for
  // the four components at once; each takes the form its sign code names.
  Id result = v;
  // With host swizzles `v` still holds the unsigned sample alone, so the signed components are
  // brought in now.
  if (host_swizzle)
    result = b.createTriOp(spv::OpSelect, type_float4_, is_signed, sampled_signed, v);
  Id biased =
      b.EmitExactBinaryOp(spv::OpFAdd, type_float4_,
                          b.EmitExactBinaryOp(spv::OpFMul, type_float4_, v, ConstFloatN(2.0f, 4)),
                          ConstFloatN(-1.0f, 4));
  // Biased values map 0 to 1 onto -1 to 1, so 0.75 becomes 0.5. They are computed for all four
  // components, and the sign code then decides which of them keep the result.
  result = b.createTriOp(spv::OpSelect, type_float4_, code_is(2), biased, result);
  // Decodes `v` and not `result`, so that a gamma component starts from the sampled value whatever
  // the earlier selects did.
  result = b.createTriOp(spv::OpSelect, type_float4_, code_is(3), PwlGammaDecode(v, false), result);

  // Exponent adjustment.
  Id exp_adjust = b.createTriOp(spv::OpBitFieldSExtract, type_int_,
                                b.createUnaryOp(spv::OpBitcast, type_int_, exp_word),
                                ConstUint(kExpAdjustOffset), ConstUint(6));
  // The factor is 1 times two to the adjustment: -2 gives 0.25. It comes last, so it applies
  // equally to all four sign forms and to swizzled constants.
  Id exp_factor = ExtInst(GLSLstd450Ldexp, type_float_, const_float_1_[0], exp_adjust);
  result = b.EmitExactBinaryOp(spv::OpVectorTimesScalar, type_float4_, result, exp_factor);
  EndHelperFunction(result, resume);
  return *function;
}

SpirvShaderTranslator::Id SpirvShaderTranslator::QueryTextureLod(Id coordinates, Id unsigned_image,
                                                                 Id signed_image, Id sampler,
                                                                 Id all_signed) {
  SpirvBuilder& b = *builder_;
  // The query instruction is not allowed in a module that does not declare this capability.
  b.addCapability(spv::CapabilityImageQuery);
  auto query = [&](Id image) {
    Id sampled_image = b.createBinOp(spv::OpSampledImage,
                                     b.makeSampledImageType(b.getTypeId(image)), image, sampler);
    Id lod = b.createBinOp(spv::OpImageQueryLod, TypeFloatN(2), sampled_image, coordinates);
    // The second component is the computed level before it is limited to the levels the view has;
    // the first would be the level actually accessed.
    return b.createCompositeExtract(lod, type_float_, 1);
  };
  SpirvBuilder::IfElseBlock signed_view(all_signed, spv::SelectionControlDontFlattenMask, b);
  Id lod_signed = query(signed_image);
  signed_view.StartElse();
  Id lod_unsigned = query(unsigned_image);
  signed_view.Finish();
  return signed_view.MergeValue(lod_signed, lod_unsigned);
}

// Samples the unsigned and the signed view, each behind its own branch, and returns zeros for a
// view that is not needed. With a weight, each new sample is blended with the matching one of
// `previous`, which is how a stacked texture mixes two layers.
std::pair<SpirvShaderTranslator::Id, SpirvShaderTranslator::Id>
SpirvShaderTranslator::SampleTexturePair(const TextureLod& lod, Id unsigned_image, Id signed_image,
                                         Id sampler, Id need_unsigned, Id need_signed,
                                         Id coordinates, Id weight, std::pair<Id, Id> previous) {
  SpirvBuilder& b = *builder_;
  auto sample = [&](Id image, Id need, Id previous_value) {
    SpirvBuilder::IfElseBlock view(need, spv::SelectionControlDontFlattenMask, b);
    Id sampled_image = b.createBinOp(spv::OpSampledImage,
                                     b.makeSampledImageType(b.getTypeId(image)), image, sampler);
    // The image operands' mask is a literal word among the ids.
    Id value = lod.explicit_lod
                   ? b.createOp(spv::OpImageSampleExplicitLod, type_float4_,
                                {sampled_image, coordinates, Id(spv::ImageOperandsLodMask),
                                 lod.explicit_lod})
                   : b.createOp(spv::OpImageSampleExplicitLod, type_float4_,
                                {sampled_image, coordinates, Id(spv::ImageOperandsGradMask),
                                 lod.gradient_x, lod.gradient_y});
    // Both ids must be set for a blend; passing 0 for the weight turns it off. The result is
    // previous + (value - previous) * weight, so 2 and 4 with a weight of 0.25 give 2.5.
    if (weight && previous_value) {
      value = b.EmitExactBinaryOp(
          spv::OpFAdd, type_float4_, previous_value,
          b.EmitExactBinaryOp(spv::OpVectorTimesScalar, type_float4_,
                              b.EmitExactBinaryOp(spv::OpFSub, type_float4_, value, previous_value),
                              weight));
    }
    view.Finish();
    return view.MergeValue(value, const_float_0_[3]);
  };
  Id result_unsigned = sample(unsigned_image, need_unsigned, previous.first);
  Id result_signed = sample(signed_image, need_signed, previous.second);
  return {result_unsigned, result_signed};
}

// Samples a 3D fetch whose texture is a stack of 2D layers. The host does not filter between array
// layers, so linear filtering in depth is done here by sampling two neighbouring layers and
// blending them.
std::pair<SpirvShaderTranslator::Id, SpirvShaderTranslator::Id>
SpirvShaderTranslator::SampleStackedTexture(const TextureSamplingForm& form,
                                            const TextureLod& lod_3d, const TextureViews& views,
                                            const TextureSizes& sizes, Id word_4, Id need_unsigned,
                                            Id need_signed, const std::array<Id, 3>& coordinates) {
  SpirvBuilder& b = *builder_;
  // A copy, because the gradients are cut to two components below for the 2D view while the
  // caller's values keep three.
  TextureLod lod = lod_3d;
  auto word_4_bit = [&](uint32_t bit) {
    return b.createBinOp(spv::OpINotEqual, type_bool_,
                         b.createBinOp(spv::OpBitwiseAnd, type_uint_, word_4, ConstUint(1u << bit)),
                         const_uint_0_);
  };
  // The layer filter: never, always or chosen per pixel (`linear`).
  enum class Blend { kNever, kAlways, kPerPixel } blend = Blend::kNever;
  Id linear = 0;
  const uint32_t vol_mag = form.vol_mag_filter, vol_min = form.vol_min_filter;
  if (!lod.explicit_lod) {
    // The depth gradients are taken out before the vectors are shortened, as the choice of filter
    // below still needs them.
    Id z_x = b.createCompositeExtract(lod.gradient_x, type_float_, 2);
    Id z_y = b.createCompositeExtract(lod.gradient_y, type_float_, 2);
    lod.gradient_x = b.createRvalueSwizzle(spv::NoPrecision, TypeFloatN(2), lod.gradient_x, {0, 1});
    lod.gradient_y = b.createRvalueSwizzle(spv::NoPrecision, TypeFloatN(2), lod.gradient_y, {0, 1});
    bool mag_linear = vol_mag == kTextureFilterLinear, min_linear = vol_min == kTextureFilterLinear;
    // The filter is known during translation only when the instruction gives both and they agree.
    // If either is left to the fetch constant, or they differ, the choice is made for each pixel.
    if (vol_mag == kTextureFilterKeep || vol_min == kTextureFilterKeep ||
        mag_linear != min_linear) {
      blend = Blend::kPerPixel;
      // How many layers a pixel covers: where that is below one the
      // minification filter holds, elsewhere the magnification one.
      Id footprint = ExtInst(GLSLstd450NMax, type_float_, ExtInst(GLSLstd450FAbs, type_float_, z_x),
                             ExtInst(GLSLstd450FAbs, type_float_, z_y));
      if (!form.unnormalized) {
        // Normalized gradients are fractions of the depth, so they are multiplied by it: 0.02 in a
        // stack of 32 layers covers 0.64 of a layer. Gradients of unnormalized coordinates skip
        // this step.
        footprint = b.EmitExactBinaryOp(spv::OpFMul, type_float_, footprint, sizes.size[2]);
      }
      Id below_one = b.createBinOp(spv::OpFOrdLessThan, type_bool_, footprint, const_float_1_[0]);
      // The fetch constant keeps its layer filters in word 4, magnification in bit 0 and
      // minification in bit 1. They are read only for a filter that the instruction leaves open.
      Id mag = vol_mag == kTextureFilterKeep ? word_4_bit(0) : b.makeBoolConstant(mag_linear);
      Id min = vol_min == kTextureFilterKeep ? word_4_bit(1) : b.makeBoolConstant(min_linear);
      linear = b.createTriOp(spv::OpSelect, type_bool_, below_one, min, mag);
    } else if (mag_linear && min_linear) {
      blend = Blend::kAlways;
    }
  } else if (vol_mag == kTextureFilterKeep) {
    // With an explicit level there are no gradients to measure, so the magnification filter
    // decides alone.
    blend = Blend::kPerPixel;
    linear = word_4_bit(0);
  } else if (vol_mag == kTextureFilterLinear) {
    blend = Blend::kAlways;
  }

  Id z = coordinates[2];
  Id t = z;
  if (blend != Blend::kNever) {
    // Layer centres lie at halves, so the position moves back by 0.5 before it is split. z = 2.75
    // becomes 2.25: layers 2 and 3 with a weight of 0.25. Without linear filtering, 2.75 simply
    // falls in layer 2.
    Id z_moved = b.EmitExactBinaryOp(spv::OpFSub, type_float_, z, ConstFloat(0.5f));
    t = blend == Blend::kAlways ? z_moved
                                : b.createTriOp(spv::OpSelect, type_float_, linear, z_moved, z);
  }
  // Near the first layer this may be -1, for instance with z = 0.25. The host clamps layer numbers
  // when sampling, so both samples then read layer 0 and the blend changes nothing.
  Id layer_0 = ExtInst(GLSLstd450Floor, type_float_, t);
  std::pair<Id, Id> sampled = SampleTexturePair(
      lod, views.image_unsigned, views.image_signed, views.sampler, need_unsigned, need_signed,
      b.createCompositeConstruct(TypeFloatN(3), {coordinates[0], coordinates[1], layer_0}), 0,
      {0, 0});
  if (blend == Blend::kNever) return sampled;

  // Taken after the first sampling, which opens blocks of its own. The current block is the one
  // that branches to the merge block, so its id is the right one for the phis.
  spv::Block* header = b.getBuildPoint();
  spv::Block* blend_block = nullptr;
  spv::Block* merge_block = nullptr;
  if (blend == Blend::kPerPixel) {
    blend_block = b.MakeBlock();
    merge_block = b.MakeBlock();
    // The merge instruction must stand directly before the conditional branch, with nothing
    // emitted between the two.
    b.EmitSelectionMerge(*merge_block, spv::SelectionControlDontFlattenMask);
    b.EmitConditionalBranch(linear, *blend_block, *merge_block);
    header->getParent().addBlock(blend_block);
    b.setBuildPoint(blend_block);
  }
  Id layer_1 = b.createBinOp(spv::OpFAdd, type_float_, layer_0, const_float_1_[0]);
  Id weight = ExtInst(GLSLstd450Fract, type_float_, t);
  // Passing the first layer's samples as `previous` makes the call return the blend. The views
  // needed are the same, so both halves of the pair match.
  std::pair<Id, Id> blended = SampleTexturePair(
      lod, views.image_unsigned, views.image_signed, views.sampler, need_unsigned, need_signed,
      b.createCompositeConstruct(TypeFloatN(3), {coordinates[0], coordinates[1], layer_1}), weight,
      sampled);
  // Nothing was branched in this case, so there is no merge block and the blend is the final
  // value.
  if (blend == Blend::kAlways) return blended;
  // The second sampling ends in a different block from the one it began in, so the phis need the
  // current block here and not blend_block.
  Id blend_exit = b.getBuildPoint()->getId();
  b.BranchTo(*merge_block);
  header->getParent().addBlock(merge_block);
  b.setBuildPoint(merge_block);
  return {
      b.EmitPhi(type_float4_, {{blended.first, blend_exit}, {sampled.first, header->getId()}}),
      b.EmitPhi(type_float4_, {{blended.second, blend_exit}, {sampled.second, header->getId()}})};
}

// Computes the fractions that linear filtering would use between neighbouring texels, one for each
// axis, as the fractional part of the texel position minus one half. Nothing is sampled.
void SpirvShaderTranslator::EmitTextureWeights(const DecodedTextureFetch& fetch, uint32_t used,
                                               std::array<Id, 4>& weights) {
  SpirvBuilder& b = *builder_;
  const DecodedOperand& operand = fetch.operands[0];
  TextureDimension dimension = fetch.dimension;
  uint32_t axes = dimension == TextureDimension::k1D   ? 1
                  : dimension == TextureDimension::k3D ? 7
                                                       : 3;
  // Axes the dimension does not have are dropped, and their weights stay unset, which the caller
  // writes as zero. Cube maps have weights for two axes.
  used &= axes;
  if (!used) return;
  // The coordinates of the weight axes.
  std::array<Id, 3> coordinates{};
  // Loads the used coordinates alone, packed together. With x and z used, x is component 0 and z
  // is component 1, which is why the loop below counts k apart from the axis number.
  Id loaded = ModifyOperand(SelectComponents(LoadOperandVector(operand), operand, used), operand);
  uint32_t loaded_count = uint32_t(std::popcount(used));
  for (uint32_t i = 0, k = 0; i < 3; ++i) {
    if (!(used & (1u << i))) continue;
    coordinates[i] = loaded_count == 1 ? loaded : b.createCompositeExtract(loaded, type_float_, k);
    ++k;
  }
  // Offsets: the instruction's, plus 3/2048, minus half a texel.
  float offsets[3] = {
      fetch.offset_x + kTexelOffsetBias - 0.5f, fetch.offset_y + kTexelOffsetBias - 0.5f,
      dimension == TextureDimension::k3D ? fetch.offset_z + kTexelOffsetBias - 0.5f : 0.0f};

  // Sizes, for normalized coordinates.
  uint32_t constant = fetch.operands[1].index & 31;
  TextureSizes sizes;
  // Unnormalized coordinates are already in texels and need no sizes, so the fetch constant is not
  // read for them.
  if (!fetch.unnormalized_coordinates) {
    Id size_word = LoadTextureFetchWord(constant, 2);
    LoadTextureSizes(dimension, used, size_word,
                     dimension == TextureDimension::k3D ? LoadTextureFetchWord(constant, 5) : 0,
                     sizes);
  }

  // Copies of render targets at a higher host resolution.
  if (Id scaled = TexturesResolutionScaled(constant)) {
    for (uint32_t i = 0; i < 2; ++i) {
      if (!(used & (1u << i)) || !IsAxisResolutionScaled(i)) continue;
      // The texel position is the coordinate times the size, so scaling either one is enough to
      // bring it to host texels. For normalized coordinates the size is scaled, and otherwise the
      // coordinate itself.
      Id& value = fetch.unnormalized_coordinates ? coordinates[i] : sizes.size[i];
      value = b.createTriOp(
          spv::OpSelect, type_float_, scaled,
          b.EmitExactBinaryOp(spv::OpFMul, type_float_, value, TextureResolutionScale(i, false)),
          value);
    }
  }

  for (uint32_t i = 0; i < 3; ++i) {
    if (!(used & (1u << i))) continue;
    Id v = fetch.unnormalized_coordinates
               ? coordinates[i]
               : b.EmitExactBinaryOp(spv::OpFMul, type_float_, coordinates[i], sizes.size[i]);
    // The offset is added after the scaling, so half a texel here means half a host texel on a
    // scaled texture. The third offset is zero except for 3D fetches and adds no instruction then.
    if (offsets[i] != 0.0f) {
      v = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, v, ConstFloat(offsets[i]));
    }
    // The fraction counts from the texel below, for negative positions too: -0.25 gives 0.75. A
    // coordinate of 0.5 in 5 texels gives 2.5 - 0.5 + 3/2048, so a weight of about 0.0015.
    weights[i] = ExtInst(GLSLstd450Fract, type_float_, v);
  }
}

}  // namespace duv::graphics
