/*
 * Checks how printf conversions are found in a text and how two texts, such as a label and its
 * translation, are compared by them. PrintfConversions gives the conversions in order, or no value
 * when a per-cent sign starts nothing valid, and IsPrintfFormat must agree with whether there is a
 * value. SamePrintfConversions is stricter than printf needs, since it compares the conversions as
 * written.
 */
#include "launcher/texts/printf_conversions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

using Conversions = std::optional<std::vector<std::string_view>>;

// Of({}) is a list without conversions, which is not the same as std::nullopt, the result for a
// text that is no format. An empty {} in the table would mean the latter.
Conversions Of(std::vector<std::string_view> conversions) {
  return conversions;
}

TEST(PrintfConversions, ReadsWholeConversions) {
  struct Case {
    const char* name;
    std::string_view text;
    Conversions expected;
  };
  // One bad per-cent sign spoils the whole text. "77 % of" is a valid format by accident: the
  // space is a flag and the "o" an octal conversion.
  const Case cases[] = {
      {"plain text", "Play", Of({})},
      {"text and number", "%d of %d", Of({"%d", "%d"})},
      {"flags, width and length", "[%-08lld|%+ #5hhu]", Of({"%-08lld", "%+ #5hhu"})},
      {"precision", "%5.2f and %.3s", Of({"%5.2f", "%.3s"})},
      {"star width and precision", "%*d %.*s", Of({"%*d", "%.*s"})},
      {"other lengths", "%zu %jd %td %Lf %lc", Of({"%zu", "%jd", "%td", "%Lf", "%lc"})},
      {"per-cent sign", "100%% and %s", Of({"%%", "%s"})},
      {"space flag inside a word", "77 % of", Of({"% o"})},
      {"per-cent before punctuation", "59 %, 50 %.", std::nullopt},
      {"per-cent at the end", "ends in %", std::nullopt},
      {"unknown conversion", "%y", std::nullopt},
      {"argument number", "%1$s", std::nullopt},
      {"length without conversion", "%ll", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintfConversions(c.text), c.expected);
    EXPECT_EQ(IsPrintfFormat(c.text), c.expected.has_value());
  }
}

TEST(PrintfConversions, SameArgumentsOnlyWhenEveryConversionMatches) {
  struct Case {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool same;
  };
  // "%d" and "%i" print the same but count as different, and "%%" counts too although it takes no
  // argument. Two texts that are both no formats match whatever they say; "77 % der" reads as "%
  // d", so it is a format and does not match one that is not.
  const Case cases[] = {
      {"same order, other words", "Level %d", "Stufe %d", true},
      {"no conversions", "Play", "Spielen", true},
      {"swapped order", "%s: %d", "%d: %s", false},
      {"one missing", "%d of %d", "%d", false},
      {"one extra", "Play", "Play %s", false},
      {"different conversion", "%d", "%i", false},
      {"different width", "%3d", "%d", false},
      {"different length", "%d", "%ld", false},
      {"per-cent sign kept", "50%%", "50 %%", true},
      {"per-cent sign lost", "50%%", "50", false},
      {"per-cent sign turned into a conversion", "%%d", "%d", false},
      {"neither is a format", "77 % of 59 %, done", "77 % der 59 %, fertig", true},
      {"only one is a format", "77 % of 59 %, done", "77 % der", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SamePrintfConversions(c.a, c.b), c.same);
    // The answer must not depend on which text comes first.
    EXPECT_EQ(SamePrintfConversions(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace launcher
