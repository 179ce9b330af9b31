// The release notes renderer: one pass over the lines with one working
// paragraph, laid out again in every frame the notes are shown.
#include "launcher/updates/page/release_notes.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Packed as ImGui does by default: alpha, blue, green, red from the top byte down. 0xff1a6aff is
// red ff, green 6a, blue 1a, an orange.
constexpr std::array<uint32_t, 4> kHeadingColours = {0xff1a6aff, 0xfff2a66a, 0xff47c5e8,
                                                     0xff6b7bf0};
constexpr uint32_t kBodyColour = 0xffd0c9c9;
constexpr uint32_t kDeepBullet = 0xff8a8080;
constexpr uint32_t kQuoteBarColour = 0xff352e2e;
// Line spacing as a multiple of the font size: body text of 15 advances 21.75 pixels before UI
// scaling.
constexpr float kLineStep = 1.45f;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The working state of one layout.
struct NotesState {
  // The top-left of the column in screen pixels; y below is a screen position too, not an offset
  // from it.
  ImVec2 position;
  float width = 0.0f;
  std::string paragraph;
  // -1 outside a list, else the nesting depth from 0 to 3. A list item and a quote exclude each
  // other: Line clears one when it starts the other.
  int list_level = -1;
  bool quote = false;
  float y = 0.0f;
  // Index of the latest heading, -1 before the first; it picks the colour of the pill and of the
  // top-level bullets after it.
  int heading = -1;
  bool drawn = false;
  NotesLayout layout;
};

// Joins source lines of one block with a space, so line breaks in the Markdown do not show and
// WrapText decides where lines end.
void Append(std::string& paragraph, std::string_view text) {
  if (!paragraph.empty()) paragraph += ' ';
  paragraph += text;
}

// Lays out the collected text as one block and moves y past it. It reads list_level and quote, so
// callers flush before changing either; otherwise the old text would take the new block's indent
// and marks.
void FlushParagraph(NotesState& s) {
  if (s.paragraph.empty()) return;
  // Cleaning waits until the lines are joined, so a link or tag split over two source lines is
  // still recognised.
  const std::string text = CleanInlineMarkdown(s.paragraph);
  s.paragraph.clear();
  // Level 0 is indented by 18 and level 1 by 36, before scaling. The wrap width below shrinks by
  // the same amount to keep the right edge in place.
  const float indent = s.list_level >= 0 ? Scaled(18.0f * static_cast<float>(s.list_level + 1))
                       : s.quote         ? Scaled(14)
                                         : 0.0f;
  const float x = s.position.x + indent;
  const float advance = kLineStep * kNotesBodyStyle.size * UiScale();
  const std::vector<WrappedLine> lines = WrapText(kNotesBodyStyle, text, s.width - indent);
  float line_y = s.y;
  for (const WrappedLine& line : lines) {
    NotesPiece piece;
    piece.kind = NotesPiece::kText;
    piece.min = ImVec2(x, line_y);
    piece.max =
        ImVec2(x + MeasureText(kNotesBodyStyle, text.substr(line.begin, line.end - line.begin)).x,
               line_y + advance);
    piece.colour = kBodyColour;
    piece.style = kNotesBodyStyle;
    piece.text = text.substr(line.begin, line.end - line.begin);
    s.layout.pieces.push_back(std::move(piece));
    line_y += advance;
  }
  const float height = line_y - s.y;
  if (s.list_level >= 0) {
    NotesPiece bullet;
    bullet.kind = NotesPiece::kBullet;
    // Centres the bullet on the first line, 15 * 1.45 / 2 = 10.875 below its top. The 15 repeats
    // the size in kNotesBodyStyle and has to change with it.
    bullet.min = ImVec2(x - Scaled(10), s.y + Scaled(15.0f * kLineStep / 2.0f));
    bullet.max = bullet.min;
    bullet.radius = Scaled(2.5f);
    bullet.colour = s.list_level > 0 ? kDeepBullet
                    : s.heading < 0  ? kHeadingColours[0]
                                     : kHeadingColours[static_cast<size_t>(s.heading) % 4];
    s.layout.pieces.push_back(std::move(bullet));
  }
  if (s.quote) {
    NotesPiece bar;
    bar.kind = NotesPiece::kQuoteBar;
    bar.min = ImVec2(s.position.x, s.y + Scaled(2));
    bar.max = ImVec2(s.position.x + Scaled(3), s.y + height - Scaled(2));
    bar.colour = kQuoteBarColour;
    s.layout.pieces.push_back(std::move(bar));
  }
  s.y += height + Scaled(8);
  s.drawn = true;
}

// The number of '#' is skipped, not kept, so all heading levels look alike, and "#Fixed" without a
// space is a heading too.
void Heading(NotesState& s, std::string_view line) {
  FlushParagraph(s);
  s.list_level = -1;
  s.quote = false;
  size_t at = 0;
  while (at < line.size() && line[at] == '#')
    ++at;
  while (at < line.size() && IsBlank(line[at]))
    ++at;
  const std::string text = ToUpper(CleanInlineMarkdown(line.substr(at)));
  ++s.heading;
  // Extra space separates a heading from what is above it; at the very top of the notes there is
  // nothing to separate.
  if (s.drawn) s.y += Scaled(10);
  const uint32_t colour = kHeadingColours[static_cast<size_t>(s.heading) % 4];
  // The 18 is 9 of padding on either side of the label. A heading too long for the column gets a
  // pill of full width and is shortened to fit inside it.
  const float width = std::min(s.width, MeasureText(kNotesHeadingStyle, text).x + Scaled(18));
  const float height = LineHeight(kNotesHeadingStyle) + Scaled(6);
  NotesPiece pill;
  pill.kind = NotesPiece::kPill;
  pill.min = ImVec2(s.position.x, s.y);
  pill.max = ImVec2(s.position.x + width, s.y + height);
  pill.colour = WithAlpha(colour, 0.16f);
  // Pieces are drawn in list order, so the pill has to go in before its label. It is copied, not
  // moved, since pill.max is read again below.
  s.layout.pieces.push_back(pill);
  NotesPiece label;
  label.kind = NotesPiece::kText;
  label.text = Ellipsize(kNotesHeadingStyle, text, width - Scaled(18));
  label.min =
      ImVec2(s.position.x + Scaled(9), s.y + (height - LineHeight(kNotesHeadingStyle)) * 0.5f);
  label.max = ImVec2(label.min.x + MeasureText(kNotesHeadingStyle, label.text).x,
                     label.min.y + LineHeight(kNotesHeadingStyle));
  label.colour = colour;
  label.style = kNotesHeadingStyle;
  s.layout.pieces.push_back(std::move(label));
  s.y = pill.max.y + Scaled(10);
  s.drawn = true;
}

// The marker's length when the text (after the indent) starts a list item.
size_t ListMarker(std::string_view text) {
  // The space is required, so "**bold**" at the start of a line stays ordinary text.
  if (text.size() >= 2 && (text[0] == '-' || text[0] == '*' || text[0] == '+') && text[1] == ' ')
    return 2;
  size_t digits = 0;
  // Reads a fourth digit just to refuse it: "12. Fix" returns 4, while "2024. Fix" returns 0 and
  // stays text.
  while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits < 1 || digits > 3) return 0;
  if (text.size() >= digits + 2 && (text[digits] == '.' || text[digits] == ')') &&
      text[digits + 1] == ' ')
    return digits + 2;
  return 0;
}

void Line(NotesState& s, std::string_view raw) {
  size_t indent = 0;
  while (indent < raw.size() && IsBlank(raw[indent]))
    ++indent;
  size_t end = raw.size();
  while (end > indent && (IsBlank(raw[end - 1]) || raw[end - 1] == '\r'))
    --end;
  const std::string_view text = raw.substr(indent, end - indent);
  const auto blank_line = [&] {
    FlushParagraph(s);
    s.list_level = -1;
    s.quote = false;
  };
  if (text.empty()) {
    blank_line();
    return;
  }
  if (text[0] == '<') {
    // A line holding nothing but tags, such as "<br>", cleans to nothing and ends the paragraph
    // like an empty line. "<b>New</b>" leaves text and goes on to the end of this function.
    const std::string cleaned = CleanInlineMarkdown(raw.substr(0, end));
    if (std::all_of(cleaned.begin(), cleaned.end(),
                    [](char c) { return IsBlank(c) || c == '\r'; })) {
      blank_line();
      return;
    }
  } else if (text[0] == '>') {
    std::string_view quoted = text.substr(1);
    while (!quoted.empty() && IsBlank(quoted.front()))
      quoted.remove_prefix(1);
    // Drops an alert marker such as "> [!NOTE]" before any state changes; the quoted lines after
    // it make up the block.
    if (quoted.size() > 1 && quoted.starts_with("[!")) return;
    if (!s.quote) {
      FlushParagraph(s);
      s.quote = true;
      s.list_level = -1;
    }
    Append(s.paragraph, quoted);
    return;
  } else if (text[0] == '#') {
    Heading(s, text);
    return;
  } else if (const size_t marker = ListMarker(text); marker > 0) {
    FlushParagraph(s);
    s.quote = false;
    // Two characters of indent make a level, a tab counting as one: 0 or 1 gives 0, 2 gives 1, and
    // 6 or more stays at 3.
    s.list_level = std::min<int>(static_cast<int>(indent / 2), 3);
    s.paragraph = std::string(text.substr(marker));
    return;
  }
  // Plain text ends a quote but continues a list item: "- a" followed by "b" becomes the one item
  // "a b".
  if (s.quote) {
    FlushParagraph(s);
    s.quote = false;
  }
  Append(s.paragraph, text);
}

}  // namespace

// One pass from left to right. Markup that is never closed is kept as typed, so the reader loses
// no text to a stray '[' or '<'.
std::string CleanInlineMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '!' && i + 1 < text.size() && text[i + 1] == '[') {
      const size_t middle = text.find("](", i);
      const size_t close = middle == std::string_view::npos ? middle : text.find(')', middle);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '*' || c == '`') {
      ++i;
      continue;
    }
    // A '<' before a space or digit is a plain sign, so "a < 3" survives.
    if (c == '<' && i + 1 < text.size() &&
        (IsLetter(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '!')) {
      const size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '[' && i + 1 < text.size()) {
      const size_t middle = text.find("](", i);
      const size_t close = middle == std::string_view::npos ? middle : text.find(')', middle);
      if (close != std::string_view::npos) {
        // For "[notes](x)" the "](" is at 6, so the 5 characters from 1 are copied: "notes".
        out.append(text.substr(i + 1, middle - i - 1));
        i = close + 1;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    // A single '_' is kept, so a name such as max_size stays readable.
    if (c == '_' && i + 1 < text.size() && text[i + 1] == '_') {
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

NotesLayout LayoutReleaseNotes(std::string_view notes, ImVec2 position, float width) {
  NotesState s;
  s.position = position;
  s.width = width;
  s.y = position.y;
  size_t start = 0;
  for (;;) {
    const size_t feed = notes.find('\n', start);
    Line(s,
         notes.substr(start, feed == std::string_view::npos ? notes.size() - start : feed - start));
    // The check follows the call so that a last line without a line feed is laid out too.
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  // The last block may have no blank line after it and would otherwise be lost.
  FlushParagraph(s);
  s.layout.height = s.y - position.y;
  // A member of a local is not moved on return by itself; without std::move the pieces would be
  // copied.
  return std::move(s.layout);
}

float DrawReleaseNotes(std::string_view notes, ImVec2 position, float width) {
  const NotesLayout layout = LayoutReleaseNotes(notes, position, width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const NotesPiece& piece : layout.pieces) {
    switch (piece.kind) {
      case NotesPiece::kText:
        // The height passed is the piece's own: the wider line step for body text, the plain line
        // height for a heading.
        DrawText(piece.style, piece.min, piece.colour, piece.text, piece.max.y - piece.min.y);
        break;
      case NotesPiece::kPill:
        FillRect(ImRect(piece.min, piece.max), piece.colour, 4.0f);
        break;
      case NotesPiece::kBullet:
        draw->AddCircleFilled(piece.min, piece.radius, piece.colour, 12);
        break;
      case NotesPiece::kQuoteBar:
        FillRect(ImRect(piece.min, piece.max), piece.colour, 1.5f);
        break;
      default:
        break;
    }
  }
  return layout.height;
}

}  // namespace launcher
