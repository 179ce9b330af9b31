/*
 * Checks how TOML files are read: how deep a document may nest, what a parse error says, and which
 * kinds of file are opened at all. Nesting is measured on the text before the parser runs, so the
 * tests first check that count with a small limit and then the parser's entry point with its own
 * limit of 64. The file tests put special files in a folder of their own and compare the result
 * and the reason for each.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/toml_file.h"

namespace {

namespace fs = std::filesystem;

std::string Repeat(std::string_view piece, size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i)
    s += piece;
  return s;
}

// Nesting is counted the way the document's tree nests: header parts,
// dotted-key parts, arrays and inline tables, from the root.
TEST(TomlNesting, CountsLevelsAsTheTreeNests) {
  struct Case {
    const char* name;
    std::string text;
    size_t line;  // first too-deep line at a limit of 4; 0 for none
  };
  const Case cases[] = {
      {"four dotted parts", "a.b.c.d = 1\n", 0},
      {"five dotted parts", "x = 1\na.b.c.d.e = 1\n", 2},
      {"header of four, key below it", "[a.b.c.d]\nk = 1\n", 2},
      {"header of four alone", "[a.b.c.d]\n", 0},
      {"header of three, dotted key of two", "[a.b.c]\nk.l = 1\n", 2},
      {"header of five", "\n\n[a.b.c.d.e]\n", 3},
      {"array-of-tables header", "[[a.b.c.d.e]]\n", 1},
      {"arrays three deep under a key", "k = [[[1]]]\n", 0},
      {"arrays four deep under a key", "k = [[[[1]]]]\n", 1},
      {"arrays over lines", "k = [\n[\n[\n[1]]]]\n", 4},
      {"inline tables", "k = {a = {b = {c = 1}}}\n", 0},
      {"inline table with a dotted key", "k = {a = {b.c.d = 1}}\n", 1},
      {"siblings do not add up", "k = [[1], [2], [3], [4]]\n", 0},
      {"floats and dates are not keys", "k = [1.5, 2.25, 1979-05-27T07:32:00.999]\n", 0},
      {"dots in quoted keys", "\"a.b.c.d.e\" = 1\n'x.y.z.w.v' = 2\n", 0},
      {"quoted parts still count", "\"a\".'b'.\"c\".d.e = 1\n", 1},
      {"brackets in strings", "k = \"[[[[[[\"\nl = '{{{{{'\n", 0},
      {"brackets in multi-line strings", "k = \"\"\"\n[[[[[\n\\\"\"\" [[[\n\"\"\"\nx = 1\n", 0},
      {"multi-line string counts its lines", "k = '''\n\n'''\na.b.c.d.e = 1\n", 4},
      {"comments", "# a.b.c.d.e [[[[[\nk = 1 # [[[[[\n", 0},
      {"unclosed string stops at its line", "k = \"abc\na.b.c.d.e = 1\n", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::FindTooDeepNesting(c.text, 4), c.line) << c.name;
}

TEST(TomlNesting, DeepDocumentsAreRefusedBeforeParsing) {
  // 50,000 levels: far past what the parser's recursion survives.
  const std::string dotted = "x = 1\n" + Repeat("a.", 50000) + "a = 1\n";
  // 50,000 parts and the last "a" stand in a single header.
  const std::string header = "[" + Repeat("a.", 50000) + "a]\n";
  // The brackets are never closed: the depth alone must refuse the text, before a parser could
  // miss their ends.
  const std::string arrays = "k = " + Repeat("[", 50000) + "\n";
  for (const std::string* text : {&dotted, &header, &arrays}) {
    const platform::TomlDocument doc = platform::ParseToml(*text, "deep.toml");
    EXPECT_EQ(doc.state, platform::TomlDocument::kUnreadable);
    EXPECT_EQ(doc.message.rfind("deep.toml:", 0), 0u) << doc.message;
    EXPECT_NE(doc.message.find("nested deeper than 64 levels"), std::string::npos) << doc.message;
  }
  EXPECT_EQ(platform::ParseToml(dotted, "deep.toml").message.substr(0, 12), "deep.toml:2:");
  // The deepest document allowed still parses.
  const std::string deepest = Repeat("a.", 63) + "a = 1\n";
  const platform::TomlDocument ok = platform::ParseToml(deepest, "ok.toml");
  ASSERT_EQ(ok.state, platform::TomlDocument::kRead) << ok.message;
}

TEST(TomlNesting, ParseErrorsNameTheSourceAndLine) {
  // TOML forbids defining a key twice, and the error belongs to the second definition.
  const platform::TomlDocument doc = platform::ParseToml("a = 1\na = 2\n", "dup.toml");
  EXPECT_EQ(doc.state, platform::TomlDocument::kUnreadable);
  EXPECT_EQ(doc.message.rfind("dup.toml:2:", 0), 0u) << doc.message;
}

class SpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane_special_" + std::to_string(platform::CurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Only regular files are read, within their limit; nothing blocks.  FIFOs
// and /dev/zero are POSIX files.
#ifndef _WIN32
TEST_F(SpecialFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  const fs::path fifo = dir_ / "fifo.toml";
  // Opening a FIFO to read normally waits for a writer, and there is none here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never ends, so reading it to its end would not finish. It is reached through a link,
  // so the link's target must decide what kind of file it is.
  fs::create_symlink("/dev/zero", dir_ / "zero.toml");
  fs::create_directories(dir_ / "folder.toml");
  // One byte over the limit of 100 used below; the next file meets it exactly.
  std::ofstream(dir_ / "big.toml") << std::string(101, 'x');
  std::ofstream(dir_ / "fits.toml") << std::string(100, 'x');
  fs::create_symlink(dir_ / "fits.toml", dir_ / "link.toml");

  struct Case {
    const char* name;
    bool ok;
    std::string reason;
  };
  const Case cases[] = {
      {"fifo.toml", false, "not a regular file"},
      {"zero.toml", false, "not a regular file"},
      {"folder.toml", false, "Is a directory"},
      {"big.toml", false, "larger than 100 bytes"},
      {"fits.toml", true, ""},
      {"link.toml", true, ""},
      {"missing.toml", false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string text;
    const platform::FileResult r = platform::ReadTextFile(dir_ / c.name, text, 100);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    // A refused file must leave no text behind, not even the part within the limit.
    EXPECT_EQ(text.size(), c.ok ? 100u : 0u) << c.name;
    if (!c.ok) {
      EXPECT_NE(r.message.find(c.name), std::string::npos) << r.message;
    }
  }
  // A missing file has a state of its own, apart from one that is there but cannot be read. A
  // missing parent folder counts as a missing file too.
  EXPECT_EQ(platform::ReadTomlFile(dir_ / "missing.toml").state, platform::TomlDocument::kMissing);
  EXPECT_EQ(platform::ReadTomlFile(dir_ / "missing" / "a.toml").state,
            platform::TomlDocument::kMissing);
  EXPECT_EQ(platform::ReadTomlFile(dir_ / "fifo.toml").state, platform::TomlDocument::kUnreadable);
}
#endif

}  // namespace
