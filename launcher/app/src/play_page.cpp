// Page 0: the game's title with PLAY and Quit, a notice of what just
// happened, the current profile's last session, and three cards leading to
// the achievements, the settings and the updates.
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/updates/http_client.h"

namespace launcher {
namespace {

constexpr std::string_view kFranchise = "VELVANCE";
constexpr std::string_view kSubtitle = "Emberline";

constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardTitle = 0xffb2a9a9;
constexpr uint32_t kCheckFailed = 0xff6b7bf0;

const TextStyle kCardTitleStyle{kSourceSansBold, 12.0f, 0.12f};

}  // namespace

bool App::InfoCard(const char* label, const ImRect& rect, const char* title, bool interactive) {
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

void App::NoticeBox(const ImRect& rect, bool error, std::string_view text, const char* link_text,
                    int target) {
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
  const ImVec2 link_pos(std::max(rect.Max.x - Scaled(16) - link_width, text_end + Scaled(24)),
                        std::floor(middle - link_line * 0.5f));
  if (LinkButton("notice", link_pos, link_text, 14.0f)) {
    if (target == kLogsFolderTarget) {
      OpenPathWithShell(program_folder_ / "logs");
    } else {
      GoToPage(target, false);
    }
  }
}

void App::DrawTitleImage(const ImRect& rect, float icon_size) {
  if (title_texture_ != nullptr) {
    DrawTextureRounded(title_texture_, rect, 8.0f);
    StrokeRect(rect, WithAlpha(0xffefeded, 0.08f), 8.0f, 1.0f);
    return;
  }
  FillRect(rect, colour::kAccent, 8.0f);
  const float side = Scaled(icon_size);
  const ImVec2 centre = rect.GetCenter();
  DrawIcon(Icon::kBadge,
           ImVec2(std::floor(centre.x - side * 0.5f), std::floor(centre.y - side * 0.5f)),
           icon_size, colour::kOnAccent, 2.0f, false);
}

void App::PlayPage(const ImRect& r) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  (void)draw;
  // Right column: three cards.
  const float column_left = r.Max.x - Scaled(372);
  const float column_right = r.Max.x - Scaled(32);
  const float inner_left = column_left + Scaled(20);
  const float inner_right = column_right - Scaled(20);
  const float inner_width = inner_right - inner_left;
  const float title_line = LineHeight(kCardTitleStyle);

  // Achievements.
  const TextStyle big{kOswaldBold, 30.0f, 0.0f};
  const float big_line = LineHeight(big);
  float top = r.Min.y + Scaled(28);
  const float achievements_height =
      Scaled(18) + title_line + Scaled(10) + big_line + Scaled(10) + Scaled(8) + Scaled(18);
  const ImRect achievements_card(column_left, top, column_right, top + achievements_height);
  if (InfoCard("##achievements", achievements_card, texts_[19], true))
    GoToPage(kPageAchievements, false);
  {
    const float y = top + Scaled(18) + title_line + Scaled(10);
    if (!achievements_ || achievements_->achievements.empty()) {
      DrawWrappedText(TextStyle{kSourceSansRegular, 14.0f, 0.0f}, ImVec2(inner_left, y),
                      inner_width, 1.4f, 0xffb2a9a9, texts_[21]);
    } else {
      const AchievementList& list = *achievements_;
      const size_t count = list.achievements.size();
      DrawText(big, ImVec2(inner_left, y), 0xffefeded,
               FormatText("%u / %zu", list.unlocked_count, count));
      const TextStyle score{kSourceSansBold, 14.0f, 0.0f};
      const std::string score_text = FormatText("%u / %u G", list.unlocked_score, list.total_score);
      const float score_width = MeasureText(score, score_text).x;
      DrawText(score, ImVec2(inner_right - score_width, y + Scaled(30 * 1.193f - 14 * 1.024f)),
               colour::kAccent, score_text);
      const float bar_top = y + big_line + Scaled(10);
      DrawProgressBar(ImRect(inner_left, bar_top, inner_right, bar_top + Scaled(8)),
                      static_cast<float>(list.unlocked_count) / static_cast<float>(count),
                      0x1fffffff, colour::kAccent);
    }
  }
  top = achievements_card.Max.y + Scaled(12);

  // Settings: chips flowing in rows.
  const TextStyle chip_style{kSourceSansSemiBold, 13.0f, 0.0f};
  const float chip_height = LineHeight(chip_style) + Scaled(10);
  const std::vector<std::string> chips = SettingsChips(options_, texts_);
  struct Placed {
    ImRect rect;
    const std::string* text;
  };
  std::vector<Placed> placed;
  const float chips_top = top + Scaled(18) + title_line + Scaled(12);
  float cx = inner_left;
  float cy = chips_top;
  for (const std::string& chip : chips) {
    const float w = MeasureText(chip_style, chip).x + Scaled(20);
    if (cx + w > inner_right && cx > inner_left) {
      cx = inner_left;
      cy += chip_height + Scaled(6);
    }
    placed.push_back({ImRect(cx, cy, cx + w, cy + chip_height), &chip});
    cx += w + Scaled(6);
  }
  const float chips_height = chips.empty() ? 0.0f : cy + chip_height - chips_top;
  const ImRect settings_card(
      column_left, top, column_right,
      top + Scaled(18) + title_line + Scaled(12) + chips_height + Scaled(18));
  if (InfoCard("##settings", settings_card, texts_[379], true)) GoToPage(kPageVideo, false);
  for (const Placed& chip : placed) {
    FillRect(chip.rect, colour::kChip, 4.0f);
    DrawText(chip_style, ImVec2(chip.rect.Min.x + Scaled(10), chip.rect.Min.y), 0xffefeded,
             *chip.text, chip.rect.GetHeight());
  }
  top = settings_card.Max.y + Scaled(12);

  // Update status.
  const TextStyle line1{kSourceSansSemiBold, 15.0f, 0.0f};
  const TextStyle line2{kSourceSansRegular, 13.0f, 0.0f};
  const ImRect update_card(
      column_left, top, column_right,
      top + Scaled(16) + LineHeight(line1) + Scaled(2) + LineHeight(line2) + Scaled(16));
  const bool checks = !release_list_url_.empty();
  HitFlags hit;
  if (checks) hit = HitTargetById("##updates", update_card, true);
  FillRect(update_card, hit.hovered ? Brighten(kCardFill) : kCardFill, 12.0f);
  StrokeRect(update_card, colour::kHairline, 12.0f, 1.0f);
  if (hit.nav_focused) DrawFocusRing(update_card, 12.0f);
  if (hit.pressed) GoToPage(kPageUpdates, false);
  const Release* newer = last_update_check_
                             ? last_update_check_->NewerRelease(ParseVersion(kLauncherVersion))
                             : nullptr;
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(inner_left + Scaled(5), update_card.GetCenter().y), Scaled(5),
      newer != nullptr                                ? colour::kAccent
      : last_update_check_ && !last_update_check_->ok ? kCheckFailed
                                                      : 0xff89c45b,
      20);
  const float text_width = update_card.Max.x - Scaled(20) - (update_card.Min.x + Scaled(44));
  const std::string first = UpdateStateTitle(
      texts_, update_task_.Running(), last_update_check_ ? &*last_update_check_ : nullptr, newer);
  const std::string second =
      checks ? FormatText(
                   texts_[381], std::string(kLauncherVersion).c_str(),
                   LastCheckText(texts_, language_, options_.launcher_last_update_check).c_str())
             : std::string(texts_[217]);
  const float line1_top = update_card.Min.y + Scaled(16);
  DrawText(line1, ImVec2(update_card.Min.x + Scaled(44), line1_top), 0xffefeded,
           Ellipsize(line1, first, text_width));
  DrawText(line2, ImVec2(update_card.Min.x + Scaled(44), line1_top + LineHeight(line1) + Scaled(2)),
           0xffb2a9a9, Ellipsize(line2, second, text_width));

  // Left block.
  const float x = r.Min.x + Scaled(56);
  const ImRect notice(x, r.Min.y + Scaled(28), x + Scaled(620), r.Min.y + Scaled(28 + 52));
  if (last_exit_code_ != 0) {
    NoticeBox(notice, true,
              FormatText(texts_[299], ExitCodeText(static_cast<uint32_t>(last_exit_code_)).c_str()),
              texts_[300], kLogsFolderTarget);
  } else if (!profile_message_.empty()) {
    NoticeBox(notice, profile_message_error_, profile_message_, nullptr, 0);
  } else if (!updated_from_.empty()) {
    NoticeBox(notice, false, FormatText(texts_[232], std::string(kLauncherVersion).c_str()),
              texts_[234], kPageUpdates);
  }

  const TextStyle last_style{kSourceSansRegular, 13.0f, 0.0f};
  const TextStyle description_style{kSourceSansRegular, 16.0f, 0.0f};
  const TextStyle franchise_style{kSourceSansBold, 14.0f, 0.24f};
  const TextStyle title_style{kOswaldBold, 96.0f, 0.01f};
  const float last_top = r.Max.y - Scaled(44) - LineHeight(last_style);
  const float buttons_bottom = last_top - Scaled(18);
  const float buttons_top = buttons_bottom - Scaled(68);
  const float description_bottom = buttons_top - Scaled(28);
  const float description_top = description_bottom - LineHeight(description_style);
  const float title_bottom = description_top - Scaled(14);
  const float title_top = title_bottom - Scaled(91.2f);
  const float franchise_bottom = title_top - Scaled(4);
  const float franchise_top = franchise_bottom - LineHeight(franchise_style);
  DrawText(franchise_style, ImVec2(x, franchise_top), colour::kAccent, ToUpper(kFranchise));
  DrawText(title_style, ImVec2(x, title_top), 0xffefeded, ToUpper(kSubtitle), Scaled(91.2f));
  DrawText(description_style, ImVec2(x, description_top), 0xffd0c9c9, texts_[16]);

  // PLAY.
  const TextStyle play_style{kOswaldBold, 28.0f, 0.06f};
  const std::string play_label = ToUpper(texts_[18]);
  const float play_label_width = MeasureText(play_style, play_label).x;
  const float glyph_width = PadGlyphSize(kPromptConfirm, 30);
  const ImRect play(x, buttons_top,
                    x + Scaled(44) + glyph_width + Scaled(14) + play_label_width + Scaled(44),
                    buttons_bottom);
  const ImGuiID play_id = ImGui::GetID("##play");
  const HitFlags play_hit = HitTarget(play_id, play, true);
  page_focus_item_ = play_id;
  ImGui::SetItemDefaultFocus();
  FillRect(play, play_hit.hovered ? Brighten(colour::kAccent) : colour::kAccent, 10.0f);
  DrawPadGlyph(kPromptConfirm,
               ImVec2(play.Min.x + Scaled(44), std::floor(play.GetCenter().y - Scaled(15))), 30,
               true);
  DrawText(play_style, ImVec2(play.Min.x + Scaled(44) + glyph_width + Scaled(14), play.Min.y),
           colour::kOnAccent, play_label, play.GetHeight());
  if (play_hit.nav_focused) DrawFocusRing(play, 10.0f);
  if (play_hit.pressed) request_ = kRequestPlay;

  // Quit.
  const TextStyle quit_style{kSourceSansSemiBold, 16.0f, 0.0f};
  const float quit_width = MeasureText(quit_style, texts_[17]).x + Scaled(52);
  const ImRect quit(play.Max.x + Scaled(14), buttons_top, play.Max.x + Scaled(14) + quit_width,
                    buttons_bottom);
  const HitFlags quit_hit = HitTargetById("##quit", quit, true);
  FillRect(quit, quit_hit.hovered ? Brighten(0xb30d0a0a) : 0xb30d0a0a, 10.0f);
  StrokeRect(quit, colour::kDarkButtonOutline, 10.0f, 1.0f);
  DrawText(quit_style, ImVec2(quit.Min.x + Scaled(26), quit.Min.y), 0xffefeded, texts_[17],
           quit.GetHeight());
  if (quit_hit.nav_focused) DrawFocusRing(quit, 10.0f);
  if (quit_hit.pressed) request_ = kRequestClose;

  // The current profile's last session of this game.
  std::string last_text = texts_[383];
  for (const ProfileGame& game : held_.games) {
    if (!game.own_title || game.time_played.last == 0) continue;
    last_text = FormatText(texts_[382], DayText(game.time_played.last).c_str(),
                           FormatPlayTime(game.time_played.seconds, texts_).c_str());
  }
  DrawText(last_style, ImVec2(x, last_top), 0xffb2a9a9, last_text);
}

}  // namespace launcher
