// Writes every translation of the translator's corpus to one file, so that a
// change meant to keep the translator's output can be shown to keep it byte
// for byte: run it before and after and compare the files.
//
//   shader_translation_dump OUTPUT|- [--list]
//
// Each translator configuration (SPIR-V 1.0, 1.3, 1.4 and 1.5; several sets
// of device features; the interlocked render-target path; resolution scales)
// translates every corpus program with a range of modification words (every
// vertex host stage kind, interpolators, point output, clip and cull
// distances, sprite clip modes, tessellation spacing; generated pixel
// values, depth handling and centroid interpolators), then makes the empty
// pixel shader of each depth handling.  One translator per configuration
// works through them all in turn, as the game's translator does.
//
// A record is a text line naming the translation, its validity and errors,
// followed by the module's word count and words (little endian).  With
// --list the words are left out and each line carries the module's length
// and a 64-bit hash instead, small enough to diff.  Either way the program
// ends by printing the number of translations and one hash over all of them
// (names, errors and words), the same in both forms.
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "translator_corpus.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using Translator = SpirvShaderTranslator;

struct FeatureSet {
  const char* name;
  Translator::Features (*make)();
};

Translator::Features NoFeatures() {
  return Translator::Features(false);
}

Translator::Features AllFeatures() {
  return Translator::Features(true);
}

Translator::Features TypicalDevice() {
  Translator::Features f(false);
  f.host_32bit_indices = true;
  f.vertex_memory_writes = f.pixel_memory_writes = true;
  f.host_texture_swizzle = true;
  f.preserve_float_specials = true;
  f.round_float_to_nearest_even = true;
  return f;
}

Translator::Features FlushingDevice() {
  Translator::Features f(false);
  f.vertex_memory_writes = f.pixel_memory_writes = true;
  f.flush_float_denormals = true;
  f.clip_distance = f.cull_distance = true;
  return f;
}

Translator::Features InterlockingDevice() {
  Translator::Features f(false);
  f.preserve_float_specials = true;
  f.interlock_per_sample = true;
  f.kill_demotes_to_helper = true;
  f.sample_mask_writes = true;
  f.storage_buffer_range_limit = 0xFFFFFFFF;
  return f;
}

Translator::Features UnlimitedStores() {
  Translator::Features f(false);
  f.vertex_memory_writes = f.pixel_memory_writes = true;
  f.storage_buffer_range_limit = 0xFFFFFFFF;
  f.host_32bit_indices = true;
  return f;
}

constexpr FeatureSet kFeatureSets[] = {
    {"none", NoFeatures},
    {"all", AllFeatures},
    {"typical", TypicalDevice},
    {"flushing", FlushingDevice},
    {"interlocking", InterlockingDevice},
    {"unlimited stores", UnlimitedStores},
};

// Construction settings of the translator, set before its first translation.
struct Settings {
  const char* name;
  bool interlocked = false;
  bool two_sample_rasterization = true;
  bool two_sample_render_targets = true;
  uint32_t scale_x = 1, scale_y = 1;
  bool scale_from_constants = false;
};

constexpr Settings kSettings[] = {
    {"render passes"},
    {"interlocked", true},
    {"interlocked, one sample", true, false, false},
    {"scaled 2x3", false, true, true, 2, 3},
    {"interlocked, scaled 3x2", true, true, true, 3, 2},
    {"scale from constants", false, true, true, 1, 1, true},
};

constexpr uint32_t kVersions[] = {0x00010000, 0x00010300, 0x00010400, 0x00010500};

constexpr uint32_t kHostStageKinds[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10};

// Bits ORed onto the default vertex modification word.
constexpr uint64_t kVertexVariants[] = {
    0,
    0xFFFF | uint64_t{1} << 16,                      // every interpolator, point size
    uint64_t{3} << 25 | uint64_t{1} << 29,           // three clip planes, kill as cull
    uint64_t{6} << 25 | uint64_t{1} << 28 | 0x000F,  // six planes as cull distances
    uint64_t{1} << 30 | uint64_t{1} << 16,           // sprite clip mode 1
    uint64_t{2} << 30 | uint64_t{2} << 36 | 0x0003,  // clip mode 2, spacing 2
};

// Bits ORed onto the default pixel modification word.
constexpr uint64_t kPixelVariants[] = {
    0,
    uint64_t{1} << 40 | uint64_t{1} << 41,                      // generated values in r1
    uint64_t{1} << 40 | uint64_t{9} << 41 | uint64_t{1} << 45,  // from a point, in r9
    uint64_t{1} << 46,                                          // depth handling 1
    uint64_t{2} << 46,                                          // 2
    uint64_t{3} << 46 | 0x0007,                                 // 3, three interpolators
    uint64_t{4} << 46,                                          // 4
    0x00FF | uint64_t{0x000F} << 16,                            // centroid interpolators
};

struct Dump {
  FILE* file;
  bool list;
  size_t translations = 0;
  XXH64_state_t* whole;

  void Record(const std::string& name, bool valid, const std::vector<TranslationError>& errors,
              const std::vector<uint32_t>& words) {
    std::string line = name + (valid ? " | valid" : " | invalid");
    for (const TranslationError& error : errors) {
      line += error.is_fatal ? " | fatal: " : " | error: ";
      line += error.message;
    }
    XXH64_update(whole, line.data(), line.size());
    XXH64_update(whole, words.data(), words.size() * 4);
    if (list) {
      char tail[64];
      std::snprintf(tail, sizeof(tail), " | %zu words %016llx", words.size(),
                    static_cast<unsigned long long>(XXH64(words.data(), words.size() * 4, 0)));
      line += tail;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file);
    if (!list) {
      uint32_t count = uint32_t(words.size());
      std::fwrite(&count, 4, 1, file);
      std::fwrite(words.data(), 4, words.size(), file);
    }
    ++translations;
  }
};

void DumpConfiguration(Dump& dump, const std::vector<test::CorpusProgram>& corpus,
                       const Translator::Features& features, const Settings& settings,
                       const std::string& configuration) {
  Translator translator(features);
  translator.interlocked_render_target_emulation = settings.interlocked;
  translator.two_sample_rasterization = settings.two_sample_rasterization;
  translator.two_sample_render_targets = settings.two_sample_render_targets;
  translator.target_scale_x = settings.scale_x;
  translator.target_scale_y = settings.scale_y;
  translator.target_scale_float_x = float(settings.scale_x);
  translator.target_scale_float_y = float(settings.scale_y);
  translator.scale_from_constants = settings.scale_from_constants;
  for (const test::CorpusProgram& program : corpus) {
    auto shader = test::AnalyzedShader(program.type, program.words);
    std::vector<uint64_t> modifications;
    if (program.type == ShaderType::kPixel) {
      for (uint32_t registers : {8u, 64u}) {
        uint64_t plain = translator.DefaultPixelShaderModification(registers);
        for (uint64_t variant : kPixelVariants)
          modifications.push_back(plain | variant);
      }
    } else {
      for (uint32_t kind : kHostStageKinds) {
        uint64_t plain = translator.DefaultVertexShaderModification(8, kind);
        for (uint64_t variant : kVertexVariants)
          modifications.push_back(plain | variant);
      }
      modifications.push_back(translator.DefaultVertexShaderModification(64, 0));
    }
    for (uint64_t modification : modifications) {
      test::TranslationResult result = test::Translate(translator, *shader, modification);
      dump.Record(configuration + " | " + program.name + " | " + std::to_string(modification),
                  result.valid, result.errors, result.words);
    }
  }
  for (uint32_t depth_handling = 0; depth_handling < 5; ++depth_handling) {
    dump.Record(configuration + " | empty pixel shader | " + std::to_string(depth_handling), true,
                {}, translator.EmptyPixelShader(depth_handling));
  }
}

}  // namespace
}  // namespace duv::graphics

int main(int argc, char** argv) {
  using namespace duv::graphics;
  if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--list") != 0) || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT|- [--list]\n", argv[0]);
    return 2;
  }
  bool to_stdout = std::strcmp(argv[1], "-") == 0;
  FILE* file = to_stdout ? stdout : std::fopen(argv[1], "wb");
  if (!file) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  Dump dump{file, argc == 3, 0, XXH64_createState()};
  XXH64_reset(dump.whole, 0);
  const std::vector<test::CorpusProgram> corpus = test::TranslatorCorpus();
  for (uint32_t version : kVersions) {
    for (const FeatureSet& set : kFeatureSets) {
      Translator::Features features = set.make();
      features.spirv_version_word = version;
      for (const Settings& settings : kSettings) {
        std::string configuration = "SPIR-V " + std::to_string(version >> 16) + "." +
                                    std::to_string(version >> 8 & 0xFF) + ", " + set.name + ", " +
                                    settings.name;
        DumpConfiguration(dump, corpus, features, settings, configuration);
      }
    }
  }
  bool written = std::fflush(file) == 0 && !std::ferror(file);
  if (!to_stdout) written = std::fclose(file) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "writing %s failed\n", argv[1]);
    return 1;
  }
  std::fprintf(to_stdout ? stderr : stdout, "%zu translations, hash %016llx\n", dump.translations,
               static_cast<unsigned long long>(XXH64_digest(dump.whole)));
  XXH64_freeState(dump.whole);
  return 0;
}
