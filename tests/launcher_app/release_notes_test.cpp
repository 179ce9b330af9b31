// The release notes renderer as a function from Markdown to laid-out pieces:
// the inline markup it strips, headings and their colours, lists, quotes,
// paragraphs, what it does not know, long words, the five languages' letters
// and empty notes.  Lengths are checked against the kit's own measurement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/shell/ui_text.h"
#include "launcher/updates/page/release_notes.h"

namespace {

using namespace launcher;

// Colours are packed alpha, blue, green, red from the high byte down, ImGui's default order:
// 0xff1a6aff is opaque with red ff, green 6a and blue 1a.
constexpr uint32_t kAccent = 0xff1a6aff;
constexpr uint32_t kBlue = 0xfff2a66a;
constexpr uint32_t kYellow = 0xff47c5e8;
constexpr uint32_t kRed = 0xff6b7bf0;
constexpr uint32_t kBody = 0xffd0c9c9;
constexpr uint32_t kGrey = 0xff8a8080;
// The column starts away from zero, so a position computed without the origin can't match by luck;
// the height check subtracts kY for the same reason.
constexpr float kX = 100.0f, kY = 50.0f, kWidth = 400.0f;

class ReleaseNotes : public ::testing::Test {
 protected:
  // The context has to exist before GetIO and the font loading. A null IniFilename keeps ImGui
  // from reading or writing its settings file, and a failed assertion here keeps the test's body
  // from running.
  void SetUp() override {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    SetUiScale(1.0f);
    ASSERT_TRUE(LoadFonts());
  }
  void TearDown() override { ImGui::DestroyContext(); }

  static NotesLayout Layout(std::string_view notes, float width = kWidth) {
    return LayoutReleaseNotes(notes, ImVec2(kX, kY), width);
  }
  // The pointers lead into layout.pieces and keep its order, so the layout must outlive the result
  // and stay unchanged. Don't keep the result for a temporary layout; Texts copies the strings and
  // may be given one.
  static std::vector<const NotesPiece*> OfKind(const NotesLayout& layout, int kind) {
    std::vector<const NotesPiece*> pieces;
    for (const NotesPiece& piece : layout.pieces)
      if (piece.kind == kind) pieces.push_back(&piece);
    return pieces;
  }
  static std::vector<std::string> Texts(const NotesLayout& layout) {
    std::vector<std::string> texts;
    for (const NotesPiece* piece : OfKind(layout, NotesPiece::kText))
      texts.push_back(piece->text);
    return texts;
  }
  // The height of one body line: 1.45 times the 15-point size, 21.75.
  static float BodyStep() { return 1.45f * 15.0f; }
};

// Each case pairs the raw text with the exact text left. Blanks around a removed image stay, hence
// the two in "see  here"; markup that is never closed stays as typed; and a link's label is not
// cleaned a second time, so "[**kept**](u)" keeps its asterisks.
TEST_F(ReleaseNotes, InlineMarkupIsStripped) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"**Fixed** crash", "Fixed crash"},
      {"[issue 12](url)", "issue 12"},
      {"![shot](url)", ""},
      {"see ![shot](a.png) here", "see  here"},
      {"`code` and *emphasis*", "code and emphasis"},
      {"snake_case", "snake_case"},
      {"__init__", "init"},
      {"a <b>bold</b> <!-- note --> word", "a bold  word"},
      {"1 < 2 and <3", "1 < 2 and <3"},
      {"a <b never closed", "a <b never closed"},
      {"[not a link] and [x](y", "[not a link] and [x](y"},
      {"! [spaced](x)", "! spaced"},
      {"[**kept**](u)", "**kept**"},
      {"# ~ > stay", "# ~ > stay"},
      {"[", "["},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CleanInlineMarkdown(c.in), c.out) << c.in;
}

TEST_F(ReleaseNotes, HeadingsArePillsInTurningColours) {
  // The number of # signs varies on purpose: the colour follows the heading's order, not its
  // level. Four colours take turns, so the fifth heading is back at the accent, and the bare #
  // still uses up a turn.
  const NotesLayout layout = Layout("## Release\n# One\n### Two\n#### Three\n## Four\n#\n");
  const std::vector<const NotesPiece*> pills = OfKind(layout, NotesPiece::kPill);
  ASSERT_EQ(pills.size(), 6u);
  const uint32_t colours[] = {kAccent, kBlue, kYellow, kRed, kAccent, kBlue};
  const float pill_height = LineHeight(kNotesHeadingStyle) + 6.0f;
  // The expected top of the next pill. The first sits at the origin with no gap above it; each
  // later one starts 20 below the bottom of the one before.
  float y = kY;
  for (size_t i = 0; i < pills.size(); ++i) {
    // The pill is the heading's colour at an opacity of 0.16; its text has the same colour in
    // full.
    EXPECT_EQ(pills[i]->colour, WithAlpha(colours[i], 0.16f)) << i;
    EXPECT_FLOAT_EQ(pills[i]->min.x, kX);
    EXPECT_NEAR(pills[i]->min.y, y, 0.01f) << i;
    EXPECT_NEAR(pills[i]->max.y - pills[i]->min.y, pill_height, 0.01f);
    y = pills[i]->max.y + 10.0f + 10.0f;  // after the pill, and before the next
  }
  const std::vector<const NotesPiece*> texts = OfKind(layout, NotesPiece::kText);
  // Each heading gives one text piece, even the empty one, so texts and pills share their indices.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0]->text, "RELEASE");
  EXPECT_EQ(texts[0]->colour, kAccent);
  EXPECT_EQ(texts[1]->colour, kBlue);
  EXPECT_FLOAT_EQ(texts[0]->min.x, kX + 9.0f);
  // The pill is as wide as the capitals it shows plus 9 on either side, so the text is measured as
  // "RELEASE" and not as typed.
  EXPECT_NEAR(pills[0]->max.x - pills[0]->min.x,
              MeasureText(kNotesHeadingStyle, "RELEASE").x + 18.0f, 0.01f);
  EXPECT_EQ(texts[5]->text, "");  // a heading without text: an empty pill
  // The height includes the 10 after the last pill but not the 10 that would come before another
  // heading.
  EXPECT_NEAR(layout.height, pills[5]->max.y + 10.0f - kY, 0.01f);
}

TEST_F(ReleaseNotes, ListsQuotesAndParagraphs) {
  const NotesLayout layout = Layout(
      "- item\n1. one\n1) two\n    - deep\n\t\t- tabbed\n\n1234. plain\n"
      "continued here\n\n> [!NOTE]\n> Read this\n---\n");
  // Numbered items lose their number in both spellings, "1." and "1)". "1234." is not taken as a
  // list number: the line stays a paragraph and takes in the one below it.
  EXPECT_EQ(Texts(layout),
            (std::vector<std::string>{"item", "one", "two", "deep", "tabbed",
                                      "1234. plain continued here", "Read this", "---"}));
  const std::vector<const NotesPiece*> texts = OfKind(layout, NotesPiece::kText);
  const std::vector<const NotesPiece*> bullets = OfKind(layout, NotesPiece::kBullet);
  ASSERT_EQ(bullets.size(), 5u);
  // An item is indented by 18 plus 18 for each level. Four spaces give level 2, 18 + 2 * 18 = 54,
  // while two tabs give only level 1, 36.
  const float indents[] = {18, 18, 18, 54, 36};  // levels 0, 0, 0, 2, 1
  // The first five texts are the list items, in the same order as the bullets, so one index serves
  // both. Numbered items have a bullet too.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(texts[i]->min.x, kX + indents[i]) << texts[i]->text;
    EXPECT_FLOAT_EQ(bullets[i]->min.x, kX + indents[i] - 10.0f);
    // The bullet is placed half a line, 10.875, below the top of its text.
    EXPECT_NEAR(bullets[i]->min.y, texts[i]->min.y + 15.0f * 1.45f / 2.0f, 0.01f);
    EXPECT_FLOAT_EQ(bullets[i]->radius, 2.5f);
    // No heading comes before this list, so level 0 falls back to the accent; deeper levels are
    // grey.
    EXPECT_EQ(bullets[i]->colour, i < 3 ? kAccent : kGrey) << i;
  }
  // One paragraph each, 8 apart.
  for (size_t i = 1; i < 6; ++i)
    EXPECT_NEAR(texts[i]->min.y, texts[i - 1]->min.y + BodyStep() + 8.0f, 0.01f) << i;
  // The quote: the alert line dropped, an indent of 14 and a bar.
  EXPECT_FLOAT_EQ(texts[6]->min.x, kX + 14.0f);
  const std::vector<const NotesPiece*> bars = OfKind(layout, NotesPiece::kQuoteBar);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_FLOAT_EQ(bars[0]->min.x, kX);
  EXPECT_FLOAT_EQ(bars[0]->max.x, kX + 3.0f);
  // The bar stops 2 short of the line at both ends: 21.75 - 4 = 17.75 high for this one-line
  // quote.
  EXPECT_NEAR(bars[0]->min.y, texts[6]->min.y + 2.0f, 0.01f);
  EXPECT_NEAR(bars[0]->max.y, texts[6]->min.y + BodyStep() - 2.0f, 0.01f);
  EXPECT_EQ(bars[0]->colour, 0xff352e2eu);
  // "---" after the quote is a plain paragraph of its own.
  EXPECT_FLOAT_EQ(texts[7]->min.x, kX);
  EXPECT_EQ(texts[7]->colour, kBody);
}

TEST_F(ReleaseNotes, BulletsTakeTheCurrentHeadingsColour) {
  const NotesLayout layout = Layout("# A\n# B\n- item\n  - deeper\n");
  const std::vector<const NotesPiece*> bullets = OfKind(layout, NotesPiece::kBullet);
  ASSERT_EQ(bullets.size(), 2u);
  // The nearest heading above decides, here the second one; the deeper item stays grey under any
  // of the four colours.
  EXPECT_EQ(bullets[0]->colour, kBlue);
  EXPECT_EQ(bullets[1]->colour, kGrey);
}

TEST_F(ReleaseNotes, LineEndingsHtmlLinesAndTheLastLine) {
  // The indented line without a marker of its own continues the item above, giving "one more".
  const NotesLayout lf = Layout("# Fixed\n- one\n  more\n\nlast line");
  const NotesLayout crlf = Layout("# Fixed\r\n- one\r\n  more\r\n\r\nlast line");
  // Equal texts come first as an assertion; the equal heights then show that the carriage returns
  // added no lines or gaps.
  ASSERT_EQ(Texts(lf), Texts(crlf));
  EXPECT_EQ(Texts(lf), (std::vector<std::string>{"FIXED", "one more", "last line"}));
  EXPECT_FLOAT_EQ(lf.height, crlf.height);
  // A line of nothing but HTML ends the paragraph.
  EXPECT_EQ(Texts(Layout("first\n<br>\nsecond")), (std::vector<std::string>{"first", "second"}));
  // A tag with words beside it does not end the paragraph: only the tags go and the words join the
  // line before.
  EXPECT_EQ(Texts(Layout("first\n<b>bold</b> text")),
            (std::vector<std::string>{"first bold text"}));
  // Empty notes draw nothing.
  const NotesLayout empty = Layout("");
  EXPECT_TRUE(empty.pieces.empty());
  EXPECT_EQ(empty.height, 0.0f);
  // Lines of nothing but blanks and line ends count as empty notes too.
  EXPECT_TRUE(Layout("\n\r\n  \n").pieces.empty());
}

TEST_F(ReleaseNotes, LongWordsAndEveryLanguageStayInTheColumn) {
  const char* const notes[] = {
      "A veryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongword here",
      "## Behoben\n- Größere Schärfe für Übergänge; Fußnoten ändern sich nicht mehr.",
      "## Corrigé\n- Les menus s'affichent à nouveau ; l'été, où, Noël, cœur.",
      "## Corregido\n- El menú de opciones ya no se cierra; ñandú, pingüino, ¿por qué? ¡sí!",
      "## Corretto\n- Più stabilità: perché è così, città, caffè.",
      "## Fixed\n- English: the crash on start, with a **bold** word and a [link](u).",
  };
  for (const char* text : notes) {
    // At the narrow width the long word does not fit on a line of its own and has to be broken
    // inside.
    for (float width : {120.0f, 260.0f, 400.0f}) {
      const NotesLayout layout = Layout(text, width);
      std::string joined;
      for (const NotesPiece* piece : OfKind(layout, NotesPiece::kText)) {
        EXPECT_GE(piece->min.x, kX);
        // Measured in the piece's own style, as headings and body differ; the 0.5 allows for
        // rounding.
        EXPECT_LE(piece->min.x + MeasureText(piece->style, piece->text).x, kX + width + 0.5f)
            << piece->text << " at " << width;
        // Headings are left out by their font, because their capitals would not match the source
        // text compared below.
        if (piece->style.font == kNotesBodyStyle.font) joined += piece->text;
      }
      // Wrapping only drops the blanks at the breaks.
      std::string expected;
      // Cleaning strips only inline markup, so the # and the "- " are still in body and have to be
      // skipped by hand.
      const std::string body = CleanInlineMarkdown(text);
      // For notes with a heading the comparison starts behind the last "- ", at "Größere" in the
      // German one; the plain first note starts at 0. A new note here needs a single list item
      // with no "- " inside its text.
      const size_t start =
          body.rfind("- ") != std::string::npos && body[0] == '#' ? body.rfind("- ") + 2 : 0;
      // Only blanks are dropped, byte by byte on both sides, so a lost or doubled letter shows
      // while the place of a break does not matter.
      for (char c : body.substr(start))
        if (c != ' ') expected += c;
      std::string got;
      for (char c : joined)
        if (c != ' ') got += c;
      EXPECT_EQ(got, expected) << text << " at " << width;
    }
  }
}

}  // namespace
