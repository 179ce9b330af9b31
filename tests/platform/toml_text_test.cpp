#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>

#include "platform/text_encoding.h"
#include "platform/toml_text.h"

namespace {

using namespace std::string_literals;

// Whatever a device or a player names, the escaped text is one TOML string
// on one line that reads back as the text (ill-formed UTF-8 mended).
TEST(TomlText, EscapedTextsReadBackThroughATomlParser) {
  const std::string cases[] = {
      "plain",
      "line\nbreak\r\nand \"quotes\" # not a comment",
      "back\\slash\tand\bcontrols\f\x01\x1F\x7F",
      "bad \xFF\xC0 bytes",
      "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB8",
      "nul\0inside"s,
  };
  for (const std::string& text : cases) {
    const std::string escaped = platform::EscapeTomlString(text);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(escaped.find('\r'), std::string::npos);
    const std::string document = "k = \"" + escaped + "\"\nnext = 1\n";
    toml::table parsed;
    ASSERT_NO_THROW(parsed = toml::parse(document)) << escaped;
    EXPECT_EQ(parsed["k"].value<std::string>(), platform::SanitizeUtf8(text)) << escaped;
    EXPECT_EQ(parsed["next"].value<int64_t>(), 1);
  }
}

}  // namespace
