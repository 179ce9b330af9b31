// Pages 4 (Video), 5 (Graphics) and 6 (Game): the category buttons, the list
// of rows built anew every frame from the options, and the description panel
// of the current row.  A frame that changed a value switches the launcher's
// language when it has to and saves the options file before it ends.
#include <algorithm>
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/app/settings_rows.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// These colours hold alpha in the top byte, so kHoverFill with 0x14 is 20/255, about 8 % white
// laid over whatever is already drawn, while values that start with 0xff cover it fully.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kMuted = 0xffb2a9a9;
constexpr uint32_t kDescription = 0xffd0c9c9;
constexpr uint32_t kPanelFill = 0xed151212;
constexpr uint32_t kHoverFill = 0x14ffffff;
constexpr uint32_t kWarning = 0xff47c5e8;
constexpr uint32_t kPadlock = 0xff8a8080;

// Sizes in these styles are for a UI scale of 1. DrawWrappedLines multiplies style.size by
// UiScale() itself, so a size that was already scaled would grow twice.
const TextStyle kTitleStyle{kOswaldBold, 40.0f, 0.0f};
const TextStyle kCategoryStyle{kOswaldSemiBold, 19.0f, 0.04f};
const TextStyle kHeadingStyle{kSourceSansBold, 12.0f, 0.14f};
const TextStyle kLabelStyle{kSourceSansSemiBold, 17.0f, 0.0f};
const TextStyle kSecondLineStyle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kValueStyle{kOswaldSemiBold, 19.0f, 0.02f};
const TextStyle kTagStyle{kSourceSansBold, 10.0f, 0.08f};
const TextStyle kSubtitleStyle{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kFooterNoteStyle{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kResetStyle{kSourceSansSemiBold, 14.0f, 0.0f};
const TextStyle kColumnNoteStyle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kPanelCategoryStyle{kSourceSansBold, 12.0f, 0.14f};
const TextStyle kPanelTitleStyle{kOswaldBold, 28.0f, 0.0f};
const TextStyle kPanelTextStyle{kSourceSansRegular, 16.0f, 0.0f};
const TextStyle kPanelValueLabelStyle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kPanelValueStyle{kOswaldSemiBold, 20.0f, 0.0f};
const TextStyle kChipLabelStyle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kChipValueStyle{kSourceSansBold, 13.0f, 0.0f};

// `title` is an index into texts_, not the text itself, so a change of language needs no change
// here. `icon` is SVG path data that DrawSvgIcon draws at 20 points.
struct Category {
  int page;
  size_t title;
  const char* icon;
};
// In the order of the column, which is also the order of the current rows.
constexpr Category kCategories[] = {
    {kPageGame, 6,
     "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18"},
    {kPageVideo, 4, "M3 5h18v12H3zM8 21h8M12 17v4"},
    {kPageGraphics, 5, "M12 3l8 4.5v9L12 21l-8-4.5v-9zM12 12l8-4.5M12 12v9M12 12L4 7.5"},
};

// Gives the index of a page in kCategories, which also selects its slot in settings_rows_. The
// numbers are written out by hand, so reordering kCategories means changing them too: Game 0,
// Video 1, Graphics 2.
int CategoryOf(int page) {
  return page == kPageGame ? 0 : page == kPageVideo ? 1 : 2;
}

// Indexes into texts_ for the line at the top of the list panel; a page other than Video and
// Graphics gets the Game text.
size_t SubtitleOf(int page) {
  return page == kPageVideo ? 385 : page == kPageGraphics ? 386 : 384;
}

// A pending keyboard or controller move in that direction.
bool NavMovePending(ImGuiDir direction) {
  // Reads Dear ImGui's internal context. NavMoveRequestCancel clears NavMoveSubmitted, so once one
  // part of the page has consumed a move, later calls in the same frame return false and the move
  // isn't handled twice.
  const ImGuiContext& g = *GImGui;
  return g.NavMoveSubmitted && g.NavMoveDir == direction;
}

// Wrapped text that stops at `max_height`: the lines that fit, the last one
// shortened with "…" when more would follow.  Returns the height used.
float DrawWrappedLines(const TextStyle& style, ImVec2 position, float width, float spacing,
                       uint32_t colour, std::string_view text, float max_height) {
  // Height of one line in pixels. With spacing 1.5, size 16 and a UI scale of 1 it is 24.
  const float advance = spacing * style.size * UiScale();
  // Each WrappedLine holds byte offsets into `text`, which is why the loop cuts its parts out with
  // substr.
  const std::vector<WrappedLine> lines = WrapText(style, text, width);
  float y = position.y;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The half pixel absorbs float rounding, so a line that fits exactly isn't dropped. With an
    // advance of 20 and a max_height of 50, lines end at 20 and 40, and the third would end at 60,
    // past 50.5.
    if (y + advance > position.y + max_height + 0.5f) break;
    std::string part(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
    // True for the line after which the next one would no longer fit. In the example of 20 and 50,
    // the second line starts at 20 and 20 + 40 = 60 exceeds 50.5, so it gets the ellipsis if a
    // third line exists.
    const bool last_fitting =
        i + 1 < lines.size() && y + 2 * advance > position.y + max_height + 0.5f;
    // The ellipsis is appended first and the whole then goes through Ellipsize, because a line
    // wrapped to the full width may have no room left for one more character.
    if (last_fitting) part = Ellipsize(style, part + "\xe2\x80\xa6", width);
    DrawText(style, ImVec2(position.x, y), colour, part, advance);
    y += advance;
  }
  // A whole number of line advances, not max_height. It is 0 when not even one line fits, so a
  // caller stacking text below moves down just by what was drawn.
  return y - position.y;
}

// A round 40-point button with a chevron left (direction 1) or right (0);
// the mouse presses it, the keyboard and the controller never reach it.
bool StepButton(const char* id, ImVec2 top_left, int direction, bool highlighted) {
  const ImRect rect(top_left, ImVec2(top_left.x + Scaled(40), top_left.y + Scaled(40)));
  // The flag must be popped straight after the hit target, or the items that follow would drop out
  // of keyboard navigation as well.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  // The id is resolved within the current ImGui ID scope. Every row uses "##prev" and "##next",
  // and the PushID of the row's key keeps them apart.
  const HitFlags hit = HitTargetById(id, rect, true);
  ImGui::PopItemFlag();
  uint32_t fill = highlighted ? colour::kAccent : 0x1affffffu;
  if (hit.hovered) fill = Brighten(fill);
  FillRect(rect, fill, 20.0f);
  DrawIcon(direction == 1 ? Icon::kChevronLeft : Icon::kChevronRight,
           ImVec2(rect.Min.x + Scaled(11), rect.Min.y + Scaled(11)), 18,
           highlighted ? colour::kOnAccent : kText, 2.2f, false);
  return hit.pressed;
}

}  // namespace

// [SECTION] List navigation

bool App::ListNavigation(const std::vector<std::pair<ImGuiID, ImGuiID>>& rows) {
  // Moves the focus up or down a list whose rows have one or two focusable columns, and returns
  // true when it consumed the move. A list with one column passes the same id twice, so it matches
  // as column 0.
  ImGuiContext& g = *GImGui;
  if (!g.NavMoveSubmitted || (g.NavMoveDir != ImGuiDir_Up && g.NavMoveDir != ImGuiDir_Down))
    return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int column = rows[i].first == g.NavId ? 0 : rows[i].second == g.NavId ? 1 : -1;
    if (column < 0) continue;
    // ImGui would otherwise pick the nearest item by geometry when the frame ends. Cancelling here
    // makes the target chosen below the one that counts.
    ImGui::NavMoveRequestCancel();
    ImGuiID target = 0;
    if (g.NavMoveDir == ImGuiDir_Up) {
      // Up from the first row leaves the list for the header item; from the other rows it stays in
      // the same column.
      target = i == 0 ? header_focus_item_ : (column == 0 ? rows[i - 1].first : rows[i - 1].second);
    } else if (i + 1 < rows.size()) {
      // On the last row this is skipped and target stays 0: the move is swallowed and the focus
      // stays where it is, instead of jumping to something below the list.
      target = column == 0 ? rows[i + 1].first : rows[i + 1].second;
    }
    if (target != 0) RequestFocus(target, true);
    return true;
  }
  return false;
}

// [SECTION] The page

void App::SettingsPage(const ImRect& area) {
  ImGuiContext& g = *GImGui;
  // A copy, because GoToPage in the category loop can be called in the middle of the frame. The
  // rows, the subtitle and the reset further down must all belong to the page this frame started
  // with.
  const int page = page_;
  const int category = CategoryOf(page);
  // Points at a text of the current language and is used down to the description panel, one reason
  // why the language is switched after all drawing is done.
  const char* title = texts_[kCategories[category].title];

  std::vector<SettingRow> rows;
  if (page == kPageVideo) BuildVideoRows(options_, texts_, rows);
  if (page == kPageGraphics) BuildGraphicsRows(options_, texts_, language_, rows);
  if (page == kPageGame) BuildGameRows(options_, texts_, language_, rows);
  // A reference into the member, so assigning to `current` below remembers the row for this
  // category, and coming back to the page finds it again.
  int32_t& current = settings_rows_[static_cast<size_t>(category)];
  // The number of rows can differ from the last frame, since they are rebuilt from the options. A
  // remembered 7 with 5 rows becomes 4; without rows the index is 0 and the description panel is
  // skipped.
  current =
      rows.empty() ? 0 : std::clamp<int32_t>(current, 0, static_cast<int32_t>(rows.size()) - 1);
  // Set by a step in a row or by the reset. It gathers all edits of the frame into one save at the
  // end.
  bool changed = false;

  // Category column.
  const float column_left = area.Min.x + Scaled(40);
  // The list panel starts at 284 = 40 + 220 + 24, written there as a plain number, so another
  // column width has to be carried over to it.
  const float column_width = Scaled(220);
  const float top = area.Min.y + Scaled(24);
  {
    const std::string heading = ToUpper(texts_[3]);
    TextStyle style = kTitleStyle;
    const float width = MeasureText(style, heading).x;
    // A long translation is shrunk rather than cut. At a scale of 1, a heading 275 wide gets 40 *
    // 220 / 275 = 32 points; a shorter one keeps 40.
    if (width > column_width) style.size *= column_width / width;
    DrawText(style, ImVec2(column_left, top), kText, heading, Scaled(40));
  }
  std::vector<std::pair<ImGuiID, ImGuiID>> category_ids;
  float button_top = top + Scaled(40 + 12 + 8);
  for (const Category& entry : kCategories) {
    const bool is_current = entry.page == page;
    const ImRect rect(column_left, button_top, column_left + column_width, button_top + Scaled(56));
    // The page number scopes the shared label "##category", which gives the three buttons
    // different ids that stay the same from frame to frame.
    ImGui::PushID(entry.page);
    const ImGuiID id = ImGui::GetID("##category");
    const HitFlags hit = HitTarget(id, rect, true);
    ImGui::PopID();
    uint32_t fill = is_current ? colour::kAccent : 0xb30d0a0au;
    if (hit.hovered) fill = Brighten(fill);
    FillRect(rect, fill, 10.0f);
    StrokeRect(rect, is_current ? colour::kAccent : 0x1fffffffu, 10.0f, 1.0f);
    const uint32_t ink = is_current ? colour::kOnAccent : kDescription;
    const float centre = rect.GetCenter().y;
    // Half of the 20-point icon is taken off the centre, and floor puts its top edge on a whole
    // pixel so that thin strokes stay sharp.
    DrawSvgIcon(entry.icon, ImVec2(rect.Min.x + Scaled(16), std::floor(centre - Scaled(10))), 20,
                ink, 1.8f);
    const float label_x = rect.Min.x + Scaled(16 + 20 + 12);
    DrawText(
        kCategoryStyle, ImVec2(label_x, rect.Min.y), ink,
        Ellipsize(kCategoryStyle, ToUpper(texts_[entry.title]), rect.Max.x - Scaled(12) - label_x),
        rect.GetHeight());
    if (hit.nav_focused) DrawFocusRing(rect, 10.0f);
    // The rest of the frame still draws the page from `page`, not from page_.
    if (hit.pressed && !is_current) GoToPage(entry.page, false);
    // The button of the current page is where Left and Back from the rows lead, and it is the
    // focus item registered for the page.
    if (is_current) {
      settings_category_item_ = id;
      page_focus_item_ = id;
    }
    // settings_row_item_ is written by the row loop further down, so here it holds the id from an
    // earlier frame. 0 means that no row has been recorded yet, and the move is then left to
    // ImGui.
    if (g.NavId == id && NavMovePending(ImGuiDir_Right) && settings_row_item_ != 0) {
      RequestFocus(settings_row_item_, true);
      ImGui::NavMoveRequestCancel();
    }
    // One column, so both halves of the pair are the same id.
    category_ids.emplace_back(id, id);
    button_top = rect.Max.y + Scaled(8);
  }
  ListNavigation(category_ids);
  {
    const float note_bottom = area.Max.y - Scaled(20);
    // The last argument false makes this a measuring call: nothing is drawn and just the height is
    // used.
    const float height = DrawWrappedText(kColumnNoteStyle, ImVec2(0, 0), column_width, 1.5f, kMuted,
                                         texts_[387], false);
    // The note sits at the bottom of the column but gives way to the buttons. With note_bottom 700
    // and a height of 60 it starts at 640; if the buttons end at 660 it starts at 668 and has 32
    // left, to which DrawWrappedLines cuts it.
    const float note_top = std::max(button_top + Scaled(8), note_bottom - height);
    DrawWrappedLines(kColumnNoteStyle, ImVec2(column_left, note_top), column_width, 1.5f, kMuted,
                     texts_[387], note_bottom - note_top);
  }

  // List panel.
  const ImRect panel(area.Min.x + Scaled(284), top, area.Max.x - Scaled(384),
                     area.Max.y - Scaled(20));
  FillRect(panel, kPanelFill, 14.0f);
  StrokeRect(panel, 0x14ffffffu, 14.0f, 1.0f);
  float subtitle_right = panel.Max.x - Scaled(24);
  if (page == kPageGraphics) {
    // The shown name follows the options, not the device in use: either of the two flags is enough
    // for "Vulkan".
    const char* api = options_.cindral || options_.vulkan_backend ? "Vulkan" : "DirectX 12";
    const std::string label = std::string(texts_[46]) + ": ";
    const float label_width = MeasureText(kChipLabelStyle, label).x;
    const float width = Scaled(10) + label_width + MeasureText(kChipValueStyle, api).x + Scaled(10);
    const float height = LineHeight(kChipLabelStyle) + Scaled(10);
    const ImRect chip(panel.Max.x - Scaled(24) - width, panel.Min.y + Scaled(16),
                      panel.Max.x - Scaled(24), panel.Min.y + Scaled(16) + height);
    FillRect(chip, kHoverFill, 6.0f);
    DrawText(kChipLabelStyle, ImVec2(chip.Min.x + Scaled(10), chip.Min.y), kMuted, label, height);
    DrawText(kChipValueStyle, ImVec2(chip.Min.x + Scaled(10) + label_width, chip.Min.y), kText, api,
             height);
    // The chip takes room from the subtitle's line, so the subtitle is shortened 12 points before
    // it instead of running underneath.
    subtitle_right = chip.Min.x - Scaled(12);
  }
  const ImVec2 subtitle_at(panel.Min.x + Scaled(24), panel.Min.y + Scaled(20));
  DrawText(kSubtitleStyle, subtitle_at, kMuted,
           Ellipsize(kSubtitleStyle, texts_[SubtitleOf(page)], subtitle_right - subtitle_at.x));
  // 66 is the 38-point height of the footer's button plus 28 points of margin below it. The rows
  // end 8 points above this line.
  const float footer_top = panel.Max.y - Scaled(66);
  const ImRect rows_area(panel.Min.x + Scaled(16),
                         subtitle_at.y + LineHeight(kSubtitleStyle) + Scaled(16),
                         panel.Max.x - Scaled(16), footer_top - Scaled(8));
  // The separator's thickness is the UI scale rounded to whole pixels, with a minimum of 1: a
  // scale of 1.5 gives 2, and 0.4 would round to 0 and vanish without the max.
  FillRect(ImRect(rows_area.Min.x, footer_top - Scaled(12), rows_area.Max.x,
                  footer_top - Scaled(12) + std::max(1.0f, std::floor(UiScale() + 0.5f))),
           kHoverFill, 0.0f);

  // Rows.
  const bool mouse_over_rows = rows_area.Contains(ImGui::GetIO().MousePos);
  std::vector<std::pair<ImGuiID, ImGuiID>> row_ids;
  // Becomes true when a row in this frame still owns the value-changing mode. If none does,
  // because the focus left or the row is gone, the mode is ended after the loop.
  bool held_alive = false;
  bool rows_have_nav = false;
  BeginScrollArea("##settings_rows", rows_area);
  {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The current row gets its accent frame while the list has visible keyboard or pad focus, or
    // while the mouse is over it and the pad wasn't the last input. Otherwise the row stays
    // current without the frame.
    const bool highlight = (g.NavWindow == window && !g.NavDisableHighlight) ||
                           (!last_input_gamepad_ && mouse_over_rows);
    const float start_y = ImGui::GetCursorScreenPos().y;
    float y = start_y;
    const float left = rows_area.Min.x;
    // Room for the scrollbar is taken from the row's right edge, so the step buttons don't end up
    // beneath it.
    const float scrollbar = window->ScrollbarY ? Scaled(12) : 0.0f;
    for (size_t j = 0; j < rows.size(); ++j) {
      SettingRow& row = rows[j];
      const int32_t count = static_cast<int32_t>(row.choices.size());
      // A heading belongs to the row that follows it and moves it down; it is no item of its own
      // and can't take the focus.
      if (!row.heading.empty()) {
        y += Scaled(10);
        DrawText(kHeadingStyle, ImVec2(left + Scaled(16), y), colour::kAccent,
                 Ellipsize(kHeadingStyle, row.heading, rows_area.GetWidth() - Scaled(32)));
        y += LineHeight(kHeadingStyle) + Scaled(8);
      }
      const ImRect rect(left + Scaled(4), y, rows_area.Max.x - Scaled(4) - scrollbar,
                        y + Scaled(68));
      // The id comes from the row's key rather than its position, so the focus stays on the same
      // setting when rows above it appear or disappear.
      ImGui::PushID(row.key.c_str());
      const ImGuiID id = ImGui::GetID("##row");
      const HitFlags hit = HitTarget(id, rect, true);
      // The row covers its own step buttons. Without this, ImGui would keep the hover on the row,
      // which was submitted first, and the buttons couldn't be pressed.
      ImGui::SetItemAllowOverlap();
      // Runs before `current` can change below, so a row that has just taken the focus is recorded
      // here in the next frame.
      if (static_cast<int32_t>(j) == current) settings_row_item_ = id;
      const bool has_nav = g.NavId == id && g.NavWindow == window;
      if (has_nav) rows_have_nav = true;
      // The keyboard focus makes a row current at once, the mouse needs a click. Hovering alone
      // tints the row and leaves the description panel as it is.
      if (has_nav || (hit.hovered && ImGui::IsMouseClicked(0))) current = static_cast<int32_t>(j);
      const bool is_current = static_cast<int32_t>(j) == current;
      if (is_current && highlight) {
        FillRect(rect, WithAlpha(colour::kAccent, 0.14f), 10.0f);
        StrokeRect(rect, colour::kAccent, 10.0f, 3.0f);
      } else if (hit.hovered) {
        FillRect(rect, kHoverFill, 10.0f);
      }
      // The one way a row changes its value: StepChoice works out the new index, apply passes it
      // on, and `changed` leads to the save. The row also becomes current, so the description
      // matches what was just altered.
      const auto step = [&](int direction) {
        row.selected = StepChoice(row.selected, count, direction);
        row.apply(row.selected);
        current = static_cast<int32_t>(j);
        changed = true;
      };
      // Held: left and right change the value and keep the focus here.
      if (changing_value_ && g.NavId == id) {
        if (row.Changeable() && NavMovePending(ImGuiDir_Left))
          step(-1);
        else if (row.Changeable() && NavMovePending(ImGuiDir_Right))
          step(+1);
        // Also cancels Up and Down, so the focus can't leave while the value is held. It comes
        // after both tests because cancelling clears the flag they read.
        if (g.NavMoveSubmitted) ImGui::NavMoveRequestCancel();
        held_alive = true;
      }
      // A press may be reported on the click or on the release, so both are tested. A mouse press
      // just selects the row; Enter or the pad's button toggles the changing mode.
      const bool by_mouse = ImGui::IsMouseReleased(0) || ImGui::IsMouseClicked(0);
      if (hit.pressed && !by_mouse && row.Changeable()) {
        changing_value_ = !changing_value_;
        // Keeps the mode alive in the frame that starts it. The block above ran before the toggle,
        // and without this the check after the loop would end the mode at once.
        held_alive = changing_value_;
      }
      // Read again after the toggle, so the step buttons light up in the same frame.
      const bool held = changing_value_ && g.NavId == id;

      const float centre = rect.GetCenter().y;
      const float r = rect.Max.x - Scaled(12);
      // Works from the right edge to the left. At a scale of 1 with r = 788, the value area of a
      // changeable row is 452 to 732; "next" then takes 748 to 788, exactly up to r, and "prev"
      // 396 to 436. A fixed row reserves 96 for its padlock instead of 40.
      const float value_right = r - Scaled(16) - Scaled(row.fixed ? 96 : 40);
      const float value_left = value_right - Scaled(280);
      float label_room_right = value_left;
      if (row.fixed) {
        DrawIcon(Icon::kLock, ImVec2(r - Scaled(48 + 9), std::floor(centre - Scaled(9))), 18,
                 kPadlock, 2.0f, false);
      } else if (row.Changeable()) {
        const ImVec2 prev_at(value_left - Scaled(16 + 40), std::floor(centre - Scaled(20)));
        if (StepButton("##prev", prev_at, 1, held)) step(-1);
        if (StepButton("##next", ImVec2(value_right + Scaled(16), prev_at.y), 0, held)) step(+1);
        // The label has to end before the "prev" button here; in rows without buttons it may run
        // up to the value area.
        label_room_right = prev_at.x;
      }
      // Value, tag and bars, centred in the value area.
      const std::string badge = row.BadgeText();
      const float badge_text = badge.empty() ? 0.0f : MeasureText(kTagStyle, badge).x;
      // The tag's text plus 6 points of padding on both sides and a gap of 8 to the value. The
      // value is cut to what is left of 280, and the two are centred as one block.
      const float tag_room = badge.empty() ? 0.0f : badge_text + Scaled(12) + Scaled(8);
      const std::string value = Ellipsize(kValueStyle, row.ValueText(), Scaled(280) - tag_room);
      const float value_width = MeasureText(kValueStyle, value).x;
      const bool bars = row.Changeable();
      const float value_line = LineHeight(kValueStyle);
      const float block = value_line + (bars ? Scaled(6 + 3) : 0.0f);
      const float value_top = std::floor(centre - block * 0.5f);
      const float value_x =
          std::floor((value_left + value_right) * 0.5f - (value_width + tag_room) * 0.5f);
      const uint32_t value_colour = row.fixed                 ? kMuted
                                    : is_current && highlight ? colour::kAccentHover
                                                              : kText;
      DrawText(kValueStyle, ImVec2(value_x, value_top), value_colour, value);
      if (!badge.empty()) {
        const ImVec2 tag_min(value_x + value_width + Scaled(8),
                             std::floor(value_top + value_line * 0.5f - Scaled(9)));
        const ImRect tag(tag_min,
                         ImVec2(tag_min.x + badge_text + Scaled(12), tag_min.y + Scaled(18)));
        // A negative selection counts as choice 0, and a choice beyond the end of badge_accent
        // uses the last entry: choice 3 with two entries reads entry 1. One entry can thus serve
        // all choices.
        const size_t choice = static_cast<size_t>(std::max(0, row.selected));
        const bool accent = !row.badge_accent.empty() &&
                            row.badge_accent[std::min(choice, row.badge_accent.size() - 1)];
        FillRect(tag, accent ? colour::kAccent : WithAlpha(kWarning, 0.18f), 4.0f);
        DrawText(kTagStyle, ImVec2(tag.Min.x + Scaled(6), tag.Min.y),
                 accent ? colour::kOnAccent : kWarning, badge, tag.GetHeight());
      }
      if (bars) {
        // One bar per choice, with gaps between them but not after the last: 4 choices take 4 * 18
        // + 3 * 5 = 87 points.
        const float bars_width = count * Scaled(18) + (count - 1) * Scaled(5);
        float bar_x = std::floor((value_left + value_right) * 0.5f - bars_width * 0.5f);
        const float bar_y = value_top + value_line + Scaled(6);
        // A selection outside the list lights the nearest bar. This needs at least one choice,
        // since std::clamp isn't defined for an upper bound below the lower one.
        const int32_t shown = std::clamp(row.selected, 0, count - 1);
        for (int32_t c = 0; c < count; ++c) {
          FillRect(ImRect(bar_x, bar_y, bar_x + Scaled(18), bar_y + Scaled(3)),
                   c == shown ? colour::kAccent : 0x2effffffu, 2.0f);
          bar_x += Scaled(18 + 5);
        }
      }
      // Label and second line.
      const float label_x = rect.Min.x + Scaled(20);
      // At least 40 points, so that Ellipsize doesn't get a negative width in a narrow window.
      const float room = std::max(Scaled(40), label_room_right - Scaled(12) - label_x);
      const std::string second = row.SecondLine();
      const float label_line = LineHeight(kLabelStyle);
      const float second_line = second.empty() ? 0.0f : Scaled(2) + LineHeight(kSecondLineStyle);
      const float label_top = std::floor(centre - (label_line + second_line) * 0.5f);
      DrawText(kLabelStyle, ImVec2(label_x, label_top), row.fixed ? kMuted : kText,
               Ellipsize(kLabelStyle, row.label, room));
      if (!second.empty()) {
        DrawText(kSecondLineStyle, ImVec2(label_x, label_top + label_line + Scaled(2)), kMuted,
                 Ellipsize(kSecondLineStyle, second, room));
      }
      // The ring stands in when the accent frame isn't drawn, so a focused row doesn't carry two
      // outlines.
      if (hit.nav_focused && !(is_current && highlight)) DrawFocusRing(rect, 10.0f);
      ImGui::PopID();
      row_ids.emplace_back(id, id);
      y += Scaled(68 + 8);
    }
    // The rows were placed by hand through y, which ImGui's layout knows nothing of. The Dummy
    // gives the window its content height, from which the scroll range follows.
    ImGui::SetCursorScreenPos(ImVec2(rows_area.Min.x, start_y));
    ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, y - start_y)));
  }
  // A held row has already cancelled its move by now, so this does nothing in that case. Up from
  // the first row goes to the header.
  ListNavigation(row_ids);
  EndScrollArea();
  if (!held_alive) changing_value_ = false;
  if (rows_have_nav) {
    // While a row has the focus, Back leads to the category button. Left does the same below,
    // except while a value is held, since the row loop has consumed the move by then.
    back_item_ = settings_category_item_;
    if (NavMovePending(ImGuiDir_Left) && settings_category_item_ != 0) {
      RequestFocus(settings_category_item_, true);
      ImGui::NavMoveRequestCancel();
    }
  }

  // Footer: the note and the reset button.
  {
    const float footer_height = Scaled(38);
    const std::string reset_label = FormatText(texts_[389], title);
    const float glyph = PadGlyphSize(kPromptActionY, 20.0f);
    const float width =
        Scaled(14) + glyph + Scaled(8) + MeasureText(kResetStyle, reset_label).x + Scaled(14);
    const ImRect button(panel.Max.x - Scaled(24) - width, footer_top, panel.Max.x - Scaled(24),
                        footer_top + footer_height);
    // The mouse can press this button, but the focus can't land on it; from the pad it is reached
    // through its Y prompt.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const HitFlags hit = HitTargetById("##reset", button, true);
    ImGui::PopItemFlag();
    if (hit.hovered) FillRect(button, kHoverFill, 19.0f);
    StrokeRect(button, 0x29ffffffu, 19.0f, 1.0f);
    DrawPadGlyph(kPromptActionY,
                 ImVec2(button.Min.x + Scaled(14), std::floor(button.GetCenter().y - Scaled(10))),
                 20.0f, false);
    DrawText(kResetStyle, ImVec2(button.Min.x + Scaled(14) + glyph + Scaled(8), button.Min.y),
             kText, reset_label, footer_height);
    // An open popup has the prompts for itself, so Y pressed there must not reset the settings
    // behind it.
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    if (hit.pressed || (!popup && PromptPressed(kPromptActionY))) {
      // Resets the options of this page's group. `rows` was built before, so the description panel
      // below still shows the old value until the redraw requested at the end.
      ResetSettingsGroup(page, options_);
      changed = true;
    }
    const float note_x = panel.Min.x + Scaled(48);
    const float note_width = std::max(Scaled(40), button.Min.x - Scaled(16) - note_x);
    const float note_height = DrawWrappedText(kFooterNoteStyle, ImVec2(0, 0), note_width, 1.3f,
                                              kMuted, texts_[14], false);
    // The note may use 38 + 8 = 46 points. At 1.3 * 14 = 18.2 points a line that holds two lines;
    // a longer note is cut there with an ellipsis.
    const float shown_height = std::min(note_height, footer_height + Scaled(8));
    const float note_top = std::floor(footer_top + (footer_height - shown_height) * 0.5f);
    // The 16-point tick is centred on the first line of the note, not on the whole block, so it
    // stays beside the beginning of the text.
    DrawIcon(Icon::kCheck,
             ImVec2(panel.Min.x + Scaled(24),
                    std::floor(note_top + (1.3f * Scaled(14) - Scaled(16)) * 0.5f)),
             16, colour::kSuccess, 2.4f, false);
    DrawWrappedLines(kFooterNoteStyle, ImVec2(note_x, note_top), note_width, 1.3f, kMuted,
                     texts_[14], shown_height);
  }

  // Description panel.
  const ImRect description(area.Max.x - Scaled(360), top, area.Max.x - Scaled(40),
                           area.Max.y - Scaled(20));
  FillRect(description, kPanelFill, 14.0f);
  StrokeRect(description, 0x1affffffu, 14.0f, 1.0f);
  if (!rows.empty()) {
    // Within range: `current` was clamped to the rows above and since then has been assigned
    // nothing but row indexes.
    const SettingRow& row = rows[static_cast<size_t>(current)];
    const float inner_left = description.Min.x + Scaled(24);
    const float inner_width = description.GetWidth() - Scaled(48);
    float y = description.Min.y + Scaled(24);
    DrawText(kPanelCategoryStyle, ImVec2(inner_left, y), colour::kAccent,
             Ellipsize(kPanelCategoryStyle, ToUpper(title), inner_width));
    y += LineHeight(kPanelCategoryStyle) + Scaled(14);
    const float box_height = Scaled(14) + LineHeight(kPanelValueLabelStyle) + Scaled(4) +
                             LineHeight(kPanelValueStyle) + Scaled(14);
    // The value box is placed from the bottom of the panel upwards, and the text gets the space
    // above it.
    const ImRect box(inner_left, description.Max.y - Scaled(24) - box_height,
                     description.Max.x - Scaled(24), description.Max.y - Scaled(24));
    const float text_bottom = box.Min.y - Scaled(14);
    // The title takes the lines it needs first and the details share what is left. The max turns a
    // negative rest into 0, for which DrawWrappedLines draws nothing.
    y += DrawWrappedLines(kPanelTitleStyle, ImVec2(inner_left, y), inner_width, 1.1f, kText,
                          row.label, std::max(0.0f, text_bottom - y));
    y += Scaled(14);
    DrawWrappedLines(kPanelTextStyle, ImVec2(inner_left, y), inner_width, 1.5f, kDescription,
                     row.details, std::max(0.0f, text_bottom - y));
    FillRect(box, 0x0fffffffu, 10.0f);
    DrawText(kPanelValueLabelStyle, ImVec2(box.Min.x + Scaled(16), box.Min.y + Scaled(14)), kMuted,
             Ellipsize(kPanelValueLabelStyle, texts_[388], box.GetWidth() - Scaled(32)));
    std::string value = row.ValueText();
    const std::string badge = row.BadgeText();
    if (!badge.empty()) value += " \xc2\xb7 " + badge;
    DrawText(kPanelValueStyle,
             ImVec2(box.Min.x + Scaled(16),
                    box.Min.y + Scaled(14) + LineHeight(kPanelValueLabelStyle) + Scaled(4)),
             kText, Ellipsize(kPanelValueStyle, value, box.GetWidth() - Scaled(32)));
  }

  // End of the frame: the language, then the file.
  if (changed) {
    const int wanted = LauncherLanguage(options_.launcher_language);
    // The language changes before the save and after the last use of `title` and the rows. The
    // redraw asked for below then shows the page in the new language.
    if (wanted != language_) SetLanguage(wanted);
    SaveOptions();
    RequestRedraw();
  }
}

}  // namespace launcher
