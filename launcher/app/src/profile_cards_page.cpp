// Page 8, "Who's playing?": one card per profile of the store in one
// centred row, the card that creates a profile, and under them what can be
// done with the picked profile: use it, or see or edit the current one.
// Also putting another profile in use.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/log.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Draws the row of profile cards and carries out what the player chose on it. ProfileCardsPage
// reads the cards' input, paints them, and only notes presses in local variables; one action at
// most follows at the end, once nothing more is drawn from the store. selected_profile_ is the
// card picked on the page, while store_.current is the profile in use, and UseProfile moves the
// second and reloads what hangs on it. A store with newer_schema set can be looked at, but
// switching, editing and creating are off.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kCardFill = 0xed151212;
constexpr size_t kProfileNotSavedText = 324;

const TextStyle kHeading{kOswaldBold, 44.0f, 0.0f};
const TextStyle kSubheading{kSourceSansRegular, 16.0f, 0.0f};
const TextStyle kCardName{kOswaldBold, 24.0f, 0.0f};
const TextStyle kCardLine{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kPill{kSourceSansBold, 12.0f, 0.08f};
const TextStyle kCreate{kOswaldBold, 22.0f, 0.0f};
const TextStyle kNewPlayer{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kFooter{kSourceSansRegular, 14.0f, 0.0f};

void Centred(const TextStyle& style, float centre, float top, uint32_t colour,
             std::string_view text) {
  // Rounding down puts the text's left edge on a whole pixel: a width of 101 around centre 500
  // gives 449.5, drawn at 449.
  const float w = MeasureText(style, text).x;
  DrawText(style, ImVec2(std::floor(centre - w / 2), top), colour, text);
}

// Shared by the "use" and "see" buttons, so the main button looks the same whichever profile is
// picked.
PromptButtonStyle UseStyle() {
  PromptButtonStyle style;
  style.kind = kPromptButtonAccent;
  style.glyph = 'A';
  style.text = {kOswaldBold, 20.0f, 0.05f};
  style.height = 56;
  style.padding = 28;
  style.rounding = 10;
  style.glyph_size = 26;
  style.gap = 12;
  return style;
}

}  // namespace

void App::UseProfile(const std::string& id) {
  // Choosing the profile already in use writes nothing and leaves its last_used time alone.
  if (store_.newer_schema || id == store_.current) return;
  // The store file names the profile in use: when it cannot be rewritten,
  // the profile in use stays, and the Play page says why.
  if (std::string why; !CanWriteStoreToml(store_, &why)) {
    set_profile_message(FormatText(texts_[kProfileNotSavedText], why.c_str()), true);
    LogLine("profile %s not taken into use: %s", id.c_str(), OneLogLine(why).c_str());
    return;
  }
  // The id must name a profile in the store, as those the page passes do, because it becomes
  // current before the lookup. The profile's own file gets the new last_used; the store file then
  // records which profile is current.
  store_.current = id;
  if (PlayerProfile* profile = FindProfile(store_, id); profile != nullptr) {
    profile->last_used = static_cast<int64_t>(std::time(nullptr));
    WriteProfileToml(store_, *profile);
  }
  WriteStoreToml(store_, kLauncherWriterVersion);
  LogLine("profile in use: %s", id.c_str());
  // A switch that worked also clears the message an earlier refused one left on the Play page.
  profile_message_.clear();
  profile_message_error_ = false;
  // These follow the profile in use, so they must come after store_.current has changed.
  LoadAchievements();
  LoadProfileGames();
  CheckSaveMigration();
}

// A row of cards wider than the page scrolls between `view_left` and
// `view_right`: the wheel moves it, and the selected card is kept in view.
// Returns the row's left edge.
float App::ScrolledCardsRowLeft(float view_left, float view_right, float y, float w, float h,
                                float overflow) {
  if (ImGui::IsMouseHoveringRect(ImVec2(view_left, y), ImVec2(view_right, y + h))) {
    const ImGuiIO& io = ImGui::GetIO();
    // A sideways wheel wins over the vertical one. The sign is turned so that rolling down, which
    // ImGui reports as negative, moves on to later cards; one notch is one card and its gap.
    const float wheel = io.MouseWheelH != 0 ? -io.MouseWheelH : -io.MouseWheel;
    if (wheel != 0) {
      cards_scroll_ += wheel * (w + Scaled(20));
      RequestRedraw();
    }
  }
  for (size_t i = 0; i < store_.profiles.size(); ++i) {
    // The row follows the selection only when it has changed since the last time. Without the
    // cards_scrolled_to_ test, the wheel could never move the selected card out of view.
    if (store_.profiles[i].id != selected_profile_ || cards_scrolled_to_ == selected_profile_)
      continue;
    const float card_left = static_cast<float>(i) * (w + Scaled(20));
    // Moves the row only as far as needed to show the whole card. At scale 1, with cards of 200
    // and a view of 800, card 5 starts at 1100 and allows 500 to 1100: a scroll of 0 becomes 500,
    // and 700 stays. The card must not be wider than the view, since std::clamp needs its lower
    // bound to be no greater than its upper.
    cards_scroll_ = std::clamp(cards_scroll_, card_left + w - (view_right - view_left), card_left);
    cards_scrolled_to_ = selected_profile_;
  }
  // Comes last, so that neither the wheel nor the selection can carry the row past its ends.
  cards_scroll_ = std::clamp(cards_scroll_, 0.0f, overflow);
  return std::floor(view_left - cards_scroll_);
}

void App::ProfileCardsPage(const ImRect& r) {
  const PlayerProfile* current = FindCurrentProfile(store_);
  if (current == nullptr) {
    GoToPage(kPagePlay, false);
    return;
  }
  // A selection that no longer names a profile falls back to the one in use. This must precede the
  // layout, which scrolls to the selected card.
  if (FindProfile(store_, selected_profile_) == nullptr) selected_profile_ = current->id;
  const bool newer = store_.newer_schema;
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const float s = UiScale();
  const float centre = std::floor(r.GetCenter().x);

  float y = r.Min.y + Scaled(36);
  Centred(kHeading, centre, y, kText, ToUpper(texts_[501]));
  y += Scaled(44) + Scaled(10);
  Centred(kSubheading, centre, y, kLight,
          Ellipsize(kSubheading, texts_[502], r.GetWidth() - Scaled(80)));
  y += LineHeight(kSubheading) + Scaled(36);

  const size_t profiles = store_.profiles.size();
  // The card that creates a profile counts as one more, except with a newer schema, where it is
  // not drawn.
  const size_t cards = profiles + (newer ? 0 : 1);
  const float w = ProfileCardWidth(r.GetWidth(), cards, s);
  const float h = Scaled(290);
  // Kept in unscaled points, unlike w: DrawAvatar is given it as it is, and the layout below
  // multiplies it by s.
  const float a = ProfileCardAvatarSize(w, s);
  const float row_width =
      static_cast<float>(cards) * w + static_cast<float>(cards - 1) * Scaled(20);
  const float view_left = r.Min.x + Scaled(40);
  const float view_right = r.Max.x - Scaled(40);
  // At scale 1, four cards of 200 with three gaps of 20 make a row of 860; a view of 800 leaves 60
  // to scroll. A row that fits gives 0 and is centred, without scrolling or clipping.
  const float overflow = std::max(0.0f, row_width - (view_right - view_left));
  const float row_left = overflow > 0
                             ? ScrolledCardsRowLeft(view_left, view_right, y, w, h, overflow)
                             : std::floor(centre - row_width / 2);
  // The clip is 8 points wider than the view on each side, because the selected card's outline
  // reaches 6 points beyond the card (4.5 out, plus half its 3-point stroke). The matching
  // PopClipRect below depends on the same condition.
  if (overflow > 0)
    ImGui::PushClipRect(ImVec2(view_left - Scaled(8), y - Scaled(8)),
                        ImVec2(view_right + Scaled(8), y + h + Scaled(8)), true);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  std::string use_id;         // a card pressed: this profile is to be used
  bool open_profile = false;  // the current profile's card pressed
  bool create = false;

  // Every card's input first, so that the selection it makes is drawn in
  // the same frame.
  std::vector<HitFlags> hits(profiles);
  for (size_t i = 0; i < profiles; ++i) {
    const PlayerProfile& profile = store_.profiles[i];
    const float x = row_left + static_cast<float>(i) * (w + Scaled(20));
    // The cards share one label, so the profile's id on ImGui's stack is what tells them apart.
    ImGui::PushID(profile.id.c_str());
    // With a newer schema the last argument is true only for the profile in use, in line with
    // UseProfile, which refuses to switch then.
    hits[i] =
        HitTargetById("##card", ImRect(x, y, x + w, y + h), !newer || profile.id == store_.current);
    ImGui::PopID();
    // Focus moving onto a card selects it. The row's scroll was already worked out for this frame,
    // so another frame is asked for, in which it can follow.
    if (hits[i].nav_focused && selected_profile_ != profile.id) {
      selected_profile_ = profile.id;
      RequestRedraw();
    }
    if (hits[i].pressed) {
      selected_profile_ = profile.id;
      // Pressing the profile in use opens its page; pressing another one puts that one in use.
      if (profile.id == store_.current) {
        open_profile = true;
      } else {
        use_id = profile.id;
      }
    }
  }
  for (size_t i = 0; i < profiles; ++i) {
    const PlayerProfile& profile = store_.profiles[i];
    const bool is_current = profile.id == store_.current;
    const bool selected = profile.id == selected_profile_;
    const float x = row_left + static_cast<float>(i) * (w + Scaled(20));
    const ImRect card(x, y, x + w, y + h);
    const uint32_t fill = selected ? WithAlpha(colour::kAccent, 0.14f) : kCardFill;
    FillRect(card, hits[i].hovered ? Brighten(fill) : fill, 16);
    StrokeRect(card, 0x1affffff, 16, 1);
    if (selected) {
      // The outline's radius of 20.5 is the card's 16 plus this 4.5, which keeps the two corners
      // concentric.
      const float out = Scaled(4.5f);
      draw->AddRect(ImVec2(card.Min.x - out, card.Min.y - out),
                    ImVec2(card.Max.x + out, card.Max.y + out), colour::kAccent, Scaled(20.5f), 0,
                    Scaled(3));
    }
    const float card_centre = std::floor(card.GetCenter().x);
    const float avatar_top = card.Min.y + Scaled(24);
    DrawAvatar(ImVec2(std::floor(card_centre - a * s / 2), avatar_top), a, profile.avatar,
               ProfilePhoto(profile), profile.color);
    float ty = avatar_top + a * s + Scaled(14);
    const float inner = w - Scaled(24);
    Centred(kCardName, card_centre, ty, kText, Ellipsize(kCardName, ToUpper(profile.name), inner));
    ty += LineHeight(kCardName) - Scaled(2);
    // Only the profile in use has its totals worked out. The others take the score from
    // gamerscore_by_profile_: a missing entry counts as 0, and a negative one is raised to 0
    // before the cast, which would otherwise turn it into a huge number.
    uint32_t gamerscore = 0;
    if (is_current) {
      gamerscore = ProfileTotals().gamerscore;
    } else if (const auto found = gamerscore_by_profile_.find(profile.id);
               found != gamerscore_by_profile_.end()) {
      gamerscore = static_cast<uint32_t>(std::max<int64_t>(found->second, 0));
    }
    std::string second = is_current ? std::string(texts_[505]) : DayText(profile.last_used);
    // std::toupper is undefined for negative values, which a plain char may hold, hence the cast.
    // The test before it keeps an empty text from being indexed.
    if (!second.empty())
      second[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(second[0])));
    const std::string line =
        FormatText(texts_[333], static_cast<int>(ProfileLevel(gamerscore))) + " · " + second;
    Centred(kCardLine, card_centre, ty, kSoft, Ellipsize(kCardLine, line, inner));
    const std::string pill_text = ToUpper(is_current ? texts_[503] : texts_[504]);
    const ImVec2 size = MeasureText(kPill, pill_text);
    const ImRect pill(card_centre - (size.x + Scaled(20)) / 2,
                      card.Max.y - Scaled(18) - size.y - Scaled(6),
                      card_centre + (size.x + Scaled(20)) / 2, card.Max.y - Scaled(18));
    FillRect(pill, is_current ? colour::kAccent : 0x14ffffff, 4);
    DrawText(kPill, ImVec2(pill.Min.x + Scaled(10), pill.Min.y),
             is_current ? colour::kOnAccent : kLight, pill_text, pill.GetHeight());
    if (hits[i].nav_focused) DrawFocusRing(card, 16);
  }
  if (!newer) {
    // Takes the slot after the last profile, using the same step as the cards above.
    const float x = row_left + static_cast<float>(profiles) * (w + Scaled(20));
    const ImRect card(x, y, x + w, y + h);
    const HitFlags hit = HitTargetById("##create", card, true);
    const uint32_t fill = WithAlpha(kCardFill, 0.86f);
    FillRect(card, hit.hovered ? Brighten(fill) : fill, 16);
    DashedRoundRect(card, 0x38ffffff, 16, 6, 4);
    const float card_centre = std::floor(card.GetCenter().x);
    const float glyph = PadGlyphSize(kPromptActionX, 22);
    // The content's full height, needed to centre it in the card. It must add up the same steps by
    // which gy moves below.
    const float group = a * s + Scaled(14) + LineHeight(kCreate) + Scaled(14) +
                        std::max(Scaled(22), LineHeight(kNewPlayer));
    float gy = std::floor(card.GetCenter().y - group / 2);
    const ImVec2 disc(card_centre, gy + a * s / 2);
    draw->AddCircleFilled(disc, a * s / 2, 0x0fffffff, 48);
    DrawIcon(Icon::kPlus, ImVec2(disc.x - Scaled(20), disc.y - Scaled(20)), 40, kLight, 1.6f,
             false);
    gy += a * s + Scaled(14);
    Centred(kCreate, card_centre, gy, kLight,
            Ellipsize(kCreate, ToUpper(texts_[506]), w - Scaled(24)));
    gy += LineHeight(kCreate) + Scaled(14);
    const std::string new_player =
        Ellipsize(kNewPlayer, texts_[507], w - Scaled(24) - glyph - Scaled(6));
    const float pair = glyph + Scaled(6) + MeasureText(kNewPlayer, new_player).x;
    const float pair_left = std::floor(card_centre - pair / 2);
    const float pair_height = std::max(Scaled(22), LineHeight(kNewPlayer));
    DrawPadGlyph(kPromptActionX, ImVec2(pair_left, gy + (pair_height - Scaled(22)) / 2), 22, false);
    DrawText(kNewPlayer, ImVec2(pair_left + glyph + Scaled(6), gy), kSoft, new_player, pair_height);
    if (hit.nav_focused) DrawFocusRing(card, 16);
    if (hit.pressed) create = true;
  }

  if (overflow > 0) ImGui::PopClipRect();

  // The buttons under the cards: the mouse's, and the prompts'.
  bool edit = false;
  const float buttons_top = y + h + Scaled(32);
  // Looked up again because the input loop above may have changed the selection.
  if (const PlayerProfile* picked = FindProfile(store_, selected_profile_); picked != nullptr) {
    // These buttons stay out of keyboard and controller navigation, so focus remains on the cards
    // and the selection does not shift.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const PromptButtonStyle use_style = UseStyle();
    if (picked->id != store_.current) {
      const std::string label = ToUpper(FormatText(texts_[508], picked->name.c_str()));
      const float bw = PromptButtonWidth(use_style, label);
      if (PromptButton("##use", ImVec2(std::floor(centre - bw / 2), buttons_top), use_style, label)
              .pressed) {
        use_id = picked->id;
      }
    } else {
      const std::string see = ToUpper(texts_[334]);
      PromptButtonStyle edit_style;
      edit_style.kind = kPromptButtonDark;
      edit_style.glyph = 'Y';
      edit_style.text = {kSourceSansSemiBold, 16.0f, 0.0f};
      edit_style.height = 56;
      edit_style.padding = 22;
      edit_style.rounding = 10;
      edit_style.glyph_size = 24;
      edit_style.gap = 10;
      const float see_width = PromptButtonWidth(use_style, see);
      const float edit_width = PromptButtonWidth(edit_style, texts_[343]);
      const float pair_left = std::floor(centre - (see_width + Scaled(14) + edit_width) / 2);
      if (PromptButton("##see", ImVec2(pair_left, buttons_top), use_style, see).pressed)
        open_profile = true;
      if (PromptButton("##edit", ImVec2(pair_left + see_width + Scaled(14), buttons_top),
                       edit_style, texts_[343], !newer)
              .pressed) {
        edit = true;
      }
      // Y edits only while the picked profile is the one in use, since this stands in that branch.
      // An open popup keeps the press for itself.
      if (!popup_open && !newer && PromptPressed(kPromptActionY)) edit = true;
    }
    ImGui::PopItemFlag();
  }
  // Unlike Y, X works whichever card is picked.
  if (!popup_open && !newer && PromptPressed(kPromptActionX)) create = true;

  {
    const float icon = Scaled(16);
    const std::string text = Ellipsize(kFooter, texts_[336], r.GetWidth() - Scaled(120));
    const float pair = icon + Scaled(8) + MeasureText(kFooter, text).x;
    const float left = std::floor(centre - pair / 2);
    const float line_top = r.Max.y - Scaled(24) - LineHeight(kFooter);
    DrawIcon(Icon::kInfo, ImVec2(left, line_top + (LineHeight(kFooter) - icon) / 2), 16, kSoft,
             2.0f, false);
    DrawText(kFooter, ImVec2(left + icon + Scaled(8), line_top), kSoft, text);
  }

  // If several were noted in one frame, the first in this order wins: use, open, edit, create.
  // Acting earlier would change the store and the page while the cards were still being drawn from
  // them.
  if (!use_id.empty()) {
    UseProfile(use_id);
    RequestRedraw();
  } else if (open_profile) {
    profile_section_ = kProfileSectionSummary;
    GoToPage(kPageProfile, LeftMouseIdle());
  } else if (edit) {
    OpenEditProfile();
  } else if (create) {
    OpenNewProfile();
  }
}

}  // namespace launcher
