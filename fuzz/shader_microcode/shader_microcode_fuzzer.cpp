// Feeds microcode to the shader analysis and its disassembly: either the
// input's bytes as words, or a program built from them whose control flow
// and instruction slots are mostly well formed, so that the walk reaches
// deep into execs, loops, fetches and exports.  Every analysed shader is
// then translated to SPIR-V; a translation marked valid must pass the
// validator.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "duv/graphics/shader.h"
#include "duv/graphics/spirv_shader_translator.h"
#include "duv/logging.h"
#include "microcode_assembler.h"
#include "spirv_check.h"

namespace {

using namespace duv::graphics;

// Hands out the input's bytes; zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= uint32_t{U8()} << (8 * i);
    return v;
  }
  size_t remaining() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint32_t kTextureOpcodes[] = {1, 16, 17, 18, 19, 24, 25, 26};

std::vector<uint32_t> StructuredProgram(Bytes& in) {
  uint32_t cf_count = 1 + in.U8() % 24;
  uint32_t cf_slots = (cf_count + 1) / 2;
  uint32_t instruction_slots = in.U8() % 32;
  uint32_t slot_count = cf_slots + instruction_slots;

  std::vector<uint64_t> control_flow;
  for (uint32_t i = 0; i < cf_count; ++i) {
    uint32_t word_a = in.U32();
    uint32_t word_b = in.U32() & 0xFFFF;
    uint64_t instruction = MakeControlFlowInstruction(word_a, word_b);
    uint8_t shape = in.U8();
    if (IsExecOpcode(ControlFlowOpcodeOf(instruction)) && (shape & 3) != 0) {
      // Mostly inside the microcode, sometimes just past it.
      uint32_t address = cf_slots + in.U8() % (instruction_slots + 2);
      instruction = cf::kExecAddress.Set(instruction, address);
    } else if ((shape & 12) != 0) {
      instruction = cf::kTarget.Set(instruction, in.U8() % (cf_count + 2));
    }
    control_flow.push_back(instruction);
  }
  std::vector<uint32_t> words = ucode_asm::PackControlFlow(control_flow);
  words.resize(size_t{slot_count} * 3);
  for (uint32_t s = cf_slots; s < slot_count; ++s) {
    uint32_t* w = words.data() + size_t{s} * 3;
    for (int i = 0; i < 3; ++i)
      w[i] = in.U32();
    switch (in.U8() % 4) {
      case 0:
        fetch::kOpcode.Set(w, static_cast<uint32_t>(FetchOpcode::kVertexFetch));
        break;
      case 1:
        fetch::kOpcode.Set(w, kTextureOpcodes[in.U8() % 8]);
        break;
      default:  // ALU, or a fetch with whatever opcode the bytes hold
        break;
    }
  }
  // A tail that is not a whole slot.
  for (uint32_t i = in.U8() % 3; i > 0; --i)
    words.push_back(in.U32());
  return words;
}

// Pixel shaders take further settings from the mode byte: the interlocked
// render-target path (bit 3) with sample interlock (bit 4), the depth
// handling (bits 5-6) and generated values in r0 (bit 7).
void Translate(SpirvShader& shader, uint8_t settings, uint8_t register_count, uint8_t mode) {
  constexpr uint32_t kVersions[] = {0x00010000, 0x00010300, 0x00010400, 0x00010500};
  SpirvShaderTranslator::Features features(false);
  features.spirv_version_word = kVersions[settings & 3];
  features.storage_buffer_range_limit = (settings & 4) ? 0x08000000 : 0xFFFFFFFF;
  features.preserve_float_specials = (settings & 8) != 0;
  features.kill_demotes_to_helper = (settings & 16) != 0;
  features.vertex_memory_writes = features.pixel_memory_writes = (settings & 32) != 0;
  features.interlock_per_sample = (mode & 16) != 0;
  features.sample_mask_writes = (settings & 64) != 0;
  SpirvShaderTranslator translator(features);
  uint32_t kind = settings >> 4;  // any value: unknown kinds are plain vertex shaders
  uint64_t modification = shader.type() == ShaderType::kVertex
                              ? translator.DefaultVertexShaderModification(register_count, kind)
                              : translator.DefaultPixelShaderModification(register_count);
  if (shader.type() == ShaderType::kPixel) {
    translator.interlocked_render_target_emulation = (mode & 8) != 0;
    translator.two_sample_rasterization = (settings & 128) == 0;
    translator.target_scale_x = translator.target_scale_y = (settings & 128) ? 2 : 1;
    modification |= uint64_t{(mode >> 5) & 3u} << 46;
    if (mode & 128) modification |= uint64_t{1} << 40;
  }
  Shader::Translation& translation = shader.TranslationFor(modification);
  if (!translator.TranslateAnalyzedShader(translation)) return;
  std::vector<uint32_t> module(translation.translated_binary.size() / 4);
  std::memcpy(module.data(), translation.translated_binary.data(), module.size() * 4);
  fuzzing::CheckValidSpirv(module, features.spirv_version_word, "a translation marked valid",
                           shader.ucode_disassembly());
}

void Analyze(ShaderType type, const std::vector<uint32_t>& words, bool byte_swap, uint8_t settings,
             uint8_t register_count, uint8_t mode) {
  SpirvShader shader(type, 0, words.data(), words.size(), byte_swap);
  duv::string::StringBuffer text;
  shader.AnalyzeUcode(text, "");
  uint32_t generated = 0;
  shader.InterpolatorMask(0xFFFFFFFF, 0xFFFFFFFF, generated);
  Translate(shader, settings, register_count, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Unsupported exports and odd export addresses are logged; keep quiet.
  static const bool logging_off = [] {
    duv::LogConfig config;
    config.level = spdlog::level::off;
    config.console = false;
    return duv::InitLogging(config);
  }();
  (void)logging_off;

  Bytes in(data, size);
  uint8_t mode = in.U8();
  // The translation settings come from the input's last two bytes, so the
  // words before them keep their meaning.
  uint8_t settings = size >= 2 ? data[size - 2] : 0;
  uint8_t register_count = size >= 1 ? data[size - 1] : 0;
  ShaderType type = (mode & 1) ? ShaderType::kPixel : ShaderType::kVertex;
  std::vector<uint32_t> words;
  if (mode & 2) {
    words = StructuredProgram(in);
  } else {
    // Bounded so that one input stays quick.
    size_t count = std::min<size_t>(in.remaining() / 4, 4096);
    words.resize(count);
    if (count) std::memcpy(words.data(), data + 1, count * 4);
  }
  Analyze(type, words, (mode & 4) != 0, settings, register_count, mode);
  return 0;
}
