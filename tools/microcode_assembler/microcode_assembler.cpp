/*
 * Turns descriptions of Xenos shader instructions, given as plain structs, into the packed words
 * of a microcode program for tests. Control-flow functions each return one value in a u64, while
 * the fetch and ALU functions each return a three-word slot. Program collects both kinds in order,
 * and Build works out where each exec's slots land, patches that into the exec and joins the two
 * regions. Bit positions come from the field objects of duv/graphics/ucode.h, so the code here
 * decides only which value goes into which field. Text operands and group sizes that can't be
 * encoded abort the process through Fail.
 */
#include "microcode_assembler.h"

#include <cstdio>
#include <cstdlib>

namespace duv::graphics::ucode_asm {

namespace {

// A fixture bug, not a runtime condition: stop the test loudly.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "microcode assembler: %s\n", what);
  std::abort();
}

// Maps a component letter to its two-bit number, x = 0 to w = 3. Any other character, upper case
// included, aborts; as Fail never returns, no value is needed after the switch.
uint32_t ComponentIndex(char c) {
  switch (c) {
    case 'x':
      return 0;
    case 'y':
      return 1;
    case 'z':
      return 2;
    case 'w':
      return 3;
    default:
      Fail("component must be one of x, y, z, w");
  }
}

// Packs a result swizzle at three bits a component, the first character lowest, because the
// constants and the unwritten mark need codes besides the four components. "xyzw" gives 0 | 1 << 3
// | 2 << 6 | 3 << 9 = 0x688.
uint32_t FetchSwizzle(std::string_view swizzle) {
  if (swizzle.size() != 4) Fail("a fetch result swizzle has four characters");
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t code;
    switch (swizzle[i]) {
      case '0':
        code = kFetchSwizzleZero;
        break;
      case '1':
        code = kFetchSwizzleOne;
        break;
      case '_':
        code = kFetchSwizzleUnwritten;
        break;
      default:
        // Characters other than '0', '1' and '_' must be component letters, or ComponentIndex
        // aborts.
        code = ComponentIndex(swizzle[i]);
        break;
    }
    value |= code << (3 * i);
  }
  return value;
}

// The 8-bit ALU swizzle that reads `swizzle`: result component i reads
// (field i + i) mod 4; a scalar operand reads (field 3 + 3) mod 4, then
// field 0.
uint32_t AluSwizzle(std::string_view swizzle) {
  // Each field holds an offset from its own position, so "xyzw" encodes as 0. The unsigned
  // subtraction may wrap below zero, and the mask with 3 brings it back mod 4: "wzyx" gives the
  // fields 3, 1, 3, 1, which pack to 0x77.
  uint32_t fields[4] = {0, 0, 0, 0};
  if (swizzle.size() == 4) {
    for (uint32_t i = 0; i < 4; ++i)
      fields[i] = (ComponentIndex(swizzle[i]) - i) & 3;
  } else if (swizzle.size() == 1 || swizzle.size() == 2) {
    // A scalar operand's first component goes into field 3 and its second into field 0, where the
    // offset is zero and nothing is subtracted. "x" gives (0 - 3) & 3 = 1 in field 3, so 0x40;
    // "xy" gives 0x41.
    fields[3] = (ComponentIndex(swizzle[0]) - 3) & 3;
    if (swizzle.size() == 2) fields[0] = ComponentIndex(swizzle[1]);
  } else {
    Fail("an ALU swizzle has one, two or four characters");
  }
  return fields[0] | (fields[1] << 2) | (fields[2] << 4) | (fields[3] << 6);
}

// Picks the opcode for Program::ExecIf. A bool condition takes the Clean forms of the opcode, and
// an always-true condition falls to the plain exec.
ControlFlowOpcode ExecOpcode(Condition condition, bool is_end) {
  switch (condition.kind) {
    case ControlFlowCondition::kBoolConstant:
      return is_end ? ControlFlowOpcode::kBoolExecCleanEnd : ControlFlowOpcode::kBoolExecClean;
    case ControlFlowCondition::kPredicate:
      return is_end ? ControlFlowOpcode::kPredExecEnd : ControlFlowOpcode::kPredExec;
    default:
      return is_end ? ControlFlowOpcode::kExecEnd : ControlFlowOpcode::kExec;
  }
}

// Starts from zero, so fields that the caller doesn't set afterwards stay zero.
uint64_t WithOpcode(ControlFlowOpcode opcode) {
  return cf::kOpcode.Set(0, static_cast<uint32_t>(opcode));
}

// Shared encoding of Call and Jump. The target is written as given, and Program::Build doesn't
// adjust it later, so the caller must supply the final control-flow index.
uint64_t CallOrJump(ControlFlowOpcode opcode, uint32_t target, Condition condition) {
  uint64_t v = cf::kTarget.Set(WithOpcode(opcode), target);
  switch (condition.kind) {
    case ControlFlowCondition::kAlways:
      // An unconditional transfer returns here, so its condition value is left at zero whatever
      // the Condition says.
      return cf::kUnconditional.Set(v, 1);
    case ControlFlowCondition::kPredicate:
      v = cf::kPredicated.Set(v, 1);
      break;
    case ControlFlowCondition::kBoolConstant:
      v = cf::kBoolIndex.Set(v, condition.bool_index);
      break;
  }
  return cf::kConditionValue.Set(v, condition.value);
}

}  // namespace

//-----------------------------------------------------------------------------
// Control flow
//-----------------------------------------------------------------------------

uint64_t Exec(const ExecFields& f) {
  uint64_t v = WithOpcode(f.opcode);
  v = cf::kExecAddress.Set(v, f.address);
  v = cf::kExecCount.Set(v, f.count);
  v = cf::kExecYields.Set(v, f.yields);
  v = cf::kExecSequence.Set(v, f.sequence);
  // Only one of bool_index and predicate_clean is encoded, by opcode: the four bool execs take the
  // index, and all other opcodes take the predicate flag. The field that doesn't apply is ignored
  // without an error.
  switch (f.opcode) {
    case ControlFlowOpcode::kBoolExec:
    case ControlFlowOpcode::kBoolExecEnd:
    case ControlFlowOpcode::kBoolExecClean:
    case ControlFlowOpcode::kBoolExecCleanEnd:
      v = cf::kBoolIndex.Set(v, f.bool_index);
      break;
    default:
      v = cf::kPredicateClean.Set(v, f.predicate_clean);
      break;
  }
  return cf::kConditionValue.Set(v, f.condition_value);
}

uint64_t ControlFlowNop() {
  return WithOpcode(ControlFlowOpcode::kNop);
}
uint64_t Skip() {
  return WithOpcode(ControlFlowOpcode::kSkip);
}

uint64_t LoopStart(uint32_t loop_constant, uint32_t address, bool is_repeat) {
  uint64_t v = cf::kLoopAddress.Set(WithOpcode(ControlFlowOpcode::kLoopStart), address);
  v = cf::kLoopIsRepeat.Set(v, is_repeat);
  return cf::kLoopConstant.Set(v, loop_constant);
}

uint64_t LoopEnd(uint32_t loop_constant, uint32_t address, bool is_predicated_break,
                 bool condition_value) {
  uint64_t v = cf::kLoopAddress.Set(WithOpcode(ControlFlowOpcode::kLoopEnd), address);
  v = cf::kLoopConstant.Set(v, loop_constant);
  v = cf::kLoopIsPredicatedBreak.Set(v, is_predicated_break);
  return cf::kConditionValue.Set(v, condition_value);
}

uint64_t Call(uint32_t target, Condition condition) {
  return CallOrJump(ControlFlowOpcode::kCall, target, condition);
}
uint64_t Jump(uint32_t target, Condition condition) {
  return CallOrJump(ControlFlowOpcode::kJump, target, condition);
}
uint64_t Return() {
  return WithOpcode(ControlFlowOpcode::kReturn);
}

uint64_t Alloc(AllocKind kind, uint32_t size) {
  uint64_t v = cf::kAllocSize.Set(WithOpcode(ControlFlowOpcode::kAlloc), size);
  return cf::kAllocKind.Set(v, static_cast<uint32_t>(kind));
}

std::vector<uint32_t> PackControlFlow(const std::vector<uint64_t>& instructions) {
  // Two 48-bit instructions fill one slot of three 32-bit words, so the count rounds up to whole
  // pairs: three instructions need two slots, or six words.
  std::vector<uint32_t> words(((instructions.size() + 1) / 2) * 3);
  for (size_t i = 0; i < instructions.size(); i += 2) {
    uint64_t second = i + 1 < instructions.size() ? instructions[i + 1] : ControlFlowNop();
    WriteControlFlowPair(instructions[i], second, words.data() + (i / 2) * 3);
  }
  return words;
}

//-----------------------------------------------------------------------------
// Fetches
//-----------------------------------------------------------------------------

Slot VertexFetchSlot(const VertexFetchFields& f) {
  Slot s{};
  uint32_t* w = s.data();
  fetch::kOpcode.Set(w, static_cast<uint32_t>(FetchOpcode::kVertexFetch));
  fetch::kSourceRegister.Set(w, f.address_register);
  fetch::kSourceRelative.Set(w, f.address_relative);
  fetch::kResultRegister.Set(w, f.result_register);
  fetch::kResultRelative.Set(w, f.result_relative);
  // The flat constant number splits into a slot and one of three selectors: 95 becomes slot 31,
  // selector 2.
  vfetch::kFetchConstantSlot.Set(w, f.fetch_constant / 3);
  vfetch::kFetchConstantSelector.Set(w, f.fetch_constant % 3);
  vfetch::kPrefetchCount.Set(w, f.prefetch_count);
  vfetch::kAddressComponent.Set(w, ComponentIndex(f.address_component));
  fetch::kResultSwizzle.Set(w, FetchSwizzle(f.result_swizzle));
  vfetch::kIsSigned.Set(w, f.is_signed);
  vfetch::kIsInteger.Set(w, f.is_integer);
  vfetch::kSignedFullRange.Set(w, f.signed_full_range);
  vfetch::kIsIndexRounded.Set(w, f.is_index_rounded);
  vfetch::kDataFormat.Set(w, f.data_format);
  // Signed values are handed to the field as their two's complement bits, so -1 arrives as
  // 0xFFFFFFFF. The word offset below goes the same way.
  vfetch::kExpAdjust.Set(w, static_cast<uint32_t>(f.exp_adjust));
  vfetch::kIsMini.Set(w, f.is_mini);
  fetch::kIsPredicated.Set(w, f.is_predicated);
  vfetch::kStrideWords.Set(w, f.stride_words);
  vfetch::kOffsetWords.Set(w, static_cast<uint32_t>(f.offset_words));
  fetch::kPredicateCondition.Set(w, f.predicate_condition);
  return s;
}

Slot TextureFetchSlot(const TextureFetchFields& f) {
  Slot s{};
  uint32_t* w = s.data();
  fetch::kOpcode.Set(w, static_cast<uint32_t>(f.opcode));
  fetch::kSourceRegister.Set(w, f.coordinate_register);
  fetch::kSourceRelative.Set(w, f.coordinate_relative);
  fetch::kResultRegister.Set(w, f.result_register);
  fetch::kResultRelative.Set(w, f.result_relative);
  tfetch::kFetchValidOnly.Set(w, f.fetch_valid_only);
  tfetch::kFetchConstant.Set(w, f.fetch_constant);
  tfetch::kUnnormalizedCoordinates.Set(w, f.unnormalized_coordinates);
  if (f.coordinate_swizzle.size() > 3) Fail("a coordinate swizzle has at most three characters");
  uint32_t coordinates = 0;
  // Coordinates take two bits each. Positions past the end of the swizzle read their own
  // component, so "y" is encoded as y, y, z: 1 | 1 << 2 | 2 << 4 = 37, and an empty swizzle means
  // x, y, z.
  for (size_t k = 0; k < 3; ++k) {
    uint32_t c = k < f.coordinate_swizzle.size() ? ComponentIndex(f.coordinate_swizzle[k])
                                                 : static_cast<uint32_t>(k);
    coordinates |= c << (2 * k);
  }
  tfetch::kCoordinateSwizzle.Set(w, coordinates);
  fetch::kResultSwizzle.Set(w, FetchSwizzle(f.result_swizzle));
  tfetch::kMagFilter.Set(w, f.mag_filter);
  tfetch::kMinFilter.Set(w, f.min_filter);
  tfetch::kMipFilter.Set(w, f.mip_filter);
  tfetch::kAnisoFilter.Set(w, f.aniso_filter);
  tfetch::kVolMagFilter.Set(w, f.vol_mag_filter);
  tfetch::kVolMinFilter.Set(w, f.vol_min_filter);
  tfetch::kUseComputedLod.Set(w, f.use_computed_lod);
  tfetch::kUseRegisterLod.Set(w, f.use_register_lod);
  fetch::kIsPredicated.Set(w, f.is_predicated);
  tfetch::kUseRegisterGradients.Set(w, f.use_register_gradients);
  // The LOD bias and the three offsets are signed, and are passed on as two's complement bits.
  tfetch::kLodBias.Set(w, static_cast<uint32_t>(f.lod_bias_sixteenths));
  tfetch::kDimension.Set(w, static_cast<uint32_t>(f.dimension));
  tfetch::kOffsetX.Set(w, static_cast<uint32_t>(f.offset_x_halves));
  tfetch::kOffsetY.Set(w, static_cast<uint32_t>(f.offset_y_halves));
  tfetch::kOffsetZ.Set(w, static_cast<uint32_t>(f.offset_z_halves));
  fetch::kPredicateCondition.Set(w, f.predicate_condition);
  return s;
}

//-----------------------------------------------------------------------------
// ALU
//-----------------------------------------------------------------------------

Slot AluSlot(const AluFields& f) {
  Slot s{};
  uint32_t* w = s.data();
  alu::kVectorDest.Set(w, f.vector_dest);
  alu::kVectorDestRelative.Set(w, f.vector_dest_relative);
  alu::kConstantsAbsolute.Set(w, f.constants_absolute);
  alu::kScalarDest.Set(w, f.scalar_dest);
  alu::kScalarDestRelativeOrExportZero.Set(w, f.scalar_dest_relative);
  alu::kExport.Set(w, f.is_export);
  alu::kVectorWriteMask.Set(w, f.vector_mask);
  alu::kScalarWriteMask.Set(w, f.scalar_mask);
  alu::kVectorSaturate.Set(w, f.vector_saturate);
  alu::kScalarSaturate.Set(w, f.scalar_saturate);
  alu::kScalarOpcode.Set(w, f.scalar_opcode);
  alu::kIsPredicated.Set(w, f.is_predicated);
  alu::kPredicateCondition.Set(w, f.predicate_condition);
  alu::kConstantRelativeA0.Set(w, f.constant_relative_a0);
  alu::kVectorOpcode.Set(w, f.vector_opcode);

  // Relative bits are handed to the constant sources in order: the first
  // takes bit 31, every later one bit 30.
  bool constant_seen = false;
  for (uint32_t i = 0; i < 3; ++i) {
    const AluSource& src = f.sources[i];
    alu::kSourceNegate[i].Set(w, src.negate);
    alu::kSourceSwizzle[i].Set(w, AluSwizzle(src.swizzle));
    alu::kSourceIsRegister[i].Set(w, src.is_register);
    if (src.is_register) {
      // A register operand shares its byte between the index and the relative and absolute flags,
      // so the index is masked first to keep it from setting a flag.
      uint32_t byte = (src.index & kAluSourceRegisterMask) |
                      (src.relative ? kAluSourceRelativeBit : 0) |
                      (src.absolute ? kAluSourceAbsoluteBit : 0);
      alu::kSource[i].Set(w, byte);
    } else {
      // A constant's index takes the whole field, leaving no place for src.absolute, which is
      // ignored here; constants_absolute above covers constants instead.
      alu::kSource[i].Set(w, src.index);
      if (src.relative) {
        (constant_seen ? alu::kSecondConstantRelative : alu::kFirstConstantRelative).Set(w, 1);
      }
      // Set for every constant source, relative or not, since the bit depends on the source's
      // place among the constants. With C(3) first and a relative C(5) second, the relative flag
      // goes to the second bit.
      constant_seen = true;
    }
  }

  // These rows read one constant and one register through source 3, so this block must run after
  // the loop, replacing the scalar opcode and the source 3 index and swizzle already written. The
  // register number is scattered over three places. For register 13 (binary 1101) with opcode 42,
  // the low bit makes the opcode 43, the next bit, 0, goes to the middle field, and the high bits,
  // 3, go into the swizzle. With both components x, that swizzle is 0 | 3 << 2 | 1 << 6 = 0x4C.
  if (f.scalar_opcode >= 42 && f.scalar_opcode <= 47) {
    // The pair's row follows the register's low bit; source 3 carries the
    // constant, its swizzle the components and the register's high bits.
    alu::kScalarOpcode.Set(w, (f.scalar_opcode & ~1u) | (f.scalar_register & 1));
    alu::kSource[2].Set(w, f.scalar_constant);
    uint32_t swizzle = (ComponentIndex(f.scalar_register_component)) |
                       (((f.scalar_register >> 2) & 0xF) << 2) |
                       (((ComponentIndex(f.scalar_constant_component) - 3) & 3) << 6);
    alu::kSourceSwizzle[2].Set(w, swizzle);
    alu::kScalarConstRegisterMid.Set(w, (f.scalar_register >> 1) & 1);
    // The scalar constant comes last in source order, so it takes the second relative bit if
    // source 1 or 2 is already a constant.
    bool earlier_constant = !f.sources[0].is_register || !f.sources[1].is_register;
    (earlier_constant ? alu::kSecondConstantRelative : alu::kFirstConstantRelative)
        .Set(w, f.scalar_constant_relative);
  }
  return s;
}

//-----------------------------------------------------------------------------
// Programs
//-----------------------------------------------------------------------------

uint32_t Program::Add(uint64_t instruction) {
  // Marked as not an exec, so Build emits the value unchanged. An exec word added this way keeps
  // the address, count and sequence it was made with.
  control_flow_.push_back({instruction, false, {}});
  return size() - 1;
}

uint32_t Program::Exec(std::vector<Instruction> instructions, ExecFields fields) {
  if (instructions.size() > 7) Fail("an exec holds at most seven instructions");
  // The qualified name is needed because this member hides the free function Exec. The
  // instructions are kept beside the word, as their address isn't known until every control-flow
  // entry has been added.
  control_flow_.push_back({ucode_asm::Exec(fields), true, std::move(instructions)});
  return size() - 1;
}

uint32_t Program::ExecEnd(std::vector<Instruction> instructions, ExecFields fields) {
  // Replaces any opcode the caller put in fields; the other flags are kept.
  fields.opcode = ControlFlowOpcode::kExecEnd;
  return Exec(std::move(instructions), fields);
}

uint32_t Program::ExecIf(Condition condition, std::vector<Instruction> instructions, bool is_end) {
  ExecFields fields;
  fields.opcode = ExecOpcode(condition, is_end);
  fields.bool_index = condition.bool_index;
  fields.condition_value = condition.value;
  return Exec(std::move(instructions), fields);
}

std::vector<uint32_t> Program::Build() const {
  // Addresses count slots of three words from the start of the program, so the first instruction
  // slot follows the control-flow slots, padding included. With three control-flow entries, the
  // first exec gets address 2, and if it holds two instructions the next exec gets 4.
  uint32_t cf_slots = (size() + 1) / 2;
  std::vector<uint64_t> instructions;
  std::vector<uint32_t> slots;
  uint32_t next_slot = cf_slots;
  for (const Entry& entry : control_flow_) {
    // Patches a copy, so the stored entries stay as added, and Build can be called again after
    // more are appended.
    uint64_t instruction = entry.instruction;
    if (entry.is_exec) {
      uint32_t sequence = 0;
      for (size_t k = 0; k < entry.instructions.size(); ++k) {
        const Instruction& in = entry.instructions[k];
        // The 12-bit sequence has room for six; a seventh is always ALU.
        if (k == 6 && (in.is_fetch || in.serialize)) Fail("a seventh instruction must be ALU");
        // Two bits an instruction: the low one marks a fetch, the high one serialization. A fetch
        // followed by a serialized ALU instruction gives 1 | 2 << 2 = 9.
        sequence |= ((in.is_fetch ? 1u : 0u) | (in.serialize ? 2u : 0u)) << (2 * k);
        slots.insert(slots.end(), in.slot.begin(), in.slot.end());
      }
      instruction = cf::kExecAddress.Set(instruction, next_slot);
      instruction =
          cf::kExecCount.Set(instruction, static_cast<uint32_t>(entry.instructions.size()));
      instruction = cf::kExecSequence.Set(instruction, sequence);
      next_slot += static_cast<uint32_t>(entry.instructions.size());
    }
    instructions.push_back(instruction);
  }
  // Packing waits until every exec is patched. The pair count matches cf_slots, which is what
  // makes the addresses given out above correct once the slots are appended.
  std::vector<uint32_t> words = PackControlFlow(instructions);
  words.insert(words.end(), slots.begin(), slots.end());
  return words;
}

// Swaps the bytes within each word and keeps the word order: 0x12345678 becomes 0x78563412.
// Applying it twice restores the host order, so convert the words from Build only once.
std::vector<uint32_t> ToGuestOrder(const std::vector<uint32_t>& words) {
  std::vector<uint32_t> out(words.size());
  for (size_t i = 0; i < words.size(); ++i)
    out[i] = __builtin_bswap32(words[i]);
  return out;
}

}  // namespace duv::graphics::ucode_asm
