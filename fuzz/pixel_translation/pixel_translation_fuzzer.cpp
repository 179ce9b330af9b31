// Translates pixel shaders built from the input through both pixel paths:
// host render targets and the interlocked render-target path, with every
// setting those paths read (sample interlock, resolution scales, two-sample
// rasterization, depth handling, generated values, interpolators, demotion,
// SPIR-V versions) taken from the input.  The programs are mostly made of
// exports to the colour targets and depth, kills and predicated or
// bool-conditional groups, so that the completion sees shaders that write
// targets on some paths only.  A translation marked valid must pass the
// validator; the empty pixel shader of every depth handling is checked too.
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
namespace as = duv::graphics::ucode_asm;

// Hands out the input's bytes; zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  size_t remaining() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

as::AluSource Source(Bytes& in) {
  static constexpr const char* kSwizzles[] = {"xyzw", "wzyx", "xxxx", "wwww",
                                              "yyyy", "zwxy", "xyxy", "zzzz"};
  uint8_t b = in.U8();
  as::AluSource source = (b & 1) ? as::C(in.U8() % 8) : as::R(in.U8() % 6);
  source.swizzle = kSwizzles[(b >> 1) & 7];
  source.negate = (b & 16) != 0;
  if (source.is_register) source.absolute = (b & 32) != 0;
  return source;
}

// One ALU instruction: an export to a colour target or depth, a register
// write or a kill, by the input's bytes.
as::Instruction AluInstruction(Bytes& in) {
  uint8_t kind = in.U8();
  as::AluFields f;
  f.vector_opcode = in.U8() % 32;
  f.scalar_opcode = in.U8() % 64;
  f.sources[0] = Source(in);
  f.sources[1] = Source(in);
  f.sources[2] = Source(in);
  uint8_t masks = in.U8();
  f.vector_mask = masks & 0xF;
  f.scalar_mask = masks >> 4;
  f.vector_saturate = (kind & 0x40) != 0;
  f.is_predicated = (kind & 0x80) != 0;
  f.predicate_condition = (kind & 0x20) != 0;
  switch (kind & 7) {
    case 0:
    case 1:
    case 2:  // colour target 0-3
      f.is_export = true;
      f.vector_dest = (kind >> 3) & 3;
      f.scalar_dest = f.vector_dest;
      break;
    case 3:  // depth
      f.is_export = true;
      f.vector_dest = kExportDepth;
      f.scalar_dest = (kind & 8) ? kExportDepth : 0;
      break;
    case 4:  // a kill (vector kills are opcodes 20-23, scalar ones 35-39)
      f.vector_opcode = 20 + (kind >> 3) % 4;
      f.scalar_opcode = (kind & 16) ? 35 + (masks % 5) : as::AluFields{}.scalar_opcode;
      f.vector_dest = in.U8() % 6;
      break;
    default:  // a register
      f.vector_dest = in.U8() % 6;
      f.scalar_dest = in.U8() % 6;
      break;
  }
  return as::Alu(f);
}

std::vector<uint32_t> PixelProgram(Bytes& in) {
  as::Program program;
  uint32_t groups = 1 + in.U8() % 3;
  for (uint32_t g = 0; g < groups; ++g) {
    std::vector<as::Instruction> slots;
    uint32_t count = 1 + in.U8() % 6;
    for (uint32_t i = 0; i < count; ++i)
      slots.push_back(AluInstruction(in));
    uint8_t shape = in.U8();
    bool last = g + 1 == groups;
    if (shape & 1) {
      program.ExecIf(as::IfBool(shape >> 4, (shape & 2) != 0), slots, last);
    } else if (shape & 4) {
      program.ExecIf(as::IfPredicate((shape & 8) != 0), slots, last);
    } else if (last) {
      program.ExecEnd(slots);
    } else {
      program.Exec(slots);
    }
  }
  return program.Build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool logging_off = [] {
    duv::LogConfig config;
    config.level = spdlog::level::off;
    config.console = false;
    return duv::InitLogging(config);
  }();
  (void)logging_off;

  Bytes in(data, size);
  uint8_t features_byte = in.U8();
  uint8_t settings = in.U8();
  uint8_t scales = in.U8();
  uint8_t generated = in.U8();
  uint8_t interpolators_low = in.U8();
  uint8_t interpolators_high = in.U8();
  uint8_t centroid = in.U8();
  uint8_t register_count = in.U8();

  constexpr uint32_t kVersions[] = {0x00010000, 0x00010300, 0x00010400, 0x00010500};
  SpirvShaderTranslator::Features features(false);
  features.spirv_version_word = kVersions[features_byte & 3];
  features.storage_buffer_range_limit = (features_byte & 4) ? 0x08000000 : 0xFFFFFFFF;
  features.preserve_float_specials = (features_byte & 8) != 0;
  features.kill_demotes_to_helper = (features_byte & 16) != 0;
  features.pixel_memory_writes = (features_byte & 32) != 0;
  features.sample_mask_writes = (features_byte & 64) != 0;
  features.interlock_per_sample = (features_byte & 128) != 0;
  SpirvShaderTranslator translator(features);
  // Three of four inputs take the interlocked path.
  translator.interlocked_render_target_emulation = (settings & 3) != 0;
  translator.two_sample_rasterization = (settings & 4) != 0;
  translator.two_sample_render_targets = (settings & 8) != 0;
  translator.scale_from_constants = (settings & 16) != 0;
  translator.target_scale_x = 1 + (scales & 3) % 3;
  translator.target_scale_y = 1 + ((scales >> 2) & 3) % 3;
  translator.target_scale_float_x = float(translator.target_scale_x);
  translator.target_scale_float_y = float(translator.target_scale_y);

  std::vector<uint32_t> words = PixelProgram(in);
  SpirvShader shader(ShaderType::kPixel, 0, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  shader.AnalyzeUcode(text, "");
  uint32_t passed = 0;
  shader.InterpolatorMask(0xFFFFFFFF, 0xFFFFFFFF, passed);

  uint32_t registers = register_count % 24;
  uint64_t modification = translator.DefaultPixelShaderModification(registers);
  modification |= uint64_t{interpolators_low} | uint64_t{interpolators_high} << 8;
  modification |= uint64_t{centroid} << 16;
  if (generated & 1) modification |= uint64_t{1} << 40;
  modification |= uint64_t((generated >> 1) & 0xFu) << 41;
  if (generated & 32) modification |= uint64_t{1} << 45;
  modification |= uint64_t((generated >> 6) & 3u) << 46;

  Shader::Translation& translation = shader.TranslationFor(modification);
  if (translator.TranslateAnalyzedShader(translation)) {
    std::vector<uint32_t> module(translation.translated_binary.size() / 4);
    std::memcpy(module.data(), translation.translated_binary.data(), module.size() * 4);
    fuzzing::CheckValidSpirv(module, features.spirv_version_word, "a pixel shader marked valid",
                             shader.ucode_disassembly());
  }
  if (settings & 32) {
    std::vector<uint32_t> empty = translator.EmptyPixelShader((generated >> 6) & 3);
    if (!empty.empty())
      fuzzing::CheckValidSpirv(empty, features.spirv_version_word, "the empty pixel shader", "");
  }
  return 0;
}
