// One guest shader: its microcode, what the analysis learns about it, its
// text disassembly and its translations (one per 64-bit modification word).
//
// The draw path's shader cache makes a shader the first time a draw uses a
// microcode, analyses it at once and later asks for translations, which the
// translators fill from the analysis and the decoded instruction records.
//
// Contents
//   [SECTION] Analysis records
//   [SECTION] Shader
//   [SECTION] Translations
//   [SECTION] SPIR-V shaders
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "duv/graphics/decoded_instructions.h"
#include "duv/graphics/ucode.h"
#include "duv/string_buffer.h"

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Analysis records
//-----------------------------------------------------------------------------

// The vertex fetches of one fetch constant, in order of first use.
struct VertexBinding {
  uint32_t binding_index = 0;   // position in the shader's list
  uint32_t fetch_constant = 0;  // 0-95 (96 when a fetch names one past the last)
  uint32_t stride_words = 0;    // from the first fetch that made the binding
  std::vector<DecodedVertexFetch> attributes;
};

// One texture fetch instruction with a result.
struct TextureBinding {
  uint64_t binding_index = 0;   // equal for all fetches of one fetch constant
  uint32_t fetch_constant = 0;  // 0-31
  DecodedTextureFetch fetch;
};

struct ShaderConstantUsage {
  uint64_t float_bitmap[4] = {};         // constant i in word i / 64, bit i % 64
  uint32_t loop_bitmap = 0;              // the 32 loop constants
  uint32_t bool_bitmap[8] = {};          // constant i in word i / 32
  uint32_t vertex_fetch_bitmap[3] = {};  // the 96 vertex fetch constants
  uint32_t float_count = 0;              // float constants used
};

// Memory-export state of one control-flow instruction, bit n for eMn.
struct MemExportCfMask {
  uint8_t pending = 0;  // writes that may be unflushed when control reaches it
  uint8_t written = 0;  // written by the ALU instructions of this exec
};

struct AnalysisResult {
  bool ok = true;
  std::string message;  // why not: a dump folder that could not be made
};

struct ShaderDumpResult {
  bool ok = true;
  std::string message;  // names the failed operation and the path
  std::filesystem::path binary_path;
  std::filesystem::path text_path;  // empty when no text was written
};

struct TranslationError {
  bool is_fatal = false;
  std::string message;
};

//-----------------------------------------------------------------------------
// [SECTION] Shader
//-----------------------------------------------------------------------------

class Shader {
 public:
  class Translation;

  // Copies `dword_count` words; with `byte_swap` each word is byte-reversed
  // on the way in (guest memory holds microcode big-endian).
  Shader(ShaderType type, uint64_t ucode_hash, const uint32_t* ucode_words, size_t dword_count,
         bool byte_swap);
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;
  virtual ~Shader();

  // Makes an empty translation of this shader for `modification`.
  virtual std::unique_ptr<Translation> CreateTranslationInstance(uint64_t modification);

  // Analyses the microcode once; `text` is reset and receives the
  // disassembly, which the shader also keeps.  A second call does nothing.
  // When the option "dump_shaders" names a folder, the microcode and its
  // text are dumped there; a folder that cannot be made fails the call after
  // the shader has been marked analysed.
  AnalysisResult AnalyzeUcode(duv::string::StringBuffer& text);
  // The same with the dump folder given (empty: no dump).
  AnalysisResult AnalyzeUcode(duv::string::StringBuffer& text, std::string_view dump_folder);

  // The analysis steps per instruction, in walk order; each appends the
  // instruction's text to `text`.
  void GatherVertexFetchInformation(const uint32_t* words, uint32_t* last_full_fetch,
                                    std::string& text);
  void GatherTextureFetchInformation(const uint32_t* words, uint64_t& binding_counter,
                                     std::string& text);
  void GatherAluInstructionInformation(const uint32_t* words, uint32_t cf_index, std::string& text);

  // The interpolators a pixel shader reads, from SQ_PROGRAM_CNTL and
  // SQ_CONTEXT_MISC; `param_gen_interpolator` receives the interpolator that
  // carries generated values, or 0xFFFFFFFF.
  uint32_t InterpolatorMask(uint32_t sq_program_cntl, uint32_t sq_context_misc,
                            uint32_t& param_gen_interpolator) const;

  // Writes "shader_{hash:016X}.ucode.bin.{vert|frag}" (the words, host order)
  // and, once analysed, "shader_{hash:016X}.ucode.{vert|frag}" (the text).
  ShaderDumpResult DumpUcode(const std::filesystem::path& folder) const;

  // The translation for `modification`, made on first request; `created`
  // (when given) says whether it was made now.  Not locked: the caller
  // serialises these per shader.
  Translation& TranslationFor(uint64_t modification, bool* created = nullptr);
  void DestroyTranslation(uint64_t modification);

  // -- Microcode
  ShaderType type() const { return type_; }
  std::span<const uint32_t> ucode() const { return ucode_; }
  uint64_t ucode_hash() const { return ucode_hash_; }
  // Whole 96-bit slots in the microcode.
  uint32_t slot_count() const { return static_cast<uint32_t>(ucode_.size() / 3); }
  // The three words of an ALU or fetch slot; null past the end of the
  // microcode, which an exec may name.
  const uint32_t* InstructionSlot(uint32_t slot) const {
    return slot < slot_count() ? ucode_.data() + size_t{slot} * 3 : nullptr;
  }
  // Control-flow instruction `cf_index` (< 2 x cf_pair_count) as one value.
  uint64_t ControlFlowInstruction(uint32_t cf_index) const {
    return ReadControlFlowInstruction(ucode_.data() + size_t{cf_index / 2} * 3, cf_index & 1);
  }

  // -- Analysis
  bool is_ucode_analyzed() const { return is_ucode_analyzed_; }
  const std::string& ucode_disassembly() const { return ucode_disassembly_; }
  const std::vector<VertexBinding>& vertex_bindings() const { return vertex_bindings_; }
  const std::vector<TextureBinding>& texture_bindings() const { return texture_bindings_; }
  const ShaderConstantUsage& constant_usage() const { return constant_usage_; }
  bool uses_dynamic_float_addressing() const { return uses_dynamic_float_addressing_; }
  const std::set<uint32_t>& label_targets() const { return label_targets_; }
  uint32_t cf_pair_count() const { return cf_pair_count_; }
  uint32_t register_count() const { return register_count_; }
  uint32_t interpolators_written() const { return interpolators_written_; }
  uint32_t point_size_components_written() const { return point_size_components_written_; }
  uint32_t color_targets_written() const { return color_targets_written_; }
  bool uses_dynamic_register_addressing() const { return uses_dynamic_register_addressing_; }
  bool kills_pixels() const { return kills_pixels_; }
  bool writes_depth() const { return writes_depth_; }
  const std::vector<MemExportCfMask>& memexport_cf_masks() const { return memexport_cf_masks_; }
  uint8_t memexport_data_written() const { return memexport_data_written_; }
  uint8_t memexport_pending_at_end() const { return memexport_pending_at_end_; }
  const std::set<uint32_t>& memexport_stream_constants() const {
    return memexport_stream_constants_;
  }
  const std::unordered_map<uint64_t, std::unique_ptr<Translation>>& translations() const {
    return translations_;
  }

 private:
  void NoteResultUse(const DecodedResult& result);
  void NoteOperandUse(const DecodedOperand& operand);
  void NoteAluOutput(const DecodedResult& result, uint32_t cf_index);
  void WalkExec(const DecodedExec& exec, uint32_t* last_full_fetch, uint64_t& binding_counter,
                std::string& text);
  void ComputeMemExportFlow();

  ShaderType type_;
  std::vector<uint32_t> ucode_;
  uint64_t ucode_hash_;
  bool is_ucode_analyzed_ = false;
  std::string ucode_disassembly_;
  std::vector<VertexBinding> vertex_bindings_;
  std::vector<TextureBinding> texture_bindings_;
  ShaderConstantUsage constant_usage_;
  bool uses_dynamic_float_addressing_ = false;
  std::set<uint32_t> label_targets_;
  uint32_t cf_pair_count_ = 0;
  uint32_t register_count_ = 0;
  uint32_t interpolators_written_ = 0;
  uint32_t point_size_components_written_ = 0;
  uint32_t color_targets_written_ = 0;
  bool uses_dynamic_register_addressing_ = false;
  bool kills_pixels_ = false;
  bool writes_depth_ = false;
  std::vector<MemExportCfMask> memexport_cf_masks_;
  uint8_t memexport_data_written_ = 0;
  uint8_t memexport_pending_at_end_ = 0;
  std::set<uint32_t> memexport_stream_constants_;
  std::unordered_map<uint64_t, std::unique_ptr<Translation>> translations_;
};

//-----------------------------------------------------------------------------
// [SECTION] Translations
//-----------------------------------------------------------------------------

// One translation of a shader, filled by a translator.
class Shader::Translation {
 public:
  Translation(Shader& shader, uint64_t modification)
      : shader(&shader), modification(modification) {}
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;
  virtual ~Translation();

  // Writes "shader_{hash:016X}_{modification:016X}.{name}.bin.{vert|frag}"
  // (the translated bytes) and, when there is host disassembly,
  // "shader_{hash:016X}_{modification:016X}.{name}.{vert|frag}".  An invalid
  // translation writes nothing and returns two empty paths.
  ShaderDumpResult Dump(const std::filesystem::path& folder, std::string_view name) const;

  // A copy of the translated bytes as a byte string.
  std::string BinaryAsText() const;

  Shader* shader;  // the owner
  uint64_t modification;
  bool is_valid = false;  // no fatal error was recorded
  bool is_translated = false;
  std::vector<TranslationError> errors;    // in the order reported
  std::vector<uint8_t> translated_binary;  // SPIR-V: the module's words as bytes
  std::string host_disassembly;
};

//-----------------------------------------------------------------------------
// [SECTION] SPIR-V shaders
//-----------------------------------------------------------------------------

class SpirvShader : public Shader {
 public:
  class SpirvTranslation : public Translation {
   public:
    using Translation::Translation;
  };

  using Shader::Shader;

  std::unique_ptr<Translation> CreateTranslationInstance(uint64_t modification) override;

  // The binding lists of the SPIR-V translation, stored once per shader by
  // the first valid translation: it exchanges `bindings_stored` from 0 to 1,
  // fills the lists and then stores 2 with release ordering, so a reader
  // that sees 2 (acquire) reads complete lists.  Every translation of a
  // shader has the same lists.
  //
  // The translated module declares the variables of both lists in descriptor
  // set 2 (vertex shaders) or 3 (pixel shaders): entry i of
  // `texture_binding_words` has binding i, entry k of `sampler_binding_words`
  // binding texture_binding_words.size() + k.
  //
  // Texture word: bits 0-4 fetch constant, bits 5-6 dimension
  // (TextureDimension: 1 a 2D array image, also for 1D and stacked
  // textures; 2 a 3D image; 3 a cube image), bit 7 set for the signed view.
  // A texture is asked for in pairs (unsigned, signed), and a 3D fetch asks
  // for both the 2D array and the 3D pair: which one it samples is chosen
  // per draw from the fetch constant.
  //
  // Sampler word: bits 0-4 fetch constant, bits 5-6 magnification filter,
  // bits 7-8 minification filter, bits 9-10 mip filter (0 point, 1 linear,
  // 2 basemap, 3 the fetch constant's own), bits 11-13 anisotropy (0 none,
  // 1-5 the maximum ratios 1, 2, 4, 8 and 16, 7 the fetch constant's own).
  std::atomic<uint32_t> bindings_stored{0};
  std::vector<uint32_t> texture_binding_words;
  std::vector<uint32_t> sampler_binding_words;
  // Bit i set when a texture word names fetch constant i.
  uint32_t texture_fetch_constants_used = 0;
};

}  // namespace duv::graphics
