/*
 * Compiles small GLSL sources and checks the SPIR-V words that come back. A source that fails must
 * give an empty result and exactly one error in the "core" log, which starts with the name the
 * caller passed. Eight threads also compile the same shader at once, and each must get words back.
 */
#include "glsl/glsl.h"

#include <thread>

#include <gtest/gtest.h>

#include "duv/log_capture.h"

namespace {

constexpr const char* kPixel = R"(#version 450
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(1.0); }
)";

TEST(CompileGlsl, CompilesEachStage) {
  EXPECT_FALSE(cindral::CompileGlsl(1, kPixel, "pixel").empty());
  // Any stage value other than 0 and 2 is a pixel shader.
  EXPECT_FALSE(cindral::CompileGlsl(3, kPixel, "stage 3").empty());
  const std::vector<uint32_t> words = cindral::CompileGlsl(
      2, "#version 450\nlayout(local_size_x = 8) in;\nvoid main() {}\n", "compute");
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0], 0x07230203u);  // SPIR-V magic
  EXPECT_EQ(words[1], 0x00010300u);  // SPIR-V 1.3
}

TEST(CompileGlsl, FailuresAreLoggedWithTheTextsName) {
  struct Case {
    const char* source;
    const char* name;
    const char* expected_prefix;
  };
  // The first and third sources fail before linking; the second parses but has no main, so its
  // prefix carries "(link)".
  const Case cases[] = {
      {"#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"x.h\"\nvoid "
       "main() {}\n",
       "with include", "[cindral] GLSL with include: "},
      {"#version 450\nvoid helper() {}\n", "no main", "[cindral] GLSL no main (link): "},
      {"#version 450\nvoid main() { undeclared = 1; }\n", "bad", "[cindral] GLSL bad: "},
  };
  for (const Case& c : cases) {
    duv::ScopedLogCapture capture;
    EXPECT_TRUE(cindral::CompileGlsl(1, c.source, c.name).empty()) << c.name;
    const auto lines = capture.Texts("core", spdlog::level::err);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].rfind(c.expected_prefix, 0), 0u) << lines[0];
  }
}

TEST(CompileGlsl, ThreadsCompilingTogetherAllSucceed) {
  std::vector<std::thread> threads;
  // Each thread writes its own int. A std::vector<bool> packs its elements into shared words, so
  // these writes would race.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { ok[i] = !cindral::CompileGlsl(1, kPixel, "threaded").empty(); });
  }
  for (auto& t : threads)
    t.join();
  for (int v : ok)
    EXPECT_EQ(v, 1);
}

}  // namespace
