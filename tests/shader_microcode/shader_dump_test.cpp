// Dump files of microcode and translations, and the translation records.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "duv/cvar.h"
#include "duv/graphics/options.h"
#include "duv/graphics/shader.h"
#include "microcode_assembler.h"
#include "platform/files.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Checks the files a shader writes for its microcode and its translations, and the records kept
// per modification word. The same small program goes into a Shader or SpirvShader, and the tests
// then compare returned paths, file names and bytes on disk. Microcode is dumped either through
// AnalyzeUcode, with the folder given as an argument or by the dump_shaders option, or through
// DumpUcode directly. The hash uses each of the sixteen hex digits once, so a lost or swapped
// digit shows in a file name.
constexpr uint64_t kHash = 0x0123456789ABCDEF;

class MicrocodeDump : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep test programs that run side by side out of each
    // other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              fmt::format("microcode_dump_{}_{}", getpid(), info->name());
    // Leftovers are removed but the folder is not created: the dump code has to make it, and
    // TranslationDumpFiles checks that it is still absent after a dump with nothing to write.
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static std::vector<uint32_t> SmallShader() {
    Program p;
    p.ExecEnd(
        {Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 0xF, .sources = {R(2), C(3)}})});
    return p.Build();
  }

  static std::string ReadText(const std::filesystem::path& path) {
    std::string text;
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(platform::ReadTextFile(path, text).ok) << path;
    return text;
  }

  std::filesystem::path folder_;
};

TEST_F(MicrocodeDump, UcodeFilesNamedByHashAndType) {
  std::vector<uint32_t> words = SmallShader();
  struct Case {
    ShaderType type;
    const char* binary;
    const char* text;
  };
  const Case cases[] = {
      {ShaderType::kVertex, "shader_0123456789ABCDEF.ucode.bin.vert",
       "shader_0123456789ABCDEF.ucode.vert"},
      {ShaderType::kPixel, "shader_0123456789ABCDEF.ucode.bin.frag",
       "shader_0123456789ABCDEF.ucode.frag"},
  };
  // Neither level exists yet, so the first dump has to create both.
  std::filesystem::path nested = folder_ / "a" / "b";
  for (const Case& c : cases) {
    Shader shader(c.type, kHash, words.data(), words.size(), false);
    duv::string::StringBuffer text;
    ASSERT_TRUE(shader.AnalyzeUcode(text, nested.string()).ok);

    std::vector<uint8_t> binary;
    ASSERT_TRUE(platform::ReadFile(nested / c.binary, binary).ok);
    // Must hold before the memcmp below, which would read past the words if the file were longer
    // than they are.
    ASSERT_EQ(binary.size(), words.size() * 4);
    EXPECT_EQ(std::memcmp(binary.data(), words.data(), binary.size()), 0);
    EXPECT_EQ(ReadText(nested / c.text), shader.ucode_disassembly());

    // Dumping again over files that already exist succeeds and reports the same two paths.
    ShaderDumpResult again = shader.DumpUcode(nested);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.binary_path, nested / c.binary);
    EXPECT_EQ(again.text_path, nested / c.text);
  }
}

TEST_F(MicrocodeDump, UnanalysedShaderDumpsOnlyItsWords) {
  std::vector<uint32_t> words = SmallShader();
  Shader shader(ShaderType::kVertex, kHash, words.data(), words.size(), false);
  ShaderDumpResult dump = shader.DumpUcode(folder_);
  EXPECT_TRUE(dump.ok);
  EXPECT_TRUE(std::filesystem::exists(dump.binary_path));
  // An empty path means that no such file was written; it is not a failure, since ok is true.
  EXPECT_THAT(dump.text_path.string(), IsEmpty());
}

TEST_F(MicrocodeDump, DumpShadersOptionNamesTheFolder) {
  // The runtime owns the option; stand in for it when it is not registered.
  static std::string storage;
  // Declared outside the block so that the registrar lives until the end of the test.
  std::unique_ptr<cvar::FlagRegistrar> registrar;
  if (!cvar::GetFlagByName("dump_shaders")) {
    cvar::FlagEntry entry;
    entry.name = "dump_shaders";
    entry.type = cvar::FlagType::kString;
    // The lambdas capture nothing and can still use storage because it is static.
    entry.parse = [](std::string_view text) {
      storage = std::string(text);
      return true;
    };
    entry.format = [] { return storage; };
    registrar = std::make_unique<cvar::FlagRegistrar>(std::move(entry));
  }
  ASSERT_TRUE(cvar::SetFlagByName("dump_shaders", folder_.string()));
  NoteOptionChange();

  std::vector<uint32_t> words = SmallShader();
  Shader shader(ShaderType::kPixel, kHash, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  // No folder is passed here, so the option alone decides where the files go.
  EXPECT_TRUE(shader.AnalyzeUcode(text).ok);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "shader_0123456789ABCDEF.ucode.frag"));

  // No words: nothing to dump, even with the folder named.
  Shader empty(ShaderType::kVertex, 0x42, nullptr, 0, true);
  EXPECT_TRUE(empty.AnalyzeUcode(text).ok);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "shader_0000000000000042.ucode.bin.vert"));

  // The folder is removed in TearDown, so the option must stop naming it.
  ASSERT_TRUE(cvar::SetFlagByName("dump_shaders", ""));
  NoteOptionChange();
  EXPECT_THAT(QueryDumpShaders(), IsEmpty());
}

TEST_F(MicrocodeDump, FolderThatCannotBeMadeFailsTheAnalysis) {
  std::filesystem::create_directories(folder_);
  ASSERT_TRUE(platform::ReplaceFileAtomically(folder_ / "file", std::string_view("x")).ok);
  std::vector<uint32_t> words = SmallShader();
  Shader shader(ShaderType::kVertex, kHash, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  // A plain file stands where the path needs a directory, so "file/dumps" cannot be created.
  AnalysisResult result = shader.AnalyzeUcode(text, (folder_ / "file" / "dumps").string());
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.message, StartsWith("create_directories: "));
  EXPECT_TRUE(shader.is_ucode_analyzed());  // the analysis itself is complete
}

TEST_F(MicrocodeDump, TranslationsAreMadeOncePerWord) {
  std::vector<uint32_t> words = SmallShader();
  SpirvShader shader(ShaderType::kVertex, kHash, words.data(), words.size(), false);
  bool created = false;
  Shader::Translation& first = shader.TranslationFor(0x00FF, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(first.shader, &shader);
  EXPECT_EQ(first.modification, 0x00FFu);
  EXPECT_FALSE(first.is_valid);
  EXPECT_FALSE(first.is_translated);
  EXPECT_NE(dynamic_cast<SpirvShader::SpirvTranslation*>(&first), nullptr);

  EXPECT_EQ(&shader.TranslationFor(0x00FF, &created), &first);
  EXPECT_FALSE(created);
  // The low 32 bits equal those of 0x00FF, so a key cut to 32 bits would return the first record.
  Shader::Translation& top_byte = shader.TranslationFor(0xFF000000000000FF, &created);
  EXPECT_TRUE(created);
  EXPECT_NE(&top_byte, &first);
  EXPECT_EQ(shader.translations().size(), 2u);

  // The reference `first` must not be used from here on.
  shader.DestroyTranslation(0x00FF);
  shader.DestroyTranslation(0x1234);  // absent: nothing happens
  EXPECT_EQ(shader.translations().size(), 1u);

  Shader base(ShaderType::kPixel, kHash, words.data(), words.size(), false);
  // The base class makes plain records; the derived record checked above comes from SpirvShader.
  EXPECT_EQ(dynamic_cast<SpirvShader::SpirvTranslation*>(&base.TranslationFor(1)), nullptr);
}

TEST_F(MicrocodeDump, TranslationDumpFiles) {
  std::vector<uint32_t> words = SmallShader();
  SpirvShader shader(ShaderType::kVertex, kHash, words.data(), words.size(), false);
  Shader::Translation& translation = shader.TranslationFor(0xFF);

  ShaderDumpResult untranslated = translation.Dump(folder_, "spirv");
  EXPECT_TRUE(untranslated.ok);
  EXPECT_THAT(untranslated.binary_path.string(), IsEmpty());
  // A translation that is not translated yet leaves no trace, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(folder_));

  // Five bytes, the last one zero: the length is no multiple of four, and text cut at a zero byte
  // would lose the end.
  translation.translated_binary = {0x03, 0x02, 0x23, 0x07, 0x00};
  translation.is_translated = true;
  translation.is_valid = true;
  EXPECT_EQ(translation.BinaryAsText(), std::string("\x03\x02\x23\x07\x00", 5));
  ShaderDumpResult binary_only = translation.Dump(folder_, "spirv");
  EXPECT_EQ(binary_only.binary_path,
            folder_ / "shader_0123456789ABCDEF_00000000000000FF.spirv.bin.vert");
  EXPECT_THAT(binary_only.text_path.string(), IsEmpty());
  EXPECT_EQ(ReadText(binary_only.binary_path), translation.BinaryAsText());
  EXPECT_FALSE(
      std::filesystem::exists(folder_ / "shader_0123456789ABCDEF_00000000000000FF.spirv.vert"));

  // The text file appears only once there is disassembly to write; the binary alone was dumped
  // before.
  translation.host_disassembly = "; module\n";
  ShaderDumpResult both = translation.Dump(folder_, "spirv");
  EXPECT_EQ(both.text_path, folder_ / "shader_0123456789ABCDEF_00000000000000FF.spirv.vert");
  EXPECT_EQ(ReadText(both.text_path), "; module\n");
}

}  // namespace
}  // namespace duv::graphics
