// Page 9: the current profile's header card (avatar, name, motto, level and
// XP, the section switch and Edit profile) and below it the chosen section:
// the Summary (profile_summary.cpp) or My games, a grid of one card per game
// of the profile's list.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/app/page_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/profiles/profile_texts.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Colours are packed the way ImGui takes them, alpha in the top byte and red in the lowest, so
// 0xffefeded is opaque with red 0xed, green 0xed and blue 0xef.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kMuted = 0xff8a8080;
constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardOutline = 0x14ffffff;
constexpr uint32_t kDarkFill = 0xb30d0a0a;
constexpr uint32_t kDarkOutline = 0x2effffff;

// The size 34 here and the 14 of kMotto are written out again in ProfilePage, where the motto is
// lowered beside the name, so a new size has to be entered in both places.
const TextStyle kName{kOswaldBold, 34.0f, 0.0f};
const TextStyle kMotto{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kLevel{kSourceSansBold, 13.0f, 0.06f};
const TextStyle kXp{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kPill{kOswaldSemiBold, 17.0f, 0.04f};
const TextStyle kNoGames{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kBadge{kSourceSansBold, 11.0f, 0.08f};
const TextStyle kGameName{kOswaldBold, 22.0f, 0.02f};
const TextStyle kDetail{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kRowLabel{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kRowValue{kSourceSansBold, 14.0f, 0.0f};
const TextStyle kButton{kSourceSansBold, 15.0f, 0.0f};

// A card's button: the label cut to its width and centred.
HitFlags CardButton(const char* id, const ImRect& rect, bool enabled, uint32_t fill,
                    uint32_t outline, uint32_t text_colour, std::string_view label) {
  const HitFlags hit = HitTargetById(id, rect, enabled);
  FillRect(rect, hit.hovered ? Brighten(fill) : fill, 10);
  if (outline != 0) StrokeRect(rect, outline, 10, 1);
  // The 16 points keep 8 free on each side of the label. The width is measured on the cut text,
  // since centring by the full label would push a shortened one to the left.
  const std::string cut = Ellipsize(kButton, label, rect.GetWidth() - Scaled(16));
  const float w = MeasureText(kButton, cut).x;
  DrawText(kButton, ImVec2(std::floor(rect.GetCenter().x - w / 2), rect.Min.y), text_colour, cut,
           rect.GetHeight());
  if (hit.nav_focused) DrawFocusRing(rect, 10);
  return hit;
}

}  // namespace

// Lays the header out from its right edge inwards: Edit profile, then the pills, and the name
// block gets whatever width is left. A pill pressed here changes profile_section_ before the lower
// part is drawn, so the new section shows in the same frame. Opening the editor waits until the
// end because the code above still reads the profile.
void App::ProfilePage(const ImRect& area) {
  const PlayerProfile* profile = FindCurrentProfile(store_);
  // Without a current profile nothing can be drawn, so the page hands over to Play and returns
  // before it reads the pointer.
  if (profile == nullptr) {
    GoToPage(kPagePlay, false);
    return;
  }
  // Read before the page's own widgets run, so that a Y press meant for an open popup is not also
  // taken as Edit profile at the end.
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const ImRect card(area.Min.x + Scaled(40), area.Min.y + Scaled(24), area.Max.x - Scaled(40),
                    area.Min.y + Scaled(24 + 112));
  // The middle line of the card, 24 + 56 = 80 points below the top of the area. The avatar,
  // button, pills and text block are all placed from it.
  const float m = card.GetCenter().y;
  FillRect(card, kCardFill, 14);
  StrokeRect(card, kCardOutline, 14, 1);
  DrawAvatar(ImVec2(card.Min.x + Scaled(20), m - Scaled(40)), 80, profile->avatar,
             ProfilePhoto(*profile), profile->color);

  // Edit profile, then the two pills right to left: the order in which
  // they take the focus.
  PromptButtonStyle edit_style;
  edit_style.kind = kPromptButtonDark;
  edit_style.glyph = 'Y';
  edit_style.text = {kSourceSansSemiBold, 15.0f, 0.0f};
  edit_style.height = 46;
  edit_style.padding = 16;
  edit_style.rounding = 23;
  edit_style.glyph_size = 22;
  edit_style.gap = 8;
  // A store with newer_schema set is not edited from here: the flag disables the button and also
  // blocks the Y shortcut below.
  const bool writable = !store_.newer_schema;
  // The button is aligned to the right, so its width has to be known before its left edge can be.
  const float edit_width = PromptButtonWidth(edit_style, texts_[343]);
  const float edit_left = card.Max.x - Scaled(24) - edit_width;
  const bool edit_pressed = PromptButton("##profile_edit", ImVec2(edit_left, m - Scaled(23)),
                                         edit_style, texts_[343], writable)
                                .pressed;

  // Indexed by the section constants, so their values must stay 0 and 1 and match the order of the
  // two texts.
  const std::string labels[2] = {ToUpper(texts_[341]), ToUpper(texts_[342])};
  float pill_right = edit_left - Scaled(20);
  float summary_left = pill_right;
  // pill_right walks left by one pill and an 8 point gap per round. Summary comes last, so
  // summary_left ends as the left edge of the whole row, which limits the name and motto.
  for (const int section : {kProfileSectionMyGames, kProfileSectionSummary}) {
    const std::string& label = labels[section];
    const float width = MeasureText(kPill, label).x + Scaled(40);
    const ImRect pill(pill_right - width, m - Scaled(23), pill_right, m + Scaled(23));
    // Both pills use the ID "##section"; the pushed section number keeps them apart for ImGui.
    ImGui::PushID(section);
    const HitFlags hit = HitTargetById("##section", pill, true);
    ImGui::PopID();
    // The choice changes before the colours are picked, so the pressed pill lights up at once.
    // When Summary is pressed, My games has already been drawn as chosen in this frame, and the
    // redraw corrects it.
    if (hit.pressed) {
      profile_section_ = section;
      RequestRedraw();
    }
    const bool selected = profile_section_ == section;
    const uint32_t fill = selected ? colour::kAccent : kDarkFill;
    FillRect(pill, hit.hovered ? Brighten(fill) : fill, 23);
    if (!selected) StrokeRect(pill, kDarkOutline, 23, 1);
    DrawText(kPill, ImVec2(pill.Min.x + Scaled(20), pill.Min.y),
             selected ? colour::kOnAccent : kText, label, pill.GetHeight());
    if (hit.nav_focused) DrawFocusRing(pill, 23);
    summary_left = pill.Min.x;
    pill_right = pill.Min.x - Scaled(8);
  }

  // Name, motto and the level row, as one block centred on the card.
  const float x0 = card.Min.x + Scaled(120);
  // In a narrow window this can fall below zero, which is why the name's width is held at 0, the
  // motto is tested first and the bar is clamped.
  const float available = summary_left - Scaled(24) - x0;
  const float name_line = LineHeight(kName);
  // The name's line box reaches 4 points above the block, and the level row starts where that box
  // ends. At scale 1 with a 50 pixel line the block is 70 high: the name runs from m - 39 to m +
  // 11 and the row from m + 11 to m + 35.
  const float block = name_line - Scaled(8) + Scaled(4 + 24);
  const float block_top = m - block / 2;
  const float name_top = block_top - Scaled(4);
  const std::string name = Ellipsize(kName, ToUpper(profile->name), std::max(0.0f, available));
  DrawText(kName, ImVec2(x0, name_top), kText, name);
  const float name_width = MeasureText(kName, name).x;
  if (!profile->motto.empty() && available > name_width + Scaled(12)) {
    // Each size is multiplied by a factor for its font, giving 40.56 - 14.34, about 26.2 points.
    // The small motto therefore sits low beside the large name instead of level with its top.
    const float motto_top = name_top + Scaled(34 * 1.193f - 14 * 1.024f);
    DrawText(kMotto, ImVec2(x0 + name_width + Scaled(12), motto_top), kSoft,
             Ellipsize(kMotto, profile->motto, available - name_width - Scaled(12)));
  }
  // The gamerscore total serves as the XP: the level, the bar and the figures all come from this
  // one number and cannot disagree.
  const uint32_t xp = ProfileTotals().gamerscore;
  const float row_top = block_top + block - Scaled(24);
  const float row_middle = row_top + Scaled(12);
  const std::string level = ToUpper(FormatText(texts_[333], static_cast<int>(ProfileLevel(xp))));
  const float level_width = MeasureText(kLevel, level).x + Scaled(20);
  const ImRect level_pill(x0, row_top, x0 + level_width, row_top + Scaled(24));
  FillRect(level_pill, colour::kAccent, 4);
  DrawText(kLevel, ImVec2(x0 + Scaled(10), row_top), colour::kOnAccent, level, Scaled(24));
  // Of the width after the level pill, 120 points are kept for the gaps and the XP text. At scale
  // 1, 500 available and an 80 wide pill give 300, cut to 220; 150 available gives -50, raised to
  // 60.
  const float bar_width =
      std::clamp(available - level_width - Scaled(120), Scaled(60), Scaled(220));
  const float bar_left = level_pill.Max.x + Scaled(12);
  DrawProgressBar(
      ImRect(bar_left, row_middle - Scaled(4), bar_left + bar_width, row_middle + Scaled(4)),
      LevelXp(xp) / 100.0f, 0x1fffffff, colour::kAccent);
  DrawText(kXp, ImVec2(bar_left + bar_width + Scaled(12), row_top), kSoft,
           std::to_string(LevelXp(xp)) + " / 100 XP", Scaled(24));

  const ImRect section(area.Min.x + Scaled(40), card.Max.y + Scaled(16), area.Max.x - Scaled(40),
                       area.Max.y - Scaled(20));
  // Any value other than My games shows the Summary, so an unexpected section number still draws
  // something.
  if (profile_section_ == kProfileSectionMyGames) {
    ProfileGamesSection(section);
  } else {
    ProfileSummarySection(section);
  }
  // The editor last: it replaces the page's state only after the page drew.
  if (writable && (edit_pressed || (!popup_open && PromptPressed(kPromptActionY))))
    OpenEditProfile();
}

// Draws the grid at absolute positions worked out from the index, then reports its size to ImGui
// in one step after the loop. Presses are collected while a card is drawn and acted on after its
// last widget.
void App::ProfileGamesSection(const ImRect& rect) {
  // Returns before BeginScrollArea, so the begin and end calls stay paired.
  if (held_.games.empty()) {
    DrawWrappedText(kNoGames, rect.Min, rect.GetWidth(), 1.5f, kSoft, texts_[354]);
    return;
  }
  BeginScrollArea("##profile_games", rect);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // ImGui settles whether the scrollbar shows when the window begins, from the content size of the
  // frame before, so the columns can adjust a frame late when the list grows.
  const float usable = rect.GetWidth() - (window->ScrollbarY ? Scaled(14) : 0.0f);
  // Three columns with two gaps of 16. At scale 1 a usable width of 992 gives cards 320 wide,
  // starting at 0, 336 and 672.
  const float w = (usable - Scaled(32)) / 3;
  // One row fills the visible section, but a card is at least 400 points high so that its text and
  // buttons have room; a lower section scrolls.
  const float h = std::max(rect.GetHeight(), Scaled(400));
  for (size_t i = 0; i < held_.games.size(); ++i) {
    ProfileGame& game = held_.games[i];
    const uint32_t accent = GameAccent(game.info.accent);
    // Games fill the grid row by row: index 4 lands in column 1 of row 1, both counted from 0.
    const float left = origin.x + static_cast<float>(i % 3) * (w + Scaled(16));
    const float top = origin.y + static_cast<float>(i / 3) * (h + Scaled(16));
    const float right = left + w;
    const ImRect card(left, top, right, top + h);
    FillRect(card, kCardFill, 14);
    StrokeRect(card, game.own_title ? WithAlpha(accent, 0.5f) : kCardOutline, 14, 1);
    const float band_bottom = top + Scaled(132);
    FillRect(ImRect(left, top, right, band_bottom), WithAlpha(accent, 0.18f), 14,
             ImDrawFlags_RoundCornersTop);
    // The 72 point tile is centred in the 132 point band, 66 - 36 = 30 points from the top.
    // Rounding down puts it on whole pixels.
    ProfileGameTile(
        ImVec2(std::floor(card.GetCenter().x - Scaled(36)), std::floor(top + Scaled(66 - 36))), 72,
        game);
    if (game.own_title) {
      const std::string badge = ToUpper(texts_[517]);
      const ImVec2 size = MeasureText(kBadge, badge);
      const ImRect pill(left + Scaled(12), top + Scaled(12),
                        left + Scaled(12) + size.x + Scaled(16),
                        top + Scaled(12) + size.y + Scaled(6));
      FillRect(pill, accent, 4);
      DrawText(kBadge, ImVec2(pill.Min.x + Scaled(8), pill.Min.y), colour::kOnAccent, badge,
               pill.GetHeight());
    }
    const float text_width = w - Scaled(40);
    float y = band_bottom + Scaled(18);
    // The returned height moves y on, so a name that wraps to more lines pushes the details and
    // progress rows down.
    y += DrawWrappedText(kGameName, ImVec2(left + Scaled(20), y), text_width, 1.1f, kText,
                         ToUpper(game.info.name));
    y += Scaled(4);
    // A last-played time of 0 means none is recorded, and the time the game was seen is shown
    // instead.
    const int64_t last = game.time_played.last != 0 ? game.time_played.last : game.info.seen;
    const std::string detail =
        FormatText(texts_[370], FormatPlayTime(texts_, game.time_played.seconds).c_str()) + " · " +
        FormatText(texts_[347], CapitalisedFirstByte(DayText(last)).c_str());
    DrawText(kDetail, ImVec2(left + Scaled(20), y), kSoft, Ellipsize(kDetail, detail, text_width));
    y += LineHeight(kDetail);

    // A game without a list counts as zero everywhere and has its list button disabled. A list
    // that is present but empty also shows zeros, yet its button works.
    const std::optional<AchievementList>& list = game.achievements;
    const uint32_t unlocked = list ? list->unlocked_count : 0;
    const uint32_t size = list ? static_cast<uint32_t>(list->achievements.size()) : 0;
    const uint32_t earned = list ? list->unlocked_score : 0;
    const uint32_t total = list ? list->total_score : 0;
    // The ring follows the score while the bar beside it follows the number unlocked, so they may
    // differ: half the achievements can carry far less than half the score.
    const int percent = CompletionPercent(earned, total);
    const float box_top = y + Scaled(16);
    const ImVec2 ring(left + Scaled(50), box_top + Scaled(30));
    DrawProgressRing(ring, Scaled(28), Scaled(5), percent / 100.0f, 0x1fffffff, accent);
    {
      const std::string text = std::to_string(percent) + "%";
      const ImVec2 measured = MeasureText(kRowValue, text);
      DrawText(kRowValue, ImVec2(std::floor(ring.x - measured.x / 2), ring.y - measured.y / 2),
               kText, text);
    }
    const float rows_left = left + Scaled(100);
    const float rows_right = right - Scaled(20);
    const float first_row = box_top - Scaled(4);
    DrawText(kRowLabel, ImVec2(rows_left, first_row), kLight, texts_[1]);
    const std::string counts = std::to_string(unlocked) + " / " + std::to_string(size);
    DrawText(kRowValue, ImVec2(rows_right - MeasureText(kRowValue, counts).x, first_row), kText,
             counts);
    const float bar_top = first_row + LineHeight(kRowLabel) + Scaled(4);
    // The test for size 0 avoids dividing by zero for a missing or empty list.
    DrawProgressBar(ImRect(rows_left, bar_top, rows_right, bar_top + Scaled(6)),
                    size == 0 ? 0.0f : static_cast<float>(unlocked) / size, 0x1fffffff, accent);
    // The bar ends 6 points below box_top plus one label line and this row starts at 16, which
    // leaves a gap of 10.
    const float second_row = box_top + LineHeight(kRowLabel) + Scaled(16);
    DrawText(kRowLabel, ImVec2(rows_left, second_row), kLight, "Gamerscore");
    const std::string score = std::to_string(earned) + " / " + std::to_string(total) + " G";
    DrawText(kRowValue, ImVec2(rows_right - MeasureText(kRowValue, score).x, second_row), accent,
             score);

    // Measured from the bottom of the card and not from y, so the buttons line up across a row
    // whatever the length of the names.
    const float buttons_top = card.Max.y - Scaled(20 + 46);
    // Margins of 20 on both sides and a gap of 10 come off first. At scale 1 a card 320 wide gives
    // two buttons of 135, at 20 to 155 and 165 to 300.
    const float see_width = (w - Scaled(40 + 10)) / 2;
    const ImRect see(left + Scaled(20), buttons_top, left + Scaled(20) + see_width,
                     buttons_top + Scaled(46));
    const ImRect play(see.Max.x + Scaled(10), buttons_top, right - Scaled(20), see.Max.y);
    // Every card uses the IDs "##see" and "##play"; the game's index makes them unique.
    ImGui::PushID(static_cast<int>(i));
    const bool has_list = list.has_value();
    const bool see_pressed = CardButton("##see", see, has_list, kDarkFill, kDarkOutline,
                                        has_list ? kText : kMuted, texts_[20])
                                 .pressed;
    const bool can_play = game.own_title || game.launcher_present;
    bool play_pressed = false;
    // This title's own card can be played without asking for launcher_present. Any other card
    // without it gets a disabled button with a text of its own.
    if (game.own_title) {
      play_pressed =
          CardButton("##play", play, true, colour::kAccent, 0, colour::kOnAccent, texts_[369])
              .pressed;
    } else {
      play_pressed = CardButton("##play", play, can_play, kDarkFill, kDarkOutline,
                                can_play ? kText : kMuted, can_play ? texts_[518] : texts_[519])
                         .pressed;
    }
    ImGui::PopID();
    if (see_pressed) {
      // This is an index into held_.games, so it means something only while that list keeps its
      // order.
      selected_profile_game_ = i;
      GoToPage(kPageProfileGames, false);
    }
    if (play_pressed) LaunchProfileGame(*this, game);
  }
  // Rounds up so that a part-filled row counts: 7 games give 9 / 3 = 3 rows.
  const size_t rows = (held_.games.size() + 2) / 3;
  // The cards did not move ImGui's cursor, so one empty item as large as the grid tells the scroll
  // area how far it can scroll. The last row has no gap below it: 3 rows of 400 need 3 * 416 - 16
  // = 1232.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(usable, static_cast<float>(rows) * (h + Scaled(16)) - Scaled(16)));
  EndScrollArea();
}

}  // namespace launcher

namespace launcher {

// Tries pictures in order: the title texture for this title, then the game's own icon picture,
// then a tile painted from the accent with the vector icon on it. The position is in pixels, while
// side is in points and is scaled here.
void App::ProfileGameTile(ImVec2 position, float side, const ProfileGame& game) {
  const ImRect tile(position, ImVec2(position.x + Scaled(side), position.y + Scaled(side)));
  // Stays in points like the radii passed to the drawing helpers elsewhere; a side of 72 gives
  // 15.84.
  const float rounding = 0.22f * side;
  UiTexture picture = game.own_title ? title_texture_ : nullptr;
  if (picture == nullptr) picture = ProfileGameIcon(game);
  if (picture != nullptr) {
    DrawTextureRounded(picture, tile, rounding);
    StrokeRect(tile, WithAlpha(kText, 0.08f), rounding, 1);
    return;
  }
  // The game's accent darkened toward the base dark red, green and blue.
  const uint32_t accent = GameAccent(game.info.accent);
  const uint32_t base[3] = {23, 23, 26};
  // Starts with full alpha and empty colour bytes, because the loop adds each channel with a
  // bitwise or.
  uint32_t fill = 0xff000000u;
  for (int channel = 0; channel < 3; ++channel) {
    const float value = static_cast<float>((accent >> (8 * channel)) & 0xff);
    const float b = static_cast<float>(base[channel]);
    // Takes 14 percent of the accent and adds 0.5 to round. A channel of 255 over a base of 23
    // gives 23 + 32.48 + 0.5 = 55.98, stored as 55.
    fill |= static_cast<uint32_t>(b + (value - b) * 0.14f + 0.5f) << (8 * channel);
  }
  FillRect(tile, fill, rounding);
  // A game with neither picture nor icon name keeps the plain tinted tile.
  if (game.info.icon.empty()) return;
  const float icon = 0.52f * side;
  DrawSvgIcon(game.info.icon,
              ImVec2(std::floor(tile.GetCenter().x - Scaled(icon) / 2),
                     std::floor(tile.GetCenter().y - Scaled(icon) / 2)),
              icon, accent, 2.0f);
}

}  // namespace launcher
