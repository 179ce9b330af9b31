// Word-level SPIR-V rewrites on modules compiled from GLSL: the names land
// where they should, every rewritten module passes spirv-val, and refused
// rewrites leave the module alone.
#include "draw/spirv_rewrite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "glsl/glsl.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;

// The opcode fills the low 16 bits of an instruction's first word; the high 16 bits hold its
// length in words.
constexpr uint32_t kOpSource = 3, kOpSourceExtension = 4, kOpName = 5;

// `words` keeps the whole instruction, first word included, so operands start at `words[1]` and
// joining the vectors back together gives the same module body.
struct Instruction {
  uint32_t op;
  std::vector<uint32_t> words;
};

// Splits a module after its five-word header. For example, 0x00030003 starts an instruction of
// three words with opcode 3. A module of five words or fewer gives an empty list.
std::vector<Instruction> Instructions(const std::vector<uint32_t>& module) {
  std::vector<Instruction> out;
  for (size_t at = 5; at < module.size();) {
    const uint32_t n = module[at] >> 16;
    // A zero length would never advance `at`, and a length past the end would read outside the
    // vector. Either fails the running test, and the caller gets the instructions before that
    // point.
    if (n == 0 || at + n > module.size()) {
      ADD_FAILURE() << "malformed at word " << at;
      break;
    }
    out.push_back(
        {module[at] & 0xFFFF, {module.begin() + long(at), module.begin() + long(at + n)}});
    at += n;
  }
  return out;
}

// Reads a SPIR-V literal string: four characters per word, lowest byte first, ended by a zero
// byte. The word 0x00007874 reads as "tx". Without a terminator the string ends with the words.
std::string StringAt(const std::vector<uint32_t>& words, size_t from) {
  std::string s;
  for (size_t i = from; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) {
      const char c = char(words[i] >> (8 * b) & 0xFF);
      if (!c) return s;
      s += c;
    }
  }
  return s;
}

// Every name an id has, in module order.
std::multimap<uint32_t, std::string> Names(const std::vector<uint32_t>& module) {
  // A multimap keeps a second name for the same id, so the tests' count of 1 also catches a
  // variable that was named twice.
  std::multimap<uint32_t, std::string> names;
  for (const Instruction& i : Instructions(module)) {
    if (i.op == kOpName) names.emplace(i.words[1], StringAt(i.words, 2));
  }
  return names;
}

// The id of the variable decorated with this set and binding.
uint32_t VariableAt(const std::vector<uint32_t>& module, uint32_t set, uint32_t binding) {
  // Set and binding arrive as separate OpDecorate instructions (71, with decoration 34 for the set
  // and 33 for the binding), so both are collected before any are matched.
  std::map<uint32_t, uint32_t> sets, bindings;
  for (const Instruction& i : Instructions(module)) {
    if (i.op == 71 && i.words.size() >= 4 && i.words[2] == 34) sets[i.words[1]] = i.words[3];
    if (i.op == 71 && i.words.size() >= 4 && i.words[2] == 33) bindings[i.words[1]] = i.words[3];
  }
  for (const auto& [id, s] : sets) {
    if (s == set && bindings.count(id) && bindings[id] == binding) return id;
  }
  // Zero is never a valid SPIR-V id, so it can mean "not found".
  return 0;
}

// Copies the module without the listed opcodes. The header is taken over as it is, which stays
// valid because its id bound is only an upper limit. The module must have at least the five header
// words.
std::vector<uint32_t> Without(const std::vector<uint32_t>& module, std::vector<uint32_t> ops) {
  std::vector<uint32_t> out(module.begin(), module.begin() + 5);
  for (const Instruction& i : Instructions(module)) {
    if (std::find(ops.begin(), ops.end(), i.op) == ops.end())
      out.insert(out.end(), i.words.begin(), i.words.end());
  }
  return out;
}

// spirv-val's verdict on the module; empty when it is valid.
std::string Validate(const std::vector<uint32_t>& module) {
  const fs::path dir = fs::temp_directory_path();
  // The process id keeps test processes running at the same time from writing over each other's
  // files.
  const fs::path file = dir / ("corvane_spirv_" + std::to_string(::getpid()) + "_" +
                               std::to_string(reinterpret_cast<uintptr_t>(&module)) + ".spv");
  const fs::path log = file.string() + ".txt";
  {
    // The enclosing scope closes the stream, so the file is fully written before spirv-val opens
    // it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size() * 4));
  }
  const std::string command =
      "spirv-val --target-env vulkan1.1 '" + file.string() + "' >'" + log.string() + "' 2>&1";
  // The status is also nonzero when the shell cannot find spirv-val, so a missing tool fails the
  // test instead of passing it.
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  fs::remove(log);
  // The prefix keeps a failure from looking like success when the tool printed nothing.
  return status == 0 ? std::string() : "spirv-val: " + text;
}

// A pixel shader with `textures` separate textures at set 3 bindings 0..,
// samplers after them, a uniform block and push constants.
std::string PixelShader(int textures, int samplers, bool samplers_first = false) {
  // PixelShader(2, 1) puts the textures at bindings 0 and 1 and the sampler at 2; with
  // `samplers_first` the sampler is at 0 and the textures at 1 and 2. Textures share samplers in
  // turn through `t % samplers`, so `samplers` must not be zero when there are textures.
  std::string s = "#version 450\n";
  for (int t = 0; t < textures; ++t) {
    s += "layout(set = 3, binding = " + std::to_string(samplers_first ? samplers + t : t) +
         ") uniform texture2D tex" + std::to_string(t) + ";\n";
  }
  for (int i = 0; i < samplers; ++i) {
    s += "layout(set = 3, binding = " + std::to_string(samplers_first ? i : textures + i) +
         ") uniform sampler smp" + std::to_string(i) + ";\n";
  }
  s += "layout(set = 0, binding = 1) uniform XeBlock { vec4 tint; };\n"
       "layout(push_constant) uniform Push { vec4 offset; } push;\n"
       "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 color;\n"
       "void main() {\n  color = tint + push.offset;\n";
  for (int t = 0; t < textures; ++t) {
    s += "  color += texture(sampler2D(tex" + std::to_string(t) + ", smp" +
         std::to_string(t % samplers) + "), uv);\n";
  }
  return s + "}\n";
}

std::vector<uint32_t> Compile(const std::string& source) {
  std::vector<uint32_t> words = CompileGlsl(1, source, "rewrite test");
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value.
  EXPECT_FALSE(words.empty());
  return words;
}

TEST(NameSpirvBindingsTest, NamesDescriptorsAndPushConstantsValidly) {
  const std::vector<uint32_t> compiled = Compile(PixelShader(2, 1));
  ASSERT_EQ(Validate(compiled), "");
  // With the compiler's own names gone, every name found later was put there by the rewrite.
  const std::vector<uint32_t> no_names = Without(compiled, {kOpName, 6 /* OpMemberName */});
  for (const bool had_source : {true, false}) {
    SCOPED_TRACE(had_source);
    const std::vector<uint32_t> input =
        had_source ? no_names : Without(no_names, {kOpSource, kOpSourceExtension});
    // Each entry gives set, binding, push-constant flag and name. The 7, 7 entry matches no
    // variable and must add nothing, which the total of six names below confirms.
    const std::vector<SpirvBindingName> list = {
        {3, 1, 0, "second"}, {0, 1, 0, "XeBlock"}, {0, 0, 1, "Push"}, {7, 7, 0, "nothing"}};
    const std::vector<uint32_t> named = NameSpirvBindings(input.data(), input.size(), list);
    EXPECT_EQ(Validate(named), "");
    const auto names = Names(named);
    // The ids come from the input and are looked up among the output's names, so this also
    // requires that the rewrite does not renumber ids.
    const uint32_t second = VariableAt(input, 3, 1), block = VariableAt(input, 0, 1);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(names.count(second), 1u);
    EXPECT_EQ(names.find(second)->second, "second");
    ASSERT_EQ(names.count(block), 1u);
    EXPECT_EQ(names.find(block)->second, "XeBlock");
    // The block variable and its pointee type, the push-constant variable and
    // its type, the texture and its type: six names.
    EXPECT_EQ(names.size(), 6u);
    size_t sources = 0;
    for (const Instruction& i : Instructions(named))
      sources += i.op == kOpSource;
    // An OpSource already there is not doubled, and a missing one is added.
    EXPECT_EQ(sources, 1u);
  }
}

TEST(NameSpirvBindingsTest, EmptyListOnlyAddsAMissingSource) {
  const std::vector<uint32_t> compiled = Compile(PixelShader(1, 1));
  EXPECT_EQ(NameSpirvBindings(compiled.data(), compiled.size(), {}), compiled);
  const std::vector<uint32_t> bare = Without(compiled, {kOpSource, kOpSourceExtension});
  const std::vector<uint32_t> named = NameSpirvBindings(bare.data(), bare.size(), {});
  // The added OpSource is three words long: the opcode word, a language and a version, both zero.
  EXPECT_EQ(named.size(), bare.size() + 3);
  EXPECT_EQ(Validate(named), "");
  // At the first instruction after the preamble.
  const auto before = Instructions(bare), after = Instructions(named);
  size_t first = 0;
  // Stops at the first instruction that differs, which is where the new one was inserted.
  while (first < before.size() && after[first].words == before[first].words)
    ++first;
  ASSERT_LT(first, after.size());
  EXPECT_EQ(after[first].words, (std::vector<uint32_t>{0x00030003, 0, 0}));
  EXPECT_NE(before[first].op, 17u);  // not inside the capabilities
  // Four words are less than a SPIR-V header, so the module comes back unchanged although the list
  // asks for a name.
  const uint32_t tiny[4] = {0x07230203, 0x10000, 0, 1};
  EXPECT_EQ(NameSpirvBindings(tiny, 4, {{0, 0, 1, "x"}}), std::vector<uint32_t>(tiny, tiny + 4));
}

TEST(RenameSpirvBindingsTest, TexturesAndSamplersTakeTheirSlotNames) {
  const std::vector<uint32_t> compiled = Compile(PixelShader(3, 2));
  std::vector<uint32_t> module = compiled;
  // Samplers are numbered from their own zero: with three textures, binding 3 becomes s0 and
  // binding 4 becomes s1.
  ASSERT_TRUE(RenameSpirvBindings(module, 3, "xe_ps_", 32, 16));
  EXPECT_EQ(Validate(module), "");
  const auto names = Names(module);
  const std::pair<uint32_t, const char*> expected[] = {
      {0, "xe_ps_t0"}, {1, "xe_ps_t1"}, {2, "xe_ps_t2"}, {3, "xe_ps_s0"}, {4, "xe_ps_s1"}};
  for (const auto& [binding, name] : expected) {
    const uint32_t id = VariableAt(module, 3, binding);
    ASSERT_EQ(names.count(id), 1u) << binding;
    EXPECT_EQ(names.find(id)->second, name);
  }
  // Only the names changed: every other instruction is word for word the same.
  const auto strip = [](const std::vector<uint32_t>& m) { return Without(m, {kOpName}); };
  // The stripped copies still carry the header, so the id bound must be unchanged too.
  EXPECT_EQ(strip(module), strip(compiled));

  // Variables without a name get one at the first OpName.
  std::vector<uint32_t> unnamed = compiled;
  {
    std::vector<uint32_t> out(unnamed.begin(), unnamed.begin() + 5);
    const uint32_t tex1 = VariableAt(compiled, 3, 1);
    for (const Instruction& i : Instructions(compiled)) {
      // Drops only this variable's name; the other OpName instructions stay, giving the rewrite a
      // place to insert the missing one.
      if (i.op == kOpName && i.words[1] == tex1) continue;
      out.insert(out.end(), i.words.begin(), i.words.end());
    }
    unnamed = out;
  }
  ASSERT_TRUE(RenameSpirvBindings(unnamed, 3, "xe_ps_", 32, 16));
  EXPECT_EQ(Validate(unnamed), "");
  const auto unnamed_names = Names(unnamed);
  ASSERT_EQ(unnamed_names.count(VariableAt(unnamed, 3, 1)), 1u);
  EXPECT_EQ(unnamed_names.find(VariableAt(unnamed, 3, 1))->second, "xe_ps_t1");
}

TEST(RenameSpirvBindingsTest, RefusedModulesStayAsTheyWere) {
  // The two limits are passed on to the rewrite, so one shader can be within them or over them.
  struct Case {
    const char* name;
    std::vector<uint32_t> module;
    uint32_t max_textures, max_samplers;
  };
  const std::vector<uint32_t> many = Compile(PixelShader(33, 1));
  const std::vector<uint32_t> samplers_first = Compile(PixelShader(2, 1, true));
  const std::vector<uint32_t> two = Compile(PixelShader(2, 2));
  std::vector<uint32_t> malformed = two;
  // Keeps the first instruction's opcode but claims a length of 65535 words.
  malformed[5] = (malformed[5] & 0xFFFF) | 0xFFFFu << 16;  // runs past the end
  // Set 3 holds a uniform block here, which is neither a texture nor a sampler.
  std::vector<uint32_t> block_in_set = Compile(
      "#version 450\nlayout(set = 3, binding = 0) uniform B { vec4 v; };\n"
      "layout(location = 0) out vec4 color;\nvoid main() { color = v; }\n");
  const Case cases[] = {
      {"33 textures", many, 32, 16},
      {"samplers before textures", samplers_first, 32, 16},
      {"more samplers than allowed", two, 32, 1},
      {"no OpName", Without(two, {kOpName}), 32, 16},
      {"malformed", malformed, 32, 16},
      {"a block in the set", block_in_set, 32, 16},
      {"header only", {0x07230203, 0x10000, 0, 1}, 32, 16},
  };
  for (const Case& c : cases) {
    // The rewrite works in place, so each case gets a copy to compare with the original
    // afterwards.
    std::vector<uint32_t> module = c.module;
    EXPECT_FALSE(RenameSpirvBindings(module, 3, "xe_ps_", c.max_textures, c.max_samplers))
        << c.name;
    EXPECT_EQ(module, c.module) << c.name;
  }
  // Another set is not looked at.
  std::vector<uint32_t> module = many;
  // The shader declares nothing in set 2, so the call succeeds without a change, even though the
  // 33 textures in set 3 exceed the limit of 8.
  EXPECT_TRUE(RenameSpirvBindings(module, 2, "xe_vs_", 8, 8));
  EXPECT_EQ(module, many);
}

}  // namespace
}  // namespace cindral
