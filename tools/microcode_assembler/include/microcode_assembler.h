// A test-only assembler of Xenos microcode, built on the field layouts of
// duv/graphics/ucode.h, so that tests write shaders as readable instruction
// lists instead of hex words.
//
//   ucode_asm::Program program;
//   program.Exec({ucode_asm::VertexFetch({.result_register = 1, .fetch_constant = 0}),
//                 ucode_asm::Alu({.vector_opcode = 0, .vector_dest = 2, .vector_mask = 0xF,
//                                 .sources = {R(1), C(3)}})});
//   program.ExecEnd({...});
//   std::vector<uint32_t> words = program.Build();    // host order
//   std::vector<uint32_t> guest = ucode_asm::ToGuestOrder(words);
//
// Contents
//   [SECTION] Control-flow instructions
//   [SECTION] Fetch instructions
//   [SECTION] ALU instructions
//   [SECTION] Programs: control flow first, instruction slots after it
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "duv/graphics/ucode.h"

namespace duv::graphics::ucode_asm {

using Slot = std::array<uint32_t, 3>;

//-----------------------------------------------------------------------------
// [SECTION] Control-flow instructions (each one 48-bit value in a u64)
//-----------------------------------------------------------------------------

// The condition of a conditional exec, call or jump.
struct Condition {
  ControlFlowCondition kind = ControlFlowCondition::kAlways;
  uint32_t bool_index = 0;
  bool value = true;
};
inline Condition Always() {
  return {};
}
inline Condition IfBool(uint32_t index, bool value = true) {
  return {ControlFlowCondition::kBoolConstant, index, value};
}
inline Condition IfPredicate(bool value = true) {
  return {ControlFlowCondition::kPredicate, 0, value};
}

struct ExecFields {
  ControlFlowOpcode opcode = ControlFlowOpcode::kExec;
  uint32_t address = 0;
  uint32_t count = 0;
  bool yields = false;
  uint32_t sequence = 0;
  uint32_t bool_index = 0;       // opcodes 3, 4, 13, 14
  bool predicate_clean = true;   // opcodes 1, 2, 5, 6
  bool condition_value = false;  // opcodes 3-6, 13, 14
};
uint64_t Exec(const ExecFields& fields);

uint64_t ControlFlowNop();
uint64_t Skip();
uint64_t LoopStart(uint32_t loop_constant, uint32_t address, bool is_repeat = false);
uint64_t LoopEnd(uint32_t loop_constant, uint32_t address, bool is_predicated_break = false,
                 bool condition_value = false);
uint64_t Call(uint32_t target, Condition condition = Always());
uint64_t Jump(uint32_t target, Condition condition = Always());
uint64_t Return();
uint64_t Alloc(AllocKind kind, uint32_t size = 0);

// Packs control-flow instructions two per slot (an odd count is padded with
// a nop).
std::vector<uint32_t> PackControlFlow(const std::vector<uint64_t>& instructions);

//-----------------------------------------------------------------------------
// [SECTION] Fetch instructions
//-----------------------------------------------------------------------------

// Result swizzles are four characters, x y z w: the fetched component,
// '0' and '1' the constants, '_' leaves the component unwritten.
struct VertexFetchFields {
  uint32_t address_register = 0;
  bool address_relative = false;
  char address_component = 'x';
  uint32_t result_register = 0;
  bool result_relative = false;
  std::string_view result_swizzle = "xyzw";
  uint32_t fetch_constant = 0;  // slot x 3 + selector, 0-95
  uint32_t prefetch_count = 0;
  bool is_signed = false;
  bool is_integer = false;
  bool signed_full_range = false;
  bool is_index_rounded = false;
  uint32_t data_format = 0;
  int32_t exp_adjust = 0;
  bool is_mini = false;
  bool is_predicated = false;
  bool predicate_condition = false;
  uint32_t stride_words = 0;
  int32_t offset_words = 0;
};
Slot VertexFetchSlot(const VertexFetchFields& fields);

struct TextureFetchFields {
  FetchOpcode opcode = FetchOpcode::kTextureFetch;
  TextureDimension dimension = TextureDimension::k2D;
  uint32_t coordinate_register = 0;
  bool coordinate_relative = false;
  std::string_view coordinate_swizzle = "xyz";  // up to three of x y z w
  uint32_t result_register = 0;
  bool result_relative = false;
  std::string_view result_swizzle = "xyzw";
  bool fetch_valid_only = true;
  uint32_t fetch_constant = 0;  // 0-31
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
  int32_t lod_bias_sixteenths = 0;  // signed 7 bits
  int32_t offset_x_halves = 0;      // signed 5 bits each
  int32_t offset_y_halves = 0;
  int32_t offset_z_halves = 0;
  bool is_predicated = false;
  bool predicate_condition = false;
};
Slot TextureFetchSlot(const TextureFetchFields& fields);

//-----------------------------------------------------------------------------
// [SECTION] ALU instructions
//-----------------------------------------------------------------------------

// A source operand.  Swizzles are the components read, in result order:
// four characters for a vector operand ("xyzw" reads unchanged), one or two
// for a scalar operand.
struct AluSource {
  bool is_register = true;
  uint32_t index = 0;
  std::string_view swizzle = "xyzw";
  bool negate = false;
  bool absolute = false;  // registers only; constants take kConstantsAbsolute
  bool relative = false;  // registers: aL; constants: a0 or aL by constant_relative_a0
};
inline AluSource R(uint32_t index, std::string_view swizzle = "xyzw") {
  return {true, index, swizzle};
}
inline AluSource C(uint32_t index, std::string_view swizzle = "xyzw") {
  return {false, index, swizzle};
}

struct AluFields {
  uint32_t vector_opcode = kAluVectorMax;
  uint32_t vector_dest = 0;  // register, or export code with is_export
  bool vector_dest_relative = false;
  uint32_t vector_mask = 0;
  bool vector_saturate = false;
  uint32_t scalar_opcode = kAluScalarRetainPrev;
  uint32_t scalar_dest = 0;
  bool scalar_dest_relative = false;  // with is_export: unwritten components get 0
  uint32_t scalar_mask = 0;
  bool scalar_saturate = false;
  bool is_export = false;
  bool constants_absolute = false;
  bool constant_relative_a0 = false;
  AluSource sources[3] = {R(0), R(0), R(0)};
  bool is_predicated = false;
  bool predicate_condition = false;
  // Rows 42-47 (mulsc, addsc, subsc): the constant and the register operand;
  // the register's low bit selects the row of the pair.
  uint32_t scalar_constant = 0;
  char scalar_constant_component = 'x';
  bool scalar_constant_relative = false;
  uint32_t scalar_register = 0;
  char scalar_register_component = 'x';
};
Slot AluSlot(const AluFields& fields);

//-----------------------------------------------------------------------------
// [SECTION] Programs
//-----------------------------------------------------------------------------

// One instruction of an exec group.
struct Instruction {
  Slot slot{};
  bool is_fetch = false;
  bool serialize = false;
};
inline Instruction Alu(const AluFields& fields) {
  return {AluSlot(fields), false};
}
inline Instruction VertexFetch(const VertexFetchFields& fields) {
  return {VertexFetchSlot(fields), true};
}
inline Instruction TextureFetch(const TextureFetchFields& fields) {
  return {TextureFetchSlot(fields), true};
}
inline Instruction Serialized(Instruction instruction) {
  instruction.serialize = true;
  return instruction;
}

// A shader laid out as the guest lays it out: the control-flow slots, then
// the instruction slots of each exec in the order the execs were added.
class Program {
 public:
  // Appends a control-flow instruction; returns its control-flow index.
  uint32_t Add(uint64_t instruction);
  // Appends an exec over `instructions` (at most 7); its address, count and
  // sequence are filled in by Build.  `fields` gives the opcode and flags.
  uint32_t Exec(std::vector<Instruction> instructions, ExecFields fields = {});
  uint32_t ExecEnd(std::vector<Instruction> instructions, ExecFields fields = {});
  // A conditional exec on a bool constant or the predicate.
  uint32_t ExecIf(Condition condition, std::vector<Instruction> instructions, bool is_end = false);

  // The number of control-flow instructions so far (the next one's index).
  uint32_t size() const { return static_cast<uint32_t>(control_flow_.size()); }

  // The words in host order.
  std::vector<uint32_t> Build() const;

 private:
  struct Entry {
    uint64_t instruction = 0;
    bool is_exec = false;
    std::vector<Instruction> instructions;
  };
  std::vector<Entry> control_flow_;
};

// Each word byte-reversed: the order guest memory holds microcode in.
std::vector<uint32_t> ToGuestOrder(const std::vector<uint32_t>& words);

}  // namespace duv::graphics::ucode_asm
