#include <cmath>
#include <string>

#include "kit_fixture.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

TEST(UiKitColours, AlphaAndHover) {
  struct Case {
    const char* name;
    uint32_t in;
    float factor;
    uint32_t with_alpha;
    uint32_t brightened;
  };
  const Case cases[] = {
      {"accent", 0xff1a6aff, 0.45f, 0x731a6aff, 0xff1e7aff},  // 255 x 0.45 = 114.75
      {"low alpha white", 0x24ffffff, 2.0f, 0x48ffffff, 0x24ffffff},
      {"alpha saturates", 0x80102030, 3.0f, 0xff102030, 0x80122537},
      {"zero", 0x00000000, 1.0f, 0x00000000, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithAlpha(c.in, c.factor), c.with_alpha);
    EXPECT_EQ(Brighten(c.in), c.brightened);
  }
}

TEST(UiKitScale, FromWindowSize) {
  struct Case {
    int width, height;
    float scale;
  };
  const Case cases[] = {
      {1200, 760, 1.0f},   {2400, 1520, 2.0f},   {1600, 760, 1.0f},
      {1230, 780, 1.025f}, {1212, 900, 1.0f},  // 1.01 rounds to 1
      {300, 200, 0.5f},    {20000, 20000, 4.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(UiScaleForWindow(c.width, c.height), c.scale) << c.width << "x" << c.height;
  }
}

TEST(UiKitText, UpperCaseByCharacter) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"caf\xc3\xa9", "CAF\xc3\x89"},  // é -> É
      {"stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},                     // ß has no single upper form
      {"\xc3\xbf", "\xc5\xb8"},  // ÿ -> Ÿ
      {"\xc5\x82\xc3\xb3"
       "d\xc5\xba",
       "\xc5\x81\xc3\x93"
       "D\xc5\xb9"},                                             // łódź
      {"\xd0\xbf\xd1\x80\xd0\xb8", "\xd0\x9f\xd0\xa0\xd0\x98"},  // при
      {"Play 1.0 \xe2\x80\xa6", "PLAY 1.0 \xe2\x80\xa6"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToUpper(c.in), c.out) << c.in;
}

class UiKitTextMeasure : public KitFrames {};

TEST_F(UiKitTextMeasure, LineHeightsAndLetterSpacing) {
  Frame([] {
    EXPECT_FLOAT_EQ(LineHeight({kSourceSansRegular, 10.0f, 0.0f}), 14.24f);
    EXPECT_FLOAT_EQ(LineHeight({kOswaldBold, 10.0f, 0.0f}), 14.82f);
    const TextStyle plain{kSourceSansMedium, 17.0f, 0.0f};
    const TextStyle spaced{kSourceSansMedium, 17.0f, 0.02f};
    // 0.34 pixels after each of the five characters, the last one included.
    EXPECT_NEAR(MeasureText(spaced, "H\xc3\xa9llo").x - MeasureText(plain, "H\xc3\xa9llo").x,
                5 * 0.34f, 1e-3f);
    EXPECT_FLOAT_EQ(MeasureText(plain, "x").y, LineHeight(plain));
    SetUiScale(2.0f);
    EXPECT_FLOAT_EQ(LineHeight({kSourceSansRegular, 10.0f, 0.0f}), 28.48f);
    SetUiScale(1.0f);
  });
}

TEST_F(UiKitTextMeasure, WidthsDoNotChangeWhenTheSizeIsBaked) {
  const TextStyle style{kOswaldSemiBold, 23.0f, 0.0f};
  const int fonts_before = BakedFontCount();
  float first = 0;
  Frame([&] { first = MeasureText(style, "Settings and profiles").x; });
  float second = 0;
  Frame([&] { second = MeasureText(style, "Settings and profiles").x; });
  EXPECT_GT(BakedFontCount(), fonts_before);  // the size was baked between frames
  EXPECT_NEAR(first, second, 0.01f);
  EXPECT_GT(first, 100.0f);
}

TEST_F(UiKitTextMeasure, Ellipsize) {
  Frame([] {
    const TextStyle style{kSourceSansRegular, 16.0f, 0.0f};
    const std::string ellipsis = "\xe2\x80\xa6";
    const std::string text = "Rock band in the garage";
    const float exact = MeasureText(style, text).x;
    EXPECT_EQ(Ellipsize(style, text, exact), text);  // fits exactly
    EXPECT_EQ(Ellipsize(style, "W", 1.0f), ellipsis);
    EXPECT_EQ(Ellipsize(style, "", 0.0f), "");

    // Never a blank before the ellipsis: "Rock band" shortened to where
    // "Rock " would fit gives "Rock…".
    const float rock = MeasureText(style, "Rock " + ellipsis).x;
    EXPECT_EQ(Ellipsize(style, text, rock), "Rock" + ellipsis);

    // Every width gives what dropping one character at a time gives.
    const auto one_at_a_time = [&](std::string copy, float w) {
      if (MeasureText(style, copy).x <= w) return copy;
      while (!copy.empty()) {
        size_t last = copy.size() - 1;
        while (last > 0 && (static_cast<uint8_t>(copy[last]) & 0xC0) == 0x80)
          --last;
        copy.resize(last);
        while (!copy.empty() && copy.back() == ' ')
          copy.pop_back();
        if (MeasureText(style, copy + ellipsis).x <= w) break;
      }
      return copy + ellipsis;
    };
    const std::string mixed =
        "Caf\xc3\xa9  au   lait \xe2\x80\x94 stra\xc3\x9f"
        "e";
    for (float w = 0.0f; w < MeasureText(style, mixed).x + 4.0f; w += 1.5f) {
      ASSERT_EQ(Ellipsize(style, mixed, w), one_at_a_time(mixed, w)) << w;
    }

    // Never inside a multi-byte character.
    const std::string accents = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    for (float width = 5.0f; width < MeasureText(style, accents).x; width += 1.0f) {
      const std::string shortened = Ellipsize(style, accents, width);
      ASSERT_TRUE(platform::IsValidUtf8(shortened)) << width;
      ASSERT_EQ(shortened.substr(shortened.size() - 3), ellipsis);
    }
  });
}

TEST_F(UiKitTextMeasure, WrappingLines) {
  Frame([] {
    const TextStyle style{kSourceSansRegular, 16.0f, 0.0f};
    const auto lines_of = [&](std::string_view text, float width) {
      std::vector<std::string> lines;
      for (const WrappedLine& line : WrapText(style, text, width)) {
        lines.emplace_back(text.substr(line.begin, line.end - line.begin));
      }
      return lines;
    };
    using Lines = std::vector<std::string>;
    // A line feed starts a new line even when the text would fit; two give an
    // empty line.
    EXPECT_EQ(lines_of("one\ntwo", 1000), (Lines{"one", "two"}));
    EXPECT_EQ(lines_of("one\n\ntwo", 1000), (Lines{"one", "", "two"}));
    // Words move to the next line; the blanks at the cut are dropped.
    const float two_words =
        std::max(MeasureText(style, "alpha beta").x, MeasureText(style, "gamma delta").x) + 1.0f;
    ASSERT_LT(two_words, MeasureText(style, "alpha beta gamma").x);
    EXPECT_EQ(lines_of("alpha beta   gamma delta", two_words),
              (Lines{"alpha beta", "gamma delta"}));
    // A character wider than the column still makes progress, whole.
    EXPECT_EQ(lines_of("\xc3\xa9\xc3\xa9", 1.0f), (Lines{"\xc3\xa9", "\xc3\xa9"}));
    EXPECT_TRUE(lines_of("", 100).empty());

    // The height is the number of lines times the line advance.
    EXPECT_FLOAT_EQ(DrawWrappedText(style, ImVec2(0, 0), 1000, 1.5f, 0xffffffff, "a\n\nb", false),
                    3 * 1.5f * 16.0f);
    EXPECT_FLOAT_EQ(DrawWrappedText(style, ImVec2(0, 0), 1000, 1.5f, 0xffffffff, "", false), 0.0f);
  });
}

TEST_F(UiKitTextMeasure, RightAlignedLinesEndAtTheRightEdge) {
  Frame([] {
    const TextStyle style{kSourceSansRegular, 16.0f, 0.0f};
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const int first_vertex = draw_list->VtxBuffer.Size;
    const float width = MeasureText(style, "a short line").x + 2.0f;
    DrawWrappedText(style, ImVec2(100, 100), width, 1.5f, 0xffffffff, "a short line   \nshort  ",
                    true, 1.0f);
    // The right end of each line's glyphs, line by line (two bands of y).
    float right[2] = {0, 0};
    for (int i = first_vertex; i < draw_list->VtxBuffer.Size; ++i) {
      const ImVec2 p = draw_list->VtxBuffer[i].pos;
      const int line = p.y < 100 + 1.5f * 16.0f ? 0 : 1;
      right[line] = std::max(right[line], p.x);
    }
    EXPECT_NEAR(right[0], 100 + width, 3.0f);
    EXPECT_NEAR(right[1], 100 + width, 3.0f);  // trailing blanks not counted
  });
}

}  // namespace
}  // namespace launcher
