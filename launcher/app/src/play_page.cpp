// Page 0: the game's title with PLAY and Quit, a notice of what just
// happened, the current profile's last session, and three cards leading to
// the achievements, the settings and the updates.  The page is the sequence
// of its right column's cards, then the left block's notice, title, buttons
// and last session.
#include "play_page.h"

#include <cmath>

#include "launcher/app/errors.h"
#include "launcher/app/play_values.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/updates/http_client.h"
#include "launcher/updates/page/updates_page.h"
#include "launcher_shell.h"

namespace launcher {
namespace {

// Lays out, paints and takes input for the Play page in one pass over the shell's current state,
// so a press acts at once through GoToPage, RequestPlay or RequestClose. PlayPage::Draw works out
// the shared column edges, then stacks the cards downward, each returning the top for the next.
// The left block is built the other way, upward from the page's foot. Positions and distances go
// through Scaled, while icon sizes and corner radii are handed to the drawing helpers unscaled.
constexpr std::string_view kFranchise = "VELVANCE";
constexpr std::string_view kSubtitle = "Emberline";

constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardTitle = 0xffb2a9a9;
// This value goes straight to ImGui, whose default packing is alpha, blue, green, red from the
// highest byte down: here red is 0xf0, green 0x7b and blue 0x6b.
constexpr uint32_t kCheckFailed = 0xff6b7bf0;

const TextStyle kCardTitleStyle{kSourceSansBold, 12.0f, 0.12f};

// Paints the frame and title, and returns true on the call in which an interactive card is
// pressed. Callers must draw their content after this call, since the fill would cover anything
// drawn before it. A card that is not interactive registers no hit target and never reports a
// press.
bool InfoCard(const char* label, const ImRect& rect, const char* title, bool interactive) {
  HitFlags hit;
  if (interactive) hit = HitTargetById(label, rect, true);
  FillRect(rect, interactive && hit.hovered ? Brighten(kCardFill) : kCardFill, 12.0f);
  StrokeRect(rect, colour::kHairline, 12.0f, 1.0f);
  const ImVec2 title_pos(rect.Min.x + Scaled(20), rect.Min.y + Scaled(18));
  if (title != nullptr) DrawText(kCardTitleStyle, title_pos, kCardTitle, title);
  if (interactive) {
    const float line = LineHeight(kCardTitleStyle);
    DrawIcon(Icon::kChevronRight,
             ImVec2(rect.Max.x - Scaled(20) - Scaled(16), title_pos.y + (line - Scaled(16)) * 0.5f),
             16, kCardTitle, 2.0f, false);
    if (hit.nav_focused) DrawFocusRing(rect, 12.0f);
  }
  return interactive && hit.pressed;
}

// The target matters only when there is a link text: kLogsFolderTarget opens the logs folder, and
// any other value is taken as a page number.
void NoticeBox(LauncherShell& shell, const ImRect& rect, bool error, std::string_view text,
               const char* link_text, int target) {
  const uint32_t c = error ? 0xff6b7bf0 : 0xff89c45b;
  FillRect(rect, error ? 0xff1c1f3a : 0xff1f2817, 10.0f);
  StrokeRect(rect, WithAlpha(c, 0.55f), 10.0f, 1.0f);
  const float middle = (rect.Min.y + rect.Max.y) * 0.5f;
  DrawIcon(error ? Icon::kAlert : Icon::kCheck,
           ImVec2(rect.Min.x + Scaled(16), std::floor(middle - Scaled(10))), 20, c, 2.0f, false);
  const TextStyle style{kSourceSansMedium, 14.0f, 0.0f};
  const float text_x = rect.Min.x + Scaled(48);
  DrawText(style, ImVec2(text_x, rect.Min.y), 0xffefeded, text, rect.GetHeight());
  if (link_text == nullptr || link_text[0] == '\0') return;
  const float text_end = text_x + MeasureText(style, text).x;
  const float link_width =
      MeasureText(TextStyle{kSourceSansSemiBold, 14.0f, 0.0f}, link_text).x + Scaled(20);
  const float link_line = LineHeight(TextStyle{kSourceSansSemiBold, 14.0f, 0.0f});
  // The link normally ends 16 points from the right edge. When the text reaches too far for that,
  // the link starts 24 points after the text instead of overlapping it.
  const ImVec2 link_pos(std::max(rect.Max.x - Scaled(16) - link_width, text_end + Scaled(24)),
                        std::floor(middle - link_line * 0.5f));
  if (LinkButton("notice", link_pos, link_text, 14.0f)) {
    if (target == kLogsFolderTarget) {
      LauncherShell::OpenPathWithShell(shell.program_folder() / "logs");
    } else {
      shell.GoToPage(target, false);
    }
  }
}

// The page's measures, in points.
struct PlayLayout {
  // These are unscaled points. With card_padding taken off both sides, 340 leaves 300 for a card's
  // content.
  float column_width = 340;  // the right column of cards
  float column_right = 32;   // its margin
  float card_padding = 20;
  float card_gap = 12;
  float top = 28;
  float left = 56;  // of the left block
  float notice_width = 620;
  float notice_height = 52;
  float last_bottom = 44;  // the last session's line above the page's foot
  float button_height = 68;
};
constexpr PlayLayout kLayout;

// The right column and its cards' inner edges.
struct PlayColumn {
  // Unlike PlayLayout, these are already scaled screen positions, filled once by PlayPage::Draw
  // and read by all three cards.
  float left = 0.0f;
  float right = 0.0f;
  float inner_left = 0.0f;
  float inner_right = 0.0f;
  float inner_width = 0.0f;
  float title_line = 0.0f;
};

// The achievements card: the unlocked count, the gamerscore and its bar.
// Returns the next card's top.
float AchievementsCard(LauncherShell& app, const PlayColumn& column, float top) {
  const LauncherTexts& texts = app.texts();
  const TextStyle big{kOswaldBold, 30.0f, 0.0f};
  const float big_line = LineHeight(big);
  // The card must be painted before its content, so its height is added up beforehand from the
  // same steps the drawing takes below. A spacing changed in one place must be changed in the
  // other, or the bar no longer keeps its distance from the foot.
  const float achievements_height =
      Scaled(18) + column.title_line + Scaled(10) + big_line + Scaled(10) + Scaled(8) + Scaled(18);
  const ImRect card(column.left, top, column.right, top + achievements_height);
  if (InfoCard("##achievements", card, texts[19], true)) app.GoToPage(kPageAchievements, false);
  const float y = top + Scaled(18) + column.title_line + Scaled(10);
  const std::optional<AchievementList>& achievements = app.achievements();
  // A list not read yet and an empty one show the same text. This test also keeps count above zero
  // for the division that sizes the bar.
  if (!achievements || achievements->achievements.empty()) {
    DrawWrappedText(TextStyle{kSourceSansRegular, 14.0f, 0.0f}, ImVec2(column.inner_left, y),
                    column.inner_width, 1.4f, 0xffb2a9a9, texts[21]);
  } else {
    const AchievementList& list = *achievements;
    const size_t count = list.achievements.size();
    DrawText(big, ImVec2(column.inner_left, y), 0xffefeded,
             FormatText("%u / %zu", list.unlocked_count, count));
    const TextStyle score{kSourceSansBold, 14.0f, 0.0f};
    const std::string score_text = FormatText("%u / %u G", list.unlocked_score, list.total_score);
    const float score_width = MeasureText(score, score_text).x;
    // The 14-point score is lowered beside the 30-point count by 30 * 1.193 - 14 * 1.024 = 35.79 -
    // 14.336 = 21.454 points. The 30 and 14 are the sizes of the two styles above and must change
    // with them.
    DrawText(score, ImVec2(column.inner_right - score_width, y + Scaled(30 * 1.193f - 14 * 1.024f)),
             colour::kAccent, score_text);
    const float bar_top = y + big_line + Scaled(10);
    // The bar follows the number of achievements, not the score: 10 of 40 unlocked fills a
    // quarter, whatever those 10 are worth.
    DrawProgressBar(ImRect(column.inner_left, bar_top, column.inner_right, bar_top + Scaled(8)),
                    static_cast<float>(list.unlocked_count) / static_cast<float>(count), 0x1fffffff,
                    colour::kAccent);
  }
  return card.Max.y + Scaled(kLayout.card_gap);
}

// The settings card: its chips flowing in rows.  Returns the next card's
// top.
float SettingsCard(LauncherShell& app, const PlayColumn& column, float top) {
  const TextStyle chip_style{kSourceSansSemiBold, 13.0f, 0.0f};
  const float chip_height = LineHeight(chip_style) + Scaled(10);
  const std::vector<std::string> chips = SettingsChips(app.options(), app.texts());
  struct Placed {
    ImRect rect;
    // Points into chips, which is const and declared before placed, so the strings outlive these
    // pointers.
    const std::string* text;
  };
  // The chips are placed first and drawn later, because the card's height depends on how many rows
  // they take and the card must be painted beneath them.
  std::vector<Placed> placed;
  const float chips_top = top + Scaled(18) + column.title_line + Scaled(12);
  float cx = column.inner_left;
  float cy = chips_top;
  for (const std::string& chip : chips) {
    const float w = MeasureText(chip_style, chip).x + Scaled(20);
    // A row wraps only if it already holds a chip, so one wider than the card stays at the left
    // edge rather than leaving an empty row above it. At scale 1 with 300 points of room, chips of
    // 140, 120 and 60 start at 0, 146 and 272; the third would end at 332, so it moves to the next
    // row.
    if (cx + w > column.inner_right && cx > column.inner_left) {
      cx = column.inner_left;
      cy += chip_height + Scaled(6);
    }
    placed.push_back({ImRect(cx, cy, cx + w, cy + chip_height), &chip});
    cx += w + Scaled(6);
  }
  // cy is the top of the last row, so one more chip height reaches the foot of the chips: two rows
  // take two chip heights plus the gap of 6. Without chips the card keeps only its title and
  // spacing.
  const float chips_height = chips.empty() ? 0.0f : cy + chip_height - chips_top;
  const ImRect card(column.left, top, column.right,
                    top + Scaled(18) + column.title_line + Scaled(12) + chips_height + Scaled(18));
  if (InfoCard("##settings", card, app.texts()[379], true)) app.GoToPage(kPageVideo, false);
  for (const Placed& chip : placed) {
    FillRect(chip.rect, colour::kChip, 4.0f);
    DrawText(chip_style, ImVec2(chip.rect.Min.x + Scaled(10), chip.rect.Min.y), 0xffefeded,
             *chip.text, chip.rect.GetHeight());
  }
  return card.Max.y + Scaled(kLayout.card_gap);
}

// The update card: a dot of the release check's state, its title, and the
// version with the last check (or that the launcher does not check).
void UpdateCard(LauncherShell& app, const PlayColumn& column, float top, bool checking) {
  const LauncherTexts& texts = app.texts();
  const TextStyle line1{kSourceSansSemiBold, 15.0f, 0.0f};
  const TextStyle line2{kSourceSansRegular, 13.0f, 0.0f};
  const ImRect card(
      column.left, top, column.right,
      top + Scaled(16) + LineHeight(line1) + Scaled(2) + LineHeight(line2) + Scaled(16));
  // With no release list address the card is still drawn, but registers no hit target, so it
  // cannot be focused or pressed, and its second line says that the launcher does not check.
  const bool checks = !app.release_list_url().empty();
  HitFlags hit;
  if (checks) hit = HitTargetById("##updates", card, true);
  FillRect(card, hit.hovered ? Brighten(kCardFill) : kCardFill, 12.0f);
  StrokeRect(card, colour::kHairline, 12.0f, 1.0f);
  if (hit.nav_focused) DrawFocusRing(card, 12.0f);
  if (hit.pressed) app.GoToPage(kPageUpdates, false);
  const std::optional<UpdateCheck>& last = app.last_update_check();
  const Release* newer = last ? last->NewerRelease(ParseVersion(kLauncherVersion)) : nullptr;
  // A newer release is tested before a failed check, so it decides the colour if both hold. The
  // last colour also stands for no check having been made yet.
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(column.inner_left + Scaled(5), card.GetCenter().y), Scaled(5),
      newer != nullptr    ? colour::kAccent
      : last && !last->ok ? kCheckFailed
                          : 0xff89c45b,
      20);
  // The text starts 44 points in, clear of the dot, which spans 20 to 30 points from the card's
  // edge (centre 25, radius 5).
  const float text_width = card.Max.x - Scaled(20) - (card.Min.x + Scaled(44));
  const std::string first = UpdateStateTitle(texts, checking, last ? &*last : nullptr, newer);
  const std::string second =
      checks ? FormatText(
                   texts[381], std::string(kLauncherVersion).c_str(),
                   LastCheckText(texts, app.language(), app.options().launcher_last_update_check)
                       .c_str())
             : std::string(texts[217]);
  const float line1_top = card.Min.y + Scaled(16);
  DrawText(line1, ImVec2(card.Min.x + Scaled(44), line1_top), 0xffefeded,
           Ellipsize(line1, first, text_width));
  DrawText(line2, ImVec2(card.Min.x + Scaled(44), line1_top + LineHeight(line1) + Scaled(2)),
           0xffb2a9a9, Ellipsize(line2, second, text_width));
}

// The notice of what just happened: the game's failure, the profiles'
// notice, or the update just installed.
void Notice(LauncherShell& app, const ImRect& notice) {
  const LauncherTexts& texts = app.texts();
  // Shows one notice at most: a failed game hides the profiles' notice, which in turn hides the
  // update's. The exit code is worded as an unsigned number, so -1 reaches ExitCodeText as
  // 4294967295.
  if (app.last_exit_code() != 0) {
    NoticeBox(
        app, notice, true,
        FormatText(texts[299], ExitCodeText(static_cast<uint32_t>(app.last_exit_code())).c_str()),
        texts[300], kLogsFolderTarget);
  } else if (!app.profile_notice().empty()) {
    NoticeBox(app, notice, app.profile_notice_is_error(), app.profile_notice(), nullptr, 0);
  } else if (!app.updated_from().empty()) {
    NoticeBox(app, notice, false, FormatText(texts[232], std::string(kLauncherVersion).c_str()),
              texts[234], kPageUpdates);
  }
}

// The franchise, the title and the description over the buttons.
void TitleBlock(const LauncherTexts& texts, float x, float buttons_top) {
  const TextStyle description_style{kSourceSansRegular, 16.0f, 0.0f};
  const TextStyle franchise_style{kSourceSansBold, 14.0f, 0.24f};
  const TextStyle title_style{kOswaldBold, 96.0f, 0.01f};
  // Worked out from the buttons upward, each line's bottom coming from the top of the one below,
  // so the gap above the buttons holds whatever the line heights are.
  const float description_bottom = buttons_top - Scaled(28);
  const float description_top = description_bottom - LineHeight(description_style);
  const float title_bottom = description_top - Scaled(14);
  // The title is given 91.2 points, 0.95 of its 96-point size, and the same height is passed to
  // DrawText below; the two must stay equal.
  const float title_top = title_bottom - Scaled(91.2f);
  const float franchise_bottom = title_top - Scaled(4);
  const float franchise_top = franchise_bottom - LineHeight(franchise_style);
  DrawText(franchise_style, ImVec2(x, franchise_top), colour::kAccent, ToUpper(kFranchise));
  DrawText(title_style, ImVec2(x, title_top), 0xffefeded, ToUpper(kSubtitle), Scaled(91.2f));
  DrawText(description_style, ImVec2(x, description_top), 0xffd0c9c9, texts[16]);
}

// PLAY (the page's focus item) and Quit.
void Buttons(LauncherShell& app, float x, float buttons_top, float buttons_bottom) {
  const LauncherTexts& texts = app.texts();
  const TextStyle play_style{kOswaldBold, 28.0f, 0.06f};
  const std::string play_label = ToUpper(texts[18]);
  const float play_label_width = MeasureText(play_style, play_label).x;
  const float glyph_width = PadGlyphSize(kPromptConfirm, 30);
  const ImRect play(x, buttons_top,
                    x + Scaled(44) + glyph_width + Scaled(14) + play_label_width + Scaled(44),
                    buttons_bottom);
  // The id is made here rather than inside HitTargetById because SetPageFocusItem needs it as
  // well.
  const ImGuiID play_id = ImGui::GetID("##play");
  const HitFlags play_hit = HitTarget(play_id, play, true);
  app.SetPageFocusItem(play_id);
  // ImGui applies this to the item submitted last, so no other item may come between PLAY's hit
  // target and this call.
  ImGui::SetItemDefaultFocus();
  FillRect(play, play_hit.hovered ? Brighten(colour::kAccent) : colour::kAccent, 10.0f);
  DrawPadGlyph(kPromptConfirm,
               ImVec2(play.Min.x + Scaled(44), std::floor(play.GetCenter().y - Scaled(15))), 30,
               true);
  DrawText(play_style, ImVec2(play.Min.x + Scaled(44) + glyph_width + Scaled(14), play.Min.y),
           colour::kOnAccent, play_label, play.GetHeight());
  if (play_hit.nav_focused) DrawFocusRing(play, 10.0f);
  if (play_hit.pressed) app.RequestPlay();

  const TextStyle quit_style{kSourceSansSemiBold, 16.0f, 0.0f};
  // The 52 points are the 26 of padding on both sides, matching the offset at which the text is
  // drawn.
  const float quit_width = MeasureText(quit_style, texts[17]).x + Scaled(52);
  // Quit is placed from PLAY's right edge, so a longer translation of PLAY pushes it along instead
  // of running into it.
  const ImRect quit(play.Max.x + Scaled(14), buttons_top, play.Max.x + Scaled(14) + quit_width,
                    buttons_bottom);
  const HitFlags quit_hit = HitTargetById("##quit", quit, true);
  FillRect(quit, quit_hit.hovered ? Brighten(0xb30d0a0a) : 0xb30d0a0a, 10.0f);
  StrokeRect(quit, colour::kDarkButtonOutline, 10.0f, 1.0f);
  DrawText(quit_style, ImVec2(quit.Min.x + Scaled(26), quit.Min.y), 0xffefeded, texts[17],
           quit.GetHeight());
  if (quit_hit.nav_focused) DrawFocusRing(quit, 10.0f);
  if (quit_hit.pressed) app.RequestClose();
}

// The current profile's last session of this game.
void LastSession(const LauncherShell& app, const TextStyle& style, float x, float top) {
  const LauncherTexts& texts = app.texts();
  std::string last_text = texts[383];
  for (const ProfileGame& game : app.profile_games()) {
    // Entries that are not own_title, or have no last session, leave the text as it is. The loop
    // does not stop at a match, so a later matching entry replaces an earlier one; with no match
    // the default text stays.
    if (!game.own_title || game.time_played.last == 0) continue;
    last_text = FormatText(texts[382], app.DayText(game.time_played.last).c_str(),
                           FormatPlayTime(game.time_played.seconds, texts).c_str());
  }
  DrawText(style, ImVec2(x, top), 0xffb2a9a9, last_text);
}

}  // namespace

void PlayPage::Draw(LauncherShell& shell, const ImRect& r) {
  PlayColumn column;
  // At scale 1 with the page's right edge at 1920, the column runs from 1548 to 1888 and its
  // content from 1568 to 1868.
  column.left = r.Max.x - Scaled(kLayout.column_width + kLayout.column_right);
  column.right = r.Max.x - Scaled(kLayout.column_right);
  column.inner_left = column.left + Scaled(kLayout.card_padding);
  column.inner_right = column.right - Scaled(kLayout.card_padding);
  column.inner_width = column.inner_right - column.inner_left;
  column.title_line = LineHeight(kCardTitleStyle);
  float top = r.Min.y + Scaled(kLayout.top);
  // Each returned top feeds the next call, so the order of these calls is the order of the cards
  // on the screen.
  top = AchievementsCard(shell, column, top);
  top = SettingsCard(shell, column, top);
  UpdateCard(shell, column, top, shell.update_check_running());

  const float x = r.Min.x + Scaled(kLayout.left);
  Notice(shell, ImRect(x, r.Min.y + Scaled(kLayout.top), x + Scaled(kLayout.notice_width),
                       r.Min.y + Scaled(kLayout.top + kLayout.notice_height)));
  const TextStyle last_style{kSourceSansRegular, 13.0f, 0.0f};
  // The foot of the page anchors the left block. At scale 1, with the foot at 1000 and a line of
  // 17 points, the last session starts at 939, the buttons end at 921 and start at 853.
  const float last_top = r.Max.y - Scaled(kLayout.last_bottom) - LineHeight(last_style);
  const float buttons_bottom = last_top - Scaled(18);
  const float buttons_top = buttons_bottom - Scaled(kLayout.button_height);
  TitleBlock(shell.texts(), x, buttons_top);
  Buttons(shell, x, buttons_top, buttons_bottom);
  LastSession(shell, last_style, x, last_top);
}

}  // namespace launcher
