// The translation driver: the walk over an analysed shader's control flow.
#include "duv/graphics/shader_translator.h"

#include <fmt/format.h>

#include <algorithm>

#include "graphics/gpu_log.h"

namespace duv::graphics {

// Drives the translation of an analysed shader by walking its control flow and calling the emit
// hooks of a concrete translator. TranslateAnalyzedShader resets the state, lets the hooks begin,
// hands them the whole control-flow program, then translates it instruction by instruction and
// stores binary and errors in the translation. Exec groups are decoded slot by slot with the same
// parsers the analysis uses. The current translation, the current index and the last full vertex
// fetch are shared state, which makes one translator object serve one translation at a time.
ShaderTranslator::~ShaderTranslator() = default;

uint64_t ShaderTranslator::DefaultVertexShaderModification(uint32_t, uint32_t) const {
  return 0;
}

uint64_t ShaderTranslator::DefaultPixelShaderModification(uint32_t) const {
  return 0;
}

// The last full fetch is zeroed so that a mini fetch cannot take fields from the shader translated
// before.
void ShaderTranslator::ResetTranslation() {
  errors_.clear();
  std::fill(std::begin(last_full_fetch_), std::end(last_full_fetch_), 0u);
}

// Records and logs the error without stopping the walk; a fatal one makes the translation invalid
// when TranslateAnalyzedShader collects the list.
void ShaderTranslator::EmitTranslationError(std::string_view message, bool is_fatal) {
  errors_.push_back({is_fatal, std::string(message)});
  LogGpuError(fmt::format("Shader translation {}error: {}", is_fatal ? "fatal " : "", message));
}

bool ShaderTranslator::TranslateAnalyzedShader(Shader::Translation& translation) {
  Shader& shader = *translation.shader;
  // Labels, pair count, register count and export masks all come from the analysis, so nothing is
  // touched without it.
  if (!shader.is_ucode_analyzed()) {
    LogGpuError("AnalyzeUcode must be done on the shader before translation");
    return false;
  }
  // Set before any hook runs, since PendingMemExportMask and the exec walk reach the shader
  // through it.
  current_translation_ = &translation;
  ResetTranslation();

  register_count_ = shader.register_count();
  if (shader.uses_dynamic_register_addressing()) {
    register_count_ = std::max(register_count_, DynamicRegisterCount());
  }

  BeginTranslation();

  uint32_t cf_count = shader.cf_pair_count() * 2;
  // The instructions are gathered first because PrepareControlFlow gets the complete program
  // before any of it is emitted.
  std::vector<uint64_t> instructions;
  instructions.reserve(cf_count);
  for (uint32_t i = 0; i < cf_count; ++i) {
    instructions.push_back(shader.ControlFlowInstruction(i));
  }
  PrepareControlFlow(instructions);

  const std::set<uint32_t>& labels = shader.label_targets();
  for (uint32_t i = 0; i < cf_count; ++i) {
    current_cf_index_ = i;
    // The label comes before the instruction it names, so a jump to index i also runs what
    // BeginControlFlowInstruction emits for i.
    if (labels.count(i)) EmitLabel(i);
    BeginControlFlowInstruction(i);
    TranslateControlFlowInstruction(instructions[i]);
    EndControlFlowInstruction(i);
  }

  translation.errors = std::move(errors_);
  errors_.clear();
  translation.translated_binary = FinishTranslation();
  translation.is_translated = true;
  // Non-fatal errors are kept but leave the translation valid, as does an empty list.
  translation.is_valid = std::none_of(translation.errors.begin(), translation.errors.end(),
                                      [](const TranslationError& e) { return e.is_fatal; });
  AfterTranslation();
  return translation.is_valid;
}

uint8_t ShaderTranslator::PendingMemExportMask(uint32_t cf_index) const {
  const auto& masks = current_translation_->shader->memexport_cf_masks();
  // A shader that exports no data has no masks, and then nothing is pending anywhere.
  return cf_index < masks.size() ? masks[cf_index].pending : 0;
}

void ShaderTranslator::TranslateControlFlowInstruction(uint64_t instruction) {
  uint32_t word_a = ControlFlowWordA(instruction);
  uint32_t word_b = ControlFlowWordB(instruction);
  uint32_t cf_index = current_cf_index_;
  switch (ControlFlowOpcodeOf(instruction)) {
    case ControlFlowOpcode::kNop:
      EmitControlFlowNop(cf_index);
      break;
    case ControlFlowOpcode::kExec:
    case ControlFlowOpcode::kExecEnd:
    case ControlFlowOpcode::kBoolExec:
    case ControlFlowOpcode::kBoolExecEnd:
    case ControlFlowOpcode::kPredExec:
    case ControlFlowOpcode::kPredExecEnd:
    case ControlFlowOpcode::kBoolExecClean:
    case ControlFlowOpcode::kBoolExecCleanEnd: {
      DecodedExec exec;
      ParseExec(word_a, word_b, cf_index, exec);
      TranslateExecInstructions(exec);
      break;
    }
    case ControlFlowOpcode::kLoopStart: {
      DecodedLoopStart loop_start;
      ParseLoopStart(word_a, word_b, cf_index, loop_start);
      EmitLoopStart(loop_start);
      break;
    }
    case ControlFlowOpcode::kLoopEnd: {
      DecodedLoopEnd loop_end;
      ParseLoopEnd(word_a, word_b, cf_index, loop_end);
      EmitLoopEnd(loop_end);
      break;
    }
    case ControlFlowOpcode::kCall: {
      DecodedCall call;
      ParseCall(word_a, word_b, cf_index, call);
      EmitCall(call);
      break;
    }
    case ControlFlowOpcode::kReturn: {
      DecodedReturn ret;
      ParseReturn(word_a, word_b, cf_index, ret);
      EmitReturn(ret);
      break;
    }
    case ControlFlowOpcode::kJump: {
      DecodedJump jump;
      ParseJump(word_a, word_b, cf_index, jump);
      EmitJump(jump);
      break;
    }
    case ControlFlowOpcode::kAlloc: {
      DecodedAlloc alloc;
      ParseAlloc(word_a, word_b, cf_index,
                 current_translation_->shader->type() == ShaderType::kVertex, alloc);
      // The mask tells the translator which export registers may hold data to flush at this alloc.
      EmitAlloc(alloc, PendingMemExportMask(cf_index));
      break;
    }
    case ControlFlowOpcode::kSkip:
      break;
  }
}

// Translates the slots of one exec in order. The export mask starts with what is pending on entry
// and grows as the group writes: with 0b0001 on entry and an ALU write to eM2, that ALU
// instruction is still given 0b0001 and the next one 0b0101.
void ShaderTranslator::TranslateExecInstructions(const DecodedExec& exec) {
  EmitExecBegin(exec);
  Shader& shader = *current_translation_->shader;
  uint8_t mask = PendingMemExportMask(exec.cf_index);
  // Decoding writes every field, so one record serves the whole group.
  DecodedAluInstruction alu;
  for (uint32_t k = 0; k < exec.count; ++k) {
    uint32_t slot = exec.address + k;
    bool is_fetch = (exec.sequence >> (2 * k)) & 1;
    // The control-flow words can name any slot; damaged microcode may end
    // before the group does.
    const uint32_t* words = shader.InstructionSlot(slot);
    if (!words) {
      // A fatal error, yet the loop goes on so that the exec is still closed by EmitExecEnd.
      EmitTranslationError(fmt::format("Instruction slot {} of exec {} lies outside the microcode",
                                       slot, exec.cf_index),
                           true);
      continue;
    }
    if (is_fetch) {
      if (fetch::kOpcode.Get(words) != static_cast<uint32_t>(FetchOpcode::kVertexFetch)) {
        DecodedTextureFetch fetch;
        ParseTextureFetch(words, fetch);
        EmitTextureFetch(fetch);
      } else {
        DecodedVertexFetch fetch;
        // Same rule as in the analysis: only a full fetch replaces the stored words, and only
        // after it was parsed.
        if (ParseVertexFetch(words, last_full_fetch_, fetch)) {
          std::copy(words, words + 3, last_full_fetch_);
        }
        EmitVertexFetch(fetch);
      }
    } else {
      ParseAluInstruction(words, shader.type(), alu, /*log_unsupported_export=*/false);
      EmitAluInstruction(alu, mask);
      // Updated after the emit, so the instruction sees earlier writes and not its own. A result
      // with an empty write mask adds nothing.
      if (alu.vector_result.target == ResultTarget::kExportData && alu.vector_result.write_mask) {
        mask |= uint8_t(1u << (alu.vector_result.index & 7));
      }
      if (alu.scalar_result.target == ResultTarget::kExportData && alu.scalar_result.write_mask) {
        mask |= uint8_t(1u << (alu.scalar_result.index & 7));
      }
    }
  }
  EmitExecEnd(exec);
}

}  // namespace duv::graphics
