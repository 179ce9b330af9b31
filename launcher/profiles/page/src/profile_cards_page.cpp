// The "Who's playing?" page as the sequence of its parts: the heading, the
// row of cards (every card's input first, then the cards and the create
// card), the buttons under them, the footer line, and what was asked for.
#include "launcher/profiles/page/profile_cards_page.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "launcher/log.h"
#include "launcher/profiles/page/profile_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Draws the profiles as a row of cards and collects what the player asks for in a Frame, acting on
// it after the last part is drawn. Draw measures the row first, since the hit areas and the
// drawing both take their places from CardLeft; TakeCardInput then fills the hits that ProfileCard
// reads. Two things outlive the frame: selected_, the highlighted profile, and the scroll position
// of a row too wide for the view. The selected profile need not be the one in use: selecting
// highlights a card and decides which buttons appear, while UseProfile changes store.current and
// writes it to disk.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kCardFill = 0xed151212;
// A text with a place for the reason; UseProfile fills it with what CanWriteStoreToml reported.
constexpr size_t kProfileNotSavedText = 324;

const TextStyle kHeading{kOswaldBold, 44.0f, 0.0f};
const TextStyle kSubheading{kSourceSansRegular, 16.0f, 0.0f};
const TextStyle kCardName{kOswaldBold, 24.0f, 0.0f};
const TextStyle kCardLine{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kPill{kSourceSansBold, 12.0f, 0.08f};
const TextStyle kCreate{kOswaldBold, 22.0f, 0.0f};
const TextStyle kNewPlayer{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kFooter{kSourceSansRegular, 14.0f, 0.0f};

// The page's measures, in points.
struct CardsLayout {
  float heading_top = 36;
  float heading_line = 44;  // the heading's own height
  float heading_gap = 10;   // between the heading and the line under it
  float cards_gap = 36;     // between that line and the cards
  float card_height = 290;
  float card_gap = 20;  // between two cards
  float side = 40;      // the scrolled row's margins
  float avatar_top = 24;
  float buttons_gap = 32;  // between the cards and the buttons
  float footer_bottom = 24;
};
constexpr CardsLayout kLayout;

// The 'Y' on the button matches kPromptActionY, which Buttons polls for the same action; change
// them together.
PromptButtonStyle EditStyle() {
  PromptButtonStyle style;
  style.kind = kPromptButtonDark;
  style.glyph = 'Y';
  style.text = {kSourceSansSemiBold, 16.0f, 0.0f};
  style.height = 56;
  style.padding = 22;
  style.rounding = 10;
  style.glyph_size = 24;
  style.gap = 10;
  return style;
}

}  // namespace

// Built afresh by Draw and filled in stages: sizes first, then the row's position, then hits, then
// the requests that Act reads. The references at its head must outlive it, which they do as it is
// a local of Draw.
struct ProfileCardsPage::Frame {
  const ImRect& area;
  ProfileStore& store;
  const LauncherTexts& texts;
  bool newer = false;
  bool popup_open = false;
  float s = 1.0f;
  float centre = 0.0f;
  // The row: its top, a card's size and avatar, where it starts, how much
  // wider it is than the view.
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  // In points, unlike the width and height beside it: it is multiplied by s where pixels are
  // needed and passed to DrawAvatar unmultiplied.
  float a = 0.0f;
  float view_left = 0.0f;
  float view_right = 0.0f;
  float overflow = 0.0f;
  float row_left = 0.0f;
  // One entry per profile, in the store's order. The create card is not among them and handles its
  // own hit.
  std::vector<HitFlags> hits{};
  // What was asked for: a profile to use, the current profile's page, the
  // editor, a new profile.
  std::string use_id{};
  bool open_profile = false;
  bool edit = false;
  bool create = false;

  // Needs row_left and w to be set. Scrolling is already contained in row_left, so at scale 1 with
  // cards 200 wide, card 2 lies 2 * (200 + 20) = 440 to its right.
  float CardLeft(size_t index) const {
    return row_left + static_cast<float>(index) * (w + Scaled(kLayout.card_gap));
  }
};

namespace {

// The heading and the line under it; returns the cards' top.
float Heading(const ProfileCardsPage::Frame& frame) {
  const ImRect& r = frame.area;
  float y = r.Min.y + Scaled(kLayout.heading_top);
  DrawCentredText(kHeading, frame.centre, y, kText, ToUpper(frame.texts[501]));
  y += Scaled(kLayout.heading_line) + Scaled(kLayout.heading_gap);
  DrawCentredText(kSubheading, frame.centre, y, kLight,
                  Ellipsize(kSubheading, frame.texts[502], r.GetWidth() - Scaled(80)));
  y += LineHeight(kSubheading) + Scaled(kLayout.cards_gap);
  return y;
}

// The card that creates a profile, after the profiles' cards.
void CreateCard(ProfileCardsPage::Frame& frame, size_t index) {
  // The index is the number of profiles, which puts this card one place after the last of them.
  const float w = frame.w, a = frame.a, s = frame.s;
  const float x = frame.CardLeft(index);
  const ImRect card(x, frame.y, x + w, frame.y + frame.h);
  const HitFlags hit = HitTargetById("##create", card, true);
  const uint32_t fill = WithAlpha(kCardFill, 0.86f);
  FillRect(card, hit.hovered ? Brighten(fill) : fill, 16);
  DashedRoundRect(card, 0x38ffffff, 16, 6, 4);
  const float card_centre = std::floor(card.GetCenter().x);
  const float glyph = PadGlyphSize(kPromptActionX, 22);
  // The height of the whole stack, worked out beforehand to centre it in the card. Its terms
  // repeat the steps that gy takes below, so a gap changed in one place must be changed in the
  // other.
  const float group = a * s + Scaled(14) + LineHeight(kCreate) + Scaled(14) +
                      std::max(Scaled(22), LineHeight(kNewPlayer));
  float gy = std::floor(card.GetCenter().y - group / 2);
  const ImVec2 disc(card_centre, gy + a * s / 2);
  ImGui::GetWindowDrawList()->AddCircleFilled(disc, a * s / 2, 0x0fffffff, 48);
  DrawIcon(Icon::kPlus, ImVec2(disc.x - Scaled(20), disc.y - Scaled(20)), 40, kLight, 1.6f, false);
  gy += a * s + Scaled(14);
  DrawCentredText(kCreate, card_centre, gy, kLight,
                  Ellipsize(kCreate, ToUpper(frame.texts[506]), w - Scaled(24)));
  gy += LineHeight(kCreate) + Scaled(14);
  // The text gets what the card's width leaves after the margins, the pad glyph and the gap of 6,
  // so glyph and text together still fit.
  const std::string new_player =
      Ellipsize(kNewPlayer, frame.texts[507], w - Scaled(24) - glyph - Scaled(6));
  const float pair = glyph + Scaled(6) + MeasureText(kNewPlayer, new_player).x;
  const float pair_left = std::floor(card_centre - pair / 2);
  const float pair_height = std::max(Scaled(22), LineHeight(kNewPlayer));
  // The glyph is centred in the row's height, which is that of the taller of glyph and text.
  DrawPadGlyph(kPromptActionX, ImVec2(pair_left, gy + (pair_height - Scaled(22)) / 2), 22, false);
  DrawText(kNewPlayer, ImVec2(pair_left + glyph + Scaled(6), gy), kSoft, new_player, pair_height);
  if (hit.nav_focused) DrawFocusRing(card, 16);
  if (hit.pressed) frame.create = true;
}

// The line at the page's foot: the info icon and its text, centred.
void FooterLine(const ProfileCardsPage::Frame& frame) {
  const ImRect& r = frame.area;
  const float icon = Scaled(16);
  // Of the 120 points held back, the icon and its gap take 24, so at full length the line still
  // keeps 48 on either side.
  const std::string text = Ellipsize(kFooter, frame.texts[336], r.GetWidth() - Scaled(120));
  const float pair = icon + Scaled(8) + MeasureText(kFooter, text).x;
  const float left = std::floor(frame.centre - pair / 2);
  const float line_top = r.Max.y - Scaled(kLayout.footer_bottom) - LineHeight(kFooter);
  DrawIcon(Icon::kInfo, ImVec2(left, line_top + (LineHeight(kFooter) - icon) / 2), 16, kSoft, 2.0f,
           false);
  DrawText(kFooter, ImVec2(left + icon + Scaled(8), line_top), kSoft, text);
}

}  // namespace

void ProfileCardsPage::UseProfile(PageShell& shell, ProfilesShell& profiles,
                                  const std::string& id) {
  ProfileStore& store = profiles.store();
  // With a newer schema the store must not be rewritten, and choosing the profile already in use
  // would only repeat the writes and the loading.
  if (store.newer_schema || id == store.current) return;
  // The store file names the profile in use: when it cannot be rewritten,
  // the profile in use stays, and the Play page says why.
  if (std::string why; !CanWriteStoreToml(store, &why)) {
    profiles.set_profile_message(FormatText(shell.texts()[kProfileNotSavedText], why.c_str()),
                                 true);
    LogLine("profile %s not taken into use: %s", id.c_str(), OneLogLine(why).c_str());
    return;
  }
  store.current = id;
  // The time of last use goes into the profile's own file, and the choice itself into the store's
  // file below.
  if (PlayerProfile* profile = FindProfile(store, id); profile != nullptr) {
    profile->last_used = static_cast<int64_t>(std::time(nullptr));
    WriteProfileToml(store, *profile);
  }
  WriteStoreToml(store, kLauncherWriterVersion);
  LogLine("profile in use: %s", id.c_str());
  // Clears the error a failed earlier attempt may have left.
  profiles.set_profile_message({}, false);
  // Has to follow the change of store.current: ProfileCard sums the held games for the current
  // card, which would otherwise show the previous player's level.
  profiles.LoadAchievements();
  profiles.LoadProfileGames();
  profiles.CheckSaveMigration();
}

// A row of cards wider than the page scrolls between the view's edges: the
// wheel moves it, and the selected card is kept in view.  Returns the row's
// left edge.
float ProfileCardsPage::ScrolledRowLeft(PageShell& shell, const ProfileStore& store,
                                        const Frame& frame) {
  const float w = frame.w, y = frame.y;
  const float view_left = frame.view_left, view_right = frame.view_right;
  if (ImGui::IsMouseHoveringRect(ImVec2(view_left, y), ImVec2(view_right, y + frame.h))) {
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui reports a turn towards the user as negative, so the sign is reversed and such a turn
    // moves on to later cards. A horizontal wheel wins over a vertical one, and one notch is one
    // card with its gap.
    const float wheel = io.MouseWheelH != 0 ? -io.MouseWheelH : -io.MouseWheel;
    if (wheel != 0) {
      scroll_ += wheel * (w + Scaled(kLayout.card_gap));
      shell.RequestRedraw();
    }
  }
  for (size_t i = 0; i < store.profiles.size(); ++i) {
    // Done once per selection: scrolled_to_ remembers which card was brought into view. Without it
    // the selected card would pull the row back after every turn of the wheel.
    if (store.profiles[i].id != selected_ || scrolled_to_ == selected_) continue;
    const float card_left = static_cast<float>(i) * (w + Scaled(kLayout.card_gap));
    // The lower bound shows the card's right edge, the upper one its left, and a scroll between
    // them is left alone. With a view of 1000, cards of 200 and gaps of 20, card 4 starts at 880:
    // the bounds are 80 and 880, so a scroll of 0 becomes 80. The card must not be wider than the
    // view, or the bounds would cross.
    scroll_ = std::clamp(scroll_, card_left + w - (view_right - view_left), card_left);
    scrolled_to_ = selected_;
  }
  // Keeps the row from being pulled past either end, whether by the wheel or by the step above.
  scroll_ = std::clamp(scroll_, 0.0f, frame.overflow);
  return std::floor(view_left - scroll_);
}

// Every card's input first, so that the selection it makes is drawn in the
// same frame.
void ProfileCardsPage::TakeCardInput(PageShell& shell, Frame& frame) {
  const ProfileStore& store = frame.store;
  frame.hits.resize(store.profiles.size());
  for (size_t i = 0; i < store.profiles.size(); ++i) {
    const PlayerProfile& profile = store.profiles[i];
    const float x = frame.CardLeft(i);
    // The cards share the label "##card", so the profile's id is what tells them apart for ImGui.
    ImGui::PushID(profile.id.c_str());
    // With a newer schema only the current profile's card can be used, as the others would need
    // the store to be rewritten.
    frame.hits[i] = HitTargetById("##card", ImRect(x, frame.y, x + frame.w, frame.y + frame.h),
                                  !frame.newer || profile.id == store.current);
    ImGui::PopID();
    // Moving the focus selects the card without taking the profile into use. The redraw also lets
    // the row scroll to it, since the row's position for this frame is already settled.
    if (frame.hits[i].nav_focused && selected_ != profile.id) {
      selected_ = profile.id;
      shell.RequestRedraw();
    }
    if (frame.hits[i].pressed) {
      selected_ = profile.id;
      // Pressing the card in use opens its page, pressing another asks for a change of profile.
      // Both are noted here and carried out by Act.
      if (profile.id == store.current) {
        frame.open_profile = true;
      } else {
        frame.use_id = profile.id;
      }
    }
  }
}

void ProfileCardsPage::ProfileCard(ProfilesShell& profiles, Frame& frame, size_t index) {
  const LauncherTexts& texts = frame.texts;
  const PlayerProfile& profile = frame.store.profiles[index];
  const bool is_current = profile.id == frame.store.current;
  const bool selected = profile.id == selected_;
  const float w = frame.w, a = frame.a, s = frame.s;
  const float x = frame.CardLeft(index);
  const ImRect card(x, frame.y, x + w, frame.y + frame.h);
  const uint32_t fill = selected ? WithAlpha(colour::kAccent, 0.14f) : kCardFill;
  FillRect(card, frame.hits[index].hovered ? Brighten(fill) : fill, 16);
  StrokeRect(card, 0x1affffff, 16, 1);
  if (selected) {
    // With a thickness of 3 the frame covers 3 to 6 points outside the card. Its rounding is the
    // card's 16 plus the same 4.5, so the corners run parallel.
    const float out = Scaled(4.5f);
    ImGui::GetWindowDrawList()->AddRect(ImVec2(card.Min.x - out, card.Min.y - out),
                                        ImVec2(card.Max.x + out, card.Max.y + out), colour::kAccent,
                                        Scaled(20.5f), 0, Scaled(3));
  }
  const float card_centre = std::floor(card.GetCenter().x);
  const float avatar_top = card.Min.y + Scaled(kLayout.avatar_top);
  DrawAvatar(ImVec2(std::floor(card_centre - a * s / 2), avatar_top), a, profile.avatar,
             profiles.photos().Of(profile), profile.color);
  float ty = avatar_top + a * s + Scaled(14);
  const float inner = w - Scaled(24);
  DrawCentredText(kCardName, card_centre, ty, kText,
                  Ellipsize(kCardName, ToUpper(profile.name), inner));
  ty += LineHeight(kCardName) - Scaled(2);
  uint32_t gamerscore = 0;
  const HeldProfileGames& held = profiles.held_games();
  // The current profile's score is summed from the games held now; the others come from a table by
  // id, where a missing entry counts as 0.
  if (is_current) {
    gamerscore = SumProfileTotals(held.games).gamerscore;
  } else if (const auto found = held.gamerscore_by_profile.find(profile.id);
             found != held.gamerscore_by_profile.end()) {
    // Negative values are raised to 0 before the cast, as -1 would turn into 4294967295.
    gamerscore = static_cast<uint32_t>(std::max<int64_t>(found->second, 0));
  }
  const std::string second = CapitalisedFirstByte(is_current ? std::string(texts[505])
                                                             : profiles.DayText(profile.last_used));
  const std::string line =
      FormatText(texts[333], static_cast<int>(ProfileLevel(gamerscore))) + " · " + second;
  DrawCentredText(kCardLine, card_centre, ty, kSoft, Ellipsize(kCardLine, line, inner));
  const std::string pill_text = ToUpper(is_current ? texts[503] : texts[504]);
  const ImVec2 size = MeasureText(kPill, pill_text);
  // Built upwards from a margin of 18 at the card's foot, so the pills of neighbouring cards line
  // up whatever the text above them.
  const ImRect pill(card_centre - (size.x + Scaled(20)) / 2,
                    card.Max.y - Scaled(18) - size.y - Scaled(6),
                    card_centre + (size.x + Scaled(20)) / 2, card.Max.y - Scaled(18));
  FillRect(pill, is_current ? colour::kAccent : 0x14ffffff, 4);
  DrawText(kPill, ImVec2(pill.Min.x + Scaled(10), pill.Min.y),
           is_current ? colour::kOnAccent : kLight, pill_text, pill.GetHeight());
  if (frame.hits[index].nav_focused) DrawFocusRing(card, 16);
}

// The buttons under the cards, the mouse's, and the prompts'.
void ProfileCardsPage::Buttons(Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const ProfileStore& store = frame.store;
  const float centre = frame.centre;
  const float buttons_top = frame.y + frame.h + Scaled(kLayout.buttons_gap);
  if (const PlayerProfile* picked = FindProfile(store, selected_); picked != nullptr) {
    // Keeps keyboard and pad navigation off these buttons. The matching PopItemFlag stands in the
    // same block, so the two stay paired when no profile is picked.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const PromptButtonStyle use_style = ConfirmButtonStyle();
    // Another profile can be taken into use, while the one in use offers its page and the editor.
    // The editor is thus offered only for the current profile.
    if (picked->id != store.current) {
      const std::string label = ToUpper(FormatText(texts[508], picked->name.c_str()));
      const float bw = PromptButtonWidth(use_style, label);
      if (PromptButton("##use", ImVec2(std::floor(centre - bw / 2), buttons_top), use_style, label)
              .pressed) {
        frame.use_id = picked->id;
      }
    } else {
      const std::string see = ToUpper(texts[334]);
      const PromptButtonStyle edit_style = EditStyle();
      const float see_width = PromptButtonWidth(use_style, see);
      const float edit_width = PromptButtonWidth(edit_style, texts[343]);
      // Both widths are measured first so that the pair is centred as a whole; the labels measured
      // must be the ones drawn.
      const float pair_left = std::floor(centre - (see_width + Scaled(14) + edit_width) / 2);
      if (PromptButton("##see", ImVec2(pair_left, buttons_top), use_style, see).pressed)
        frame.open_profile = true;
      if (PromptButton("##edit", ImVec2(pair_left + see_width + Scaled(14), buttons_top),
                       edit_style, texts[343], !frame.newer)
              .pressed) {
        frame.edit = true;
      }
      // Polled apart from the button, so the pad reaches the editor without focusing it. A press
      // made while a popup is open is not taken for this page.
      if (!frame.popup_open && !frame.newer && PromptPressed(kPromptActionY)) frame.edit = true;
    }
    ImGui::PopItemFlag();
  }
  // Stands outside the selection's block: creating a profile does not depend on which card is
  // selected.
  if (!frame.popup_open && !frame.newer && PromptPressed(kPromptActionX)) frame.create = true;
}

// Carries out one request per frame, a change of profile first. It comes last because UseProfile
// changes the store that the drawing reads.
void ProfileCardsPage::Act(PageShell& shell, ProfilesShell& profiles, const Frame& frame) {
  if (!frame.use_id.empty()) {
    UseProfile(shell, profiles, frame.use_id);
    // The cards and pills on screen were drawn for the previous profile.
    shell.RequestRedraw();
  } else if (frame.open_profile) {
    // Set before the page changes, so that it opens on its summary.
    profiles.SetProfileSection(kProfileSectionSummary);
    shell.GoToPage(kPageProfile, LeftMouseIdle());
  } else if (frame.edit) {
    profiles.OpenEditProfile();
  } else if (frame.create) {
    profiles.OpenNewProfile();
  }
}

void ProfileCardsPage::Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& r) {
  ProfileStore& store = profiles.store();
  const PlayerProfile* current = FindCurrentProfile(store);
  if (current == nullptr) {
    shell.GoToPage(kPagePlay, false);
    return;
  }
  // Covers a selection that is still empty or names a profile no longer in the store; the parts
  // below can then count on finding it.
  if (FindProfile(store, selected_) == nullptr) selected_ = current->id;
  Frame frame{r, store, shell.texts()};
  frame.newer = store.newer_schema;
  frame.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  frame.s = UiScale();
  frame.centre = std::floor(r.GetCenter().x);
  frame.y = Heading(frame);

  const size_t count = store.profiles.size();
  // The create card has a place in the row except with a newer schema, where no profile can be
  // made.
  const size_t cards = count + (frame.newer ? 0 : 1);
  frame.w = ProfileCardWidth(r.GetWidth(), cards, frame.s);
  frame.h = Scaled(kLayout.card_height);
  frame.a = ProfileCardAvatarSize(frame.w, frame.s);
  // There is one gap fewer than cards: 4 cards of 200 with gaps of 20 take 860. A current profile
  // exists at this point, so cards is at least 1 and the unsigned cards - 1 does not wrap.
  const float row_width = static_cast<float>(cards) * frame.w +
                          static_cast<float>(cards - 1) * Scaled(kLayout.card_gap);
  frame.view_left = r.Min.x + Scaled(kLayout.side);
  frame.view_right = r.Max.x - Scaled(kLayout.side);
  frame.overflow = std::max(0.0f, row_width - (frame.view_right - frame.view_left));
  // A row that fits is centred and ignores the scroll position: 860 wide around a centre of 640,
  // it starts at 210. Must come before the input, as the hit areas are placed from it.
  frame.row_left = frame.overflow > 0 ? ScrolledRowLeft(shell, store, frame)
                                      : std::floor(frame.centre - row_width / 2);
  // The 8 points beyond the view leave room for the selected card's frame, which reaches 6 points
  // outside the card.
  if (frame.overflow > 0)
    ImGui::PushClipRect(ImVec2(frame.view_left - Scaled(8), frame.y - Scaled(8)),
                        ImVec2(frame.view_right + Scaled(8), frame.y + frame.h + Scaled(8)), true);
  TakeCardInput(shell, frame);
  for (size_t i = 0; i < count; ++i)
    ProfileCard(profiles, frame, i);
  if (!frame.newer) CreateCard(frame, count);
  // Tests the same value as the push above, which does not change in between, so pushes and pops
  // stay balanced. The buttons and footer are then drawn unclipped.
  if (frame.overflow > 0) ImGui::PopClipRect();

  Buttons(frame);
  FooterLine(frame);
  Act(shell, profiles, frame);
}

}  // namespace launcher
