// The base of every shader translator: the fixed walk over an analysed
// shader's control flow, calling one virtual step per kind of guest
// instruction and per phase of a translation, with the translation's error
// list and validity.
//
// Calling order of one translation: ResetTranslation, DynamicRegisterCount
// (only for a shader with dynamic register addressing), BeginTranslation,
// PrepareControlFlow, then per control-flow instruction EmitLabel (when
// labelled), BeginControlFlowInstruction, the instruction's steps,
// EndControlFlowInstruction; then FinishTranslation and AfterTranslation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "duv/graphics/decoded_instructions.h"
#include "duv/graphics/shader.h"

namespace duv::graphics {

class ShaderTranslator {
 public:
  ShaderTranslator() = default;
  ShaderTranslator(const ShaderTranslator&) = delete;
  ShaderTranslator& operator=(const ShaderTranslator&) = delete;
  virtual ~ShaderTranslator();

  virtual uint64_t DefaultVertexShaderModification(uint32_t register_count,
                                                   uint32_t host_stage_kind) const;
  virtual uint64_t DefaultPixelShaderModification(uint32_t register_count) const;

  // Fills `translation` (errors, bytes, is_translated, is_valid) and returns
  // whether it is valid.  An unanalysed shader is logged and refused.
  bool TranslateAnalyzedShader(Shader::Translation& translation);

 protected:
  // -- Phases
  virtual void ResetTranslation();
  virtual uint32_t DynamicRegisterCount() const { return 64; }
  // Records the error and logs "Shader translation {fatal }error: {}".
  virtual void EmitTranslationError(std::string_view message, bool is_fatal = true);
  virtual void BeginTranslation() {}
  virtual std::vector<uint8_t> FinishTranslation() { return {}; }
  virtual void AfterTranslation() {}
  virtual void PrepareControlFlow(std::vector<uint64_t> /*instructions*/) {}

  // -- Control-flow steps
  virtual void EmitLabel(uint32_t /*cf_index*/) {}
  virtual void EmitControlFlowNop(uint32_t /*cf_index*/) {}
  virtual void BeginControlFlowInstruction(uint32_t /*cf_index*/) {}
  virtual void EndControlFlowInstruction(uint32_t /*cf_index*/) {}
  virtual void EmitExecBegin(const DecodedExec& /*exec*/) {}
  virtual void EmitExecEnd(const DecodedExec& /*exec*/) {}
  virtual void EmitLoopStart(const DecodedLoopStart& /*loop_start*/) {}
  virtual void EmitLoopEnd(const DecodedLoopEnd& /*loop_end*/) {}
  virtual void EmitCall(const DecodedCall& /*call*/) {}
  virtual void EmitReturn(const DecodedReturn& /*ret*/) {}
  virtual void EmitJump(const DecodedJump& /*jump*/) {}
  virtual void EmitAlloc(const DecodedAlloc& /*alloc*/, uint8_t /*pending_memexport_mask*/) {}

  // -- Instruction steps
  virtual void EmitVertexFetch(const DecodedVertexFetch& /*fetch*/) {}
  virtual void EmitTextureFetch(const DecodedTextureFetch& /*fetch*/) {}
  virtual void EmitAluInstruction(const DecodedAluInstruction& /*instruction*/,
                                  uint8_t /*memexport_mask*/) {}

  // Decodes one control-flow instruction and calls its step.
  void TranslateControlFlowInstruction(uint64_t instruction);
  // Walks one exec group.
  void TranslateExecInstructions(const DecodedExec& exec);

  // -- Read access for the steps
  Shader::Translation* current_translation() const { return current_translation_; }
  Shader& current_shader() const { return *current_translation_->shader; }
  uint32_t register_count() const { return register_count_; }
  uint32_t current_cf_index() const { return current_cf_index_; }
  const std::vector<TranslationError>& errors() const { return errors_; }

 private:
  uint8_t PendingMemExportMask(uint32_t cf_index) const;

  Shader::Translation* current_translation_ = nullptr;
  std::vector<TranslationError> errors_;
  uint32_t register_count_ = 0;
  uint32_t current_cf_index_ = 0;
  uint32_t last_full_fetch_[3] = {};
};

}  // namespace duv::graphics
