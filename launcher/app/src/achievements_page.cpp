// Page 2: this game's achievements with the current profile's unlocks: the
// header with the unlocked count, the gamerscore and its bar, the three
// filter chips, the grid of cards (unlocked first) and the detail panel of
// the selected achievement, where a secret one can be revealed.  Also the
// icon tile and the panel frame that the profile pages share.
#include <algorithm>
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/app/page_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Colours are packed as alpha, blue, green, red from the top byte down, the reverse of the usual
// RGB order: kGreen, 0xff89c45b, is red 0x5b, green 0xc4, blue 0x89.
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
// kLavender's colour at alpha 0x29, about 16 %, so the card behind shows through the pill.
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
const TextStyle kPlaceholder{kOswaldBold, 26.0f, 0.0f};
const TextStyle kPanelTitle{kOswaldBold, 20.0f, 0.02f};

// The top of a small text whose baseline meets that of a large Oswald text.
float SmallTopOnOswaldBaseline(float large_top, float large_size, float small_size) {
  // Each factor times its text size is the distance from a text's top to its baseline, the first
  // for Oswald and the second for the small face. For 22 over 14 points: 26.25 - 14.34, so the
  // small text starts about 11.9 points lower than the large one.
  return large_top + Scaled(large_size * 1.193f - small_size * 1.024f);
}

// A secret badge: the upper-cased text on a lavender pill, 19 points high,
// its vertical centre on `centre_y`; returns its width.
float SecretBadge(ImVec2 left_centre, std::string_view text) {
  const std::string upper = ToUpper(text);
  const ImVec2 size = MeasureText(kBadge, upper);
  const float h = Scaled(19);
  // The 14 points added to the text's width are the 7 points of padding on each side; the text
  // below starts after the left 7.
  const ImRect pill(left_centre.x, left_centre.y - h / 2, left_centre.x + size.x + Scaled(14),
                    left_centre.y + h / 2);
  FillRect(pill, kSecretPill, 4);
  DrawText(kBadge, ImVec2(pill.Min.x + Scaled(7), pill.Min.y), kSecretText, upper, h);
  return pill.GetWidth();
}

}  // namespace

// [SECTION] Shared pieces

void AchievementIconTile(UiTexture texture, const ImRect& rect, bool unlocked, bool hidden) {
  // Hidden wins over a texture that exists, so a secret achievement's icon never shows through;
  // the letter tells the two cases apart, "?" for hidden and "G" for no icon.
  if (texture == nullptr || hidden) {
    FillRect(rect, 0xff211d1d, 8);
    const char* letter = hidden ? "?" : "G";
    const float w = MeasureText(kPlaceholder, letter).x;
    DrawText(kPlaceholder, ImVec2(std::floor(rect.GetCenter().x - w / 2), rect.Min.y), kMuted,
             letter, rect.GetHeight());
  } else {
    // The tint multiplies the image: white leaves an unlocked icon as it is, the grey darkens a
    // locked one.
    ImGui::GetWindowDrawList()->AddImageRounded(texture, rect.Min, rect.Max, ImVec2(0, 0),
                                                ImVec2(1, 1), unlocked ? 0xffffffff : 0xff68605c,
                                                Scaled(8));
  }
  StrokeRect(rect, WithAlpha(kText, 0.08f), 8, 1);
  // A hidden tile gets no lock, since its "?" already marks it. The badge's centre lies 7 points
  // inside the corner and its radius is 10, so it reaches 3 points beyond the tile; a caller must
  // leave that much room and not clip at the tile's edge.
  if (!unlocked && !hidden) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre(rect.Max.x - Scaled(7), rect.Max.y - Scaled(7));
    draw->AddCircleFilled(centre, Scaled(10), 0xff1a1717, 32);
    draw->AddCircleFilled(centre, Scaled(8.5f), 0xff272222, 32);
    DrawIcon(Icon::kLock, ImVec2(centre.x - Scaled(6), centre.y - Scaled(6)), 12, kSoft, 2.0f,
             false);
  }
}

void DrawTitledPanel(const ImRect& rect, std::string_view title) {
  // Draws the frame and title only and reports no height, so the caller places its content below
  // the title itself.
  FillRect(rect, kCardFill, 14);
  StrokeRect(rect, kCardOutline, 14, 1);
  DrawText(kPanelTitle, ImVec2(rect.Min.x + Scaled(22), rect.Min.y + Scaled(22)), kText,
           ToUpper(title));
}

uint32_t GameAccent(uint32_t rgb) {
  // 0 stands for "no colour given" and yields the launcher's accent. Other values arrive as
  // 0xRRGGBB and have red and blue swapped for the draw list, with full alpha: 0x112233 becomes
  // 0xff332211.
  if (rgb == 0) return colour::kAccent;
  const uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return 0xff000000u | (b << 16) | (g << 8) | r;
}

// [SECTION] Icons of this game's list

UiTexture App::AchievementIcon(size_t index) {
  // Both lengths are checked because the textures live in a vector apart from the achievements; an
  // index past either one gets no icon, which the tile draws as a letter.
  if (!achievements_ || index >= achievements_->achievements.size() ||
      index >= achievement_icons_.size()) {
    return nullptr;
  }
  UiTexture& slot = achievement_icons_[index];
  Achievement& achievement = achievements_->achievements[index];
  // The texture is made at the first request and then reused. If creation fails the pixels are
  // kept, so the next frame that asks tries again; an achievement without pixels stays at null.
  if (slot == nullptr && !achievement.icon_pixels.empty()) {
    slot = CreateTexture(achievement.icon_pixels.data(), static_cast<int>(achievement.icon_width),
                         static_cast<int>(achievement.icon_height));
    // Once the texture exists the pixels are no longer needed. Swapping with an empty vector frees
    // their memory at once, where clear() would keep the capacity.
    if (slot != nullptr) std::vector<uint8_t>().swap(achievement.icon_pixels);
  }
  return slot;
}

// [SECTION] The page

void App::AchievementsPage(const ImRect& area) {
  const float left = area.Min.x + Scaled(40);
  const float right = area.Max.x - Scaled(40);
  const float header_top = area.Min.y + Scaled(24);
  const std::string title = ToUpper(texts_[201]);
  DrawText(kTitle, ImVec2(left, header_top), kText, title);
  // The chips end 64 points down (24 above them and 40 of their own height); 18 more separate them
  // from the body.
  const float body_top = area.Min.y + Scaled(64 + 18);

  // Read once for the whole page: while a popup is open, neither pad prompt below acts, so a
  // button meant for the popup does not also change the filter or reveal a secret.
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  // A list not loaded yet and an empty one look the same here. The early return leaves the filter
  // and the selection untouched.
  if (!achievements_ || achievements_->achievements.empty()) {
    const float wrap = Scaled(520);
    // This first pass only measures (the last argument is false): the card is painted under its
    // text, so its height must be known before anything is drawn. The call further down must use
    // the same style, width and line spacing, or the text will not fit the card.
    const float text_height =
        DrawWrappedText(kBody15, ImVec2(0, 0), wrap, 1.5f, kSoft, texts_[208], false);
    const float title_line = LineHeight(kEmptyTitle);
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
    const float title_width = MeasureText(kEmptyTitle, texts_[207]).x;
    DrawText(kEmptyTitle, ImVec2(std::floor(centre - title_width / 2), title_top), kText,
             texts_[207]);
    DrawWrappedText(kBody15,
                    ImVec2(std::floor(centre - wrap / 2), title_top + title_line + Scaled(8)), wrap,
                    1.5f, kSoft, texts_[208], true, 0.5f);
    return;
  }

  std::vector<Achievement>& list = achievements_->achievements;
  const uint32_t unlocked = achievements_->unlocked_count;
  const uint32_t total = static_cast<uint32_t>(list.size());
  const uint32_t earned = achievements_->unlocked_score;
  const uint32_t score_total = achievements_->total_score;

  // Header figures on the header's centre line.
  {
    // 44 is the 24 points above the chips plus half their height of 40, so the figures and the
    // chips share one centre line.
    const float line = area.Min.y + Scaled(44);
    float x = left + MeasureText(kTitle, title).x + Scaled(28);
    const float big_top = line - LineHeight(kBig) / 2;
    // 22 and 14 repeat the sizes of kBig and kSmallBold; change them together or the baselines
    // part.
    const float small_top = SmallTopOnOswaldBaseline(big_top, 22, 14);
    // Draws a large number with its small suffix and moves x past both plus a gap of 16, so the
    // order of the calls is the order on screen and the bar follows the last one.
    const auto figure = [&](const std::string& big, uint32_t big_colour, const std::string& small) {
      DrawText(kBig, ImVec2(x, big_top), big_colour, big);
      x += MeasureText(kBig, big).x;
      DrawText(kSmallBold, ImVec2(x, small_top), kLight, small);
      x += MeasureText(kSmallBold, small).x + Scaled(16);
    };
    figure(std::to_string(unlocked), kText, " / " + std::to_string(total));
    figure(std::to_string(earned), colour::kAccent, " / " + std::to_string(score_total) + " G");
    // A list worth no score gives an empty bar instead of a division by zero. 250 of 1000 gives
    // 0.25: 45 of the bar's 180 points are filled and the text reads "25 %".
    const float fraction = score_total == 0 ? 0.0f : static_cast<float>(earned) / score_total;
    DrawProgressBar(ImRect(x, line - Scaled(4), x + Scaled(180), line + Scaled(4)), fraction,
                    0x1fffffff, colour::kAccent);
    x += Scaled(180 + 16);
    const std::string percent = std::to_string(std::lround(fraction * 100.0f)) + " %";
    DrawText(kSmallBold, ImVec2(x, line - LineHeight(kSmallBold) / 2), kLight, percent);
  }

  // Filter chips, right-aligned; the mouse's only, the prompt steps them.
  {
    // The counts are unsigned, so the third label relies on unlocked_count never exceeding the
    // list's length.
    const std::string labels[3] = {texts_[409], FormatText(texts_[202], static_cast<int>(unlocked)),
                                   FormatText(texts_[203], static_cast<int>(total - unlocked))};
    float widths[3];
    // The row's full width is summed first, because right alignment needs the left end before the
    // first chip is drawn: two gaps of 6, and each label with 16 points on either side.
    float all = Scaled(6) * 2;
    for (int i = 0; i < 3; ++i) {
      widths[i] = MeasureText(kSmallBold, labels[i]).x + Scaled(32);
      all += widths[i];
    }
    float x = right - all;
    const float glyph_width = PadGlyphSize(kPromptActionX, 24);
    // The prompt's glyph stands 10 points left of the first chip; 20 - 12 centres its 24 points on
    // the chip's height of 40.
    DrawPadGlyph(kPromptActionX,
                 ImVec2(x - Scaled(10) - glyph_width, header_top + Scaled(20) - Scaled(12)), 24,
                 false);
    // The prompt is taken before the chips are drawn, so that the chips and
    // the grid under them show the same filter in the same frame.
    if (!popup_open && PromptPressed(kPromptActionX)) {
      achievement_filter_ = NextFilter(achievement_filter_);
      RequestRedraw();
    }
    // Keeps keyboard and pad navigation from stopping on the chips. The pop after the loop must
    // match, or the cards would become unreachable too.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    for (int i = 0; i < 3; ++i) {
      const ImRect chip(x, header_top, x + widths[i], header_top + Scaled(40));
      // The three chips share the name "##filter"; the pushed index keeps their IDs apart.
      ImGui::PushID(i);
      const HitFlags hit = HitTargetById("##filter", chip, true);
      ImGui::PopID();
      // A click is seen in the middle of the loop. Clicking chip 2 while chip 0 is selected leaves
      // both drawn as selected in this frame, as chip 0 is already painted; the redraw clears that
      // up. The grid, built later, uses the new filter at once.
      if (hit.pressed) {
        achievement_filter_ = i;
        RequestRedraw();
      }
      const bool selected = achievement_filter_ == i;
      FillRect(chip, selected ? colour::kAccent : (hit.hovered ? Brighten(kDarkFill) : kDarkFill),
               20);
      StrokeRect(chip, selected ? colour::kAccent : 0x24ffffff, 20, 1);
      DrawText(kSmallBold, ImVec2(chip.Min.x + Scaled(16), chip.Min.y),
               selected ? colour::kOnAccent : kLight, labels[i], chip.GetHeight());
      x += widths[i] + Scaled(6);
    }
    ImGui::PopItemFlag();
  }

  // Holds indexes into `list`, not achievements. It must be built after the chips, whose input may
  // just have changed the filter.
  const std::vector<size_t> visible =
      VisibleAchievements(list, AchievementsPageFilter(achievement_filter_));
  // The selection is an index into `list` as well, not a position in the grid, so it is settled
  // anew against what this filter shows.
  selected_achievement_ = SelectionAmong(visible, selected_achievement_);

  const float body_bottom = area.Max.y - Scaled(20);
  // The detail panel takes a fixed 360 points at the right; the grid gets what is left after a gap
  // of 24.
  const ImRect panel(right - Scaled(360), body_top, right, body_bottom);
  const ImRect grid(left, body_top, panel.Min.x - Scaled(24), body_bottom);

  if (visible.empty()) {
    const float w = MeasureText(kBody15, texts_[211]).x;
    DrawText(kBody15, ImVec2(std::floor(grid.GetCenter().x - w / 2), grid.Min.y + Scaled(40)),
             kSoft, texts_[211]);
  } else {
    BeginScrollArea("##achievements", grid);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The width of the scrollbar is taken off only when there is one, so the last column never
    // lies under it.
    const float scrollbar = window->ScrollbarY ? Scaled(12) : 0.0f;
    // Four columns with three gaps of 12 and a margin of 4 on each side, rounded down to whole
    // pixels. At scale 1 a grid 800 wide with a scrollbar gives (800 - 8 - 12 - 36) / 4 = 186.
    const float card_w =
        std::floor((grid.GetWidth() - Scaled(8) - scrollbar - Scaled(3 * 12)) / 4.0f);
    const float card_h = Scaled(150);
    // A card's height of 150 plus the gap of 12 between rows.
    const float step_y = Scaled(162);
    const float view_top = window->InnerClipRect.Min.y;
    const float view_bottom = window->InnerClipRect.Max.y;
    // `j` is the position among the visible ones, filled row by row: j = 5 is column 1 of row 1,
    // at scale 1 and a card width of 186 that is 202 right of and 166 below the origin.
    const auto card_rect = [&](size_t j) {
      const float x = origin.x + Scaled(4) + static_cast<float>(j % 4) * (card_w + Scaled(12));
      const float y = origin.y + Scaled(4) + static_cast<float>(j / 4) * step_y;
      return ImRect(x, y, x + card_w, y + card_h);
    };
    // Every card's input first, so that a selection made in this frame is
    // drawn in this frame: the launcher may draw nothing more until the
    // next event.
    std::vector<HitFlags> hits(visible.size());
    // Kept for the drawing loop, which records the selected card's ID.
    std::vector<ImGuiID> ids(visible.size());
    for (size_t j = 0; j < visible.size(); ++j) {
      // The ID comes from the achievement and not from its position, so a card keeps its identity
      // when another filter moves it to a different place.
      ImGui::PushID(static_cast<int>(list[visible[j]].id));
      ids[j] = ImGui::GetID("##card");
      ImGui::PopID();
      hits[j] = HitTarget(ids[j], card_rect(j), true);
      // Moving the focus selects as a press does, so the detail panel follows the keyboard and the
      // pad.
      if (hits[j].pressed || hits[j].nav_focused) selected_achievement_ = visible[j];
    }
    for (size_t j = 0; j < visible.size(); ++j) {
      const size_t index = visible[j];
      Achievement& achievement = list[index];
      const ImRect card = card_rect(j);
      const float x = card.Min.x, y = card.Min.y;
      const HitFlags& hit = hits[j];
      const bool selected = selected_achievement_ == index;
      // Comes before the view test, so the selected card's ID is recorded even while it is
      // scrolled out of view.
      if (selected) page_focus_item_ = ids[j];
      // Cards out of view take their place for navigation but draw nothing.
      if (card.Max.y < view_top || card.Min.y > view_bottom) continue;

      const bool is_unlocked = AchievementUnlocked(achievement);
      const bool secret = AchievementSecret(achievement);
      // `hidden` withholds the title and the icon and takes the player's reveals into account;
      // `secret` does not, so the badge stays on a card whose contents have been revealed.
      const bool hidden = AchievementHidden(achievement, revealed_achievements_);
      FillRect(card,
               selected ? WithAlpha(colour::kAccent, 0.14f)
                        : (hit.hovered ? Brighten(kCardFill) : kCardFill),
               10);
      StrokeRect(card, kCardOutline, 10, 1);
      if (selected) {
        // The frame runs 3.5 points outside the card, and its corner radius is the card's 10 plus
        // the same 3.5, which keeps the two curves parallel.
        const float out = Scaled(3.5f);
        ImGui::GetWindowDrawList()->AddRect(ImVec2(card.Min.x - out, card.Min.y - out),
                                            ImVec2(card.Max.x + out, card.Max.y + out),
                                            colour::kAccent, Scaled(13.5f), 0, Scaled(3));
      }
      const ImRect icon(x + Scaled(14), y + Scaled(14), x + Scaled(14 + 44), y + Scaled(14 + 44));
      // Reached only by cards in view, so scrolling is what creates the textures, a few at a time.
      AchievementIconTile(AchievementIcon(index), icon, is_unlocked, hidden);
      ImDrawList* draw = ImGui::GetWindowDrawList();
      // The lowest 40 points belong to the score line, so a long title is cut above it: it starts
      // 68 points down and has 150 - 40 - 68 = 42 to use. Passing true intersects with the scroll
      // area's own clip, without which cards at the edge would spill their titles out of the grid.
      draw->PushClipRect(ImVec2(card.Min.x, card.Min.y),
                         ImVec2(card.Max.x, card.Max.y - Scaled(40)), true);
      DrawWrappedText(kCardTitle, ImVec2(x + Scaled(14), icon.Max.y + Scaled(10)),
                      card_w - Scaled(28), 1.25f, is_unlocked ? kText : kSoft,
                      hidden ? texts_[209] : achievement.label);
      draw->PopClipRect();
      const std::string score = std::to_string(achievement.gamerscore) + " G";
      const float score_line_top = card.Max.y - Scaled(14) - LineHeight(kCardScore);
      // The badge and the check mark are centred on this height to line up with the score.
      const float score_centre = score_line_top + LineHeight(kCardScore) / 2;
      DrawText(kCardScore, ImVec2(x + Scaled(14), score_line_top),
               is_unlocked ? colour::kAccent : kMuted, score);
      if (secret) {
        SecretBadge(
            ImVec2(x + Scaled(14) + MeasureText(kCardScore, score).x + Scaled(8), score_centre),
            texts_[398]);
      }
      if (is_unlocked) {
        DrawIcon(Icon::kCheck, ImVec2(card.Max.x - Scaled(14 + 16), score_centre - Scaled(8)), 16,
                 kGreen, 2.6f, false);
      }
      // The selected card already has its accent frame; a focus ring would be a second one.
      if (hit.nav_focused && !selected) DrawFocusRing(card, 10);
    }
    // Rounds up to full rows: 9 cards take (9 + 3) / 4 = 3.
    const size_t rows = (visible.size() + 3) / 4;
    ImGui::SetCursorScreenPos(origin);
    // The cards sit at computed positions, so this one item, placed from the origin, tells the
    // scroll area how tall its content is: 3 rows make 3 * 162 + 8 = 494 points at scale 1.
    ImGui::Dummy(ImVec2(card_w, static_cast<float>(rows) * step_y + Scaled(8)));
    EndScrollArea();
  }

  // Detail panel.
  FillRect(panel, kCardFill, 14);
  StrokeRect(panel, kPanelOutline, 14, 1);
  // An index past the list means that nothing is selected; the panel then stays an empty frame.
  // The test must come before the list is indexed below, and before a clip is pushed that would
  // need its pop.
  if (selected_achievement_ >= list.size()) return;
  const size_t index = selected_achievement_;
  const Achievement& achievement = list[index];
  const bool is_unlocked = AchievementUnlocked(achievement);
  const bool secret = AchievementSecret(achievement);
  const bool hidden = AchievementHidden(achievement, revealed_achievements_);
  const bool revealed = revealed_achievements_.contains(achievement.id);
  const float x = panel.Min.x + Scaled(24);
  const float width = panel.GetWidth() - Scaled(48);
  // The footer is laid out from the panel's bottom upwards, the rest from the top down with `y`;
  // the separator is where the two meet.
  const float footer_line = panel.Max.y - Scaled(24) - LineHeight(kFooterScore);
  const float separator = footer_line - Scaled(16);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // What does not fit above the footer is cut there.
  draw->PushClipRect(panel.Min, ImVec2(panel.Max.x, separator), true);
  float y = panel.Min.y + Scaled(24);
  AchievementIconTile(AchievementIcon(index), ImRect(x, y, x + Scaled(96), y + Scaled(96)),
                      is_unlocked, hidden);
  y += Scaled(96 + 16);
  {
    // For a hidden achievement the secret text is the status itself, so the badge beside it is
    // drawn only once the contents show, with a text that tells whether the player revealed them.
    const char* status = hidden ? texts_[398] : (is_unlocked ? texts_[205] : texts_[206]);
    const uint32_t status_colour = hidden ? kSecretText : (is_unlocked ? kGreen : kSoft);
    const std::string upper = ToUpper(status);
    DrawText(kStatus, ImVec2(x, y), status_colour, upper);
    if (secret && !hidden) {
      SecretBadge(
          ImVec2(x + MeasureText(kStatus, upper).x + Scaled(8), y + LineHeight(kStatus) / 2),
          revealed ? texts_[399] : texts_[398]);
    }
    y += LineHeight(kStatus) + Scaled(6);
  }
  // The call returns the height it used, so a title of several lines pushes everything below it
  // down.
  y += DrawWrappedText(kName, ImVec2(x, y), width, 1.1f, kText,
                       hidden ? texts_[209] : achievement.label);
  y += Scaled(16);
  {
    std::string_view description = achievement.description;
    // Hidden shows a stock text. A locked achievement that was not revealed prefers its unachieved
    // description, when it has one; unlocked or revealed ones show the full description.
    if (hidden) {
      description = texts_[404];
    } else if (!is_unlocked && !revealed && !achievement.unachieved_description.empty()) {
      description = achievement.unachieved_description;
    }
    y += DrawWrappedText(kDescription, ImVec2(x, y), width, 1.5f, kLight, description);
  }
  // An unlocked secret has nothing left to reveal and gets no button.
  if (!is_unlocked && secret) {
    y += Scaled(16);
    const ImRect button(x, y, x + width, y + Scaled(46));
    const HitFlags hit = HitTargetById("##reveal", button, true);
    const uint32_t fill = revealed ? kDarkFill : kLavender;
    FillRect(button, hit.hovered ? Brighten(fill) : fill, 10);
    StrokeRect(button, revealed ? 0x2effffff : kLavender, 10, 1);
    const char* label = revealed ? texts_[401] : texts_[400];
    const float glyph = PadGlyphSize(kPromptActionY, 24);
    const float label_width = MeasureText(kButtonLabel, label).x;
    // The glyph, a gap of 10 and the label are centred as one group: with a glyph of 24 and a
    // label of 90 it is 124 wide and starts 62 left of the centre.
    const float start = std::floor(button.GetCenter().x - (glyph + Scaled(10) + label_width) / 2);
    DrawPadGlyph(kPromptActionY, ImVec2(start, button.GetCenter().y - Scaled(12)), 24, !revealed);
    DrawText(kButtonLabel, ImVec2(start + glyph + Scaled(10), button.Min.y),
             revealed ? kText : 0xff30141b, label, button.GetHeight());
    if (hit.nav_focused) DrawFocusRing(button, 10);
    if (hit.pressed || (!popup_open && PromptPressed(kPromptActionY))) {
      // Uses the value read before the button was drawn, so one press flips the state once,
      // whichever input it came from. Reveals are kept by achievement ID and so do not depend on
      // the filter or the order.
      if (revealed) {
        revealed_achievements_.erase(achievement.id);
      } else {
        revealed_achievements_.insert(achievement.id);
      }
      // The grid above was drawn before the change.
      RequestRedraw();
    }
    y = button.Max.y + Scaled(10);
    DrawWrappedText(kRevealHint, ImVec2(x, y), width, 1.4f, kHint,
                    revealed ? texts_[403] : texts_[402]);
  }
  // The clip ends exactly at the separator, so it must be lifted before the separator and the
  // footer are drawn.
  draw->PopClipRect();

  // Footer: the unlock date or "Still locked", and the gamerscore.
  const float one_point = std::max(1.0f, std::floor(Scaled(1) + 0.5f));
  // The line's thickness is rounded to whole pixels and is at least one, so that it stays sharp
  // and visible at small scales: 1.5 pixels become 2, and 0.25 becomes 1.
  draw->AddRectFilled(ImVec2(x, separator), ImVec2(x + width, separator + one_point),
                      kPanelOutline);
  std::string state;
  if (is_unlocked) {
    const std::string date = FormatDate(static_cast<uint64_t>(achievement.unlocked), language_);
    // Without a date to show, the plain unlocked text of the status line stands in.
    state = date.empty() ? std::string(texts_[205]) : FormatText(texts_[355], date.c_str());
  } else {
    state = texts_[405];
  }
  const float line_height = LineHeight(kFooterScore);
  // The state gives up 90 points of the width to the score at the right and is shortened with an
  // ellipsis if it needs more. It is handed the score's line height so that both share one line.
  DrawText(kSmallBold, ImVec2(x, footer_line), is_unlocked ? kGreen : kSoft,
           Ellipsize(kSmallBold, state, width - Scaled(90)), line_height);
  const std::string score = std::to_string(achievement.gamerscore) + " G";
  DrawText(kFooterScore, ImVec2(x + width - MeasureText(kFooterScore, score).x, footer_line),
           is_unlocked ? colour::kAccent : kMuted, score);
}

}  // namespace launcher
