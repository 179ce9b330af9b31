// Release notes as the Updates page shows them: the Markdown a release's
// author wrote, read line by line into headings, paragraphs, list items and
// quotes, with the inline markup that is not drawn (emphasis, code marks,
// links, images, HTML tags) taken out.  The layout is a value, so it can be
// checked without drawing; laying out needs the UI kit's fonts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "launcher/shell/ui_text.h"

namespace launcher {

// The text without inline markup: images go with their alternative text,
// links keep their text, '*', '`' and "__" are dropped, HTML tags that close
// on the same line disappear.
std::string CleanInlineMarkdown(std::string_view text);

// One thing the notes draw, in screen pixels.
struct NotesPiece {
  enum Kind : int {
    kText = 0,    // one line of text with its top-left at `min`
    kPill = 1,    // a heading's filled background from `min` to `max`
    kBullet = 2,  // a filled circle of `radius` at `min`
    kQuoteBar = 3,
  };
  int kind = kText;
  ImVec2 min;
  ImVec2 max;
  float radius = 0.0f;
  uint32_t colour = 0;
  TextStyle style;   // of a text line
  std::string text;  // of a text line
};

struct NotesLayout {
  std::vector<NotesPiece> pieces;
  float height = 0.0f;  // including the space after the last block
};

inline constexpr TextStyle kNotesBodyStyle{kSourceSansRegular, 15.0f, 0.0f};
inline constexpr TextStyle kNotesHeadingStyle{kSourceSansBold, 12.0f, 0.08f};

// The notes laid out at `position` in a column of `width` pixels.
NotesLayout LayoutReleaseNotes(std::string_view notes, ImVec2 position, float width);

// Lays the notes out and draws them into the current window; the height used.
float DrawReleaseNotes(std::string_view notes, ImVec2 position, float width);

}  // namespace launcher
