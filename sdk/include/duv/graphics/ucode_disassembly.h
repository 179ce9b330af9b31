// Text disassembly of Xenos microcode.
//
// While a shader is analysed its microcode is written out as text, one line
// per control-flow instruction and one or two per ALU or fetch instruction.
// The text is reproducible character for character: the shader dump files
// hold it, and tools compare dumps.  Every writer appends to `out`.
//
// Contents
//   [SECTION] Line prefixes written by the analysis walk
//   [SECTION] Results and operands
//   [SECTION] Control-flow instructions
//   [SECTION] Fetch and ALU instructions
//   [SECTION] Render-target format names
#pragma once

#include <cstdint>
#include <string>

#include "duv/graphics/decoded_instructions.h"

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Line prefixes written by the analysis walk
//-----------------------------------------------------------------------------

// "                label L{cf_index}\n"
void WriteLabelText(uint32_t cf_index, std::string& out);
// "/* {slot:4d}.{half} */ " before each control-flow instruction.
void WriteControlFlowPrefix(uint32_t slot, uint32_t half, std::string& out);
// "/* {slot:4d}   */ " before each ALU or fetch instruction of an exec.
void WriteInstructionPrefix(uint32_t slot, std::string& out);
// The serialize marker of an exec's instruction.
void WriteSerializeText(std::string& out);
// A fetch whose opcode is none of the known ones: its number, so the text
// still shows what the microcode holds.
void WriteUnknownFetchText(uint32_t opcode, bool is_predicated, bool predicate_condition,
                           std::string& out);
// An exec names a slot past the end of the microcode: there is no
// instruction to show.
void WriteMissingSlotText(std::string& out);

//-----------------------------------------------------------------------------
// [SECTION] Results and operands
//-----------------------------------------------------------------------------

void WriteResultText(const DecodedResult& result, std::string& out);
void WriteOperandText(const DecodedOperand& operand, std::string& out);

//-----------------------------------------------------------------------------
// [SECTION] Control-flow instructions (each line ends with a line feed)
//-----------------------------------------------------------------------------

void WriteControlFlowNopText(std::string& out);
void WriteExecText(const DecodedExec& exec, std::string& out);
void WriteLoopStartText(const DecodedLoopStart& loop_start, std::string& out);
void WriteLoopEndText(const DecodedLoopEnd& loop_end, std::string& out);
void WriteCallText(const DecodedCall& call, std::string& out);
void WriteJumpText(const DecodedJump& jump, std::string& out);
void WriteReturnText(const DecodedReturn& ret, std::string& out);
void WriteAllocText(const DecodedAlloc& alloc, std::string& out);

//-----------------------------------------------------------------------------
// [SECTION] Fetch and ALU instructions
//-----------------------------------------------------------------------------

void WriteVertexFetchText(const DecodedVertexFetch& fetch, std::string& out);
// A record without a name (an unknown opcode) is written by
// WriteUnknownFetchText instead; this writes nothing for it.
void WriteTextureFetchText(const DecodedTextureFetch& fetch, std::string& out);
void WriteAluText(const DecodedAluInstruction& instruction, std::string& out);

// The name of a vertex data format ("FMT_8_8_8_8"), or null when the format
// has none.
const char* VertexFormatName(uint32_t data_format);

//-----------------------------------------------------------------------------
// [SECTION] Render-target format names (for log lines)
//-----------------------------------------------------------------------------

// "k_8_8_8_8" ... "k_32_32_FLOAT"; "kUnknown" for values without a name.
const char* ColorRenderTargetFormatName(uint32_t format);
// "kD24S8", "kD24FS8"; "kUnknown" otherwise.
const char* DepthRenderTargetFormatName(uint32_t format);

}  // namespace duv::graphics
