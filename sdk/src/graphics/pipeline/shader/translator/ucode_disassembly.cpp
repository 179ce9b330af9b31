// The text of decoded instructions, fixed character for character.
#include "duv/graphics/ucode_disassembly.h"

#include <fmt/format.h>

#include <iterator>

namespace duv::graphics {

namespace {

// Codes 0 to 3 pick a component and 4 and 5 the literals 0 and 1. Index 6 is the string's
// terminator, so the bound in ComponentChar has to follow any change of length here.
constexpr char kComponentChars[] = "xyzw01";

// One row of a sparse name table. The values have gaps, so the tables are searched by FindName and
// never indexed.
struct NamedValue {
  uint32_t value;
  const char* name;
};

// A value that is absent here, such as 8, makes FindName return null, and WriteVertexFetchText
// then prints the bare number.
constexpr NamedValue kVertexFormatNames[] = {
    {6, "FMT_8_8_8_8"},
    {7, "FMT_2_10_10_10"},
    {16, "FMT_10_11_11"},
    {17, "FMT_11_11_10"},
    {25, "FMT_16_16"},
    {26, "FMT_16_16_16_16"},
    {31, "FMT_16_16_FLOAT"},
    {32, "FMT_16_16_16_16_FLOAT"},
    {33, "FMT_32"},
    {34, "FMT_32_32"},
    {35, "FMT_32_32_32_32"},
    {36, "FMT_32_FLOAT"},
    {37, "FMT_32_32_FLOAT"},
    {38, "FMT_32_32_32_32_FLOAT"},
    {57, "FMT_32_32_32_FLOAT"},
};

// The values 8, 9, 11 and 13 have no row, so ColorRenderTargetFormatName answers "kUnknown" for
// them.
constexpr NamedValue kColorRenderTargetFormatNames[] = {
    {0, "k_8_8_8_8"},
    {1, "k_8_8_8_8_GAMMA"},
    {2, "k_2_10_10_10"},
    {3, "k_2_10_10_10_FLOAT"},
    {4, "k_16_16"},
    {5, "k_16_16_16_16"},
    {6, "k_16_16_FLOAT"},
    {7, "k_16_16_16_16_FLOAT"},
    {10, "k_2_10_10_10_AS_10_10_10_10"},
    {12, "k_2_10_10_10_FLOAT_AS_16_16_16_16"},
    {14, "k_32_FLOAT"},
    {15, "k_32_32_FLOAT"},
};

constexpr NamedValue kDepthRenderTargetFormatNames[] = {
    {0, "kD24S8"},
    {1, "kD24FS8"},
};

// Four entries to match the two-bit mask in WriteFilter; a shorter table would be read past its
// end.
constexpr const char* kFilterNames[4] = {"point", "linear", "basemap", "keep"};
// Indexed by the field's value: 6 has no meaning and no name, 7 is keep.
constexpr const char* kAnisoFilterNames[8] = {"disabled", "max1to1",  "max2to1", "max4to1",
                                              "max8to1",  "max16to1", nullptr,   "keep"};

// N comes from the array argument, so a caller cannot pass a wrong length. Returns the first
// match, or null when the value has no row; the names are string literals and stay valid for the
// whole run.
template <size_t N>
const char* FindName(const NamedValue (&table)[N], uint32_t value) {
  for (const NamedValue& row : table) {
    if (row.value == value) return row.name;
  }
  return nullptr;
}

// Formats through a stack buffer: appending through a back inserter costs a
// call per character, and the text is written for every shader.
template <typename... Args>
void Format(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  char buffer[128];
  // format_to_n writes at most the buffer's size but reports the length the whole text would have,
  // which is how truncation is noticed below.
  auto result = fmt::format_to_n(buffer, sizeof(buffer), format, std::forward<Args>(args)...);
  // Exactly 128 characters still fit, because the text is appended by length and needs no
  // terminator.
  if (result.size <= sizeof(buffer)) {
    out.append(buffer, result.size);
  } else {
    // Longer text is formatted again from the start, straight into the string; the cut-off buffer
    // is not used.
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
  }
}

void AppendDecimal(uint32_t value, std::string& out) {
  fmt::format_int digits(value);
  out.append(digits.data(), digits.size());
}

// "{:4d}": right-aligned in at least four characters.
void AppendSlotNumber(uint32_t value, std::string& out) {
  fmt::format_int digits(value);
  // Slot 7 gets three blanks and slot 12345 none. The test also keeps the unsigned subtraction
  // from wrapping when there are more than four digits.
  if (digits.size() < 4) out.append(4 - digits.size(), ' ');
  out.append(digits.data(), digits.size());
}

// All three strings are six characters wide, so the opcode starts in the same column whether or
// not the instruction is predicated. The condition has no effect on an unpredicated one.
void WritePredicatePrefix(bool is_predicated, bool condition, std::string& out) {
  out += !is_predicated ? "      " : condition ? " (p0) " : "(!p0) ";
}

// Index 5 reads "[5+aL]" or "[5+a0]" when relative, "[5]" when absolute and "5" otherwise. The
// absolute flag counts only in the default case, as the relative forms already have brackets.
void WriteIndexText(uint32_t index, AddressingMode addressing, bool absolute_value,
                    std::string& out) {
  switch (addressing) {
    case AddressingMode::kALRelative:
      out += '[';
      AppendDecimal(index, out);
      out += "+aL]";
      break;
    case AddressingMode::kA0Relative:
      out += '[';
      AppendDecimal(index, out);
      out += "+a0]";
      break;
    default:
      if (absolute_value) out += '[';
      AppendDecimal(index, out);
      if (absolute_value) out += ']';
      break;
  }
}

// A code of 6 or more becomes '?' instead of reading the terminator or beyond it.
char ComponentChar(uint32_t code) {
  return code < 6 ? kComponentChars[code] : '?';
}

// The keep value writes nothing, so the text shows only filters that override it. The mask holds
// the index within the four names.
void WriteFilter(const char* label, uint32_t filter, std::string& out) {
  if (filter == kTextureFilterKeep) return;
  Format(out, ", {}={}", label, kFilterNames[filter & 3]);
}

// Writes the conditional prefix of a call or jump and its bool operand.
void WriteCallOrJumpText(const DecodedCall& call, const char* predicated_name,
                         const char* bool_name, const char* always_name, std::string& out) {
  // The predicate prefix fills the six-column indent itself, so predicated_name comes without one
  // while bool_name and always_name bring their own. A call on bool 3 being false with target 12
  // reads "ccall !b3, L12" after the indent.
  switch (call.condition) {
    case ControlFlowCondition::kPredicate:
      out += call.condition_value ? " (p0) " : "(!p0) ";
      out += predicated_name;
      break;
    case ControlFlowCondition::kBoolConstant:
      out += bool_name;
      if (!call.condition_value) out += '!';
      Format(out, "b{}, ", call.bool_index);
      break;
    default:
      out += always_name;
      break;
  }
  // All three forms share this ending; its "L" number has the same form as the one WriteLabelText
  // prints, so a reader can match a target to its label.
  Format(out, "L{}\n", call.target);
}

}  // namespace

//-----------------------------------------------------------------------------
// Prefixes
//-----------------------------------------------------------------------------

void WriteLabelText(uint32_t cf_index, std::string& out) {
  Format(out, "                label L{}\n", cf_index);
}

// With a one-digit half the prefix is 13 characters, the same as WriteInstructionPrefix, which
// puts blanks where the '.' and the half stand. Both kinds of line therefore start their text in
// the same column.
void WriteControlFlowPrefix(uint32_t slot, uint32_t half, std::string& out) {
  out += "/* ";
  AppendSlotNumber(slot, out);
  out += '.';
  AppendDecimal(half, out);
  out += " */ ";
}

void WriteInstructionPrefix(uint32_t slot, std::string& out) {
  out += "/* ";
  AppendSlotNumber(slot, out);
  out += "   */ ";
}

// Leaves the second line open on purpose: its blanks stand in for a slot prefix, so the text
// appended next lines up with ordinary instructions. A newline at the end would break that.
void WriteSerializeText(std::string& out) {
  out += "         serialize\n             ";
}

// Opcode 7 reads "fetch_opcode_7", behind the same lead and predicate columns that the named
// fetches use.
void WriteUnknownFetchText(uint32_t opcode, bool is_predicated, bool predicate_condition,
                           std::string& out) {
  out += "   ";
  WritePredicatePrefix(is_predicated, predicate_condition, out);
  Format(out, "fetch_opcode_{}\n", opcode);
}

// Written in place of an instruction's text, so it has to end the line as the instruction writers
// do.
void WriteMissingSlotText(std::string& out) {
  out += "   // no instruction: the slot is past the end of the microcode\n";
}

//-----------------------------------------------------------------------------
// Results and operands
//-----------------------------------------------------------------------------

void WriteResultText(const DecodedResult& result, std::string& out) {
  // Only registers, interpolators, export data and colors carry an index; the other targets are
  // complete names. A target not listed adds no name.
  switch (result.target) {
    case ResultTarget::kRegister:
      out += 'r';
      WriteIndexText(result.index, result.addressing, false, out);
      break;
    case ResultTarget::kInterpolator:
      out += 'o';
      WriteIndexText(result.index, result.addressing, false, out);
      break;
    case ResultTarget::kPosition:
      out += "oPos";
      break;
    case ResultTarget::kPointSize:
      out += "oPts";
      break;
    case ResultTarget::kExportAddress:
      out += "eA";
      break;
    case ResultTarget::kExportData:
      out += "eM";
      WriteIndexText(result.index, result.addressing, false, out);
      break;
    case ResultTarget::kColor:
      out += "oC";
      WriteIndexText(result.index, result.addressing, false, out);
      break;
    case ResultTarget::kDepth:
      out += "oDepth";
      break;
    default:
      break;
  }
  if (result.IsStandardSwizzle()) return;
  // An empty mask is shortened to "._" and does not become four underscores. It has to be tested
  // before the loop, which would write "____".
  if (result.write_mask == 0) {
    out += "._";
    return;
  }
  // Mask 0b0101 with components 0, 1, 2, 3 gives ".x_z_": a column that is not written keeps its
  // place as '_'. The array has no terminator, hence the append with a length.
  char mask[5] = {'.'};
  for (uint32_t i = 0; i < 4; ++i) {
    mask[i + 1] = (result.write_mask & (1u << i)) ? ComponentChar(result.components[i]) : '_';
  }
  out.append(mask, 5);
}

// The parts come in a fixed order: sign, file letter, "_abs", index, swizzle. A negated absolute
// float constant 7 with the single component 3 reads "-c_abs[7].w". Sources other than registers
// and float constants get no letter.
void WriteOperandText(const DecodedOperand& operand, std::string& out) {
  if (operand.is_negated) out += '-';
  if (operand.source == OperandSource::kRegister) {
    out += 'r';
  } else if (operand.source == OperandSource::kFloatConstant) {
    out += 'c';
  }
  if (operand.is_absolute) out += "_abs";
  WriteIndexText(operand.index, operand.addressing, operand.is_absolute, out);
  if (operand.IsStandardSwizzle()) return;
  char swizzle[5] = {'.'};
  // The clamp to four protects the five-character buffer, whose first place is the dot. Unlike a
  // result's mask, an operand's swizzle is only as long as its component count.
  uint32_t count = operand.component_count < 4 ? operand.component_count : 4;
  for (uint32_t i = 0; i < count; ++i)
    swizzle[i + 1] = ComponentChar(operand.components[i]);
  out.append(swizzle, count + 1);
}

//-----------------------------------------------------------------------------
// Control flow
//-----------------------------------------------------------------------------

void WriteControlFlowNopText(std::string& out) {
  out += "      cnop\n";
}

// The predicate form replaces the six-blank indent with its prefix, while the other two write the
// blanks, so the name keeps its column in each case.
void WriteExecText(const DecodedExec& exec, std::string& out) {
  switch (exec.condition) {
    case ControlFlowCondition::kPredicate:
      out += exec.condition_value ? " (p0) " : "(!p0) ";
      out += exec.name;
      break;
    case ControlFlowCondition::kBoolConstant:
      Format(out, "      {} {}b{}", exec.name, exec.condition_value ? "" : "!", exec.bool_index);
      break;
    default:
      out += "      ";
      out += exec.name;
      break;
  }
  // The comma is needed only after a bool operand: "b4, Yield=true" against a name followed
  // directly by " Yield=true".
  if (exec.yields) {
    if (exec.condition == ControlFlowCondition::kBoolConstant) out += ',';
    out += " Yield=true";
  }
  // The note opens with "//" and so has to stay the last thing on the line, after the yield text.
  if (!exec.predicate_clean) out += "    // PredicateClean=false";
  out += '\n';
}

void WriteLoopStartText(const DecodedLoopStart& loop_start, std::string& out) {
  Format(out, "      loop i{}, L{}", loop_start.loop_constant, loop_start.address);
  if (loop_start.is_repeat) out += ", Repeat=true";
  out += '\n';
}

// condition_value matters only when the break is predicated; otherwise the prefix is six blanks
// and the loop ends by its count alone.
void WriteLoopEndText(const DecodedLoopEnd& loop_end, std::string& out) {
  WritePredicatePrefix(loop_end.is_predicated_break, loop_end.condition_value, out);
  Format(out, "endloop i{}, L{}\n", loop_end.loop_constant, loop_end.address);
}

void WriteCallText(const DecodedCall& call, std::string& out) {
  WriteCallOrJumpText(call, "call ", "      ccall ", "      call ", out);
}

// The jump is handed over as a DecodedCall, so the two types must stay compatible in condition,
// condition_value, bool_index and target.
void WriteJumpText(const DecodedJump& jump, std::string& out) {
  WriteCallOrJumpText(jump, "jmp ", "      cjmp ", "      jmp ", out);
}

void WriteReturnText(const DecodedReturn&, std::string& out) {
  out += "      ret\n";
}

void WriteAllocText(const DecodedAlloc& alloc, std::string& out) {
  out += "      alloc ";
  // The size is printed for memory export alone. The interpolator kind serves both shader types
  // and reads "colors" when the shader is not a vertex shader. A kind not listed leaves just
  // "alloc ".
  switch (alloc.kind) {
    case AllocKind::kMemoryExport:
      Format(out, "export = {}", alloc.size);
      break;
    case AllocKind::kInterpolators:
      out += alloc.is_vertex_shader ? "interpolators" : "colors";
      break;
    case AllocKind::kPosition:
      out += "position";
      break;
    default:
      break;
  }
  out += '\n';
}

//-----------------------------------------------------------------------------
// Fetches
//-----------------------------------------------------------------------------

const char* VertexFormatName(uint32_t data_format) {
  // May return null, unlike the render-target name functions below, so callers have to test the
  // result.
  return FindName(kVertexFormatNames, data_format);
}

void WriteVertexFetchText(const DecodedVertexFetch& fetch, std::string& out) {
  out += "   ";
  WritePredicatePrefix(fetch.is_predicated, fetch.predicate_condition, out);
  out += fetch.name;
  out += ' ';
  WriteResultText(fetch.result, out);
  // A mini fetch prints neither source operand nor constant, and further down no stride either.
  if (!fetch.is_mini) {
    out += ", ";
    // Fetch constants are numbered downwards from 95: index 0 prints "vf95" and index 95 prints
    // "vf0".
    WriteOperandText(fetch.operands[0], out);
    // The unsigned wrap keeps the text of an out-of-range constant (96).
    Format(out, ", vf{}", uint32_t{95} - fetch.operands[1].index);
    if (fetch.is_index_rounded) out += ", RoundIndex=true";
  }
  // From here on a field is printed only when it differs from its zero or false default, so a
  // plain fetch stays short.
  if (fetch.exp_adjust != 0) Format(out, ", ExpAdjust={}", fetch.exp_adjust);
  if (fetch.offset_words != 0) Format(out, ", Offset={}", fetch.offset_words);
  if (fetch.data_format != 0) {
    // A format without a name is a legal fetch (it reads zeros); show its
    // number rather than refusing the shader.
    if (const char* name = VertexFormatName(fetch.data_format)) {
      Format(out, ", DataFormat={}", name);
    } else {
      Format(out, ", DataFormat={}", fetch.data_format);
    }
  }
  if (!fetch.is_mini && fetch.stride_words != 0) Format(out, ", Stride={}", fetch.stride_words);
  if (fetch.is_signed) out += ", Signed=true";
  if (fetch.is_integer) out += ", NumFormat=integer";
  // The field holds one less than the printed count: 3 reads "PrefetchCount=4", and 0 is left out.
  if (fetch.prefetch_count != 0) Format(out, ", PrefetchCount={}", fetch.prefetch_count + 1);
  out += '\n';
}

void WriteTextureFetchText(const DecodedTextureFetch& fetch, std::string& out) {
  // Without a name nothing is written, not even a newline, so the caller's line stays open.
  if (!fetch.name) return;
  out += "   ";
  WritePredicatePrefix(fetch.is_predicated, fetch.predicate_condition, out);
  out += fetch.name;
  out += ' ';
  // A fetch without a result prints its operand first and no "tf" number, even if it has a second
  // operand.
  if (fetch.result.target != ResultTarget::kNone) {
    WriteResultText(fetch.result, out);
    out += ", ";
    WriteOperandText(fetch.operands[0], out);
    if (fetch.operand_count > 1) Format(out, ", tf{}", fetch.operands[1].index);
  } else {
    WriteOperandText(fetch.operands[0], out);
  }
  if (!fetch.fetch_valid_only) out += ", FetchValidOnly=false";
  if (fetch.unnormalized_coordinates) out += ", UnnormalizedTextureCoords=true";
  WriteFilter("MagFilter", fetch.mag_filter, out);
  WriteFilter("MinFilter", fetch.min_filter, out);
  WriteFilter("MipFilter", fetch.mip_filter, out);
  if (fetch.aniso_filter != kAnisoFilterKeep) {
    // The bound guards the table and the null test catches value 6, so both an unnamed and an
    // out-of-range value appear as a number.
    const char* name = fetch.aniso_filter < 8 ? kAnisoFilterNames[fetch.aniso_filter] : nullptr;
    if (name) {
      Format(out, ", AnisoFilter={}", name);
    } else {
      Format(out, ", AnisoFilter={}", fetch.aniso_filter);
    }
  }
  WriteFilter("VolMagFilter", fetch.vol_mag_filter, out);
  WriteFilter("VolMinFilter", fetch.vol_min_filter, out);
  // These two flags default to opposite values, so one is printed when false and the other when
  // true.
  if (!fetch.use_computed_lod) out += ", UseComputedLOD=false";
  if (fetch.use_register_lod) out += ", UseRegisterLOD=true";
  if (fetch.use_register_gradients) out += ", UseRegisterGradients=true";
  // `!(x == 0)` so that a value that is not a number is written too.
  if (!(fetch.lod_bias == 0.0f)) Format(out, ", LODBias={:g}", fetch.lod_bias);
  if (!(fetch.offset_x == 0.0f)) Format(out, ", OffsetX={:g}", fetch.offset_x);
  // An offset on an axis the dimension does not use is dropped: Y for 1D here, and Z below for all
  // but 3D and cube.
  if (fetch.dimension != TextureDimension::k1D && !(fetch.offset_y == 0.0f)) {
    Format(out, ", OffsetY={:g}", fetch.offset_y);
  }
  if ((fetch.dimension == TextureDimension::k3D || fetch.dimension == TextureDimension::kCube) &&
      !(fetch.offset_z == 0.0f)) {
    Format(out, ", OffsetZ={:g}", fetch.offset_z);
  }
  out += '\n';
}

//-----------------------------------------------------------------------------
// ALU
//-----------------------------------------------------------------------------

void WriteAluText(const DecodedAluInstruction& instruction, std::string& out) {
  // One instruction has a vector and a scalar half, either of which may be idle. Only active
  // halves get a line, unless both are idle and a single "nop" stands for the slot.
  bool vector_nop = instruction.IsVectorNop();
  bool scalar_nop = instruction.IsScalarNop();
  if (vector_nop && scalar_nop) {
    out += "   ";
    WritePredicatePrefix(instruction.is_predicated, instruction.predicate_condition, out);
    out += "nop\n";
    return;
  }
  if (!vector_nop) {
    out += "   ";
    WritePredicatePrefix(instruction.is_predicated, instruction.predicate_condition, out);
    out += instruction.vector_name;
    if (instruction.vector_result.is_clamped) out += "_sat";
    out += ' ';
    WriteResultText(instruction.vector_result, out);
    // The second bound keeps a larger operand count from reading past the three operands printed
    // here; the scalar half does the same with two.
    for (uint32_t i = 0; i < instruction.vector_operand_count && i < 3; ++i) {
      out += ", ";
      WriteOperandText(instruction.vector_operands[i], out);
    }
    out += '\n';
  }
  if (!scalar_nop) {
    // A scalar half on its own starts right after the slot prefix. As a second line it has no
    // prefix, so its lead is 16 characters, the 13 of the prefix plus the usual three blanks, and
    // the columns still agree.
    out += vector_nop ? "   " : "              + ";
    WritePredicatePrefix(instruction.is_predicated, instruction.predicate_condition, out);
    out += instruction.scalar_name;
    if (instruction.scalar_result.is_clamped) out += "_sat";
    out += ' ';
    WriteResultText(instruction.scalar_result, out);
    for (uint32_t i = 0; i < instruction.scalar_operand_count && i < 2; ++i) {
      out += ", ";
      WriteOperandText(instruction.scalar_operands[i], out);
    }
    out += '\n';
  }
}

//-----------------------------------------------------------------------------
// Render-target format names
//-----------------------------------------------------------------------------

const char* ColorRenderTargetFormatName(uint32_t format) {
  // Substitutes "kUnknown" so that the result is never null and can go straight into a message.
  const char* name = FindName(kColorRenderTargetFormatNames, format);
  return name ? name : "kUnknown";
}

const char* DepthRenderTargetFormatName(uint32_t format) {
  const char* name = FindName(kDepthRenderTargetFormatNames, format);
  return name ? name : "kUnknown";
}

}  // namespace duv::graphics
