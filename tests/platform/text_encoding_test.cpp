/*
 * Checks UTF-8 validation, mending and shortening, and the conversions between UTF-8, UTF-16 and
 * UTF-32. The strict conversions give no value for ill-formed input, while the lossy ones put
 * U+FFFD in its place.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text_encoding.h"

namespace {

using namespace std::string_literals;

TEST(TextEncoding, Utf8Validation) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::string sanitized;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // The number of replacements matters: a sequence cut short but well-formed so far becomes one
  // U+FFFD, so E2 82 gives one. In E0 80 AF the 80 may not follow E0, so each of the three bytes
  // is replaced alone.
  const Case cases[] = {
      {"ascii", "abc", true, "abc"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"embedded nul", "a\0b"s, true, "a\0b"s},
      {"overlong slash", "\xC0\xAF", false, r + r},
      {"overlong three-byte", "\xE0\x80\xAF", false, r + r + r},
      {"surrogate", "\xED\xA0\x80", false, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
      {"lone continuation", "a\x80z", false, "a" + r + "z"},
      {"truncated at end", "ab\xE2\x82", false, "ab" + r},
      {"truncated before ascii", "\xF0\x9F\x98z", false, r + "z"},
      {"invalid lead", "\xFF", false, r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsValidUtf8(c.input), c.valid) << c.name;
    EXPECT_EQ(platform::SanitizeUtf8(c.input), c.sanitized) << c.name;
  }
}

TEST(TextEncoding, TruncateStopsAtCharacterBoundary) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a é €  (1 + 2 + 3 bytes)
  struct Case {
    // Counted in bytes, not characters. At 5 the first two characters take 3 bytes and the third
    // would need 6, so 3 bytes remain.
    size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {0, ""},          {1, "a"},         {2, "a"},  {3, "a\xC3\xA9"},
      {4, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, text}, {100, text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::TruncateUtf8(text, c.limit), c.expected) << "limit " << c.limit;
  }
}

TEST(TextEncoding, ConversionsRoundTripAndRejectIllFormed) {
  const std::string utf8 = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // U+1F600 lies above U+FFFF, so it takes a surrogate pair here and a single unit in UTF-32.
  const std::u16string utf16 = u"x\u00E9\u20AC\U0001F600";
  const std::u32string utf32 = U"x\u00E9\u20AC\U0001F600";
  EXPECT_EQ(platform::Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(platform::Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(platform::Utf8ToUtf32(utf8), utf32);
  EXPECT_EQ(platform::Utf32ToUtf8(utf32), utf8);

  // C0 80 is an overlong form of the nul character.
  EXPECT_FALSE(platform::Utf8ToUtf16("\xC0\x80"));
  EXPECT_FALSE(platform::Utf16ToUtf8(std::u16string(1, char16_t{0xD800})));
  EXPECT_FALSE(platform::Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})));
  EXPECT_FALSE(platform::Utf32ToUtf8(std::u32string(1, char32_t{0x110000})));
  EXPECT_FALSE(platform::Utf32ToUtf8(std::u32string(1, char32_t{0xDFFF})));

  // A high surrogate followed by an ordinary letter: only the surrogate is replaced and the letter
  // stays. The expected literal is split because a hex escape would otherwise take in the 'b' as
  // another digit.
  std::u16string unpaired = u"a";
  unpaired += char16_t{0xD83D};
  unpaired += u"b";
  EXPECT_EQ(platform::Utf16ToUtf8Lossy(unpaired),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(platform::Utf8ToUtf16Lossy("a\xFF"), u"a\uFFFD");
}

}  // namespace
