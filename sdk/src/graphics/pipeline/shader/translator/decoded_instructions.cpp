// Decoding of control-flow, fetch and ALU instruction words into records.
#include "duv/graphics/decoded_instructions.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "graphics/gpu_log.h"

namespace duv::graphics {

namespace {

// Texture opcodes and their text, by dimension where the name carries it.
struct TextureOpcodeInfo {
  FetchOpcode opcode;
  const char* names[4];  // 1D, 2D, 3D, cube; all four equal when not by dimension
  bool has_result;
  uint32_t coordinate_count;  // 0: by dimension (1, 2, 3, 3)
};

// The texture opcodes this decoder knows: one without a row is ignored by ParseTextureFetch and
// has no result for TextureFetchHasResult. A last number other than 0 overrides the count by
// dimension, so getGradients reads 2 coordinates even for a 3D texture.
constexpr TextureOpcodeInfo kTextureOpcodes[] = {
    {FetchOpcode::kTextureFetch, {"tfetch1D", "tfetch2D", "tfetch3D", "tfetchCube"}, true, 0},
    {FetchOpcode::kGetBCF, {"getBCF1D", "getBCF2D", "getBCF3D", "getBCFCube"}, true, 0},
    {FetchOpcode::kGetCompTexLOD,
     {"getCompTexLOD1D", "getCompTexLOD2D", "getCompTexLOD3D", "getCompTexLODCube"},
     true,
     0},
    {FetchOpcode::kGetGradients,
     {"getGradients", "getGradients", "getGradients", "getGradients"},
     true,
     2},
    {FetchOpcode::kGetWeights,
     {"getWeights1D", "getWeights2D", "getWeights3D", "getWeightsCube"},
     true,
     0},
    {FetchOpcode::kSetTexLOD, {"setTexLOD", "setTexLOD", "setTexLOD", "setTexLOD"}, false, 1},
    {FetchOpcode::kSetGradientH,
     {"setGradientH", "setGradientH", "setGradientH", "setGradientH"},
     false,
     3},
    {FetchOpcode::kSetGradientV,
     {"setGradientV", "setGradientV", "setGradientV", "setGradientV"},
     false,
     3},
};

// Used when a row's coordinate_count is 0: tfetch2D (dimension 1) takes 2 coordinates, tfetchCube
// (dimension 3) takes 3.
constexpr uint32_t kCoordinatesByDimension[4] = {1, 2, 3, 3};

// Compares raw numbers, so a code outside the enum can be passed as it is. The result is null when
// no row matches, and callers must test for it.
const TextureOpcodeInfo* FindTextureOpcode(uint32_t opcode) {
  for (const TextureOpcodeInfo& info : kTextureOpcodes) {
    if (static_cast<uint32_t>(info.opcode) == opcode) return &info;
  }
  return nullptr;
}

// Decodes calls and jumps alike. The unconditional flag is tested first and hides the predicate
// flag; with neither set, a bool constant decides. bool_index is set to 0 where no bool constant
// is tested, so it never carries over from an earlier use of the record.
void ParseConditionalCallOrJump(uint64_t instruction, uint32_t cf_index, DecodedCall& out) {
  out.cf_index = cf_index;
  out.target = cf::kTarget.Get(instruction);
  if (cf::kUnconditional.Get(instruction)) {
    out.condition = ControlFlowCondition::kAlways;
    out.bool_index = 0;
    out.condition_value = false;
    return;
  }
  if (cf::kPredicated.Get(instruction)) {
    out.condition = ControlFlowCondition::kPredicate;
    out.bool_index = 0;
  } else {
    out.condition = ControlFlowCondition::kBoolConstant;
    out.bool_index = cf::kBoolIndex.Get(instruction);
  }
  out.condition_value = cf::kConditionValue.Get(instruction) != 0;
}

}  // namespace

//-----------------------------------------------------------------------------
// Operands and results
//-----------------------------------------------------------------------------

uint8_t PackOperandSwizzle(const DecodedOperand& operand) {
  // Packs the selectors two bits each, lowest position first, and repeats the last real one into
  // the positions left over. The multipliers do the repeating: 0x50 copies into positions 2 and 3,
  // 0x54 into 1 to 3, 0x55 into all four. So x, y with a count of 2 gives 0x54 (x, y, y, y), and a
  // lone z gives 2 * 0x55 = 0xAA.
  const uint32_t* c = operand.components;
  uint32_t swizzle;
  if (operand.component_count >= 4) {
    swizzle = (c[0] & 3) | (c[1] & 3) << 2 | (c[2] & 3) << 4 | (c[3] & 3) << 6;
  } else if (operand.component_count == 3) {
    swizzle = (c[0] & 3) | (c[1] & 3) << 2 | (c[2] & 3) * 0x50;
  } else if (operand.component_count == 2) {
    swizzle = (c[0] & 3) | (c[1] & 3) * 0x54;
  } else {
    swizzle = (c[0] & 3) * 0x55;
  }
  return uint8_t(swizzle);
}

namespace {

// The number of set bits of a 4-bit mask below each position, two bits per
// position, by mask.
constexpr uint8_t RanksOfPositions(uint32_t mask) {
  // The rank is stored before the position's own bit is counted, so it is at most 3 and fits two
  // bits. For mask 0b1010 (y and w) the ranks are 0, 0, 1, 1, packed as 0x50: y is the first
  // component of the mask and w the second.
  uint32_t ranks = 0, rank = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    ranks |= rank << (2 * i);
    rank += (mask >> i) & 1;
  }
  return uint8_t(ranks);
}

// Built at compile time and indexed directly by a mask, which must therefore stay below 16.
constexpr auto kRanksOfPositions = [] {
  std::array<uint8_t, 16> ranks{};
  for (uint32_t mask = 0; mask < 16; ++mask)
    ranks[mask] = RanksOfPositions(mask);
  return ranks;
}();

// The analysis of a result whose components are x, y, z, w in order, with
// its used write mask: each used component reads its own.
void AnalyzeInOrderResult(DecodedResult& result, uint32_t used) {
  // Gives what AnalyzeResult would for components x, y, z, w without walking them. It does not
  // look at result.components, so a result with constant or reordered components must go through
  // AnalyzeResult instead.
  result.used_mask = uint8_t(used);
  result.read_mask = uint8_t(used);
  result.constant_mask = 0;
  result.one_mask = 0;
  result.source_ranks = kRanksOfPositions[used];
}

}  // namespace

// Splits the used positions into those that take a constant 0 or 1 and those that read a source
// component, then works out where each read component sits among those read. It needs target,
// write_mask and components to be final, so it has to be run again after any change to them.
void AnalyzeResult(DecodedResult& result) {
  uint32_t used = result.UsedWriteMask();
  uint32_t constants = 0, ones = 0, read = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(used & (1u << i))) continue;
    uint32_t selector = result.components[i];
    if (selector >= kComponentZero) {
      constants |= 1u << i;
      if (selector == kComponentOne) ones |= 1u << i;
    } else {
      // Set by selector, not by position: two positions that read the same component count as one
      // read.
      read |= 1u << selector;
    }
  }
  // Maps each position to the rank of its source component among the components read. With w and y
  // written to the first two positions, read is 0b1010 and its ranks are 0x50, so position 0 gets
  // rank 1 (w) and position 1 gets rank 0 (y). Positions that are unused or constant get a number
  // too, but it means nothing; check used_mask and constant_mask first.
  uint32_t ranks = 0;
  uint8_t ranks_of_read = kRanksOfPositions[read];
  for (uint32_t i = 0; i < 4; ++i) {
    ranks |= ((ranks_of_read >> (2 * (result.components[i] & 3))) & 3) << (2 * i);
  }
  result.used_mask = uint8_t(used);
  result.read_mask = uint8_t(read);
  result.constant_mask = uint8_t(constants);
  result.one_mask = uint8_t(ones);
  result.source_ranks = uint8_t(ranks);
}

//-----------------------------------------------------------------------------
// Control flow
//-----------------------------------------------------------------------------

void ParseExec(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedExec& out) {
  uint64_t instruction = MakeControlFlowInstruction(word_a, word_b);
  ControlFlowOpcode op = ControlFlowOpcodeOf(instruction);
  out.cf_index = cf_index;
  out.opcode = op;
  out.address = cf::kExecAddress.Get(instruction);
  out.count = cf::kExecCount.Get(instruction);
  out.yields = cf::kExecYields.Get(instruction) != 0;
  out.sequence = cf::kExecSequence.Get(instruction);
  // Defaults for the exec kinds that do not test a bool constant: the switch below sets bool_index
  // only for the bool opcodes, and condition_value only for bool and predicate ones.
  out.bool_index = 0;
  out.condition_value = false;
  // Only execs on a bool constant get a name with a "c". kPredExec falls to the default "exec" and
  // kPredExecEnd shares "exece" with kExecEnd, so a predicate test shows in `condition` and not in
  // the name.
  switch (op) {
    case ControlFlowOpcode::kExecEnd:
    case ControlFlowOpcode::kPredExecEnd:
      out.name = "exece";
      break;
    case ControlFlowOpcode::kBoolExecEnd:
    case ControlFlowOpcode::kBoolExecCleanEnd:
      out.name = "cexece";
      break;
    case ControlFlowOpcode::kBoolExec:
    case ControlFlowOpcode::kBoolExecClean:
      out.name = "cexec";
      break;
    default:
      out.name = "exec";
      break;
  }
  // Has to list the same opcodes as the two name cases that end in "e"; a new ending opcode must
  // be added in both places.
  out.is_end = op == ControlFlowOpcode::kExecEnd || op == ControlFlowOpcode::kBoolExecEnd ||
               op == ControlFlowOpcode::kPredExecEnd || op == ControlFlowOpcode::kBoolExecCleanEnd;
  // Decides what the exec tests, and with it which bits of the instruction may be read: a field
  // that is valid for one kind can overlap another field in the next.
  switch (op) {
    case ControlFlowOpcode::kBoolExec:
    case ControlFlowOpcode::kBoolExecEnd:
    case ControlFlowOpcode::kBoolExecClean:
    case ControlFlowOpcode::kBoolExecCleanEnd:
      out.condition = ControlFlowCondition::kBoolConstant;
      out.bool_index = cf::kBoolIndex.Get(instruction);
      out.condition_value = cf::kConditionValue.Get(instruction) != 0;
      // Bit 41 belongs to the bool index here, so cleanliness is the opcode's.
      out.predicate_clean =
          op == ControlFlowOpcode::kBoolExecClean || op == ControlFlowOpcode::kBoolExecCleanEnd;
      break;
    case ControlFlowOpcode::kPredExec:
    case ControlFlowOpcode::kPredExecEnd:
      out.condition = ControlFlowCondition::kPredicate;
      out.condition_value = cf::kConditionValue.Get(instruction) != 0;
      out.predicate_clean = cf::kPredicateClean.Get(instruction) != 0;
      break;
    default:
      out.condition = ControlFlowCondition::kAlways;
      out.predicate_clean = cf::kPredicateClean.Get(instruction) != 0;
      break;
  }
}

// Copies the loop fields as they are encoded; loop_constant is the number of the constant, not its
// contents.
void ParseLoopStart(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedLoopStart& out) {
  uint64_t instruction = MakeControlFlowInstruction(word_a, word_b);
  out.cf_index = cf_index;
  out.loop_constant = cf::kLoopConstant.Get(instruction);
  out.is_repeat = cf::kLoopIsRepeat.Get(instruction) != 0;
  out.address = cf::kLoopAddress.Get(instruction);
}

void ParseLoopEnd(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedLoopEnd& out) {
  uint64_t instruction = MakeControlFlowInstruction(word_a, word_b);
  out.cf_index = cf_index;
  // condition_value is copied whether or not this flag is set, so look at the flag before using
  // it.
  out.is_predicated_break = cf::kLoopIsPredicatedBreak.Get(instruction) != 0;
  out.condition_value = cf::kConditionValue.Get(instruction) != 0;
  out.loop_constant = cf::kLoopConstant.Get(instruction);
  out.address = cf::kLoopAddress.Get(instruction);
}

void ParseCall(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedCall& out) {
  ParseConditionalCallOrJump(MakeControlFlowInstruction(word_a, word_b), cf_index, out);
}

// Jumps share the call decoder, which works only as long as a DecodedJump can bind to its
// DecodedCall& parameter.
void ParseJump(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedJump& out) {
  ParseConditionalCallOrJump(MakeControlFlowInstruction(word_a, word_b), cf_index, out);
}

// Takes the two instruction words only to match the other parsers; nothing in them is decoded for
// a return.
void ParseReturn(uint32_t, uint32_t, uint32_t cf_index, DecodedReturn& out) {
  out.cf_index = cf_index;
}

void ParseAlloc(uint32_t word_a, uint32_t word_b, uint32_t cf_index, bool is_vertex_shader,
                DecodedAlloc& out) {
  uint64_t instruction = MakeControlFlowInstruction(word_a, word_b);
  out.cf_index = cf_index;
  // The field is cast without a check, so code that switches on the kind should expect values with
  // no enumerator. The shader type comes from the caller and is kept beside the kind, as it is not
  // decoded from these words.
  out.kind = static_cast<AllocKind>(cf::kAllocKind.Get(instruction));
  out.size = cf::kAllocSize.Get(instruction);
  out.is_vertex_shader = is_vertex_shader;
}

//-----------------------------------------------------------------------------
// Fetches
//-----------------------------------------------------------------------------

uint32_t ParseFetchResult(uint32_t register_index, bool is_relative, uint32_t swizzle,
                          DecodedResult& out) {
  // Decodes a fetch destination from a swizzle of three bits per component, lowest first: 0x688
  // splits into codes 0, 1, 2, 3. Four of the eight codes are special (one, two spellings of zero,
  // unwritten); the other four are taken as the source component itself. Returns the write mask,
  // which is 0 when all four components are unwritten.
  out.target = ResultTarget::kRegister;
  out.index = register_index;
  out.addressing = is_relative ? AddressingMode::kALRelative : AddressingMode::kAbsolute;
  out.is_clamped = false;
  out.write_mask = 0xF;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t code = (swizzle >> (3 * i)) & 7;
    switch (code) {
      case kFetchSwizzleOne:
        out.components[i] = kComponentOne;
        break;
      case kFetchSwizzleZero:
      case kFetchSwizzleZeroAlt:
        out.components[i] = kComponentZero;
        break;
      case kFetchSwizzleUnwritten:
        // Unwritten differs from zero only in the mask: both store kComponentZero, but here the
        // destination keeps its old value.
        out.write_mask &= ~(1u << i);
        out.components[i] = kComponentZero;
        break;
      default:
        out.components[i] = code;
        break;
    }
  }
  // Must come after the loop, since the masks and ranks are derived from the final write mask and
  // components.
  AnalyzeResult(out);
  return out.write_mask;
}

// Decodes a full or a mini vertex fetch. A mini fetch carries its own result, format, offset and
// flags, but takes its address register, fetch constant, stride and index rounding from the last
// full fetch. last_full_fetch is therefore read only for a mini fetch, and must then point to the
// words of a full one.
bool ParseVertexFetch(const uint32_t* words, const uint32_t* last_full_fetch,
                      DecodedVertexFetch& out) {
  bool is_mini = vfetch::kIsMini.Get(words) != 0;
  // Fields read through `source` are the shared ones and those read through `words` belong to this
  // instruction; mixing them up breaks only mini fetches, as both pointers are the same for a full
  // fetch.
  const uint32_t* source = is_mini ? last_full_fetch : words;
  out.opcode = FetchOpcode::kVertexFetch;
  out.name = is_mini ? "vfetch_mini" : "vfetch_full";
  out.is_mini = is_mini;
  out.is_predicated = fetch::kIsPredicated.Get(words) != 0;
  out.predicate_condition = fetch::kPredicateCondition.Get(words) != 0;
  ParseFetchResult(fetch::kResultRegister.Get(words), fetch::kResultRelative.Get(words) != 0,
                   fetch::kResultSwizzle.Get(words), out.result);

  out.operand_count = 2;
  DecodedOperand& address = out.operands[0];
  // Cleared first because the record may have been used before and only some of the fields are set
  // below.
  address = DecodedOperand{};
  address.source = OperandSource::kRegister;
  address.index = fetch::kSourceRegister.Get(source);
  address.addressing =
      fetch::kSourceRelative.Get(source) ? AddressingMode::kALRelative : AddressingMode::kAbsolute;
  address.component_count = 1;
  address.components[0] = vfetch::kAddressComponent.Get(source);
  // Follows the count and the component, which the packing reads.
  address.swizzle = PackOperandSwizzle(address);

  DecodedOperand& constant = out.operands[1];
  constant = DecodedOperand{};
  constant.source = OperandSource::kVertexFetchConstant;
  // Three vertex fetch constants share a slot, so slot 2 with selector 1 is constant 2 * 3 + 1 =
  // 7.
  constant.index =
      vfetch::kFetchConstantSlot.Get(source) * 3 + vfetch::kFetchConstantSelector.Get(source);

  out.data_format = vfetch::kDataFormat.Get(words);
  out.offset_words = vfetch::kOffsetWords.GetSigned(words);
  out.exp_adjust = vfetch::kExpAdjust.GetSigned(words);
  out.prefetch_count = vfetch::kPrefetchCount.Get(words);
  out.signed_full_range = vfetch::kSignedFullRange.Get(words);
  out.is_signed = vfetch::kIsSigned.Get(words) != 0;
  out.is_integer = vfetch::kIsInteger.Get(words) != 0;
  out.stride_words = vfetch::kStrideWords.Get(source);
  out.is_index_rounded = vfetch::kIsIndexRounded.Get(source) != 0;
  // True for a full fetch, which tells the caller to keep these words as last_full_fetch for the
  // mini fetches that follow.
  return !is_mini;
}

bool TextureFetchHasResult(FetchOpcode opcode) {
  const TextureOpcodeInfo* info = FindTextureOpcode(static_cast<uint32_t>(opcode));
  return info && info->has_result;
}

// Decodes a texture instruction in two parts: opcode, result and coordinates for every known
// opcode, then the fetch constant, filters, LOD and offsets for those with a result. An opcode
// without a table row leaves `out` untouched, so the caller must not rely on the record being
// filled.
void ParseTextureFetch(const uint32_t* words, DecodedTextureFetch& out) {
  const TextureOpcodeInfo* info = FindTextureOpcode(fetch::kOpcode.Get(words));
  if (!info) return;
  uint32_t dimension = tfetch::kDimension.Get(words);
  out.opcode = info->opcode;
  // `dimension` indexes the four names here and kCoordinatesByDimension below, so it must be less
  // than 4.
  out.name = info->names[dimension];
  out.dimension = static_cast<TextureDimension>(dimension);
  out.is_predicated = fetch::kIsPredicated.Get(words) != 0;
  out.predicate_condition = fetch::kPredicateCondition.Get(words) != 0;
  if (info->has_result) {
    ParseFetchResult(fetch::kResultRegister.Get(words), fetch::kResultRelative.Get(words) != 0,
                     fetch::kResultSwizzle.Get(words), out.result);
  } else {
    // The set opcodes write no register. The analysis still runs, so that the masks are computed
    // for this target and do not stay from an earlier decode.
    out.result.target = ResultTarget::kNone;
    AnalyzeResult(out.result);
  }

  DecodedOperand& coordinates = out.operands[0];
  coordinates = DecodedOperand{};
  coordinates.source = OperandSource::kRegister;
  coordinates.index = fetch::kSourceRegister.Get(words);
  coordinates.addressing =
      fetch::kSourceRelative.Get(words) ? AddressingMode::kALRelative : AddressingMode::kAbsolute;
  // Has to be set before PackOperandSwizzle below, which uses the count to choose the selector it
  // repeats: a 2D fetch at x, y packs to 0x54, whatever the third selector holds.
  coordinates.component_count =
      info->coordinate_count ? info->coordinate_count : kCoordinatesByDimension[dimension];
  uint32_t swizzle = tfetch::kCoordinateSwizzle.Get(words);
  for (uint32_t k = 0; k < 3; ++k)
    coordinates.components[k] = (swizzle >> (2 * k)) & 3;
  // The fourth selector does not exist; keep w there for a tidy record.
  coordinates.components[3] = kComponentW;
  coordinates.swizzle = PackOperandSwizzle(coordinates);
  out.operand_count = 1;
  // Without a result there is one operand and no fetch constant; the fields below are not written
  // and keep what the record held.
  if (!info->has_result) return;

  out.operand_count = 2;
  DecodedOperand& constant = out.operands[1];
  constant = DecodedOperand{};
  constant.source = OperandSource::kTextureFetchConstant;
  constant.index = tfetch::kFetchConstant.Get(words);

  out.fetch_valid_only = tfetch::kFetchValidOnly.Get(words) != 0;
  out.unnormalized_coordinates = tfetch::kUnnormalizedCoordinates.Get(words) != 0;
  out.mag_filter = tfetch::kMagFilter.Get(words);
  out.min_filter = tfetch::kMinFilter.Get(words);
  out.mip_filter = tfetch::kMipFilter.Get(words);
  out.aniso_filter = tfetch::kAnisoFilter.Get(words);
  out.vol_mag_filter = tfetch::kVolMagFilter.Get(words);
  out.vol_min_filter = tfetch::kVolMinFilter.Get(words);
  out.use_computed_lod = tfetch::kUseComputedLod.Get(words) != 0;
  out.use_register_lod = tfetch::kUseRegisterLod.Get(words) != 0;
  out.use_register_gradients = tfetch::kUseRegisterGradients.Get(words) != 0;
  // The bias is a signed number of sixteenths, so a raw 8 is 0.5. The offsets below count in
  // halves, so a raw -3 is -1.5.
  out.lod_bias = static_cast<float>(tfetch::kLodBias.GetSigned(words)) * 0.0625f;
  out.offset_x = static_cast<float>(tfetch::kOffsetX.GetSigned(words)) * 0.5f;
  out.offset_y = static_cast<float>(tfetch::kOffsetY.GetSigned(words)) * 0.5f;
  out.offset_z = static_cast<float>(tfetch::kOffsetZ.GetSigned(words)) * 0.5f;
}

// Returns the components of the fetched value that must really be computed: those the opcode can
// give, cut down to those a used position of the result selects. The mask is by source component,
// not by destination, and 0 means that nothing of the value is read.
uint32_t DecodedTextureFetch::UsedResultComponents() const {
  uint32_t needed = 0;
  switch (opcode) {
    case FetchOpcode::kTextureFetch:
    case FetchOpcode::kGetGradients:
      needed = 0xF;
      break;
    case FetchOpcode::kGetBCF:
    case FetchOpcode::kGetCompTexLOD:
      needed = 0x1;
      break;
    case FetchOpcode::kGetWeights: {
      // By dimension: 1D needs x and w, 2D and cube x, y and w, 3D all four. For a 2D fetch with a
      // point mip filter, 0xB loses bit 3 and becomes 0x3.
      constexpr uint32_t kByDimension[4] = {0x9, 0xB, 0xF, 0xB};
      needed = kByDimension[static_cast<uint32_t>(dimension) & 3];
      // Without mip blending there is no weight between levels.
      if (mip_filter == kTextureFilterPoint || mip_filter == kTextureFilterBaseMap) {
        needed &= ~0x8u;
      }
      break;
    }
    default:
      return 0;
  }
  // Gathers selectors, not positions, and skips constants 0 and 1, which need nothing from the
  // fetch. If only z is selected from a getCompTexLOD, `named` is 0x4, `needed` is 0x1 and the
  // result is 0.
  uint32_t named = 0;
  uint32_t used_mask = result.UsedWriteMask();
  for (uint32_t i = 0; i < 4; ++i) {
    if ((used_mask & (1u << i)) && result.components[i] < 4) named |= 1u << result.components[i];
  }
  return needed & named;
}

//-----------------------------------------------------------------------------
// ALU
//-----------------------------------------------------------------------------

namespace {

// Sources are numbered from 1, as in the instruction set, while the field arrays start at 0;
// passing 0 would index before the array.
bool SourceIsRegister(const uint32_t* words, uint32_t source) {
  return alu::kSourceIsRegister[source - 1].Get(words) != 0;
}

// Relative bits go to the constant sources in order: the first constant
// source takes bit 31, every later one bit 30.
bool ConstantSourceIsRelative(const uint32_t* words, uint32_t source) {
  // With source 1 a register and sources 2 and 3 constants, source 2 uses the first relative bit
  // and source 3 the second. Only the register-or-constant flags are looked at, not whether the
  // opcode uses the earlier source. The answer is meaningful only if `source` is itself a
  // constant.
  bool earlier_constant = false;
  for (uint32_t s = 1; s < source; ++s)
    earlier_constant |= !SourceIsRegister(words, s);
  return (earlier_constant ? alu::kSecondConstantRelative : alu::kFirstConstantRelative)
             .Get(words) != 0;
}

// One flag for the whole instruction picks a0 or aL, so two relative constants in the same
// instruction always use the same one.
AddressingMode ConstantAddressing(const uint32_t* words, bool relative) {
  if (!relative) return AddressingMode::kAbsolute;
  return alu::kConstantRelativeA0.Get(words) ? AddressingMode::kA0Relative
                                             : AddressingMode::kALRelative;
}

// Makes a one-component operand: the swizzle repeats the component in all positions (w gives 3 *
// 0x55 = 0xFF), while the unused entries of `components` hold their own letters. Only the first
// entry and the swizzle agree, so readers must respect component_count.
void SetSingleComponent(DecodedOperand& operand, uint32_t component) {
  operand.swizzle = uint8_t(component * 0x55);
  operand.component_count = 1;
  operand.components[0] = component;
  operand.components[1] = kComponentY;
  operand.components[2] = kComponentZ;
  operand.components[3] = kComponentW;
}

// Decodes the export destination; false for a code this shader type lacks.
bool ParseExportTarget(uint32_t code, ShaderType shader_type, ResultTarget& target,
                       uint32_t& index) {
  // The address and data exports are tested first as they exist for every shader type; the
  // remaining codes depend on the type. `index` is 0 unless the target is one of several, and on
  // failure `target` keeps the caller's value.
  index = 0;
  if (code == kExportAddress) {
    target = ResultTarget::kExportAddress;
    return true;
  }
  if (code >= kExportData0 && code < kExportData0 + kExportDataCount) {
    target = ResultTarget::kExportData;
    index = code - kExportData0;
    return true;
  }
  if (shader_type == ShaderType::kPixel) {
    // The low codes are numbered targets whose meaning depends on the shader type: code 2 is color
    // 2 in a pixel shader and interpolator 2 in a vertex shader.
    if (code <= 3) {
      target = ResultTarget::kColor;
      index = code;
      return true;
    }
    if (code == kExportDepth) {
      target = ResultTarget::kDepth;
      return true;
    }
  } else if (shader_type == ShaderType::kVertex) {
    if (code <= 15) {
      target = ResultTarget::kInterpolator;
      index = code;
      return true;
    }
    if (code == kExportPosition) {
      target = ResultTarget::kPosition;
      return true;
    }
    if (code == kExportPointSize) {
      target = ResultTarget::kPointSize;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The four components an operand's swizzle field names, and their packed
// swizzle, by field: two bits per component, each an offset from the
// component itself.
struct FourComponents {
  uint32_t components[4];
  uint8_t swizzle;
};

constexpr auto kFourComponentsOfField = [] {
  std::array<FourComponents, 256> table{};
  for (uint32_t field = 0; field < 256; ++field) {
    uint32_t swizzle = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      // Adding the position undoes the relative encoding, and the mask wraps it to four
      // components. Field 0 thus means x, y, z, w (packed 0xE4), and x, x, x, x is written with
      // offsets 0, 3, 2, 1, which is field 0x6C and packs to 0.
      uint32_t component = ((field >> (2 * i)) + i) & 3;
      table[field].components[i] = component;
      swizzle |= component << (2 * i);
    }
    table[field].swizzle = uint8_t(swizzle);
  }
  return table;
}();

// The operand of source kSource, whose fields then lie at known places;
// written out at each use, where the component count is known too.
template <uint32_t kSource>
[[gnu::always_inline]] inline void ParseAluOperandOf(const uint32_t* words,
                                                     uint32_t component_count,
                                                     DecodedOperand& out) {
  // Fills the whole operand for a component_count of 1, 2 or 4; a count of 3 is not handled, as it
  // would take the one-component path.
  constexpr uint32_t source = kSource;
  constexpr uint32_t s = kSource - 1;
  out.is_negated = alu::kSourceNegate[s].Get(words) != 0;
  // For a register this byte holds the index together with the absolute and relative bits; for a
  // constant all of it is the index. That is why a constant takes its absolute flag from a field
  // shared by the instruction and its relative flag from a separate bit.
  uint32_t byte = alu::kSource[s].Get(words);
  if (SourceIsRegister(words, source)) {
    out.source = OperandSource::kRegister;
    out.index = byte & kAluSourceRegisterMask;
    out.is_absolute = (byte & kAluSourceAbsoluteBit) != 0;
    out.addressing =
        (byte & kAluSourceRelativeBit) ? AddressingMode::kALRelative : AddressingMode::kAbsolute;
  } else {
    out.source = OperandSource::kFloatConstant;
    out.index = byte;
    out.is_absolute = alu::kConstantsAbsolute.Get(words) != 0;
    out.addressing = ConstantAddressing(words, ConstantSourceIsRelative(words, source));
  }
  // Two bits per component, each an offset from the component itself.
  uint32_t swizzle = alu::kSourceSwizzle[s].Get(words);
  // The table has 256 entries, one for each value of the swizzle field, so the four-component case
  // needs no decoding here.
  if (component_count == 4) {
    const FourComponents& four = kFourComponentsOfField[swizzle];
    out.swizzle = four.swizzle;
    std::memcpy(out.components, four.components, sizeof(out.components));
  } else {
    // A scalar operand is read from the w position, bits 6 and 7, hence the 3 that is added. Field
    // 0 gives (0 + 3) & 3 = 3, which is w, and field 0x6C gives (1 + 3) & 3 = 0, which is x.
    SetSingleComponent(out, ((swizzle >> 6) + 3) & 3);
    if (component_count == 2) {
      // The second component comes from the x position, whose offset is relative to 0 and needs no
      // addition. Field 0 gives w, x and a swizzle of 0x03, the same as PackOperandSwizzle makes
      // for two components.
      out.components[1] = swizzle & 3;
      out.swizzle = uint8_t(out.components[0] | (swizzle & 3) * 0x54);
    }
  }
  // Set last, because SetSingleComponent has put 1 there.
  out.component_count = component_count;
}

}  // namespace

void ParseAluOperand(const uint32_t* words, uint32_t source, uint32_t component_count,
                     DecodedOperand& out) {
  // Turns a source number known at run time into the template argument. Anything other than 1 or 2
  // is decoded as source 3, so the caller must pass 1 to 3.
  switch (source) {
    case 1:
      ParseAluOperandOf<1>(words, component_count, out);
      break;
    case 2:
      ParseAluOperandOf<2>(words, component_count, out);
      break;
    default:
      ParseAluOperandOf<3>(words, component_count, out);
      break;
  }
}

// Decodes the vector and the scalar half of one ALU instruction. The destination comes first,
// since the meaning of the write masks depends on whether it is a register or an export; then come
// the vector operands, the result analysis and the scalar operands. log_unsupported_export only
// controls the log line, not the decoding.
void ParseAluInstruction(const uint32_t* words, ShaderType shader_type, DecodedAluInstruction& out,
                         bool log_unsupported_export) {
  out.is_predicated = alu::kIsPredicated.Get(words) != 0;
  out.predicate_condition = alu::kPredicateCondition.Get(words) != 0;

  bool is_export = alu::kExport.Get(words) != 0;
  DecodedResult& vector_result = out.vector_result;
  DecodedResult& scalar_result = out.scalar_result;
  // The reset matters beyond stale data: for a register destination the components are not set
  // below, and the analysis takes them to be x, y, z, w.
  vector_result = DecodedResult{};
  scalar_result = DecodedResult{};
  if (!is_export) {
    vector_result.target = ResultTarget::kRegister;
    vector_result.index = alu::kVectorDest.Get(words);
    vector_result.addressing = alu::kVectorDestRelative.Get(words) ? AddressingMode::kALRelative
                                                                   : AddressingMode::kAbsolute;
    scalar_result.target = ResultTarget::kRegister;
    scalar_result.index = alu::kScalarDest.Get(words);
    // This bit has two meanings: here it makes the scalar destination relative, while for an
    // export it asks for zeros in the components neither half writes.
    scalar_result.addressing = alu::kScalarDestRelativeOrExportZero.Get(words)
                                   ? AddressingMode::kALRelative
                                   : AddressingMode::kAbsolute;
  } else {
    // An export has a single target, coded in the vector destination field and shared by both
    // halves; the scalar destination field is not read.
    uint32_t code = alu::kVectorDest.Get(words);
    ResultTarget target = ResultTarget::kNone;
    uint32_t index = 0;
    // An unknown export code does not stop the decoding: both results get the target kNone and the
    // operands are still parsed.
    if (!ParseExportTarget(code, shader_type, target, index)) {
      if (log_unsupported_export) {
        LogGpuError(fmt::format(
            "ShaderTranslator::ParseAluInstruction: Unsupported write to export {}", code));
      }
      target = ResultTarget::kNone;
      index = 0;
    }
    vector_result.target = scalar_result.target = target;
    vector_result.index = scalar_result.index = index;
  }

  out.vector_opcode = alu::kVectorOpcode.Get(words);
  const AluVectorOpcodeInfo& vector_info = GetAluVectorOpcodeInfo(out.vector_opcode);
  out.vector_name = vector_info.name;
  vector_result.is_clamped = alu::kVectorSaturate.Get(words) != 0;

  uint32_t vector_mask = alu::kVectorWriteMask.Get(words);
  uint32_t scalar_mask = alu::kScalarWriteMask.Get(words);
  if (!is_export) {
    vector_result.write_mask = vector_mask;
  } else {
    // In an export the two masks together encode constants: a component in both is 1, and one in
    // neither is 0 if the flag asks for it. With a vector mask of 0b0011, a scalar mask of 0b0110
    // and the flag set, y becomes 1 and w becomes 0; the vector result then writes x, y and w
    // (0b1011) and the scalar result writes only z.
    uint32_t ones = vector_mask & scalar_mask;
    uint32_t zeros =
        alu::kScalarDestRelativeOrExportZero.Get(words) ? (~(vector_mask | scalar_mask) & 0xF) : 0;
    vector_result.write_mask = vector_mask | zeros;
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t bit = 1u << i;
      vector_result.components[i] = (zeros & bit)  ? kComponentZero
                                    : (ones & bit) ? kComponentOne
                                                   : i;
    }
  }

  // A parsed operand has every field written; only the unused ones are
  // cleared.
  uint32_t vector_operand_count = vector_info.operand_count();
  out.vector_operand_count = vector_operand_count;
  DecodedOperand* vector_operands = out.vector_operands;
  // Tested one by one and not in a loop, as the source number has to be a compile-time constant
  // for ParseAluOperandOf.
  if (vector_operand_count >= 1) {
    ParseAluOperandOf<1>(words, 4, vector_operands[0]);
  } else {
    vector_operands[0] = DecodedOperand{};
  }
  if (vector_operand_count >= 2) {
    ParseAluOperandOf<2>(words, 4, vector_operands[1]);
  } else {
    vector_operands[1] = DecodedOperand{};
  }
  if (vector_operand_count >= 3) {
    ParseAluOperandOf<3>(words, 4, vector_operands[2]);
  } else {
    vector_operands[2] = DecodedOperand{};
  }

  out.scalar_opcode = alu::kScalarOpcode.Get(words);
  const AluScalarOpcodeInfo& scalar_info = GetAluScalarOpcodeInfo(out.scalar_opcode);
  out.scalar_name = scalar_info.name;
  scalar_result.is_clamped = alu::kScalarSaturate.Get(words) != 0;
  // Components claimed by both halves of an export are already written as 1 by the vector result,
  // so they are removed here; otherwise both would write them.
  scalar_result.write_mask = is_export ? (scalar_mask & ~vector_mask) : scalar_mask;
  // Only an export's vector result has constant components; registers have
  // all four.
  if (is_export) {
    AnalyzeResult(vector_result);
    AnalyzeInOrderResult(scalar_result, scalar_result.UsedWriteMask());
  } else {
    AnalyzeInOrderResult(vector_result, vector_mask);
    AnalyzeInOrderResult(scalar_result, scalar_mask);
  }

  out.scalar_operand_count = scalar_info.operand_count;
  if (scalar_info.operand_count == 0) {
    out.scalar_operands[0] = DecodedOperand{};
    out.scalar_operands[1] = DecodedOperand{};
  } else if (scalar_info.operand_count == 1) {
    // Every one-operand scalar opcode reads source 3, either its w component or, with
    // two_components, w and then x.
    ParseAluOperandOf<3>(words, scalar_info.two_components ? 2 : 1, out.scalar_operands[0]);
    out.scalar_operands[1] = DecodedOperand{};
  } else {
    // Both operands of the two-operand form come from the fields of source 3, so these modifiers
    // are read once and applied to the constant and the register alike.
    bool negated = alu::kSourceNegate[2].Get(words) != 0;
    bool absolute = alu::kConstantsAbsolute.Get(words) != 0;
    uint32_t swizzle = alu::kSourceSwizzle[2].Get(words);

    DecodedOperand& constant = out.scalar_operands[0];
    // This branch does not clear the operands first, so it must set every field itself;
    // SetSingleComponent covers the swizzle, the count and the components.
    constant.source = OperandSource::kFloatConstant;
    constant.index = alu::kSource[2].Get(words);
    constant.addressing = ConstantAddressing(words, ConstantSourceIsRelative(words, 3));
    constant.is_negated = negated;
    constant.is_absolute = absolute;
    SetSingleComponent(constant, ((swizzle >> 6) + 3) & 3);

    DecodedOperand& temporary = out.scalar_operands[1];
    temporary.source = OperandSource::kRegister;
    // The register number is put together from three separate fields: high 1, mid 1 and low 0 give
    // (1 << 2) | (1 << 1) | 0 = register 6.
    temporary.index = (alu::kScalarConstRegisterHigh.Get(words) << 2) |
                      (alu::kScalarConstRegisterMid.Get(words) << 1) |
                      alu::kScalarConstRegisterLow.Get(words);
    temporary.addressing = AddressingMode::kAbsolute;
    temporary.is_negated = negated;
    temporary.is_absolute = absolute;
    // The register takes its component from the x position and the constant from the w position,
    // so one swizzle field serves both.
    SetSingleComponent(temporary, swizzle & 3);
  }
}

namespace {

// Any modifier, relative addressing or reordered swizzle makes this false, so only one exact
// spelling of an operand counts as padding.
bool IsPlainRegisterZero(const DecodedOperand& operand) {
  return operand.source == OperandSource::kRegister && operand.index == 0 &&
         operand.addressing == AddressingMode::kAbsolute && !operand.is_negated &&
         !operand.is_absolute && operand.IsStandardSwizzle();
}

bool IsAbsoluteRegisterZero(const DecodedResult& result) {
  return result.target == ResultTarget::kRegister && result.index == 0 &&
         result.addressing == AddressingMode::kAbsolute;
}

}  // namespace

// Strict on purpose of the encoding, not of the effect: a zero write mask is not enough, and
// opcode, clamp and destination must match too. For an export the destination is not compared,
// since it belongs to the vector half as well.
bool DecodedAluInstruction::IsScalarNop() const {
  return scalar_opcode == kAluScalarRetainPrev && scalar_result.write_mask == 0 &&
         !scalar_result.is_clamped &&
         (scalar_result.target != ResultTarget::kRegister || IsAbsoluteRegisterZero(scalar_result));
}

// True for an empty vector half, written as max of register 0 with itself and no components
// written. For a register destination the answer depends on this half alone; for an export it also
// depends on the scalar half.
bool DecodedAluInstruction::IsVectorNop() const {
  if (vector_opcode != kAluVectorMax || vector_result.write_mask != 0 || vector_result.is_clamped) {
    return false;
  }
  if (!IsPlainRegisterZero(vector_operands[0]) || !IsPlainRegisterZero(vector_operands[1])) {
    return false;
  }
  if (IsAbsoluteRegisterZero(vector_result)) return true;
  // When both halves of an export are empty, the vector half is reported as not a nop, so one half
  // is always left to carry the export target.
  return vector_result.target != ResultTarget::kRegister && !IsScalarNop();
}

// Recognizes a multiply-add that exports a full address and returns the index of the float
// constant it adds, or -1 if the instruction has any other form. Callers must test for -1 before
// using the index, as constant 0 is a valid answer.
int DecodedAluInstruction::ExportAddressStreamConstant() const {
  if (vector_result.target != ResultTarget::kExportAddress || vector_opcode != kAluVectorMad ||
      vector_result.is_clamped || vector_operand_count < 3) {
    return -1;
  }
  // Collects the source components that reach the export. Reaching 0xF takes all four positions,
  // each with a different component and no constant: if the vector mask is 0b0111 and the scalar
  // half writes w, `named` is 0x7 and the result is -1.
  uint32_t named = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if ((vector_result.write_mask & (1u << i)) && vector_result.components[i] < 4) {
      named |= 1u << vector_result.components[i];
    }
  }
  if (named != 0xF) return -1;
  const DecodedOperand& stream = vector_operands[2];
  // The constant has to be used exactly as stored. With relative addressing its index would not be
  // known from the instruction, and a swizzle, negation or absolute value would add something
  // other than the constant itself.
  if (stream.source != OperandSource::kFloatConstant ||
      stream.addressing != AddressingMode::kAbsolute || !stream.IsStandardSwizzle() ||
      stream.is_negated || stream.is_absolute) {
    return -1;
  }
  return static_cast<int>(stream.index);
}

}  // namespace duv::graphics
