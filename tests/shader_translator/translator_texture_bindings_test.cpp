// The texture and sampler variables of a translation and the binding lists
// it publishes in the shader: names, descriptor sets, binding numbers,
// sharing of slots between fetches, the entry point's interface by SPIR-V
// version, and the packed words; and where the gradients of register-
// gradient fetches come from.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using Translator = SpirvShaderTranslator;

// A texture or sampler variable of a module.
struct Variable {
  std::string name;
  // All ones stands for a missing decoration. Zero would not do, because binding 0 is a real slot
  // and a variable without the decoration would compare equal to it.
  uint32_t set = ~0u;
  uint32_t binding = ~0u;
  bool in_interface = false;
};

// The UniformConstant variables of a module, in declaration order.
std::vector<Variable> TextureVariables(const std::vector<uint32_t>& words) {
  // Opcode numbers from the SPIR-V specification, written out so that the module is read
  // independently of the translator's own tables.
  constexpr uint32_t kOpName = 5, kOpEntryPoint = 15, kOpVariable = 59, kOpDecorate = 71;
  constexpr uint32_t kStorageUniformConstant = 0;
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, uint32_t> sets, bindings;
  std::set<uint32_t> interface_ids;
  std::vector<uint32_t> order;
  // The instructions start after the five-word module header. Names, decorations and interface ids
  // are only collected in this pass and are joined to the variables after it, so their order in
  // the module does not matter.
  for (size_t i = 5; i < words.size();) {
    uint32_t count = words[i] >> 16, opcode = words[i] & 0xFFFF;
    // A word count of zero would never advance i, so a malformed module ends the scan here.
    if (!count) break;
    const uint32_t* w = &words[i];
    if (opcode == kOpName) {
      // The string is packed into the words from the lowest byte up and ends in a NUL, so it can
      // be read in place on a little-endian host.
      names[w[1]] = reinterpret_cast<const char*>(&w[2]);
    } else if (opcode == kOpDecorate && count >= 4) {
      // Decoration 34 is DescriptorSet and 33 is Binding; the literal that follows is the number.
      if (w[2] == 34) sets[w[1]] = w[3];
      if (w[2] == 33) bindings[w[1]] = w[3];
    } else if (opcode == kOpEntryPoint) {
      // Model, function, a NUL-terminated name, then the interface ids.
      const char* name = reinterpret_cast<const char*>(&w[3]);
      // The added word accounts for the NUL: "main" has 4 characters and takes 4 / 4 + 1 = 2
      // words, so the interface ids start at w[5].
      size_t name_words = std::string(name).size() / 4 + 1;
      for (size_t k = 3 + name_words; k < count; ++k)
        interface_ids.insert(w[k]);
    } else if (opcode == kOpVariable && count >= 4 && w[3] == kStorageUniformConstant) {
      // The maps sort by id, so this list is what keeps the declaration order that the tests
      // compare.
      order.push_back(w[2]);
    }
    i += count;
  }
  std::vector<Variable> variables;
  for (uint32_t id : order) {
    Variable v;
    v.name = names[id];
    if (sets.count(id)) v.set = sets[id];
    if (bindings.count(id)) v.binding = bindings[id];
    v.in_interface = interface_ids.count(id) != 0;
    variables.push_back(v);
  }
  return variables;
}

// The shader is kept beside the result because the binding lists are published in it, not in the
// translation result.
struct Translated {
  std::unique_ptr<SpirvShader> shader;
  test::TranslationResult result;
};

// Runs the fetches in one exec and then exports r1. Each fetch is pointed at r1, whatever register
// the caller set, so a later fetch overwrites an earlier one; the tests look at the variables
// made, not at the values.
Translated TranslateFetches(ShaderType type, const std::vector<TextureFetchFields>& fetches,
                            uint32_t version = 0x00010500) {
  Program program;
  std::vector<Instruction> group;
  for (TextureFetchFields f : fetches) {
    f.result_register = 1;
    group.push_back(TextureFetch(f));
  }
  program.Exec(group);
  // The export goes to colour 0 in a pixel shader and to the position, 62, in a vertex shader. The
  // 2 in the modifications below is the register count, for r0 and r1.
  program.ExecEnd({Alu({.vector_dest = type == ShaderType::kPixel ? 0u : 62u,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .sources = {R(1), R(1), R(0)}})});
  Translator::Features features(false);
  features.spirv_version_word = version;
  Translator translator(features);
  Translated t;
  t.shader = test::AnalyzedShader(type, program.Build());
  uint64_t modification = type == ShaderType::kPixel
                              ? translator.DefaultPixelShaderModification(2)
                              : translator.DefaultVertexShaderModification(2, 0);
  t.result = test::Translate(translator, *t.shader, modification);
  return t;
}

// Sets only the constant and the dimension; the other fields keep their defaults, which the tests
// then override one by one.
TextureFetchFields Fetch(uint32_t constant, TextureDimension dimension) {
  TextureFetchFields f;
  f.fetch_constant = constant;
  f.dimension = dimension;
  return f;
}

// Formats a variable as "name set:binding", so one list comparison checks names, slots and
// declaration order together.
std::vector<std::string> Names(const std::vector<Variable>& variables) {
  std::vector<std::string> names;
  for (const Variable& v : variables)
    names.push_back(v.name + " " + std::to_string(v.set) + ":" + std::to_string(v.binding));
  return names;
}

// The 3D fetch asks for a 2D pair as well as a 3D pair, which gives 2 + 4 + 2 = 8 texture
// variables. A sampler is declared ahead of its textures, yet its number comes after all of them,
// so declaration order and binding order differ.
TEST(TextureBindings, NamesSetsAndBindingsInOrderOfFirstRequest) {
  // A 2D fetch of constant 2, a 1D fetch of it (same slots), then a 3D fetch
  // of constant 7 and a cube fetch of constant 31.
  TextureFetchFields f1d = Fetch(2, TextureDimension::k1D);
  TextureFetchFields f3d = Fetch(7, TextureDimension::k3D);
  TextureFetchFields cube = Fetch(31, TextureDimension::kCube);
  // Mag 0, min 1 and mip 2 give the letters p, l and b in that order, and anisotropy 5 gives a16:
  // xe_sampler31_plb_a16.
  cube.mag_filter = 0;
  cube.min_filter = 1;
  cube.mip_filter = 2;
  cube.aniso_filter = 5;
  Translated t =
      TranslateFetches(ShaderType::kPixel, {Fetch(2, TextureDimension::k2D), f1d, f3d, cube});
  ASSERT_TRUE(t.result.valid);
  EXPECT_EQ(test::ValidateSpirv(t.result.words, 0x00010500), "");
  // Samplers keep the fetch constant's filters (f) and anisotropy unless the
  // instruction overrides them; their bindings follow the 8 textures.
  EXPECT_EQ(Names(TextureVariables(t.result.words)),
            (std::vector<std::string>{
                "xe_sampler2_fff 3:8", "xe_texture2_2d_u 3:0", "xe_texture2_2d_s 3:1",
                "xe_sampler7_fff 3:9", "xe_texture7_2d_u 3:2", "xe_texture7_2d_s 3:3",
                "xe_texture7_3d_u 3:4", "xe_texture7_3d_s 3:5", "xe_sampler31_plb_a16 3:10",
                "xe_texture31_cube_u 3:6", "xe_texture31_cube_s 3:7"}));
  // The published words, in list order.
  EXPECT_EQ(t.shader->bindings_stored.load(), 2u);
  // A word holds the fetch constant in bits 0 to 4, the dimension from bit 5 (1 for 2d, 2 for 3d,
  // 3 for cube) and bit 7 for the _s variable. The position in the list is the binding number: 7 |
  // 2 << 5 | 1 << 7 = 199 is entry 5, xe_texture7_3d_s at 3:5.
  EXPECT_EQ(
      t.shader->texture_binding_words,
      (std::vector<uint32_t>{2 | 1 << 5, 2 | 1 << 5 | 1 << 7, 7 | 1 << 5, 7 | 1 << 5 | 1 << 7,
                             7 | 2 << 5, 7 | 2 << 5 | 1 << 7, 31 | 3 << 5, 31 | 3 << 5 | 1 << 7}));
  // The constant is in bits 0 to 4, then mag at bit 5, min at 7, mip at 9 and anisotropy at 11.
  // Filter 3 and anisotropy 7 mean that the fetch constant's own setting is kept, shown as f and
  // as no suffix. Entry i is binding 8 + i, after the textures.
  EXPECT_EQ(t.shader->sampler_binding_words,
            (std::vector<uint32_t>{2 | 3 << 5 | 3 << 7 | 3 << 9 | 7 << 11,
                                   7 | 3 << 5 | 3 << 7 | 3 << 9 | 7 << 11,
                                   31 | 0 << 5 | 1 << 7 | 2 << 9 | 5 << 11}));
  // One bit for each fetch constant, however many fetches use it: constant 2 is fetched twice and
  // sets bit 2 once.
  EXPECT_EQ(t.shader->texture_fetch_constants_used, (1u << 2) | (1u << 7) | (1u << 31));
}

// A sampler is shared when constant, filters and anisotropy all agree after normalising. Each row
// lists the samplers expected from its fetches, in order of first use.
TEST(TextureBindings, SamplerKeysAndNames) {
  struct Case {
    std::string name;
    std::vector<TextureFetchFields> fetches;
    std::vector<std::string> samplers;
  };
  auto with = [](uint32_t constant, uint32_t mag, uint32_t min, uint32_t mip, uint32_t aniso,
                 bool computed = true) {
    TextureFetchFields f = Fetch(constant, TextureDimension::k2D);
    f.mag_filter = mag;
    f.min_filter = min;
    f.mip_filter = mip;
    f.aniso_filter = aniso;
    f.use_computed_lod = computed;
    return f;
  };
  // Filters 0, 1, 2 and 3 are written p, l, b and f. Anisotropy 0 is a0, 1 to 5 double from a1 to
  // a16, 6 is folded into 5, and 7 leaves the suffix out. So (1, 1, 0, 0) on constant 0 reads
  // xe_sampler0_llp_a0.
  const Case cases[] = {
      {"the three examples",
       {with(0, 1, 1, 0, 0), with(12, 1, 1, 1, 5), with(4, 3, 3, 3, 7)},
       {"xe_sampler0_llp_a0", "xe_sampler12_lll_a16", "xe_sampler4_fff"}},
      {"two filter overrides make two samplers",
       {with(3, 0, 0, 0, 7), with(3, 1, 0, 0, 7)},
       {"xe_sampler3_ppp", "xe_sampler3_lpp"}},
      {"aniso 6 is 5", {with(5, 2, 2, 2, 6), with(5, 2, 2, 2, 5)}, {"xe_sampler5_bbb_a16"}},
      {"every ratio",
       {with(1, 0, 0, 0, 1), with(1, 0, 0, 0, 2), with(1, 0, 0, 0, 3), with(1, 0, 0, 0, 4)},
       {"xe_sampler1_ppp_a1", "xe_sampler1_ppp_a2", "xe_sampler1_ppp_a4", "xe_sampler1_ppp_a8"}},
      // An explicit level of detail samples without anisotropy.
      {"explicit LOD", {with(9, 1, 1, 1, 7, false)}, {"xe_sampler9_lll_a0"}},
  };
  for (const Case& c : cases) {
    Translated t = TranslateFetches(ShaderType::kPixel, c.fetches);
    ASSERT_TRUE(t.result.valid) << c.name;
    std::vector<std::string> samplers;
    for (const Variable& v : TextureVariables(t.result.words)) {
      // Texture variables are declared in between, so they are filtered out by prefix before the
      // comparison.
      if (v.name.starts_with("xe_sampler")) samplers.push_back(v.name);
    }
    EXPECT_EQ(samplers, c.samplers) << c.name;
  }
}

TEST(TextureBindings, GetCompTexLodForcesLinearMipsAndVertexShadersUseSetTwo) {
  TextureFetchFields lod = Fetch(6, TextureDimension::k2D);
  lod.opcode = FetchOpcode::kGetCompTexLOD;
  // The mip filter asks for p but the expected name ends in l, while the untouched mag and min
  // filters stay f.
  lod.mip_filter = 0;
  lod.aniso_filter = 2;
  Translated pixel = TranslateFetches(ShaderType::kPixel, {lod});
  ASSERT_TRUE(pixel.result.valid);
  EXPECT_EQ(Names(TextureVariables(pixel.result.words)),
            (std::vector<std::string>{"xe_sampler6_ffl_a2 3:2", "xe_texture6_2d_u 3:0",
                                      "xe_texture6_2d_s 3:1"}));
  EXPECT_EQ(test::ValidateSpirv(pixel.result.words, 0x00010500), "");

  // In a vertex shader: an explicit level of detail, set 2.
  Translated vertex = TranslateFetches(ShaderType::kVertex, {Fetch(6, TextureDimension::kCube)});
  ASSERT_TRUE(vertex.result.valid);
  // The fetch leaves the anisotropy at its default, which has no suffix in a pixel shader; here it
  // becomes a0, as in the explicit LOD row above.
  EXPECT_EQ(Names(TextureVariables(vertex.result.words)),
            (std::vector<std::string>{"xe_sampler6_fff_a0 2:2", "xe_texture6_cube_u 2:0",
                                      "xe_texture6_cube_s 2:1"}));
  EXPECT_EQ(test::ValidateSpirv(vertex.result.words, 0x00010500), "");
}

// Neither variables nor published words nor a used fetch constant may appear, even where the
// instruction names a constant, as the weights fetch does with 4.
TEST(TextureBindings, InstructionsWithoutATextureMakeNoVariables) {
  TextureFetchFields gradients;
  gradients.opcode = FetchOpcode::kGetGradients;
  TextureFetchFields set_lod;
  set_lod.opcode = FetchOpcode::kSetTexLOD;
  TextureFetchFields weights = Fetch(4, TextureDimension::k2D);
  weights.opcode = FetchOpcode::kGetWeights;
  // A fetch whose result takes only the constants 0 and 1.
  TextureFetchFields constants_only = Fetch(3, TextureDimension::k2D);
  // Two components are written as 0 or 1, one is masked out and the last is 1, so nothing of the
  // texture is needed.
  constants_only.result_swizzle = "01_1";
  for (const auto& fetches : std::vector<std::vector<TextureFetchFields>>{
           {gradients, set_lod}, {weights}, {constants_only}}) {
    Translated t = TranslateFetches(ShaderType::kPixel, fetches);
    ASSERT_TRUE(t.result.valid);
    EXPECT_TRUE(TextureVariables(t.result.words).empty());
    EXPECT_TRUE(t.shader->texture_binding_words.empty());
    EXPECT_TRUE(t.shader->sampler_binding_words.empty());
    EXPECT_EQ(t.shader->texture_fetch_constants_used, 0u);
  }
}

// From SPIR-V 1.4 the entry point must list all the global variables it uses; before that the
// interface may hold only inputs and outputs, so listing these there would be invalid.
TEST(TextureBindings, InterfaceListsTheVariablesFromVersion14) {
  for (uint32_t version : {0x00010300u, 0x00010400u, 0x00010500u}) {
    Translated t = TranslateFetches(ShaderType::kPixel, {Fetch(1, TextureDimension::k3D)}, version);
    ASSERT_TRUE(t.result.valid);
    // (The validator's environments take 1.3 and 1.5 here.)
    if (version != 0x00010400) {
      EXPECT_EQ(test::ValidateSpirv(t.result.words, version), "") << std::hex << version;
    }
    std::vector<Variable> variables = TextureVariables(t.result.words);
    // One sampler, a 2D pair and a 3D pair. The exact count also keeps the loop below from passing
    // on an empty list.
    ASSERT_EQ(variables.size(), 5u);
    for (const Variable& v : variables)
      EXPECT_EQ(v.in_interface, version >= 0x00010400) << v.name << std::hex << " " << version;
  }
}

// Builds its program by hand because it needs the same translator and shader for two translations,
// which TranslateFetches does not give.
TEST(TextureBindings, ASecondTranslationLeavesThePublishedListsAsTheyAre) {
  Program program;
  program.ExecEnd({TextureFetch({.result_register = 1, .fetch_constant = 5}),
                   Alu({.vector_dest = 0,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .sources = {R(1), R(1), R(0)}})});
  Translator translator(Translator::Features(false));
  auto shader = test::AnalyzedShader(ShaderType::kPixel, program.Build());
  uint64_t modification = translator.DefaultPixelShaderModification(2);
  ASSERT_TRUE(test::Translate(translator, *shader, modification).valid);
  std::vector<uint32_t> words = shader->texture_binding_words;
  // The _u and _s views of the one texture. The list must be filled before the marker is added, or
  // the test would prove nothing.
  ASSERT_EQ(words.size(), 2u);
  // Someone reading the lists would see this change if a second translation
  // (another modification) stored them again.
  shader->texture_binding_words.push_back(0xDEAD);
  ASSERT_TRUE(test::Translate(translator, *shader, modification | 1).valid);
  // The expected list is the first one plus the marker. Storing the list again would lose the
  // marker, and appending to it would make it longer.
  words.push_back(0xDEAD);
  EXPECT_EQ(shader->texture_binding_words, words);
}

// Which register each gradient operand of the sampling comes from: the
// operands are followed back through their first operand (shuffles and
// scaling), and from a function's parameter to the argument of its call, to
// the variable they were loaded from.
std::vector<std::string> GradientSources(const std::vector<uint32_t>& words) {
  constexpr uint32_t kOpName = 5, kOpFunction = 54, kOpFunctionParameter = 55, kOpFunctionCall = 57,
                     kOpLoad = 61, kOpSampleExplicitLod = 88;
  constexpr uint32_t kImageOperandsGrad = 0x4;
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, std::vector<uint32_t>> definitions;         // result id -> opcode, operands
  std::map<uint32_t, std::vector<uint32_t>> parameters;          // function -> its parameters
  std::map<uint32_t, std::pair<uint32_t, size_t>> parameter_of;  // -> function, position
  std::map<uint32_t, std::vector<std::vector<uint32_t>>> calls;  // function -> arguments
  std::vector<std::pair<uint32_t, uint32_t>> gradients;
  // Parameters follow their OpFunction in the module, so the id of the last one seen tells which
  // function a parameter belongs to.
  uint32_t function = 0;
  for (size_t i = 5; i < words.size();) {
    uint32_t count = words[i] >> 16, opcode = words[i] & 0xFFFF;
    if (!count) break;
    const uint32_t* w = &words[i];
    if (opcode == kOpFunction && count >= 3) function = w[2];
    if (opcode == kOpFunctionParameter && count >= 3) {
      // The size is taken before the push, so the first parameter gets position 0, matching the
      // first argument in calls.
      parameter_of[w[2]] = {function, parameters[function].size()};
      parameters[function].push_back(w[2]);
    }
    if (opcode == kOpFunctionCall && count >= 4) {
      // w[3] is the function called, and its arguments start at w[4].
      calls[w[3]].push_back(std::vector<uint32_t>(w + 4, w + count));
    }
    if (opcode == kOpName) {
      names[w[1]] = reinterpret_cast<const char*>(&w[2]);
    } else if (count >= 3) {
      std::vector<uint32_t> definition = {opcode};
      // Operands are kept from w[3], after the type and the result id, so element 0 is the opcode
      // and element 1 the first operand, which is the one followed.
      definition.insert(definition.end(), w + 3, w + count);
      definitions[w[2]] = definition;
      // The mask must be Grad alone; w[6] and w[7] are then the x and y gradients. Sampling with a
      // further image operand is not collected.
      if (opcode == kOpSampleExplicitLod && count >= 8 && w[5] == kImageOperandsGrad) {
        gradients.push_back({w[6], w[7]});
      }
    }
    i += count;
  }
  auto source = [&](uint32_t id) -> std::string {
    // The step limit ends the walk if the operands lead round in a circle; "?" then makes the
    // comparison fail.
    for (int depth = 0; depth < 16; ++depth) {
      // Parameters must be looked up before definitions: they are in that map too, but with an
      // opcode and no operands, which would end the walk with "?".
      if (auto parameter = parameter_of.find(id); parameter != parameter_of.end()) {
        // A function called once: its argument there.
        auto call = calls.find(parameter->second.first);
        // With several calls the argument would be ambiguous, and with none there is nothing to
        // follow.
        if (call == calls.end() || call->second.size() != 1) return "?";
        id = call->second[0].at(parameter->second.second);
        continue;
      }
      auto it = definitions.find(id);
      if (it == definitions.end() || it->second.size() < 2) return "?";
      // The first operand of a load is the pointer, so its debug name is the variable's name.
      if (it->second[0] == kOpLoad) return names[it->second[1]];
      id = it->second[1];
    }
    return "?";
  };
  std::vector<std::string> sources;
  // Two names for each sampling, x then y, in module order.
  for (auto [dx, dy] : gradients) {
    sources.push_back(source(dx));
    sources.push_back(source(dy));
  }
  return sources;
}

// Follows the gradients through the module back to the two variables, so the test depends on where
// the values come from and not on how they are scaled or shuffled on the way.
TEST(TextureFetchModule, RegisterGradientsOf2DFetchesStandTheOtherWayRound) {
  for (TextureDimension dimension : {TextureDimension::k2D, TextureDimension::k3D}) {
    TextureFetchFields fetch = Fetch(0, dimension);
    fetch.use_register_gradients = true;
    Translated t = TranslateFetches(ShaderType::kPixel, {fetch});
    ASSERT_TRUE(t.result.valid);
    std::vector<std::string> sources = GradientSources(t.result.words);
    // 2D: x from the vertical register, y from the horizontal one, for both
    // views; 3D as they are, for both views of the real texture and of each
    // of the two stacked layers.
    const std::string h = "xe_var_tfetch_gradients_h", v = "xe_var_tfetch_gradients_v";
    std::vector<std::string> expected;
    // Two samplings give 4 names for 2D (v, h, v, h); six give 12 for 3D (h, v repeated).
    for (int view = 0; view < (dimension == TextureDimension::k2D ? 2 : 6); ++view) {
      expected.push_back(dimension == TextureDimension::k2D ? v : h);
      expected.push_back(dimension == TextureDimension::k2D ? h : v);
    }
    EXPECT_EQ(sources, expected) << uint32_t(dimension);
  }
}

}  // namespace
}  // namespace duv::graphics
