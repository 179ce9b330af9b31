// The text forms of option values: what each type accepts, what it refuses
// (keeping the old value), and how it writes its value back.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "duv/cvar_define.h"

namespace {

using duv::cvar::FormatBoolText;
using duv::cvar::FormatDoubleText;
using duv::cvar::FormatInt32Text;
using duv::cvar::ParseBoolText;
using duv::cvar::ParseDoubleText;
using duv::cvar::ParseInt32Text;
using duv::cvar::ParseInt64Text;
using duv::cvar::ParseUint32Text;
using duv::cvar::ParseUint64Text;

TEST(OptionTextRules, BoolIsTrueOnlyForThreeExactWords) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  // Upper case, surrounding blanks and a trailing newline each spoil a match, since nothing is
  // trimmed or folded.
  constexpr Case kCases[] = {
      {"1", true},     {"yes", true},    {"true", true}, {"Yes", false},   {"TRUE", false},
      {"True", false}, {"on", false},    {"", false},    {" true", false}, {"true ", false},
      {"0", false},    {"false", false}, {"2", false},   {"yes\n", false},
  };
  for (const Case& c : kCases) {
    // Any other text gives a plain false, not a refusal, so a misspelt word switches an option off
    // instead of keeping its old value.
    EXPECT_EQ(ParseBoolText(c.text), c.expected) << "text \"" << c.text << "\"";
  }
  EXPECT_EQ(FormatBoolText(true), "true");
  EXPECT_EQ(FormatBoolText(false), "false");
}

TEST(OptionTextRules, Int32NeedsADigitAfterTheSignAndFitsTheRange) {
  struct Case {
    std::string_view text;
    std::optional<int32_t> expected;  // none: refused
  };
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // A number out of range is refused, not clamped to the nearest limit, and trailing letters do
  // not change that. "1.5" gives 1 because reading stops at the point.
  const Case kCases[] = {
      {"0", 0},
      {"12", 12},
      {"12abc", 12},  // conversion stops at the first non-digit
      {"7 8", 7},
      {"-5", -5},
      {"-0", 0},
      {"00042", 42},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},  // far beyond 64 bits as well
      {"2147483648abc", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},  // hexadecimal is refused, not read as 0
      {"-0x10", std::nullopt},
      {"1.5", 1},
  };
  for (const Case& c : kCases) {
    // The optionals are compared as a whole, so a refusal cannot pass for a parsed 0.
    EXPECT_EQ(ParseInt32Text(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(OptionTextRules, Int32FormatsInDecimalWithTheSign) {
  EXPECT_EQ(FormatInt32Text(0), "0");
  EXPECT_EQ(FormatInt32Text(384), "384");
  EXPECT_EQ(FormatInt32Text(-12), "-12");
  // The smallest value has no positive counterpart in int32_t, so a formatter that simply negated
  // it first would overflow.
  EXPECT_EQ(FormatInt32Text(std::numeric_limits<int32_t>::min()), "-2147483648");
}

TEST(OptionTextRules, UnsignedAndWideIntegersFollowTheSameDigitRule) {
  EXPECT_EQ(ParseUint32Text("4294967295"), 4294967295u);
  EXPECT_EQ(ParseUint32Text("4294967296"), std::nullopt);
  // A minus sign is refused outright; it must not wrap round to 4294967295.
  EXPECT_EQ(ParseUint32Text("-1"), std::nullopt);
  EXPECT_EQ(ParseUint32Text("3x"), 3u);
  EXPECT_EQ(ParseInt64Text("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  // This is 2^63, one above the largest int64_t, although the same digits with a minus sign fit
  // exactly.
  EXPECT_EQ(ParseInt64Text("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseUint64Text("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ParseUint64Text("18446744073709551616"), std::nullopt);
}

TEST(OptionTextRules, LenientIntegerOfWindowSettings) {
  struct Case {
    std::string_view text;
    // Chooses base 16 for digits without a marker: "ff" is 255 with it and 0 without. A "0x"
    // prefix or an "h" suffix selects base 16 even when this is false.
    bool hex;
    int32_t expected;
  };
  // There is no refusal in this form: an unreadable or overflowing text becomes 0. "-0x10" is -(1
  // * 16 + 0) = -16, and "0x80000000" is 2147483648, one too many for int32_t, hence 0.
  constexpr Case kCases[] = {
      {"2", false, 2},
      {"0x1", false, 1},
      {"1h", false, 1},
      {"-1", false, -1},
      {"-0x10", false, -16},
      {"ffh", false, 255},
      {"ff", true, 255},
      {"ff", false, 0},  // no decimal digit
      {"abc", false, 0},
      {"", false, 0},
      {"h", false, 0},
      {"12abc", false, 12},
      {"--5", false, 5},  // the inner sign, then the outer
      {"2147483647", false, 2147483647},
      {"2147483648", false, 0},
      {"--2147483648", false, 0},  // fits only with one sign
      {"0x7fffffff", false, 2147483647},
      {"0x80000000", false, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(duv::cvar::ParseIntText(c.text, c.hex), c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(OptionTextRules, DoubleMustConsumeTheWholeText) {
  struct Case {
    // An owning string, because the last case needs an explicit length of 5: '1', '.', '5', NUL,
    // '7'. Its literal is split in two so that the 7 is not read as part of the octal escape.
    std::string text;
    std::optional<double> expected;  // none: refused
  };
  const Case kCases[] = {
      {"1.5", 1.5},
      {" 1.5", 1.5},  // leading white space is allowed
      {"\t-1", -1.0},
      {"1.5a", std::nullopt},  // trailing characters are not
      {"1.5 ", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"abc", std::nullopt},
      {"1e3", 1000.0},
      {".25", 0.25},
      {"2.3889", 2.3889},
      {std::string("1.5\0"
                   "7",
                   5),
       std::nullopt},  // an embedded NUL ends nothing early
  };
  for (const Case& c : kCases) {
    // The comparison is exact, without a tolerance: parsing must give the same double as the
    // literal in the table.
    EXPECT_EQ(ParseDoubleText(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(OptionTextRules, DoubleFormatsWithSixDecimals) {
  EXPECT_EQ(FormatDoubleText(0.0), "0.000000");
  EXPECT_EQ(FormatDoubleText(-1.0), "-1.000000");
  EXPECT_EQ(FormatDoubleText(2.3889), "2.388900");
  EXPECT_EQ(FormatDoubleText(143.64), "143.640000");
  // "%f" writes every integer digit; the text must not be cut short.
  const std::string huge = FormatDoubleText(1e300);
  // 1e300 has 301 digits before the point; the point and six decimals add 7, which makes 308
  // characters.
  EXPECT_EQ(huge.size(), 301u + 7u);
  EXPECT_EQ(ParseDoubleText(huge), 1e300);
}

}  // namespace
