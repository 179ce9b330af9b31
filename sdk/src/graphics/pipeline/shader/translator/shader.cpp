// Shader analysis: one walk over the control-flow program that decodes every
// instruction, writes its text and gathers what translators and draws need.
#include "duv/graphics/shader.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "duv/filesystem.h"
#include "duv/graphics/options.h"
#include "duv/graphics/ucode_disassembly.h"
#include "duv/memory.h"
#include "graphics/gpu_log.h"

namespace duv::graphics {

namespace {

// Turns a shader's microcode into text and a set of facts about the resources it uses, and keeps
// its host translations by modification value. The constructor copies the words; AnalyzeUcode
// first finds where the control-flow program ends, then decodes it in order and hands instruction
// groups to WalkExec, which sorts slots into vertex fetches, texture fetches and ALU instructions.
// Those decoders pass results and operands to the Note helpers, which fill shared bitmaps, masks
// and the register count. ComputeMemExportFlow needs the finished export masks and
// InterpolatorMask the finished register count, so both depend on a completed walk.
constexpr uint32_t kVertexFetchConstantCount = 96;
constexpr uint32_t kFloatConstantCount = 256;

const char* ShaderTypeSuffix(ShaderType type) {
  return type == ShaderType::kVertex ? "vert" : "frag";
}

// Makes `folder` absolute and creates it with its parents.
bool PrepareDumpFolder(const std::filesystem::path& folder, std::filesystem::path& absolute,
                       std::string& message) {
  // The std::error_code forms of the filesystem calls report failure without throwing, so a bad
  // folder comes back as false with a message that starts with the failed step.
  std::error_code ec;
  absolute = std::filesystem::absolute(folder, ec);
  if (ec) {
    message = fmt::format("absolute: {}: {}", folder.string(), ec.message());
    return false;
  }
  std::filesystem::create_directories(absolute, ec);
  // create_directories returns false for a folder that already exists, so the error code is tested
  // and not the return value.
  if (ec) {
    message = fmt::format("create_directories: {}: {}", absolute.string(), ec.message());
    return false;
  }
  return true;
}

// Writes `size` bytes to a new file; a file that cannot be opened is skipped.
// Binary on every system: the text dumps' lines end in LF, also on Windows.
bool WriteDumpFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::FILE* file = duv::filesystem::OpenFile(path, "wb");
  if (!file) return false;
  // Zero bytes still leave an empty file behind; the data pointer is not read then.
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
  return true;
}

// Looks for a written component whose selector lies below kComponentZero. Selectors from there on
// do not count, so a fetch that writes nothing else gets no vertex binding in
// GatherVertexFetchInformation.
bool HasFetchedComponent(const DecodedResult& result) {
  uint32_t used = result.UsedWriteMask();
  for (uint32_t i = 0; i < 4; ++i) {
    if ((used & (1u << i)) && result.components[i] < kComponentZero) return true;
  }
  return false;
}

}  // namespace

//-----------------------------------------------------------------------------
// Construction and translations
//-----------------------------------------------------------------------------

Shader::Shader(ShaderType type, uint64_t ucode_hash, const uint32_t* ucode_words,
               size_t dword_count, bool byte_swap)
    : type_(type), ucode_hash_(ucode_hash) {
  if (!byte_swap) {
    ucode_.assign(ucode_words, ucode_words + dword_count);
    return;
  }
  ucode_.resize(dword_count);
  // An empty shader stops here, before either pointer is looked at.
  if (dword_count == 0) return;
  // The aligned copy is chosen only when source and destination both sit on a 32-byte boundary: an
  // address ending in 0x40 passes, one ending in 0x50 leaves 16 after the mask and sends the copy
  // down the unaligned path.
  auto aligned = [](const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; };
  if (aligned(ucode_words) && aligned(ucode_.data())) {
    duv::memory::copy_and_swap_32_aligned(ucode_.data(), ucode_words, dword_count);
  } else {
    duv::memory::copy_and_swap_32_unaligned(ucode_.data(), ucode_words, dword_count);
  }
}

Shader::~Shader() = default;

std::unique_ptr<Shader::Translation> Shader::CreateTranslationInstance(uint64_t modification) {
  return std::make_unique<Translation>(*this, modification);
}

// Finds or makes the translation for a modification. The map owns each translation through a
// pointer, so the returned reference stays good while other entries come and go, until
// DestroyTranslation is called for this key. `created` may be null when the caller does not care.
Shader::Translation& Shader::TranslationFor(uint64_t modification, bool* created) {
  auto it = translations_.find(modification);
  if (it != translations_.end()) {
    if (created) *created = false;
    return *it->second;
  }
  auto inserted = translations_.emplace(modification, CreateTranslationInstance(modification));
  if (created) *created = true;
  return *inserted.first->second;
}

// References handed out by TranslationFor for this modification dangle afterwards; an unknown
// modification changes nothing.
void Shader::DestroyTranslation(uint64_t modification) {
  translations_.erase(modification);
}

std::unique_ptr<Shader::Translation> SpirvShader::CreateTranslationInstance(uint64_t modification) {
  return std::make_unique<SpirvTranslation>(*this, modification);
}

Shader::Translation::~Translation() = default;

std::string Shader::Translation::BinaryAsText() const {
  return std::string(translated_binary.begin(), translated_binary.end());
}

// Writes the binary and, where there is one, the host disassembly. Hash and modification are
// padded to 16 hex digits: hash 0x1A with modification 0 gives
// shader_000000000000001A_0000000000000000 followed by the name and suffix.
ShaderDumpResult Shader::Translation::Dump(const std::filesystem::path& folder,
                                           std::string_view name) const {
  ShaderDumpResult result;
  // A translation that is not valid returns empty paths and creates no folder.
  if (!is_valid) return result;
  std::filesystem::path absolute;
  if (!PrepareDumpFolder(folder, absolute, result.message)) {
    result.ok = false;
    return result;
  }
  const char* suffix = ShaderTypeSuffix(shader->type());
  result.binary_path = absolute / fmt::format("shader_{:016X}_{:016X}.{}.bin.{}",
                                              shader->ucode_hash(), modification, name, suffix);
  WriteDumpFile(result.binary_path, translated_binary.data(), translated_binary.size());
  if (!host_disassembly.empty()) {
    result.text_path = absolute / fmt::format("shader_{:016X}_{:016X}.{}.{}", shader->ucode_hash(),
                                              modification, name, suffix);
    WriteDumpFile(result.text_path, host_disassembly.data(), host_disassembly.size());
  }
  return result;
}

// Dumps the words as the constructor stored them, that is, after any byte swap. The text joins
// them only once the analysis flag is set.
ShaderDumpResult Shader::DumpUcode(const std::filesystem::path& folder) const {
  ShaderDumpResult result;
  std::filesystem::path absolute;
  if (!PrepareDumpFolder(folder, absolute, result.message)) {
    result.ok = false;
    return result;
  }
  const char* suffix = ShaderTypeSuffix(type_);
  result.binary_path = absolute / fmt::format("shader_{:016X}.ucode.bin.{}", ucode_hash_, suffix);
  WriteDumpFile(result.binary_path, ucode_.data(), ucode_.size() * sizeof(uint32_t));
  if (is_ucode_analyzed_) {
    result.text_path = absolute / fmt::format("shader_{:016X}.ucode.{}", ucode_hash_, suffix);
    WriteDumpFile(result.text_path, ucode_disassembly_.data(), ucode_disassembly_.size());
  }
  return result;
}

//-----------------------------------------------------------------------------
// Analysis
//-----------------------------------------------------------------------------

AnalysisResult Shader::AnalyzeUcode(duv::string::StringBuffer& text) {
  return AnalyzeUcode(text, QueryDumpShaders());
}

AnalysisResult Shader::AnalyzeUcode(duv::string::StringBuffer& text_buffer,
                                    std::string_view dump_folder) {
  // A second call returns at once and leaves the caller's buffer as it was, so the text is
  // delivered by the first call alone.
  if (is_ucode_analyzed_) return {};

  // Bounding and label pass: the control-flow program ends at the lowest
  // slot that an exec met on the way names.
  cf_pair_count_ = slot_count();
  // The bound shrinks while the loop runs. A slot is three words and holds two control-flow
  // instructions, so instruction index 2n + half names both the pair and its half.
  for (uint32_t n = 0; n < cf_pair_count_; ++n) {
    for (uint32_t half = 0; half < 2; ++half) {
      uint64_t instruction = ReadControlFlowInstruction(ucode_.data() + size_t{n} * 3, half);
      ControlFlowOpcode op = ControlFlowOpcodeOf(instruction);
      if (IsExecOpcode(op)) {
        // Control flow cannot reach into the instructions it runs. With 10 slots and an exec at
        // address 3 in pair 0, the bound drops from 10 to 3 and the loop stops after pair 2; a
        // later exec at address 8 does not raise it again.
        cf_pair_count_ = std::min(cf_pair_count_, cf::kExecAddress.Get(instruction));
      } else if (op == ControlFlowOpcode::kLoopStart || op == ControlFlowOpcode::kLoopEnd ||
                 op == ControlFlowOpcode::kCall || op == ControlFlowOpcode::kJump) {
        // The set is ordered and free of duplicates, which lets the second pass meet the labels
        // with one iterator. A target beyond the bound stays in the set but gets no label text.
        label_targets_.insert(cf::kTarget.Get(instruction));
      }
    }
  }

  text_buffer.Reset();
  // The walk writes straight into the shader's own copy of the text.
  std::string& text = ucode_disassembly_;
  text.clear();
  text.reserve(ucode_.size() * 16);
  // Shared by all execs of the walk, because a mini fetch takes fields from the last full fetch
  // even when that one stood in an earlier exec.
  uint32_t last_full_fetch[3] = {};
  uint64_t binding_counter = 0;
  auto next_label = label_targets_.begin();
  for (uint32_t n = 0; n < cf_pair_count_; ++n) {
    for (uint32_t half = 0; half < 2; ++half) {
      uint32_t cf_index = 2 * n + half;
      // A label written for the previous index is still under the iterator and is stepped over
      // here.
      while (next_label != label_targets_.end() && *next_label < cf_index)
        ++next_label;
      if (next_label != label_targets_.end() && *next_label == cf_index) {
        WriteLabelText(cf_index, text);
      }
      WriteControlFlowPrefix(n, half, text);
      uint64_t instruction = ControlFlowInstruction(cf_index);
      uint32_t word_a = ControlFlowWordA(instruction);
      uint32_t word_b = ControlFlowWordB(instruction);
      ControlFlowOpcode op = ControlFlowOpcodeOf(instruction);
      switch (op) {
        case ControlFlowOpcode::kNop:
          WriteControlFlowNopText(text);
          break;
        case ControlFlowOpcode::kLoopStart: {
          DecodedLoopStart loop_start;
          ParseLoopStart(word_a, word_b, cf_index, loop_start);
          WriteLoopStartText(loop_start, text);
          // One bit per loop constant: constant 5 sets 0x20.
          constant_usage_.loop_bitmap |= 1u << loop_start.loop_constant;
          break;
        }
        case ControlFlowOpcode::kLoopEnd: {
          DecodedLoopEnd loop_end;
          ParseLoopEnd(word_a, word_b, cf_index, loop_end);
          WriteLoopEndText(loop_end, text);
          constant_usage_.loop_bitmap |= 1u << loop_end.loop_constant;
          break;
        }
        case ControlFlowOpcode::kCall:
        case ControlFlowOpcode::kJump: {
          DecodedJump call_or_jump;
          if (op == ControlFlowOpcode::kCall) {
            ParseCall(word_a, word_b, cf_index, call_or_jump);
            WriteCallText(call_or_jump, text);
          } else {
            ParseJump(word_a, word_b, cf_index, call_or_jump);
            WriteJumpText(call_or_jump, text);
          }
          if (call_or_jump.condition == ControlFlowCondition::kBoolConstant) {
            // Bool constants are spread over 32-bit words: index 37 lands in word 1, bit 5.
            constant_usage_.bool_bitmap[call_or_jump.bool_index >> 5] |=
                1u << (call_or_jump.bool_index & 31);
          }
          break;
        }
        case ControlFlowOpcode::kReturn: {
          DecodedReturn ret;
          ParseReturn(word_a, word_b, cf_index, ret);
          WriteReturnText(ret, text);
          break;
        }
        case ControlFlowOpcode::kAlloc: {
          DecodedAlloc alloc;
          ParseAlloc(word_a, word_b, cf_index, type_ == ShaderType::kVertex, alloc);
          WriteAllocText(alloc, text);
          break;
        }
        case ControlFlowOpcode::kSkip:
          break;
        // Opcodes without a case of their own are decoded as execs, the one kind that refers to
        // instruction slots.
        default: {
          DecodedExec exec;
          ParseExec(word_a, word_b, cf_index, exec);
          WriteExecText(exec, text);
          WalkExec(exec, last_full_fetch, binding_counter, text);
          break;
        }
      }
    }
  }
  text_buffer.Append(std::string_view(text));

  // A relative index may reach any float constant, so all 256 count as used. Without one, the
  // count is the number of set bits: constants 0, 3 and 70 give 3, not 71.
  if (uses_dynamic_float_addressing_) {
    constant_usage_.float_count = kFloatConstantCount;
    std::fill(std::begin(constant_usage_.float_bitmap), std::end(constant_usage_.float_bitmap),
              ~uint64_t{0});
  } else {
    uint32_t count = 0;
    for (uint64_t word : constant_usage_.float_bitmap)
      count += std::popcount(word);
    constant_usage_.float_count = count;
  }

  // The masks are allocated at the first export data write, so an empty vector means there is
  // nothing to trace.
  if (!memexport_cf_masks_.empty()) ComputeMemExportFlow();

  // Set before the dump because DumpUcode writes the text only for an analysed shader.
  is_ucode_analyzed_ = true;

  if (!dump_folder.empty() && !ucode_.empty()) {
    ShaderDumpResult dump = DumpUcode(std::filesystem::path(dump_folder));
    // A failed dump is reported, but the gathered results stay and the shader still counts as
    // analysed.
    if (!dump.ok) return {false, std::move(dump.message)};
  }
  return {};
}

// Walks the slots of one exec. The sequence holds two bits per slot, the low one for a fetch and
// the high one for serialization: 0b0110 means a serialized ALU instruction followed by a plain
// fetch.
void Shader::WalkExec(const DecodedExec& exec, uint32_t* last_full_fetch, uint64_t& binding_counter,
                      std::string& text) {
  for (uint32_t k = 0; k < exec.count; ++k) {
    uint32_t slot = exec.address + k;
    uint32_t sequence = (exec.sequence >> (2 * k)) & 3;
    WriteInstructionPrefix(slot, text);
    if (sequence & 2) WriteSerializeText(text);
    // The control-flow words can name any slot; the microcode may end first.
    const uint32_t* words = InstructionSlot(slot);
    if (!words) {
      WriteMissingSlotText(text);
      // The remaining slots of the group still get their own line, and the exec's bool constant is
      // still recorded below.
      continue;
    }
    if (sequence & 1) {
      if (fetch::kOpcode.Get(words) != static_cast<uint32_t>(FetchOpcode::kVertexFetch)) {
        GatherTextureFetchInformation(words, binding_counter, text);
      } else {
        GatherVertexFetchInformation(words, last_full_fetch, text);
      }
    } else {
      GatherAluInstructionInformation(words, exec.cf_index, text);
    }
  }
  if (exec.condition == ControlFlowCondition::kBoolConstant) {
    constant_usage_.bool_bitmap[exec.bool_index >> 5] |= 1u << (exec.bool_index & 31);
  }
}

// Keeps the register count at the highest index written or read plus one, so a write to register 4
// makes it at least 5. A relative index has no known upper end and raises a flag instead, which
// InterpolatorMask and the translator use to widen the count.
void Shader::NoteResultUse(const DecodedResult& result) {
  if (result.target != ResultTarget::kRegister || result.UsedWriteMask() == 0) return;
  if (result.addressing != AddressingMode::kAbsolute) {
    uses_dynamic_register_addressing_ = true;
  } else {
    register_count_ = std::max(register_count_, result.index + 1);
  }
}

void Shader::NoteOperandUse(const DecodedOperand& operand) {
  switch (operand.source) {
    case OperandSource::kRegister:
      if (operand.addressing != AddressingMode::kAbsolute) {
        uses_dynamic_register_addressing_ = true;
      } else {
        register_count_ = std::max(register_count_, operand.index + 1);
      }
      break;
    case OperandSource::kFloatConstant:
      if (operand.addressing != AddressingMode::kAbsolute) {
        // One such operand is enough to make AnalyzeUcode mark the whole constant file, whatever
        // the bitmap holds by then.
        uses_dynamic_float_addressing_ = true;
      } else if (operand.index < kFloatConstantCount) {
        constant_usage_.float_bitmap[operand.index >> 6] |= uint64_t{1} << (operand.index & 63);
      }
      break;
    case OperandSource::kVertexFetchConstant:
      if (operand.index < kVertexFetchConstantCount) {
        constant_usage_.vertex_fetch_bitmap[operand.index >> 5] |= 1u << (operand.index & 31);
      }
      break;
    // Texture constants have no bitmap; GatherTextureFetchInformation keeps them as bindings.
    case OperandSource::kTextureFetchConstant:
      break;
  }
}

// Sorts one ALU result by where it goes. A result without any written component is ignored, so it
// neither raises the register count nor marks an output.
void Shader::NoteAluOutput(const DecodedResult& result, uint32_t cf_index) {
  uint32_t used = result.UsedWriteMask();
  if (used == 0) return;
  switch (result.target) {
    case ResultTarget::kRegister:
      NoteResultUse(result);
      break;
    case ResultTarget::kInterpolator:
      interpolators_written_ |= 1u << (result.index & 31);
      break;
    case ResultTarget::kPointSize:
      point_size_components_written_ |= used;
      break;
    case ResultTarget::kExportData:
      memexport_data_written_ |= static_cast<uint8_t>(1u << result.index);
      // Sized on first use with one entry per control-flow instruction; the pair count is final by
      // then, since the bounding pass has ended.
      if (memexport_cf_masks_.empty()) memexport_cf_masks_.resize(size_t{cf_pair_count_} * 2);
      if (cf_index < memexport_cf_masks_.size()) {
        memexport_cf_masks_[cf_index].written |= static_cast<uint8_t>(1u << result.index);
      }
      break;
    case ResultTarget::kColor:
      color_targets_written_ |= 1u << (result.index & 31);
      break;
    case ResultTarget::kDepth:
      writes_depth_ = true;
      break;
    default:
      break;
  }
}

void Shader::GatherVertexFetchInformation(const uint32_t* words, uint32_t* last_full_fetch,
                                          std::string& text) {
  DecodedVertexFetch fetch;
  // Parsing comes before the copy: a mini fetch must see the earlier full fetch, and a full one
  // then becomes the source for those after it.
  bool is_full = ParseVertexFetch(words, last_full_fetch, fetch);
  if (is_full) std::copy(words, words + 3, last_full_fetch);
  WriteVertexFetchText(fetch, text);

  NoteResultUse(fetch.result);
  // A mini fetch's operands are its full fetch's, already counted there.
  if (is_full) {
    NoteOperandUse(fetch.operands[0]);
    NoteOperandUse(fetch.operands[1]);
  }
  // The register write above still counts, but no attribute is made for a fetch that takes nothing
  // from the vertex buffer.
  if (!HasFetchedComponent(fetch.result)) return;

  uint32_t fetch_constant = fetch.operands[1].index;
  VertexBinding* binding = nullptr;
  // Fetches from one constant share a binding, numbered in order of first appearance. The stride
  // is taken from the fetch that creates the binding.
  for (VertexBinding& existing : vertex_bindings_) {
    if (existing.fetch_constant == fetch_constant) {
      binding = &existing;
      break;
    }
  }
  if (!binding) {
    binding = &vertex_bindings_.emplace_back();
    binding->binding_index = static_cast<uint32_t>(vertex_bindings_.size() - 1);
    binding->fetch_constant = fetch_constant;
    binding->stride_words = fetch.stride_words;
  }
  binding->attributes.push_back(fetch);
}

void Shader::GatherTextureFetchInformation(const uint32_t* words, uint64_t& binding_counter,
                                           std::string& text) {
  DecodedTextureFetch fetch;
  ParseTextureFetch(words, fetch);
  if (!fetch.name) {
    // Not a texture opcode: show it and go on; it reads and writes nothing
    // the analysis knows of.
    WriteUnknownFetchText(fetch::kOpcode.Get(words), fetch::kIsPredicated.Get(words) != 0,
                          fetch::kPredicateCondition.Get(words) != 0, text);
    return;
  }
  WriteTextureFetchText(fetch, text);

  NoteResultUse(fetch.result);
  for (uint32_t i = 0; i < fetch.operand_count && i < 2; ++i)
    NoteOperandUse(fetch.operands[i]);
  // Opcodes without a result have had their operands counted and need no texture binding.
  if (!TextureFetchHasResult(fetch.opcode)) return;

  uint32_t fetch_constant = fetch.operands[1].index;
  uint64_t binding_index = binding_counter;
  bool found = false;
  for (const TextureBinding& existing : texture_bindings_) {
    if (existing.fetch_constant == fetch_constant) {
      binding_index = existing.binding_index;
      found = true;
      break;
    }
  }
  if (!found) ++binding_counter;
  // One entry per fetch, not per texture: fetches from constants 4, 7 and 4 get binding indexes 0,
  // 1 and 0, and the counter ends at 2.
  texture_bindings_.push_back({binding_index, fetch_constant, fetch});
}

void Shader::GatherAluInstructionInformation(const uint32_t* words, uint32_t cf_index,
                                             std::string& text) {
  DecodedAluInstruction instruction;
  ParseAluInstruction(words, type_, instruction);
  WriteAluText(instruction, text);

  // The vector and the scalar half may each kill the pixel, so both opcodes are looked up.
  if ((GetAluVectorOpcodeInfo(instruction.vector_opcode).flags & kAluOpKills) ||
      (GetAluScalarOpcodeInfo(instruction.scalar_opcode).flags & kAluOpKills)) {
    kills_pixels_ = true;
  }
  NoteAluOutput(instruction.vector_result, cf_index);
  NoteAluOutput(instruction.scalar_result, cf_index);
  for (uint32_t i = 0; i < instruction.vector_operand_count && i < 3; ++i) {
    NoteOperandUse(instruction.vector_operands[i]);
  }
  for (uint32_t i = 0; i < instruction.scalar_operand_count && i < 2; ++i) {
    NoteOperandUse(instruction.scalar_operands[i]);
  }

  if (instruction.vector_result.target == ResultTarget::kExportAddress) {
    int stream_constant = instruction.MemExportStreamConstant();
    // -1 means that no constant index could be read; this is logged and the analysis goes on
    // without the stream.
    if (stream_constant != -1) {
      memexport_stream_constants_.insert(static_cast<uint32_t>(stream_constant));
    } else {
      LogGpuError(
          "ShaderTranslator::GatherAluInstructionInformation: Couldn't extract memexport stream "
          "constant index");
    }
  }
}

// Finds, for each control-flow instruction, which eM registers may have been written on some path
// before it and not yet flushed. Every instruction that writes export data starts a flood over the
// flow graph with its mask f, and the nodes it reaches collect those bits. The flood ends because
// a node is expanded again only when it gains a bit, apart from the start node's first turn.
void Shader::ComputeMemExportFlow() {
  const uint32_t cf_count = cf_pair_count_ * 2;
  std::vector<uint32_t> work;
  for (uint32_t e = 0; e < cf_count; ++e) {
    uint64_t instruction = ControlFlowInstruction(e);
    // A subroutine may write any eM register.
    uint8_t f = ControlFlowOpcodeOf(instruction) == ControlFlowOpcode::kCall
                    ? memexport_data_written_
                    : memexport_cf_masks_[e].written;
    if (f == 0) continue;
    work.push_back(e);
    bool first = true;
    while (!work.empty()) {
      uint32_t g = work.back();
      work.pop_back();
      // A target past the program counts as its end.
      if (g >= cf_count) {
        memexport_pending_at_end_ |= f;
        first = false;
        continue;
      }
      uint8_t& pending = memexport_cf_masks_[g].pending;
      // Earlier floods that brought these bits here have already carried them onward.
      if ((pending & f) == f) {
        first = false;
        continue;
      }
      // The node's own writes happen inside it: they are pending only when
      // control comes back to it.
      if (!first) pending |= f;
      first = false;

      uint64_t node = ControlFlowInstruction(g);
      bool continues = true;
      switch (ControlFlowOpcodeOf(node)) {
        case ControlFlowOpcode::kExecEnd:
          memexport_pending_at_end_ |= f;
          continues = false;
          break;
        // The code after the call site is covered by the call itself, which floods with the whole
        // shader's mask.
        case ControlFlowOpcode::kReturn:
        case ControlFlowOpcode::kAlloc:  // its translation flushes the exports
          continues = false;
          break;
        // A conditional end may stop or fall through, so the bits are pending at the end and at
        // the next instruction.
        case ControlFlowOpcode::kBoolExecEnd:
        case ControlFlowOpcode::kPredExecEnd:
        case ControlFlowOpcode::kBoolExecCleanEnd:
          memexport_pending_at_end_ |= f;
          break;
        // Both ways are followed: a loop start may skip its body, a loop end may go back, and a
        // call comes back to the next instruction.
        case ControlFlowOpcode::kLoopStart:
        case ControlFlowOpcode::kLoopEnd:
        case ControlFlowOpcode::kCall:
          work.push_back(cf::kTarget.Get(node));
          break;
        case ControlFlowOpcode::kJump:
          work.push_back(cf::kTarget.Get(node));
          // A conditional jump also falls through.
          continues = cf::kUnconditional.Get(node) == 0;
          break;
        default:
          break;
      }
      if (continues) {
        if (g + 1 < cf_count) {
          work.push_back(g + 1);
        } else {
          memexport_pending_at_end_ |= f;
        }
      }
    }
  }
}

// Gives one bit per interpolator that lands in a register the shader has, at most 16. A count of 5
// gives 0x1F.
uint32_t Shader::InterpolatorMask(uint32_t sq_program_cntl, uint32_t sq_context_misc,
                                  uint32_t& param_gen_interpolator) const {
  uint32_t count = register_count_;
  if (uses_dynamic_register_addressing_) {
    // With relative addressing the analysed count is only a lower bound, so the six-bit field at
    // bit 8, plus one, can raise it.
    count = std::max(count, ((sq_program_cntl >> 8) & 0x3F) + 1);
  }
  uint32_t n = std::min(count, 16u);
  uint32_t mask = (1u << n) - 1;
  uint32_t generated = (sq_context_misc >> 8) & 0xFF;
  // The generated parameter takes the place of an interpolator only if its register is in range.
  // With 5 registers and index 2 the mask becomes 0x1B; otherwise the output is all ones, meaning
  // none.
  if ((sq_program_cntl & (1u << 18)) && generated < n) {
    param_gen_interpolator = generated;
    mask &= ~(1u << generated);
  } else {
    param_gen_interpolator = 0xFFFFFFFFu;
  }
  return mask;
}

}  // namespace duv::graphics
