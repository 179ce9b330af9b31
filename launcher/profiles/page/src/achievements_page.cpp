// The Achievements page as the sequence of its parts: the title, the empty
// card or the header figures, the filter chips, the grid of cards and the
// detail panel.
#include "launcher/profiles/page/achievements_page.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "launcher/profiles/page/achievement_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// The colours are packed for ImGui as alpha, blue, green, red from the top byte down, so kGreen
// 0xff89c45b is red 5b, green c4, blue 89. A web colour pasted in unchanged would swap red and
// blue.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kMuted = 0xff8a8080;
constexpr uint32_t kGreen = 0xff89c45b;
constexpr uint32_t kLavender = 0xffe8a8b8;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kHint = 0xff9c9393;
constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardOutline = 0x14ffffff;
constexpr uint32_t kPanelOutline = 0x1affffff;
constexpr uint32_t kDarkFill = 0xb30d0a0a;
constexpr uint32_t kSecretText = 0xfff2c3cf;
constexpr uint32_t kSecretPill = 0x29e8a8b8;

const TextStyle kTitle{kOswaldBold, 40.0f, 0.0f};
const TextStyle kBig{kOswaldBold, 22.0f, 0.0f};
const TextStyle kSmallBold{kSourceSansBold, 14.0f, 0.0f};
const TextStyle kEmptyTitle{kSourceSansSemiBold, 18.0f, 0.0f};
const TextStyle kBody15{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kCardTitle{kSourceSansSemiBold, 15.0f, 0.0f};
const TextStyle kCardScore{kOswaldBold, 17.0f, 0.0f};
const TextStyle kBadge{kSourceSansBold, 11.0f, 0.06f};
const TextStyle kStatus{kSourceSansBold, 12.0f, 0.12f};
const TextStyle kName{kOswaldBold, 28.0f, 0.0f};
const TextStyle kDescription{kSourceSansRegular, 16.0f, 0.0f};
const TextStyle kButtonLabel{kSourceSansBold, 15.0f, 0.0f};
const TextStyle kRevealHint{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kFooterScore{kOswaldBold, 30.0f, 0.0f};

// The top of a small text whose baseline meets that of a large Oswald text.
float SmallTopOnOswaldBaseline(float large_top, float large_size, float small_size) {
  // Each factor is the share of the font size between a text's top and its baseline, so the
  // difference is how far the small text moves down. For sizes 22 and 14 that is 26.25 - 14.34,
  // about 11.9 points.
  return large_top + Scaled(large_size * 1.193f - small_size * 1.024f);
}

// A secret badge: the upper-cased text on a lavender pill, 19 points high,
// its vertical centre on `centre_y`; returns its width.
float SecretBadge(ImVec2 left_centre, std::string_view text) {
  // The text is upper-cased before it is measured, since capitals are wider and the pill is sized
  // from the result: the text plus 7 points on either side.
  const std::string upper = ToUpper(text);
  const ImVec2 size = MeasureText(kBadge, upper);
  const float h = Scaled(19);
  const ImRect pill(left_centre.x, left_centre.y - h / 2, left_centre.x + size.x + Scaled(14),
                    left_centre.y + h / 2);
  FillRect(pill, kSecretPill, 4);
  DrawText(kBadge, ImVec2(pill.Min.x + Scaled(7), pill.Min.y), kSecretText, upper, h);
  return pill.GetWidth();
}

// The page's measures, in points.
struct AchievementsLayout {
  float side = 40;  // left and right margins
  float header_top = 24;
  // The body starts 82 points down: the header's 24 plus the chips' height of 40 end at 64, and 18
  // points of air follow.
  float body_top = 64 + 18;  // of the grid and the panel
  float bottom = 20;
  float panel_width = 360;  // of the detail panel
  float panel_gap = 24;     // between the grid and the panel
  float card_height = 150;
  // This is the card height plus the 12 points between rows, the same gap Grid leaves between
  // columns. Change it together with card_height, or the rows close up or drift apart.
  float card_step = 162;  // from one row of cards to the next
  int columns = 4;
};
constexpr AchievementsLayout kLayout;

// Without a list: the card that says so.
void EmptyCard(const LauncherTexts& texts, float left, float right, float body_top) {
  const float wrap = Scaled(520);
  // This first call only measures, because the card's fill has to be drawn before the text but
  // needs its height. The drawing call at the end must use the same style, wrap width and line
  // spacing, or the text no longer fits the card.
  const float text_height =
      DrawWrappedText(kBody15, ImVec2(0, 0), wrap, 1.5f, kSoft, texts[208], false);
  const float title_line = LineHeight(kEmptyTitle);
  // The height adds up, from the top: 48 of padding, the 64 point square, a gap of 20, the title
  // line, a gap of 8, the text and 48 of padding. The positions below repeat these numbers, so a
  // change belongs in both places.
  const ImRect card(
      left, body_top, right,
      body_top + Scaled(48 + 64 + 20) + title_line + Scaled(8) + text_height + Scaled(48));
  FillRect(card, kCardFill, 14);
  StrokeRect(card, kCardOutline, 14, 1);
  const float centre = std::floor(card.GetCenter().x);
  const ImRect square(centre - Scaled(32), card.Min.y + Scaled(48), centre + Scaled(32),
                      card.Min.y + Scaled(48 + 64));
  FillRect(square, 0xff111b30, 12);
  DrawIcon(Icon::kTrophy, ImVec2(centre - Scaled(15), square.GetCenter().y - Scaled(15)), 30,
           colour::kAccent, 1.8f, false);
  const float title_top = square.Max.y + Scaled(20);
  const float title_width = MeasureText(kEmptyTitle, texts[207]).x;
  DrawText(kEmptyTitle, ImVec2(std::floor(centre - title_width / 2), title_top), kText, texts[207]);
  DrawWrappedText(kBody15,
                  ImVec2(std::floor(centre - wrap / 2), title_top + title_line + Scaled(8)), wrap,
                  1.5f, kSoft, texts[208], true, 0.5f);
}

// The header's figures on its centre line: unlocked of all, the gamerscore
// earned of all with its bar, and the percentage.
void HeaderFigures(const AchievementList& list, const ImRect& area, float left,
                   const std::string& title) {
  const uint32_t unlocked = list.unlocked_count;
  const uint32_t total = static_cast<uint32_t>(list.achievements.size());
  const uint32_t earned = list.unlocked_score;
  const uint32_t score_total = list.total_score;
  // 44 points is the header top of 24 plus half of a chip's 40, so the figures share the chips'
  // centre line.
  const float line = area.Min.y + Scaled(44);
  float x = left + MeasureText(kTitle, title).x + Scaled(28);
  const float big_top = line - LineHeight(kBig) / 2;
  const float small_top = SmallTopOnOswaldBaseline(big_top, 22, 14);
  // Draws a pair of texts at x and moves x past them plus a gap of 16. The calls therefore have to
  // run from left to right, and the bar and the percentage continue from where the last one
  // stopped.
  const auto figure = [&](const std::string& big, uint32_t big_colour, const std::string& small) {
    DrawText(kBig, ImVec2(x, big_top), big_colour, big);
    x += MeasureText(kBig, big).x;
    DrawText(kSmallBold, ImVec2(x, small_top), kLight, small);
    x += MeasureText(kSmallBold, small).x + Scaled(16);
  };
  figure(std::to_string(unlocked), kText, " / " + std::to_string(total));
  figure(std::to_string(earned), colour::kAccent, " / " + std::to_string(score_total) + " G");
  // A list worth no score counts as 0 instead of dividing by zero. The bar and the percentage
  // follow the gamerscore, not the number of unlocked achievements: 125 of 1000 G gives 0.125, and
  // lround turns 12.5 into "13 %".
  const float fraction = score_total == 0 ? 0.0f : static_cast<float>(earned) / score_total;
  DrawProgressBar(ImRect(x, line - Scaled(4), x + Scaled(180), line + Scaled(4)), fraction,
                  0x1fffffff, colour::kAccent);
  x += Scaled(180 + 16);
  const std::string percent = std::to_string(std::lround(fraction * 100.0f)) + " %";
  DrawText(kSmallBold, ImVec2(x, line - LineHeight(kSmallBold) / 2), kLight, percent);
}

}  // namespace

// Draw fills this on its stack and hands it to the parts. The pointers borrow Draw's arguments, so
// a Frame must not outlive the call.
struct AchievementsPage::Frame {
  ImRect area;
  float left = 0, right = 0, header_top = 0, body_top = 0;
  bool popup_open = false;
  AchievementList* list = nullptr;
  // The same list as `list`, still in its optional, because that is the form AchievementTexture
  // takes.
  std::optional<AchievementList>* held = nullptr;
  std::vector<UiTexture>* icons = nullptr;
  // Indices into list->achievements, not achievement ids. selected_ uses the same kind of index,
  // which is why the two can be compared directly.
  std::vector<size_t> visible;
  ImRect panel, grid;
  float card_w = 0;  // of a card of the grid
};

// Makes a texture the first time its achievement is drawn and keeps it in `icons`, so later calls
// just return the slot. It gives null when the list is absent, the index is past either vector or
// there are no pixels; AchievementIconTile then draws its letter.
UiTexture AchievementTexture(std::optional<AchievementList>& list, std::vector<UiTexture>& icons,
                             size_t index) {
  if (!list || index >= list->achievements.size() || index >= icons.size()) return nullptr;
  UiTexture& slot = icons[index];
  Achievement& achievement = list->achievements[index];
  if (slot == nullptr && !achievement.icon_pixels.empty()) {
    slot = CreateTexture(achievement.icon_pixels.data(), static_cast<int>(achievement.icon_width),
                         static_cast<int>(achievement.icon_height));
    // Swapping with an empty vector frees the memory, where clear() would keep the capacity. It
    // happens only once the texture exists, so after a failed creation the pixels are still there
    // for the next call.
    if (slot != nullptr) std::vector<uint8_t>().swap(achievement.icon_pixels);
  }
  return slot;
}

// [SECTION] The page

void AchievementsPage::Draw(PageShell& shell, std::optional<AchievementList>& list,
                            std::vector<UiTexture>& icons, const ImRect& area) {
  const LauncherTexts& texts = shell.texts();
  Frame frame;
  frame.area = area;
  frame.left = area.Min.x + Scaled(kLayout.side);
  frame.right = area.Max.x - Scaled(kLayout.side);
  frame.header_top = area.Min.y + Scaled(kLayout.header_top);
  const std::string title = ToUpper(texts[201]);
  DrawText(kTitle, ImVec2(frame.left, frame.header_top), kText, title);
  frame.body_top = area.Min.y + Scaled(kLayout.body_top);

  // With AnyPopupId the empty name is not matched: the question is whether any popup is open at
  // this level. FilterChips and RevealButton then ignore their pad prompts, so a press meant for a
  // dialog does not also change the page.
  frame.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  // The parts below rely on this return: they dereference the list without checking and expect at
  // least one achievement. The filter and the selection stay as they were.
  if (!list || list->achievements.empty()) {
    EmptyCard(texts, frame.left, frame.right, frame.body_top);
    return;
  }
  frame.list = &*list;
  frame.held = &list;
  frame.icons = &icons;
  HeaderFigures(*list, area, frame.left, title);
  FilterChips(shell, frame);

  // This has to follow FilterChips, which may just have changed filter_. The selection is then
  // matched to the new visible list before the grid and the panel read it.
  frame.visible = VisibleAchievements(list->achievements, AchievementsPageFilter(filter_));
  selected_ = SelectionAmong(frame.visible, selected_);
  const float body_bottom = area.Max.y - Scaled(kLayout.bottom);
  // The panel takes its fixed width from the right edge and the grid gets the rest. In an area
  // 1280 points wide the panel spans 880 to 1240 and the grid 40 to 856.
  frame.panel =
      ImRect(frame.right - Scaled(kLayout.panel_width), frame.body_top, frame.right, body_bottom);
  frame.grid = ImRect(frame.left, frame.body_top, frame.panel.Min.x - Scaled(kLayout.panel_gap),
                      body_bottom);
  // The grid comes first because its input can change selected_; the panel then shows the newly
  // picked card in the same frame.
  Grid(shell, frame);
  DetailPanel(shell, frame);
}

// The filter chips, right-aligned; the mouse's only, the prompt steps them.
void AchievementsPage::FilterChips(PageShell& shell, Frame& frame) {
  const LauncherTexts& texts = shell.texts();
  const uint32_t unlocked = frame.list->unlocked_count;
  const uint32_t total = static_cast<uint32_t>(frame.list->achievements.size());
  const float header_top = frame.header_top;
  // The position of a label is the value filter_ takes when its chip is clicked, so the order must
  // match what AchievementsPageFilter and NextFilter expect. With 12 of 50 unlocked the counts are
  // 12 and 38; the subtraction is unsigned, so unlocked_count must not exceed the list's size.
  const std::string labels[3] = {texts[409], FormatText(texts[202], static_cast<int>(unlocked)),
                                 FormatText(texts[203], static_cast<int>(total - unlocked))};
  float widths[3];
  // Starts with the two gaps of 6 between three chips; each chip then adds its text and 16 points
  // of padding on both sides. Texts of 30, 70 and 60 points give 12 + 62 + 102 + 92 = 268, and the
  // row starts that far left of the right margin.
  float all = Scaled(6) * 2;
  for (int i = 0; i < 3; ++i) {
    widths[i] = MeasureText(kSmallBold, labels[i]).x + Scaled(32);
    all += widths[i];
  }
  float x = frame.right - all;
  const float glyph_width = PadGlyphSize(kPromptActionX, 24);
  DrawPadGlyph(kPromptActionX,
               ImVec2(x - Scaled(10) - glyph_width, header_top + Scaled(20) - Scaled(12)), 24,
               false);
  // The prompt is taken before the chips are drawn, so that the chips and
  // the grid under them show the same filter in the same frame.
  if (!frame.popup_open && PromptPressed(kPromptActionX)) {
    filter_ = NextFilter(filter_);
    shell.RequestRedraw();
  }
  // Keeps keyboard and pad navigation off the chips. The flag must be popped before the grid is
  // drawn, or its cards could not be reached by navigation either.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  for (int i = 0; i < 3; ++i) {
    const ImRect chip(x, header_top, x + widths[i], header_top + Scaled(40));
    // The three chips share the name "##filter"; the pushed number is what gives each its own id.
    ImGui::PushID(i);
    const HitFlags hit = HitTargetById("##filter", chip, true);
    ImGui::PopID();
    if (hit.pressed) {
      // The click lands in the middle of drawing the row. Going from chip 0 to chip 2, chip 0 has
      // already been drawn as selected in this frame, so another frame is requested to put the row
      // right.
      filter_ = i;
      shell.RequestRedraw();
    }
    const bool selected = filter_ == i;
    FillRect(chip, selected ? colour::kAccent : (hit.hovered ? Brighten(kDarkFill) : kDarkFill),
             20);
    StrokeRect(chip, selected ? colour::kAccent : 0x24ffffff, 20, 1);
    DrawText(kSmallBold, ImVec2(chip.Min.x + Scaled(16), chip.Min.y),
             selected ? colour::kOnAccent : kLight, labels[i], chip.GetHeight());
    x += widths[i] + Scaled(6);
  }
  ImGui::PopItemFlag();
}

// The grid of the visible cards in a scrolling area, or the line that says
// the filter leaves none.
void AchievementsPage::Grid(PageShell& shell, Frame& frame) {
  const LauncherTexts& texts = shell.texts();
  const ImRect& grid = frame.grid;
  const std::vector<size_t>& visible = frame.visible;
  std::vector<Achievement>& list = frame.list->achievements;
  // Returns before the scroll area is begun, so there is nothing to end. DetailPanel still runs
  // after this.
  if (visible.empty()) {
    const float w = MeasureText(kBody15, texts[211]).x;
    DrawText(kBody15, ImVec2(std::floor(grid.GetCenter().x - w / 2), grid.Min.y + Scaled(40)),
             kSoft, texts[211]);
    return;
  }
  BeginScrollArea("##achievements", grid);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // ImGui decides on the scrollbar when the window begins, from the content size of the frame
  // before, so the cards take their new width one frame after the bar appears or goes.
  const float scrollbar = window->ScrollbarY ? Scaled(12) : 0.0f;
  // What is taken off is the inset of 4 points on both sides, the scrollbar and three gaps of 12.
  // A grid of 816 points gives (816 - 8 - 36) / 4 = 193 a card, or 190 with the scrollbar;
  // rounding down keeps four cards within the width.
  const float card_w =
      std::floor((grid.GetWidth() - Scaled(8) - scrollbar - Scaled(3 * 12)) / 4.0f);
  frame.card_w = card_w;
  const float card_h = Scaled(kLayout.card_height);
  const float step_y = Scaled(kLayout.card_step);
  const float view_top = window->InnerClipRect.Min.y;
  const float view_bottom = window->InnerClipRect.Max.y;
  // Turns a place in `visible`, not an achievement index, into a rectangle that already follows
  // the scroll through the origin. With cards 193 wide, place 5 is column 1 of row 1, at 4 + 205 =
  // 209 across and 4 + 162 = 166 down, in points.
  const auto card_rect = [&](size_t j) {
    const float x = origin.x + Scaled(4) + static_cast<float>(j % 4) * (card_w + Scaled(12));
    const float y = origin.y + Scaled(4) + static_cast<float>(j / 4) * step_y;
    return ImRect(x, y, x + card_w, y + card_h);
  };
  // Every card's input first, so that a selection made in this frame is
  // drawn in this frame: the launcher may draw nothing more until the
  // next event.
  std::vector<HitFlags> hits(visible.size());
  std::vector<ImGuiID> ids(visible.size());
  for (size_t j = 0; j < visible.size(); ++j) {
    // The id comes from the achievement and not from its place, so a card keeps its id, and with
    // it the navigation focus, when a filter moves it. Achievement ids therefore have to differ
    // within a list.
    ImGui::PushID(static_cast<int>(list[visible[j]].id));
    ids[j] = ImGui::GetID("##card");
    ImGui::PopID();
    hits[j] = HitTarget(ids[j], card_rect(j), true);
    // Moving the focus selects as well as pressing does. If one card is focused and another
    // pressed in the same frame, the later one in the list wins.
    if (hits[j].pressed || hits[j].nav_focused) selected_ = visible[j];
  }
  for (size_t j = 0; j < visible.size(); ++j) {
    const ImRect card = card_rect(j);
    const bool selected = selected_ == visible[j];
    // Done before the check for visibility, so that a selected card scrolled out of view is still
    // named as the page's focus item.
    if (selected) shell.SetPageFocusItem(ids[j]);
    // Cards out of view take their place for navigation but draw nothing.
    if (card.Max.y < view_top || card.Min.y > view_bottom) continue;
    GridCard(shell, frame, visible[j], card, hits[j], selected);
  }
  // Rounds up to whole rows: 8 cards make 2 rows, 9 make 3.
  const size_t rows = (visible.size() + 3) / 4;
  ImGui::SetCursorScreenPos(origin);
  // The cards are placed by hand, so this empty item, put back at the origin, tells ImGui how tall
  // the content is and how far it can scroll. Three rows give 3 * 162 + 8 = 494 points.
  ImGui::Dummy(ImVec2(card_w, static_cast<float>(rows) * step_y + Scaled(8)));
  EndScrollArea();
}

// One card of the grid: icon, title, gamerscore, the secret badge and the
// check of an unlocked one.
void AchievementsPage::GridCard(PageShell& shell, Frame& frame, size_t index, const ImRect& card,
                                const HitFlags& hit, bool selected) {
  const LauncherTexts& texts = shell.texts();
  Achievement& achievement = frame.list->achievements[index];
  const float x = card.Min.x, y = card.Min.y;
  const float card_w = frame.card_w;
  const bool is_unlocked = AchievementUnlocked(achievement);
  const bool secret = AchievementSecret(achievement);
  const bool hidden = AchievementHidden(achievement, revealed_);
  FillRect(card,
           selected ? WithAlpha(colour::kAccent, 0.14f)
                    : (hit.hovered ? Brighten(kCardFill) : kCardFill),
           10);
  StrokeRect(card, kCardOutline, 10, 1);
  if (selected) {
    // The outline runs 3.5 points outside the card with a 3 point stroke, which leaves about 2
    // points of gap. Its corner radius of 13.5 is the card's 10 plus the same 3.5, so the curves
    // stay parallel.
    const float out = Scaled(3.5f);
    ImGui::GetWindowDrawList()->AddRect(ImVec2(card.Min.x - out, card.Min.y - out),
                                        ImVec2(card.Max.x + out, card.Max.y + out), colour::kAccent,
                                        Scaled(13.5f), 0, Scaled(3));
  }
  const ImRect icon(x + Scaled(14), y + Scaled(14), x + Scaled(14 + 44), y + Scaled(14 + 44));
  AchievementIconTile(AchievementTexture(*frame.held, *frame.icons, index), icon, is_unlocked,
                      hidden);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Keeps a long title off the score line in the bottom 40 points. The title starts 68 points down
  // a card of 150, so 42 points remain for it. `true` intersects this with the scroll area's own
  // clip; without it, titles of half-scrolled cards would spill out of the grid.
  draw->PushClipRect(ImVec2(card.Min.x, card.Min.y), ImVec2(card.Max.x, card.Max.y - Scaled(40)),
                     true);
  DrawWrappedText(kCardTitle, ImVec2(x + Scaled(14), icon.Max.y + Scaled(10)), card_w - Scaled(28),
                  1.25f, is_unlocked ? kText : kSoft, hidden ? texts[209] : achievement.label);
  draw->PopClipRect();
  const std::string score = std::to_string(achievement.gamerscore) + " G";
  // The score is placed from the bottom edge, so it stays put however long the title is; the badge
  // and the check are centred on the same line.
  const float score_line_top = card.Max.y - Scaled(14) - LineHeight(kCardScore);
  const float score_centre = score_line_top + LineHeight(kCardScore) / 2;
  DrawText(kCardScore, ImVec2(x + Scaled(14), score_line_top),
           is_unlocked ? colour::kAccent : kMuted, score);
  if (secret) {
    SecretBadge(ImVec2(x + Scaled(14) + MeasureText(kCardScore, score).x + Scaled(8), score_centre),
                texts[398]);
  }
  if (is_unlocked) {
    DrawIcon(Icon::kCheck, ImVec2(card.Max.x - Scaled(14 + 16), score_centre - Scaled(8)), 16,
             kGreen, 2.6f, false);
  }
  // A selected card already has its outline. Since focus selects in Grid, this ring shows only
  // when a later card took the selection in the same frame.
  if (hit.nav_focused && !selected) DrawFocusRing(card, 10);
}

// The selected achievement in full: icon, state, name, description, the
// reveal button of a locked secret, and the footer with the unlock date and
// the gamerscore.
void AchievementsPage::DetailPanel(PageShell& shell, Frame& frame) {
  const LauncherTexts& texts = shell.texts();
  const ImRect& panel = frame.panel;
  const std::vector<Achievement>& list = frame.list->achievements;
  FillRect(panel, kCardFill, 14);
  StrokeRect(panel, kPanelOutline, 14, 1);
  // An index past the end leaves the panel empty but still drawn, so the page keeps its shape.
  if (selected_ >= list.size()) return;
  const size_t index = selected_;
  const Achievement& achievement = list[index];
  const bool is_unlocked = AchievementUnlocked(achievement);
  const bool secret = AchievementSecret(achievement);
  const bool hidden = AchievementHidden(achievement, revealed_);
  const bool revealed = revealed_.contains(achievement.id);
  const float x = panel.Min.x + Scaled(24);
  const float width = panel.GetWidth() - Scaled(48);
  // The footer is measured up from the bottom edge and the rest runs down from the top, with the
  // separator as the border between them.
  const float footer_line = panel.Max.y - Scaled(24) - LineHeight(kFooterScore);
  const float separator = footer_line - Scaled(16);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // What does not fit above the footer is cut there.
  draw->PushClipRect(panel.Min, ImVec2(panel.Max.x, separator), true);
  float y = panel.Min.y + Scaled(24);
  AchievementIconTile(AchievementTexture(*frame.held, *frame.icons, index),
                      ImRect(x, y, x + Scaled(96), y + Scaled(96)), is_unlocked, hidden);
  y += Scaled(96 + 16);
  {
    const char* status = hidden ? texts[398] : (is_unlocked ? texts[205] : texts[206]);
    const uint32_t status_colour = hidden ? kSecretText : (is_unlocked ? kGreen : kSoft);
    const std::string upper = ToUpper(status);
    DrawText(kStatus, ImVec2(x, y), status_colour, upper);
    // A hidden achievement already has the secret text as its status, so the badge is added only
    // to a secret whose details are showing. Its text then tells one revealed by the player from
    // one that is not.
    if (secret && !hidden) {
      SecretBadge(
          ImVec2(x + MeasureText(kStatus, upper).x + Scaled(8), y + LineHeight(kStatus) / 2),
          revealed ? texts[399] : texts[398]);
    }
    y += LineHeight(kStatus) + Scaled(6);
  }
  y += DrawWrappedText(kName, ImVec2(x, y), width, 1.1f, kText,
                       hidden ? texts[209] : achievement.label);
  y += Scaled(16);
  {
    std::string_view description = achievement.description;
    // The order of the cases matters. A hidden achievement shows just the stock text; a locked one
    // that was not revealed shows its locked description if it has one; an unlocked or revealed
    // one gets the full description.
    if (hidden) {
      description = texts[404];
    } else if (!is_unlocked && !revealed && !achievement.unachieved_description.empty()) {
      description = achievement.unachieved_description;
    }
    y += DrawWrappedText(kDescription, ImVec2(x, y), width, 1.5f, kLight, description);
  }
  // Drawn while the clip is still set, so a long description can push the button partly or wholly
  // out of sight. y is passed by value, and nothing is placed below the button afterwards.
  if (!is_unlocked && secret) RevealButton(shell, frame, achievement, x, y, width);
  // The footer lies below the clipped part, so the clip has to go before it is drawn.
  draw->PopClipRect();

  // Footer: the unlock date or "Still locked", and the gamerscore.
  const float one_point = std::max(1.0f, std::floor(Scaled(1) + 0.5f));
  draw->AddRectFilled(ImVec2(x, separator), ImVec2(x + width, separator + one_point),
                      kPanelOutline);
  std::string state;
  if (is_unlocked) {
    const std::string date =
        FormatDate(static_cast<uint64_t>(achievement.unlocked), shell.language());
    // When FormatDate gives no text, the plain unlocked wording stands alone instead of a sentence
    // with a gap where the date belongs.
    state = date.empty() ? std::string(texts[205]) : FormatText(texts[355], date.c_str());
  } else {
    state = texts[405];
  }
  const float line_height = LineHeight(kFooterScore);
  // 90 points are kept free for the score at the right end. In the 360 point panel the content is
  // 312 wide, so the state is shortened beyond 222 points.
  DrawText(kSmallBold, ImVec2(x, footer_line), is_unlocked ? kGreen : kSoft,
           Ellipsize(kSmallBold, state, width - Scaled(90)), line_height);
  const std::string score = std::to_string(achievement.gamerscore) + " G";
  DrawText(kFooterScore, ImVec2(x + width - MeasureText(kFooterScore, score).x, footer_line),
           is_unlocked ? colour::kAccent : kMuted, score);
}

// The button that reveals a locked secret (or hides it again), with the hint
// under it.
void AchievementsPage::RevealButton(PageShell& shell, const Frame& frame,
                                    const Achievement& achievement, float x, float y, float width) {
  const LauncherTexts& texts = shell.texts();
  const bool revealed = revealed_.contains(achievement.id);
  y += Scaled(16);
  const ImRect button(x, y, x + width, y + Scaled(46));
  const HitFlags hit = HitTargetById("##reveal", button, true);
  const uint32_t fill = revealed ? kDarkFill : kLavender;
  FillRect(button, hit.hovered ? Brighten(fill) : fill, 10);
  StrokeRect(button, revealed ? 0x2effffff : kLavender, 10, 1);
  const char* label = revealed ? texts[401] : texts[400];
  const float glyph = PadGlyphSize(kPromptActionY, 24);
  const float label_width = MeasureText(kButtonLabel, label).x;
  // Glyph, gap and label are centred as one group: a glyph of 24 and a label of 100 make 134
  // points, so the group starts 67 left of the button's centre.
  const float start = std::floor(button.GetCenter().x - (glyph + Scaled(10) + label_width) / 2);
  DrawPadGlyph(kPromptActionY, ImVec2(start, button.GetCenter().y - Scaled(12)), 24, !revealed);
  DrawText(kButtonLabel, ImVec2(start + glyph + Scaled(10), button.Min.y),
           revealed ? kText : 0xff30141b, label, button.GetHeight());
  if (hit.nav_focused) DrawFocusRing(button, 10);
  if (hit.pressed || (!frame.popup_open && PromptPressed(kPromptActionY))) {
    // `revealed` keeps the state from before the press, so the hint below still matches the button
    // already drawn; the requested frame shows both changed. revealed_ holds achievement ids, not
    // indices, so filtering does not disturb it.
    if (revealed) {
      revealed_.erase(achievement.id);
    } else {
      revealed_.insert(achievement.id);
    }
    // The grid above was drawn before the change.
    shell.RequestRedraw();
  }
  y = button.Max.y + Scaled(10);
  DrawWrappedText(kRevealHint, ImVec2(x, y), width, 1.4f, kHint,
                  revealed ? texts[403] : texts[402]);
}

}  // namespace launcher
