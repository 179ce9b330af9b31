// Decoded Xenos instructions: every field of an instruction word extracted
// into a plain record, with the swizzle, export and relative-addressing rules
// applied and the opcode's text attached.  The analysis, the disassembly and
// the translators work on these records, never on raw words.
//
// Decoding is pure: it reads words and fills a record.  The one piece of
// state, the words of the last full vertex fetch that a mini fetch borrows
// from, is kept by the caller.
//
// Contents
//   [SECTION] Operand and result records
//   [SECTION] Control-flow records and decoders
//   [SECTION] Fetch records and decoders
//   [SECTION] ALU records and decoders
#pragma once

#include <cstdint>

#include "duv/graphics/ucode.h"

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Operand and result records
//-----------------------------------------------------------------------------

enum class OperandSource : uint32_t {
  kRegister = 0,
  kFloatConstant = 1,
  kVertexFetchConstant = 2,
  kTextureFetchConstant = 3,
};

enum class AddressingMode : uint32_t {
  kAbsolute = 0,
  kA0Relative = 1,  // index plus the address register a0
  kALRelative = 2,  // index plus the loop register aL
};

enum class ResultTarget : uint32_t {
  kNone = 0,
  kRegister = 1,
  kInterpolator = 2,
  kPosition = 3,
  kPointSize = 4,
  kExportAddress = 5,  // eA
  kExportData = 6,     // eM0-eM4
  kColor = 7,
  kDepth = 8,
};

// Component codes of swizzles: x, y, z, w, then the constants 0 and 1.
inline constexpr uint32_t kComponentX = 0;
inline constexpr uint32_t kComponentY = 1;
inline constexpr uint32_t kComponentZ = 2;
inline constexpr uint32_t kComponentW = 3;
inline constexpr uint32_t kComponentZero = 4;
inline constexpr uint32_t kComponentOne = 5;

struct DecodedOperand {
  OperandSource source = OperandSource::kRegister;
  uint32_t index = 0;
  AddressingMode addressing = AddressingMode::kAbsolute;
  bool is_negated = false;
  bool is_absolute = false;
  // The components below as the translators read them: the source component
  // at each of the four positions, two bits each, the positions past
  // component_count repeating the last one.  The decoders set it with them;
  // a record changed by hand sets it again with PackOperandSwizzle.
  uint8_t swizzle = 0xE4;
  uint32_t component_count = 4;           // 1 to 4
  uint32_t components[4] = {0, 1, 2, 3};  // codes 0-3; the first component_count count

  bool IsStandardSwizzle() const {
    return component_count == 4 && components[0] == 0 && components[1] == 1 && components[2] == 2 &&
           components[3] == 3;
  }
};

// How many low components a result target has.
constexpr uint32_t ResultTargetComponentCount(ResultTarget target) {
  switch (target) {
    case ResultTarget::kNone:
      return 0;
    case ResultTarget::kPointSize:
      return 3;
    case ResultTarget::kDepth:
      return 1;
    default:
      return 4;
  }
}

struct DecodedResult {
  ResultTarget target = ResultTarget::kNone;
  uint32_t index = 0;
  AddressingMode addressing = AddressingMode::kAbsolute;
  bool is_clamped = false;
  // Worked out from the other fields by the decoders for the translators (a
  // record changed by hand sets them again with AnalyzeResult): the used
  // write mask, the source components the used components read (bit per x,
  // y, z, w), the used components taking a constant 0 or 1 and those taking
  // 1, and for each component the rank of its source component among those
  // read, two bits each.
  uint8_t used_mask = 0;
  uint8_t read_mask = 0;
  uint8_t constant_mask = 0;
  uint8_t one_mask = 0;
  uint8_t source_ranks = 0;
  uint32_t write_mask = 0;                // bit per component x, y, z, w
  uint32_t components[4] = {0, 1, 2, 3};  // codes 0-5

  // The write mask limited to the components the target has.
  constexpr uint32_t UsedWriteMask() const {
    // Bits of the components of each target, kNone to kDepth, a nibble
    // each; other values have four.
    constexpr uint64_t kTargetMasks = 0x1FFF7FFF0ull;
    uint32_t t = static_cast<uint32_t>(target);
    return write_mask & (t <= 8 ? uint32_t(kTargetMasks >> (4 * t)) & 0xF : 0xF);
  }
  bool IsStandardSwizzle() const {
    return write_mask == 0xF && components[0] == 0 && components[1] == 1 && components[2] == 2 &&
           components[3] == 3;
  }
};

static_assert([] {
  for (uint32_t t = 0; t <= 8; ++t) {
    DecodedResult result;
    result.target = static_cast<ResultTarget>(t);
    result.write_mask = 0xF;
    if (result.UsedWriteMask() !=
        (1u << ResultTargetComponentCount(static_cast<ResultTarget>(t))) - 1) {
      return false;
    }
  }
  return true;
}());

// The swizzle field of an operand's component_count and components.
uint8_t PackOperandSwizzle(const DecodedOperand& operand);
// Sets the fields of a result worked out from its target, write mask and
// components.
void AnalyzeResult(DecodedResult& result);

//-----------------------------------------------------------------------------
// [SECTION] Control-flow records and decoders
//-----------------------------------------------------------------------------

struct DecodedExec {
  uint32_t cf_index = 0;
  ControlFlowOpcode opcode = ControlFlowOpcode::kExec;
  const char* name = nullptr;  // "exec", "exece", "cexec" or "cexece"
  uint32_t address = 0;        // first instruction slot
  uint32_t count = 0;
  ControlFlowCondition condition = ControlFlowCondition::kAlways;
  uint32_t bool_index = 0;
  bool condition_value = false;
  bool is_end = false;
  bool predicate_clean = false;
  bool yields = false;
  uint32_t sequence = 0;  // two bits per instruction: bit 0 fetch, bit 1 serialize
};

struct DecodedLoopStart {
  uint32_t cf_index = 0;
  uint32_t loop_constant = 0;
  bool is_repeat = false;
  uint32_t address = 0;  // a control-flow index
};

struct DecodedLoopEnd {
  uint32_t cf_index = 0;
  bool is_predicated_break = false;
  bool condition_value = false;
  uint32_t loop_constant = 0;
  uint32_t address = 0;  // a control-flow index
};

// Calls and jumps share one layout.
struct DecodedCall {
  uint32_t cf_index = 0;
  uint32_t target = 0;  // a control-flow index
  ControlFlowCondition condition = ControlFlowCondition::kAlways;
  uint32_t bool_index = 0;
  bool condition_value = false;
};
struct DecodedJump : DecodedCall {};

struct DecodedReturn {
  uint32_t cf_index = 0;
};

struct DecodedAlloc {
  uint32_t cf_index = 0;
  AllocKind kind = AllocKind::kNone;
  uint32_t size = 0;
  bool is_vertex_shader = false;
};

void ParseExec(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedExec& out);
void ParseLoopStart(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedLoopStart& out);
void ParseLoopEnd(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedLoopEnd& out);
void ParseCall(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedCall& out);
void ParseJump(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedJump& out);
void ParseReturn(uint32_t word_a, uint32_t word_b, uint32_t cf_index, DecodedReturn& out);
void ParseAlloc(uint32_t word_a, uint32_t word_b, uint32_t cf_index, bool is_vertex_shader,
                DecodedAlloc& out);

//-----------------------------------------------------------------------------
// [SECTION] Fetch records and decoders
//-----------------------------------------------------------------------------

struct DecodedVertexFetch {
  FetchOpcode opcode = FetchOpcode::kVertexFetch;
  const char* name = nullptr;  // "vfetch_full" or "vfetch_mini"
  bool is_mini = false;
  bool is_predicated = false;
  bool predicate_condition = false;
  DecodedResult result;
  uint32_t operand_count = 2;
  DecodedOperand operands[2];  // [0] the address, [1] the fetch constant
  uint32_t data_format = 0;
  int32_t offset_words = 0;
  uint32_t stride_words = 0;
  int32_t exp_adjust = 0;
  uint32_t prefetch_count = 0;
  uint32_t signed_full_range = 0;
  bool is_index_rounded = false;
  bool is_signed = false;
  bool is_integer = false;
};

struct DecodedTextureFetch {
  FetchOpcode opcode = FetchOpcode::kVertexFetch;
  const char* name = nullptr;  // null for an opcode outside the eight texture ones
  TextureDimension dimension = TextureDimension::k1D;
  bool is_predicated = false;
  bool predicate_condition = false;
  DecodedResult result;
  uint32_t operand_count = 0;
  DecodedOperand operands[2];  // [0] the coordinates, [1] the fetch constant
  bool fetch_valid_only = true;
  bool unnormalized_coordinates = false;
  uint32_t mag_filter = kTextureFilterKeep;
  uint32_t min_filter = kTextureFilterKeep;
  uint32_t mip_filter = kTextureFilterKeep;
  uint32_t aniso_filter = kAnisoFilterKeep;
  uint32_t vol_mag_filter = kTextureFilterKeep;
  uint32_t vol_min_filter = kTextureFilterKeep;
  bool use_computed_lod = true;
  bool use_register_lod = false;
  bool use_register_gradients = false;
  float lod_bias = 0.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float offset_z = 0.0f;

  // The components of the fetched value that the instruction needs.
  uint32_t UsedResultComponents() const;
};

// Whether a texture-family opcode (1, 16-19) writes a result; 24-26 do not.
bool TextureFetchHasResult(FetchOpcode opcode);

// The result shared by both fetch kinds; returns the write mask.
uint32_t ParseFetchResult(uint32_t register_index, bool is_relative, uint32_t swizzle,
                          DecodedResult& out);

// `last_full_fetch` holds the words of the last full vertex fetch (zeros
// before the first).  Returns true for a full fetch, whose words the caller
// then copies into its store.
bool ParseVertexFetch(const uint32_t* words, const uint32_t* last_full_fetch,
                      DecodedVertexFetch& out);

// Opcodes outside the eight texture ones leave `out` as it was.
void ParseTextureFetch(const uint32_t* words, DecodedTextureFetch& out);

//-----------------------------------------------------------------------------
// [SECTION] ALU records and decoders
//-----------------------------------------------------------------------------

struct DecodedAluInstruction {
  uint32_t vector_opcode = 0;  // 0-31
  uint32_t scalar_opcode = 0;  // 0-63
  const char* vector_name = nullptr;
  const char* scalar_name = nullptr;
  bool is_predicated = false;
  bool predicate_condition = false;
  DecodedResult vector_result;
  DecodedResult scalar_result;
  uint32_t vector_operand_count = 0;
  DecodedOperand vector_operands[3];
  uint32_t scalar_operand_count = 0;
  DecodedOperand scalar_operands[2];

  bool IsVectorNop() const;
  bool IsScalarNop() const;
  // Nothing to translate: no result written and no side effect.
  bool IsNop() const {
    return !vector_result.used_mask && !scalar_result.used_mask &&
           scalar_opcode == kAluScalarRetainPrev && !GetAluVectorOpcodeInfo(vector_opcode).flags;
  }
  // The float constant holding the memory-export stream description when the
  // instruction is the export-address multiply-add, else -1.
  int MemExportStreamConstant() const {
    return vector_result.target == ResultTarget::kExportAddress ? ExportAddressStreamConstant()
                                                                : -1;
  }

 private:
  int ExportAddressStreamConstant() const;
};

// Source `source` (1-3) read with `component_count` components (1, 2 or 4).
void ParseAluOperand(const uint32_t* words, uint32_t source, uint32_t component_count,
                     DecodedOperand& out);

// An unsupported export code decodes both results to kNone and is logged
// unless `log_unsupported_export` is false (the translation driver decodes
// every modification of a shader again; the shader's analysis has logged it).
void ParseAluInstruction(const uint32_t* words, ShaderType shader_type, DecodedAluInstruction& out,
                         bool log_unsupported_export = true);

}  // namespace duv::graphics
