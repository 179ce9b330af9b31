// The settings pages as the sequence of their parts: the category column,
// the list panel with its rows and footer, the description panel, and the
// end of the frame.
#include "launcher/settings/settings_page.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "launcher/options/options.h"
#include "launcher/settings/settings_pictures.h"
#include "launcher/settings/settings_rows.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kMuted = 0xffb2a9a9;
constexpr uint32_t kDescription = 0xffd0c9c9;
constexpr uint32_t kPanelFill = 0xed151212;
constexpr uint32_t kHoverFill = 0x14ffffff;
constexpr uint32_t kWarning = 0xff47c5e8;
constexpr uint32_t kPadlock = 0xff8a8080;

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

struct Category {
  int page;
  // An index into the launcher's texts.
  size_t title;
  LinePicture picture;
};
// In the order of the column, which is also the order of the current rows.
constexpr Category kCategories[] = {
    {kPageGame, 6, kGameSettingsPicture},
    {kPageVideo, 4, kVideoSettingsPicture},
    {kPageGraphics, 5, kGraphicsSettingsPicture},
};

int CategoryOf(int page) {
  // The results are positions in kCategories and in the page's remembered rows, so all three must
  // keep one order. Any page other than Game and Video counts as Graphics.
  return page == kPageGame ? 0 : page == kPageVideo ? 1 : 2;
}

size_t SubtitleOf(int page) {
  return page == kPageVideo ? 385 : page == kPageGraphics ? 386 : 384;
}

// A pending keyboard or controller move in that direction.
bool NavMovePending(ImGuiDir direction) {
  const ImGuiContext& g = *GImGui;
  // ImGui carries out a submitted move at the start of the next frame. Until then the page can
  // read it, act on it itself and cancel it, which is how focus crosses between the columns and
  // how a held row changes its value.
  return g.NavMoveSubmitted && g.NavMoveDir == direction;
}

// Wrapped text that stops at `max_height`: the lines that fit, the last one
// shortened with "…" when more would follow.  Returns the height used.
float DrawWrappedLines(const TextStyle& style, ImVec2 position, float width, float spacing,
                       uint32_t colour, std::string_view text, float max_height) {
  // The line height in pixels: 13-point text with a spacing of 1.5 takes 19.5 at scale 1.
  const float advance = spacing * style.size * UiScale();
  const std::vector<WrappedLine> lines = WrapText(style, text, width);
  float y = position.y;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The half pixel of tolerance keeps rounding from dropping a last line when `max_height` was
    // measured from the same text. If not even one line fits, nothing is drawn and the result is
    // 0.
    if (y + advance > position.y + max_height + 0.5f) break;
    std::string part(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
    // True when more lines follow but the next one would not fit.
    const bool last_fitting =
        i + 1 < lines.size() && y + 2 * advance > position.y + max_height + 0.5f;
    // The ellipsis is added before shortening, so it also appears on a line that would fit the
    // width as it is.
    if (last_fitting) part = Ellipsize(style, part + "\xe2\x80\xa6", width);
    DrawText(style, ImVec2(position.x, y), colour, part, advance);
    y += advance;
  }
  return y - position.y;
}

// A round 40-point button with a chevron left (direction 1) or right (0);
// the mouse presses it, the keyboard and the controller never reach it.
bool StepButton(const char* id, ImVec2 top_left, int direction, bool highlighted) {
  const ImRect rect(top_left, ImVec2(top_left.x + Scaled(40), top_left.y + Scaled(40)));
  // Takes the button out of directional focus moves. A focused row changes its value through the
  // held mode in DrawRow instead, and the arrows stay mouse targets.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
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

// The page's measures, in points.
struct SettingsLayout {
  float left = 40;               // of the category column
  float column_width = 220;      // of the category column
  float top = 24;                // of the column's title and of both panels
  float button_height = 56;      // of a category button
  // The column's left edge and width, 40 + 220, and a gap of 24.
  float list_left = 284;         // of the list panel, from the page's left
  // The description panel's 360 and a gap of 24; that panel ends `left` points before the page's
  // right edge, which makes it 320 wide.
  float list_right = 384;        // of the list panel, from the page's right
  float description_left = 360;  // of the description panel, from the right
  float bottom = 20;             // of the panels, from the page's bottom
  float footer_height = 66;      // of the list panel's footer
  float row_height = 68;
  float row_gap = 8;
  float value_width = 280;  // of a row's value area
};
constexpr SettingsLayout kLayout;

}  // namespace

// What the page's parts share in one frame.
struct SettingsPage::Frame {
  ImRect area;
  int page = kPageVideo;
  int category = 0;
  const char* title = "";
  // Built anew each frame. A step changes the row here as well as the options, so the new value is
  // drawn in the same frame.
  std::vector<SettingRow> rows;
  // Points at the page's remembered row of this category, so a change made while drawing lasts
  // into the next frames.
  int32_t* current = nullptr;
  // Set by a step in a row or by the footer's reset; Draw then saves once, after all parts are
  // drawn.
  bool changed = false;
  float column_left = 0, column_width = 0, top = 0;
  float button_top = 0;  // under the last category button
  ImRect panel;
  float footer_top = 0;
  ImRect rows_area;
  // The rows' pass: the highlight, the held value and where focus is.
  bool highlight = false;
  // Set by the focused row while its value is held. If no row sets it in a frame, Rows ends the
  // held mode.
  bool held_alive = false;
  bool rows_have_nav = false;
  // The width taken off each row while the list has a scrollbar.
  float scrollbar = 0;
  // One pair for each row, in drawing order. Both ids are the same because a row is a single focus
  // item.
  std::vector<std::pair<ImGuiID, ImGuiID>> row_ids;
};

namespace {

// The column's title, shrunk to the column when it is wider.
void ColumnTitle(const LauncherTexts& texts, float left, float top, float width) {
  const std::string heading = ToUpper(texts[3]);
  TextStyle style = kTitleStyle;
  const float measured = MeasureText(style, heading).x;
  // A title measuring 275 in a column of 220 goes from 40 points to 32; the line height stays that
  // of 40 points, so the buttons below do not move.
  if (measured > width) style.size *= width / measured;
  DrawText(style, ImVec2(left, top), kText, heading, Scaled(40));
}

// The note at the column's bottom, under the buttons.
void ColumnNote(const LauncherTexts& texts, float left, float width, float buttons_bottom,
                float note_bottom) {
  // Measures only: the last argument turns the drawing off.
  const float height =
      DrawWrappedText(kColumnNoteStyle, ImVec2(0, 0), width, 1.5f, kMuted, texts[387], false);
  // The note stands on the panel's bottom line. When the window is too low for that, it starts 8
  // points under the buttons instead and loses its last lines.
  const float note_top = std::max(buttons_bottom + Scaled(8), note_bottom - height);
  DrawWrappedLines(kColumnNoteStyle, ImVec2(left, note_top), width, 1.5f, kMuted, texts[387],
                   note_bottom - note_top);
}

// The list panel's frame, the graphics API chip (Graphics page), the
// subtitle and the line above the footer.
void ListPanelFrame(PageShell& shell, SettingsPage::Frame& frame);

// The footer: the reset button of the page's group and the note beside it.
void ListFooter(PageShell& shell, SettingsPage::Frame& frame);

// The description panel of the current row: category, title, details and
// the value in its box.
void DescriptionPanel(PageShell& shell, const SettingsPage::Frame& frame);

}  // namespace

// [SECTION] The page

void SettingsPage::Draw(PageShell& shell, const ImRect& area) {
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  Frame frame;
  frame.area = area;
  frame.page = shell.page();
  frame.category = CategoryOf(frame.page);
  frame.title = texts[kCategories[frame.category].title];
  // The rows are built before anything is drawn, since every later part reads them.
  if (frame.page == kPageVideo) BuildVideoRows(options, texts, frame.rows);
  if (frame.page == kPageGraphics) BuildGraphicsRows(options, texts, shell.language(), frame.rows);
  if (frame.page == kPageGame) BuildGameRows(options, texts, shell.language(), frame.rows);
  int32_t& current = current_rows_[static_cast<size_t>(frame.category)];
  // The remembered row may lie past the end when a page now has fewer rows than before. Clamping
  // here is what lets DescriptionPanel use the index without a check of its own.
  current = frame.rows.empty()
                ? 0
                : std::clamp<int32_t>(current, 0, static_cast<int32_t>(frame.rows.size()) - 1);
  frame.current = &current;

  // The order matters: the column sets the top edge both panels use, ListPanelFrame sets the areas
  // for the rows and the footer, and the description comes last so that it shows the row and value
  // chosen in this frame.
  CategoryColumn(shell, frame);
  ListPanelFrame(shell, frame);
  Rows(shell, frame);
  ListFooter(shell, frame);
  DescriptionPanel(shell, frame);

  // End of the frame: the language, then the file.
  if (frame.changed) {
    // The switch waits until here because `frame.title` and the rows were taken from the texts of
    // the old language and are still drawn with above.
    const int wanted = LauncherLanguage(options.launcher_language);
    if (wanted != shell.language()) shell.SetLanguage(wanted);
    shell.SaveOptions();
    // After a reset or a new language this frame still shows the old rows, so another one has to
    // follow.
    shell.RequestRedraw();
  }
}

void SettingsPage::CategoryColumn(PageShell& shell, Frame& frame) {
  ImGuiContext& g = *GImGui;
  const LauncherTexts& texts = shell.texts();
  const ImRect& area = frame.area;
  frame.column_left = area.Min.x + Scaled(kLayout.left);
  frame.column_width = Scaled(kLayout.column_width);
  frame.top = area.Min.y + Scaled(kLayout.top);
  const float column_left = frame.column_left;
  const float column_width = frame.column_width;
  ColumnTitle(texts, column_left, frame.top, column_width);
  std::vector<std::pair<ImGuiID, ImGuiID>> category_ids;
  // The title's line of 40 points and a gap of 12 + 8.
  float button_top = frame.top + Scaled(40 + 12 + 8);
  for (const Category& entry : kCategories) {
    const bool is_current = entry.page == frame.page;
    const ImRect rect(column_left, button_top, column_left + column_width,
                      button_top + Scaled(kLayout.button_height));
    // The page number keeps the ids of the three buttons apart, as they share one name.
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
    DrawSvgIcon(entry.picture.drawing,
                ImVec2(rect.Min.x + Scaled(16), std::floor(centre - Scaled(10))),
                entry.picture.points, ink, entry.picture.stroke_width);
    // The inset of 16, the picture's 20 and a gap of 12.
    const float label_x = rect.Min.x + Scaled(16 + 20 + 12);
    DrawText(
        kCategoryStyle, ImVec2(label_x, rect.Min.y), ink,
        Ellipsize(kCategoryStyle, ToUpper(texts[entry.title]), rect.Max.x - Scaled(12) - label_x),
        rect.GetHeight());
    if (hit.nav_focused) DrawFocusRing(rect, 10.0f);
    // Pressing the button of the page already shown does nothing.
    if (hit.pressed && !is_current) shell.GoToPage(entry.page, false);
    if (is_current) {
      // Kept for Rows, which sends focus back to this button on a move to the left.
      category_item_ = id;
      shell.SetPageFocusItem(id);
    }
    // A move to the right goes to the current row and not to the nearest one on screen. The rows
    // are drawn after the column, so the id is the one stored in an earlier frame; it is 0 until a
    // row has been drawn.
    if (g.NavId == id && NavMovePending(ImGuiDir_Right) && row_item_ != 0) {
      RequestFocus(row_item_, true);
      // Without this ImGui would carry out its own move on top of the requested focus.
      ImGui::NavMoveRequestCancel();
    }
    category_ids.emplace_back(id, id);
    button_top = rect.Max.y + Scaled(8);
  }
  shell.ListNavigation(category_ids);
  frame.button_top = button_top;
  ColumnNote(texts, column_left, column_width, button_top, area.Max.y - Scaled(kLayout.bottom));
}

namespace {

void ListPanelFrame(PageShell& shell, SettingsPage::Frame& frame) {
  const LauncherTexts& texts = shell.texts();
  const Options& options = shell.options();
  const ImRect& area = frame.area;
  // Uses the top edge that CategoryColumn has stored in the frame.
  const ImRect panel(area.Min.x + Scaled(kLayout.list_left), frame.top,
                     area.Max.x - Scaled(kLayout.list_right), area.Max.y - Scaled(kLayout.bottom));
  frame.panel = panel;
  FillRect(panel, kPanelFill, 14.0f);
  StrokeRect(panel, 0x14ffffffu, 14.0f, 1.0f);
  float subtitle_right = panel.Max.x - Scaled(24);
  if (frame.page == kPageGraphics) {
    // Either option alone is enough to show Vulkan.
    const char* api = options.cindral || options.vulkan_backend ? "Vulkan" : "DirectX 12";
    const std::string label = std::string(texts[46]) + ": ";
    const float label_width = MeasureText(kChipLabelStyle, label).x;
    // The width follows from the measured texts with 10 points at each side, and the chip is
    // placed from the panel's right edge, so a longer label grows to the left.
    const float width = Scaled(10) + label_width + MeasureText(kChipValueStyle, api).x + Scaled(10);
    const float height = LineHeight(kChipLabelStyle) + Scaled(10);
    const ImRect chip(panel.Max.x - Scaled(24) - width, panel.Min.y + Scaled(16),
                      panel.Max.x - Scaled(24), panel.Min.y + Scaled(16) + height);
    FillRect(chip, kHoverFill, 6.0f);
    DrawText(kChipLabelStyle, ImVec2(chip.Min.x + Scaled(10), chip.Min.y), kMuted, label, height);
    DrawText(kChipValueStyle, ImVec2(chip.Min.x + Scaled(10) + label_width, chip.Min.y), kText, api,
             height);
    // The subtitle ends 12 points before the chip and is shortened there; on the other pages it
    // may run to the panel's margin.
    subtitle_right = chip.Min.x - Scaled(12);
  }
  const ImVec2 subtitle_at(panel.Min.x + Scaled(24), panel.Min.y + Scaled(20));
  DrawText(
      kSubtitleStyle, subtitle_at, kMuted,
      Ellipsize(kSubtitleStyle, texts[SubtitleOf(frame.page)], subtitle_right - subtitle_at.x));
  frame.footer_top = panel.Max.y - Scaled(kLayout.footer_height);
  // Starts under the subtitle's line and ends 8 points above the footer, so the rows get whatever
  // height the window leaves.
  frame.rows_area =
      ImRect(panel.Min.x + Scaled(16), subtitle_at.y + LineHeight(kSubtitleStyle) + Scaled(16),
             panel.Max.x - Scaled(16), frame.footer_top - Scaled(8));
  // The line is a whole number of pixels thick and never under one: a scale of 1.5 gives 2, and
  // 0.4 still gives 1.
  FillRect(ImRect(frame.rows_area.Min.x, frame.footer_top - Scaled(12), frame.rows_area.Max.x,
                  frame.footer_top - Scaled(12) + std::max(1.0f, std::floor(UiScale() + 0.5f))),
           kHoverFill, 0.0f);
}

}  // namespace

void SettingsPage::Rows(PageShell& shell, Frame& frame) {
  ImGuiContext& g = *GImGui;
  const ImRect& rows_area = frame.rows_area;
  const bool mouse_over_rows = rows_area.Contains(ImGui::GetIO().MousePos);
  BeginScrollArea("##settings_rows", rows_area);
  {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The current row is highlighted while the keyboard or controller moves within this list, or
    // while the mouse is over it and the last input was not a gamepad. It is settled before the
    // first row so that all rows agree.
    frame.highlight = (g.NavWindow == window && !g.NavDisableHighlight) ||
                      (!shell.last_input_gamepad() && mouse_over_rows);
    const float start_y = ImGui::GetCursorScreenPos().y;
    float y = start_y;
    frame.scrollbar = window->ScrollbarY ? Scaled(12) : 0.0f;
    // DrawRow moves `y` past each row and its heading, so the rows can differ in height.
    for (size_t j = 0; j < frame.rows.size(); ++j)
      DrawRow(shell, frame, j, y);
    ImGui::SetCursorScreenPos(ImVec2(rows_area.Min.x, start_y));
    // The rows are placed at absolute positions, so one empty item spanning all of them tells
    // ImGui the height to scroll. The lower bound of 1 covers an empty list.
    ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, y - start_y)));
  }
  shell.ListNavigation(frame.row_ids);
  EndScrollArea();
  // Ends the held mode when the held row has lost focus or is no longer in the list; otherwise the
  // mode would stay on with no row to leave it from.
  if (!frame.held_alive) shell.set_changing_value(false);
  if (frame.rows_have_nav) {
    shell.SetBackItem(category_item_);
    // Runs after the rows on purpose: a held row has already used and cancelled its left move, so
    // only a row that is not held lets focus go to the category button.
    if (NavMovePending(ImGuiDir_Left) && category_item_ != 0) {
      RequestFocus(category_item_, true);
      ImGui::NavMoveRequestCancel();
    }
  }
}

namespace {

// A row's value with its tag and its choice bars, centred between
// `value_left` and `value_right`.
void RowValue(const SettingRow& row, float value_left, float value_right, float centre,
              bool is_current, bool highlight) {
  const int32_t count = static_cast<int32_t>(row.choices.size());
  const std::string badge = row.BadgeText();
  const float badge_text = badge.empty() ? 0.0f : MeasureText(kTagStyle, badge).x;
  // The tag's text with 6 points at each side, and a gap of 8 before it.
  const float tag_room = badge.empty() ? 0.0f : badge_text + Scaled(12) + Scaled(8);
  // The value is shortened by the tag's room, so both together stay within the value area; the tag
  // itself is never cut.
  const std::string value =
      Ellipsize(kValueStyle, row.ValueText(), Scaled(kLayout.value_width) - tag_room);
  const float value_width = MeasureText(kValueStyle, value).x;
  const bool bars = row.Changeable();
  const float value_line = LineHeight(kValueStyle);
  // The bars add a gap of 6 and their height of 3, and the whole block is centred in the row.
  const float block = value_line + (bars ? Scaled(6 + 3) : 0.0f);
  const float value_top = std::floor(centre - block * 0.5f);
  // Value and tag are centred as one group, so a value with a tag sits further to the left.
  const float value_x =
      std::floor((value_left + value_right) * 0.5f - (value_width + tag_room) * 0.5f);
  const uint32_t value_colour = row.fixed                 ? kMuted
                                : is_current && highlight ? colour::kAccentHover
                                                          : kText;
  DrawText(kValueStyle, ImVec2(value_x, value_top), value_colour, value);
  if (!badge.empty()) {
    const ImVec2 tag_min(value_x + value_width + Scaled(8),
                         std::floor(value_top + value_line * 0.5f - Scaled(9)));
    const ImRect tag(tag_min, ImVec2(tag_min.x + badge_text + Scaled(12), tag_min.y + Scaled(18)));
    // A negative choice counts as the first, and one past the end of `badge_accent` takes its last
    // entry.
    const size_t choice = static_cast<size_t>(std::max(0, row.selected));
    const bool accent = !row.badge_accent.empty() &&
                        row.badge_accent[std::min(choice, row.badge_accent.size() - 1)];
    FillRect(tag, accent ? colour::kAccent : WithAlpha(kWarning, 0.18f), 4.0f);
    DrawText(kTagStyle, ImVec2(tag.Min.x + Scaled(6), tag.Min.y),
             accent ? colour::kOnAccent : kWarning, badge, tag.GetHeight());
  }
  if (bars) {
    // Three choices take 3 * 18 + 2 * 5 = 64 points.
    const float bars_width = count * Scaled(18) + (count - 1) * Scaled(5);
    float bar_x = std::floor((value_left + value_right) * 0.5f - bars_width * 0.5f);
    const float bar_y = value_top + value_line + Scaled(6);
    // The bars need at least two choices, so the upper bound is never below the lower one.
    const int32_t shown = std::clamp(row.selected, 0, count - 1);
    for (int32_t c = 0; c < count; ++c) {
      FillRect(ImRect(bar_x, bar_y, bar_x + Scaled(18), bar_y + Scaled(3)),
               c == shown ? colour::kAccent : 0x2effffffu, 2.0f);
      bar_x += Scaled(18 + 5);
    }
  }
}

// A row's label and its second line, left of `label_room_right`.
void RowLabel(const SettingRow& row, const ImRect& rect, float label_room_right) {
  const float centre = rect.GetCenter().y;
  const float label_x = rect.Min.x + Scaled(20);
  // A narrow window leaves the label at least 40 points, even if it then runs under the value.
  const float room = std::max(Scaled(40), label_room_right - Scaled(12) - label_x);
  const std::string second = row.SecondLine();
  const float label_line = LineHeight(kLabelStyle);
  const float second_line = second.empty() ? 0.0f : Scaled(2) + LineHeight(kSecondLineStyle);
  // Without a second line the label alone is centred.
  const float label_top = std::floor(centre - (label_line + second_line) * 0.5f);
  DrawText(kLabelStyle, ImVec2(label_x, label_top), row.fixed ? kMuted : kText,
           Ellipsize(kLabelStyle, row.label, room));
  if (!second.empty()) {
    DrawText(kSecondLineStyle, ImVec2(label_x, label_top + label_line + Scaled(2)), kMuted,
             Ellipsize(kSecondLineStyle, second, room));
  }
}

}  // namespace

void SettingsPage::DrawRow(PageShell& shell, Frame& frame, size_t j, float& y) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect& rows_area = frame.rows_area;
  const float left = rows_area.Min.x;
  int32_t& current = *frame.current;
  SettingRow& row = frame.rows[j];
  const int32_t count = static_cast<int32_t>(row.choices.size());
  // The heading belongs to the row and scrolls with it; it is no focus item and only pushes the
  // row down.
  if (!row.heading.empty()) {
    y += Scaled(10);
    DrawText(kHeadingStyle, ImVec2(left + Scaled(16), y), colour::kAccent,
             Ellipsize(kHeadingStyle, row.heading, rows_area.GetWidth() - Scaled(32)));
    y += LineHeight(kHeadingStyle) + Scaled(8);
  }
  const ImRect rect(left + Scaled(4), y, rows_area.Max.x - Scaled(4) - frame.scrollbar,
                    y + Scaled(kLayout.row_height));
  // The id comes from the row's key, not from its label or position, so focus survives the
  // rebuilding of the rows and a change of language.
  ImGui::PushID(row.key.c_str());
  const ImGuiID id = ImGui::GetID("##row");
  const HitFlags hit = HitTarget(id, rect, true);
  // The arrow buttons are drawn later on top of this row; without the flag the row would keep the
  // mouse from them.
  ImGui::SetItemAllowOverlap();
  // Stored for the category column, which sends focus here on a move to the right.
  if (static_cast<int32_t>(j) == current) row_item_ = id;
  const bool has_nav = g.NavId == id && g.NavWindow == window;
  if (has_nav) frame.rows_have_nav = true;
  // Focus or a mouse click makes a row current, hovering alone does not. The description panel
  // follows this index.
  if (has_nav || (hit.hovered && ImGui::IsMouseClicked(0))) current = static_cast<int32_t>(j);
  const bool is_current = static_cast<int32_t>(j) == current;
  if (is_current && frame.highlight) {
    FillRect(rect, WithAlpha(colour::kAccent, 0.14f), 10.0f);
    StrokeRect(rect, colour::kAccent, 10.0f, 3.0f);
  } else if (hit.hovered) {
    FillRect(rect, kHoverFill, 10.0f);
  }
  // The one way a value changes in the list, for keys and arrow buttons alike. StepChoice wraps,
  // so going on from the last of three choices gives 0. The row becomes current even if it was
  // not, and the frame is marked for saving.
  const auto step = [&](int direction) {
    row.selected = StepChoice(row.selected, count, direction);
    row.apply(row.selected);
    current = static_cast<int32_t>(j);
    frame.changed = true;
  };
  // Held: left and right change the value and keep the focus here.
  if (shell.changing_value() && g.NavId == id) {
    if (row.Changeable() && NavMovePending(ImGuiDir_Left))
      step(-1);
    else if (row.Changeable() && NavMovePending(ImGuiDir_Right))
      step(+1);
    // Moves up and down are cancelled too, so focus cannot leave the row while its value is held.
    if (g.NavMoveSubmitted) ImGui::NavMoveRequestCancel();
    frame.held_alive = true;
  }
  // A press also arrives from a mouse click on the row; that one selects the row but must not
  // start the held mode.
  const bool by_mouse = ImGui::IsMouseReleased(0) || ImGui::IsMouseClicked(0);
  if (hit.pressed && !by_mouse && row.Changeable()) {
    shell.set_changing_value(!shell.changing_value());
    // The check above ran before the mode was switched on, so the flag is set here again;
    // otherwise Rows would end the mode in the frame it began.
    frame.held_alive = shell.changing_value();
  }
  // Read again after the toggle, so the arrows change colour in this same frame.
  const bool held = shell.changing_value() && g.NavId == id;

  const float centre = rect.GetCenter().y;
  const float r = rect.Max.x - Scaled(12);
  // Room at the right: 40 points for the next button, or 96 for the padlock of a fixed row.
  const float value_right = r - Scaled(16) - Scaled(row.fixed ? 96 : 40);
  const float value_left = value_right - Scaled(kLayout.value_width);
  // A row that cannot be changed has no left arrow, so its label may reach up to the value.
  float label_room_right = value_left;
  if (row.fixed) {
    DrawIcon(Icon::kLock, ImVec2(r - Scaled(48 + 9), std::floor(centre - Scaled(9))), 18, kPadlock,
             2.0f, false);
  } else if (row.Changeable()) {
    const ImVec2 prev_at(value_left - Scaled(16 + 40), std::floor(centre - Scaled(20)));
    // The arrows act before RowValue draws, which is why a click shows its result at once. Their
    // names repeat in every row and are told apart by the key pushed above.
    if (StepButton("##prev", prev_at, 1, held)) step(-1);
    if (StepButton("##next", ImVec2(value_right + Scaled(16), prev_at.y), 0, held)) step(+1);
    label_room_right = prev_at.x;
  }
  RowValue(row, value_left, value_right, centre, is_current, frame.highlight);
  RowLabel(row, rect, label_room_right);
  // The highlight already frames the current row, so the ring is drawn only when that frame is
  // missing.
  if (hit.nav_focused && !(is_current && frame.highlight)) DrawFocusRing(rect, 10.0f);
  ImGui::PopID();
  frame.row_ids.emplace_back(id, id);
  y += Scaled(kLayout.row_height + kLayout.row_gap);
}

namespace {

void ListFooter(PageShell& shell, SettingsPage::Frame& frame) {
  const LauncherTexts& texts = shell.texts();
  const ImRect& panel = frame.panel;
  const float footer_top = frame.footer_top;
  const float footer_height = Scaled(38);
  const std::string reset_label = FormatText(texts[389], frame.title);
  const float glyph = PadGlyphSize(kPromptActionY, 20.0f);
  const float width =
      Scaled(14) + glyph + Scaled(8) + MeasureText(kResetStyle, reset_label).x + Scaled(14);
  // The label holds the page's title and varies in length, so the button is measured and grows to
  // the left from a fixed right edge; the note gets what remains.
  const ImRect button(panel.Max.x - Scaled(24) - width, footer_top, panel.Max.x - Scaled(24),
                      footer_top + footer_height);
  // Focus moves never stop here: the mouse presses the button, and the prompt's action works from
  // anywhere on the page.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const HitFlags hit = HitTargetById("##reset", button, true);
  ImGui::PopItemFlag();
  if (hit.hovered) FillRect(button, kHoverFill, 19.0f);
  StrokeRect(button, 0x29ffffffu, 19.0f, 1.0f);
  DrawPadGlyph(kPromptActionY,
               ImVec2(button.Min.x + Scaled(14), std::floor(button.GetCenter().y - Scaled(10))),
               20.0f, false);
  DrawText(kResetStyle, ImVec2(button.Min.x + Scaled(14) + glyph + Scaled(8), button.Min.y), kText,
           reset_label, footer_height);
  const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  // An open popup keeps the action for itself, so the settings behind it are not reset by the same
  // press.
  if (hit.pressed || (!popup && PromptPressed(kPromptActionY))) {
    // Only the options are reset. The rows of this frame keep the old values, and the redraw Draw
    // asks for builds new ones.
    ResetSettingsGroup(frame.page, shell.options());
    frame.changed = true;
  }
  const float note_x = panel.Min.x + Scaled(48);
  const float note_width = std::max(Scaled(40), button.Min.x - Scaled(16) - note_x);
  const float note_height =
      DrawWrappedText(kFooterNoteStyle, ImVec2(0, 0), note_width, 1.3f, kMuted, texts[14], false);
  // The note may be 8 points higher than the button's 38; beyond that its lines are cut. At 46
  // points it starts 4 above the footer's top, so it stays centred on the button.
  const float shown_height = std::min(note_height, footer_height + Scaled(8));
  const float note_top = std::floor(footer_top + (footer_height - shown_height) * 0.5f);
  // The 16-point check mark is centred on the note's first line, 1.3 * 14 points high, not on the
  // whole note.
  DrawIcon(Icon::kCheck,
           ImVec2(panel.Min.x + Scaled(24),
                  std::floor(note_top + (1.3f * Scaled(14) - Scaled(16)) * 0.5f)),
           16, colour::kSuccess, 2.4f, false);
  DrawWrappedLines(kFooterNoteStyle, ImVec2(note_x, note_top), note_width, 1.3f, kMuted, texts[14],
                   shown_height);
}

void DescriptionPanel(PageShell& shell, const SettingsPage::Frame& frame) {
  const LauncherTexts& texts = shell.texts();
  const ImRect& area = frame.area;
  const ImRect description(area.Max.x - Scaled(kLayout.description_left), frame.top,
                           area.Max.x - Scaled(kLayout.left), area.Max.y - Scaled(kLayout.bottom));
  FillRect(description, kPanelFill, 14.0f);
  StrokeRect(description, 0x1affffffu, 14.0f, 1.0f);
  // Without rows the panel stays an empty frame; the lookup below needs at least one.
  if (frame.rows.empty()) return;
  const SettingRow& row = frame.rows[static_cast<size_t>(*frame.current)];
  const float inner_left = description.Min.x + Scaled(24);
  const float inner_width = description.GetWidth() - Scaled(48);
  float y = description.Min.y + Scaled(24);
  DrawText(kPanelCategoryStyle, ImVec2(inner_left, y), colour::kAccent,
           Ellipsize(kPanelCategoryStyle, ToUpper(frame.title), inner_width));
  y += LineHeight(kPanelCategoryStyle) + Scaled(14);
  const float box_height = Scaled(14) + LineHeight(kPanelValueLabelStyle) + Scaled(4) +
                           LineHeight(kPanelValueStyle) + Scaled(14);
  // The value's box is laid out from the panel's bottom before any text is drawn, because its top
  // edge limits how far the title and details may run.
  const ImRect box(inner_left, description.Max.y - Scaled(24) - box_height,
                   description.Max.x - Scaled(24), description.Max.y - Scaled(24));
  const float text_bottom = box.Min.y - Scaled(14);
  // The title may wrap over several lines and is served first; the details get the height that is
  // left, and none at all when that is used up.
  y += DrawWrappedLines(kPanelTitleStyle, ImVec2(inner_left, y), inner_width, 1.1f, kText,
                        row.label, std::max(0.0f, text_bottom - y));
  y += Scaled(14);
  DrawWrappedLines(kPanelTextStyle, ImVec2(inner_left, y), inner_width, 1.5f, kDescription,
                   row.details, std::max(0.0f, text_bottom - y));
  FillRect(box, 0x0fffffffu, 10.0f);
  DrawText(kPanelValueLabelStyle, ImVec2(box.Min.x + Scaled(16), box.Min.y + Scaled(14)), kMuted,
           Ellipsize(kPanelValueLabelStyle, texts[388], box.GetWidth() - Scaled(32)));
  // The tag is joined to the value with a middle dot, and both are shortened together to the box.
  std::string value = row.ValueText();
  const std::string badge = row.BadgeText();
  if (!badge.empty()) value += " \xc2\xb7 " + badge;
  DrawText(kPanelValueStyle,
           ImVec2(box.Min.x + Scaled(16),
                  box.Min.y + Scaled(14) + LineHeight(kPanelValueLabelStyle) + Scaled(4)),
           kText, Ellipsize(kPanelValueStyle, value, box.GetWidth() - Scaled(32)));
}

}  // namespace
}  // namespace launcher
