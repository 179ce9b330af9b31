// The frame around every page: the header art behind everything, the header
// bar (badge and title, tabs or setup steps, avatar, support button) and the
// footer bar (controller status, version, the page's prompt hints).
#include <cmath>

#include "launcher/app/errors.h"
#include "launcher/profiles/page/profile_widgets.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/updates/http_client.h"
#include "launcher_shell.h"

namespace launcher {
namespace {

constexpr std::string_view kFranchise = "VELVANCE";
constexpr std::string_view kSubtitle = "Emberline";
// Has to begin with https, since OpenUrlWithShell logs and drops anything else.
constexpr std::string_view kDonateUrl = "https://github.com/sponsors/Brakmoor";

// The interface scale rounded to whole pixels, so the bars' border lines stay sharp: a scale of
// 1.25 gives 1, and 1.5 gives 2.
float Hairline() {
  return std::floor(UiScale() + 0.5f);
}

// ImGui returns the list of the window current at the time of the call, so what is drawn through
// it is clipped to the header or footer child that is open then.
ImDrawList* Draw() {
  return ImGui::GetWindowDrawList();
}

// The connected controller the footer speaks of: a guitar over a drum kit
// over anything else.
enum class PadKind { kNone, kOther, kDrumKit, kGuitar };

// The order of PadKind's values is the ranking: std::max keeps the highest one, so a gamepad and a
// drum kit give kDrumKit whichever SDL lists first. Joysticks that SDL has no controller mapping
// for are skipped. FooterBar asks again on each draw, so nothing has to be remembered when a
// controller comes or goes.
PadKind BestConnectedPad() {
  PadKind best = PadKind::kNone;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    PadKind kind = PadKind::kOther;
    const SDL_JoystickType type = SDL_JoystickGetDeviceType(i);
    if (type == SDL_JOYSTICK_TYPE_GUITAR) kind = PadKind::kGuitar;
    if (type == SDL_JOYSTICK_TYPE_DRUM_KIT) kind = PadKind::kDrumKit;
    best = std::max(best, kind);
  }
  return best;
}

}  // namespace

// A dim of 0 or less passes colour 0, which is fully transparent; above 0, dim is the alpha of a
// near-black layer over the art.
void LauncherShell::DrawBackground(ImVec2 size, float dim) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImRect rect(viewport->Pos, ImVec2(viewport->Pos.x + size.x, viewport->Pos.y + size.y));
  DrawWindowBackdrop(rect, colour::kWindowBackground, ImVec2(kArtFocusX, kArtFocusY),
                     dim > 0.0f ? WithAlpha(0xff08090a, dim) : 0);
}

// Both bars are child windows placed at absolute screen positions. header_items_ is emptied first
// because HeaderBar appends the ids anew on each call; without this the list would grow with every
// frame.
void LauncherShell::HeaderAndFooter(ImVec2 size) {
  header_items_.clear();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Whole-pixel heights keep the bars' edges off half pixels: a scaled height of 79.2 becomes 79.
  const float header_height = std::floor(Scaled(72) + 0.5f);
  const float footer_height = std::floor(Scaled(52) + 0.5f);
  const ImGuiWindowFlags flat = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                ImGuiWindowFlags_NoBackground;
  ImGui::SetCursorScreenPos(viewport->Pos);
  // NavFlattened lets keyboard and gamepad navigation cross between the header and the window
  // around it, as if the header's items belonged to that window.
  ImGui::BeginChild("##header", ImVec2(size.x, header_height), false,
                    flat | ImGuiWindowFlags_NavFlattened);
  HeaderBar(
      ImRect(viewport->Pos, ImVec2(viewport->Pos.x + size.x, viewport->Pos.y + header_height)));
  ImGui::EndChild();
  const ImVec2 footer_pos(viewport->Pos.x, viewport->Pos.y + size.y - footer_height);
  ImGui::SetCursorScreenPos(footer_pos);
  // The footer only shows things, so it takes neither mouse nor navigation and focus cannot land
  // in it.
  ImGui::BeginChild(
      "##footer", ImVec2(size.x, footer_height), false,
      flat | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoNavFocus);
  FooterBar(ImRect(footer_pos, ImVec2(footer_pos.x + size.x, footer_pos.y + footer_height)),
            FooterHints());
  ImGui::EndChild();
}

// Works inwards from both ends: badge and title from the left, avatar and support button from the
// right, then the tabs or setup steps centred between. Ids join header_items_ in the order avatar,
// support button, tabs. It must run inside the header child, as the ids and the draw list come
// from the current window.
void LauncherShell::HeaderBar(const ImRect& rect) {
  const float c = std::floor((rect.Min.y + rect.Max.y) * 0.5f);
  FillRect(rect, 0xe00d0a0a, 0.0f);
  FillRect(ImRect(rect.Min.x, rect.Max.y - Hairline(), rect.Max.x, rect.Max.y), colour::kHairline,
           0.0f);

  // Badge and title.
  const float badge = Scaled(36);
  const ImRect badge_rect(rect.Min.x + Scaled(28), c - badge * 0.5f,
                          rect.Min.x + Scaled(28) + badge, c + badge * 0.5f);
  DrawTitleImage(badge_rect, 20.0f);
  const TextStyle title_style{kOswaldBold, 17.0f, 0.02f};
  const TextStyle subtitle_style{kSourceSansBold, 11.0f, 0.16f};
  const float title_line = Scaled(17.85f);
  // Without a subtitle its line takes no height, so the title alone is centred on the bar.
  const float subtitle_line = kSubtitle.empty() ? 0.0f : Scaled(11.55f);
  const float text_x = badge_rect.Max.x + Scaled(12);
  const float text_top = std::floor(c - (title_line + subtitle_line) * 0.5f);
  DrawText(title_style, ImVec2(text_x, text_top), 0xffefeded,
           Ellipsize(title_style, ToUpper(kFranchise), Scaled(182)), title_line);
  if (!kSubtitle.empty()) {
    DrawText(subtitle_style, ImVec2(text_x, text_top + title_line), 0xff9c9393,
             Ellipsize(subtitle_style, ToUpper(kSubtitle), Scaled(182)), subtitle_line);
  }

  // Avatar and support button at the right.
  const float r = rect.Max.x - Scaled(28);
  // The right edge for the support button: the margin itself, or 56 units further left (42 of
  // avatar and 14 of gap) once an avatar is drawn.
  float donate_right = r;
  // In the first run the constructor has not loaded the profiles, so there is no avatar.
  PlayerProfile* profile = first_run_ ? nullptr : FindCurrentProfile(store_);
  // A range test: it holds only while the profile pages' numbers lie together between these two.
  const bool profile_page = page_ >= kPageProfileCards && page_ <= kPageEditProfile;
  if (profile != nullptr) {
    const float side = Scaled(42);
    const ImRect avatar(r - side, c - side * 0.5f, r, c + side * 0.5f);
    const HitFlags hit = HitTargetById("##avatar", avatar, true);
    // GetID hashes the name with the current id stack, so it must be called with the same name and
    // at the same stack level as the hit target.
    header_items_.push_back(ImGui::GetID("##avatar"));
    if (profile_page) header_focus_item_ = header_items_.back();
    const ImVec2 centre = avatar.GetCenter();
    DrawAvatar(avatar.Min, 42, profile->avatar, ProfilePhoto(*profile), profile->color);
    if (profile_page) Draw()->AddCircle(centre, Scaled(25.5f), colour::kAccent, 48, Scaled(3));
    if (hit.nav_focused) Draw()->AddCircle(centre, Scaled(26.5f), 0xffffffff, 48, Scaled(3));
    // The current profile's card is selected before the page changes, so the cards page opens on
    // it.
    if (hit.pressed) {
      profile_cards_page_.Select(profile->id);
      GoToPage(kPageProfileCards, LeftMouseIdle());
    }
    donate_right = avatar.Min.x - Scaled(14);
  }
  ButtonStyle donate;
  donate.kind = kButtonDangerFilled;
  donate.text = TextStyle{kSourceSansBold, 14.0f, 0.0f};
  donate.height = 40;
  donate.padding = 14;
  donate.rounding = 20;
  donate.icon = Icon::kHeart;
  donate.icon_size = 16;
  donate.icon_filled = true;
  donate.gap = 8;
  // The button is placed by its right edge, so its width has to be known before its left edge can
  // be.
  const float donate_width = ButtonWidth(donate, texts_[8]);
  header_items_.push_back(ImGui::GetID("##donate"));
  if (Button("##donate", ImVec2(donate_right - donate_width, c - Scaled(20)), donate, texts_[8]))
    OpenDonatePage();

  // The tabs, or the setup steps in the first run.
  const float span_left = rect.Min.x + Scaled(254);
  const float span_right = rect.Max.x - Scaled(254);
  // Setup has no tabs to switch between, so header_items_ ends with the support button.
  if (first_run_) {
    SetupSteps(span_left, span_right);
    return;
  }
  const TextStyle tab_style{kOswaldSemiBold, 16.0f, 0.04f};
  std::array<std::string, kTabs.size()> labels;
  std::array<float, kTabs.size()> widths{};
  // The 54 stands for the gaps the drawing below adds: 12 after the first glyph and 6 after each
  // tab, which is 12 + 7 x 6 for seven tabs. Change it together with those gaps or the number of
  // tabs, or the group is no longer centred.
  float group = PadGlyphSize(kPromptPrevious, 24) + PadGlyphSize(kPromptNext, 24) + Scaled(54);
  for (size_t i = 0; i < kTabs.size(); ++i) {
    labels[i] = ToUpper(texts_[kTabs[i].text]);
    // The 26 is 13 units of padding on each side; the label is drawn at the same 13.
    widths[i] = MeasureText(tab_style, labels[i]).x + Scaled(26);
    group += widths[i];
  }
  // A group wider than the span starts at span_left and runs over to the right, never into the
  // title.
  float x = std::floor(std::max((span_left + span_right - group) * 0.5f, span_left) + 0.5f);
  DrawPadGlyph(kPromptPrevious, ImVec2(x, c - Scaled(12)), 24, false);
  x += PadGlyphSize(kPromptPrevious, 24) + Scaled(12);
  const UpdateCheck* check = last_update_check_ ? &*last_update_check_ : nullptr;
  const bool newer = check != nullptr && check->NewerRelease(ParseVersion(kLauncherVersion));
  for (size_t i = 0; i < kTabs.size(); ++i) {
    const ImRect tab(x, rect.Min.y, x + widths[i], rect.Max.y);
    // Each tab uses the same name, so the index on the id stack is what tells them apart; GetID
    // has to come before PopID.
    ImGui::PushID(static_cast<int>(i));
    const HitFlags hit = HitTargetById("##tab", tab, true);
    header_items_.push_back(ImGui::GetID("##tab"));
    ImGui::PopID();
    const bool current = TabIsCurrent(kTabs[i].page);
    if (current) {
      header_focus_item_ = header_items_.back();
      FillRect(ImRect(tab.Min.x, tab.Max.y - Scaled(3), tab.Max.x, tab.Max.y), colour::kAccent,
               0.0f);
    }
    const uint32_t label_colour =
        current ? 0xffffffff : (hit.hovered ? Brighten(0xffb2a9a9) : 0xffb2a9a9);
    DrawText(tab_style, ImVec2(tab.Min.x + Scaled(13), tab.Min.y), label_colour, labels[i],
             tab.GetHeight());
    // The dot reaches from 2.5 to 9.5 units off the tab's right edge, inside the 13 units of
    // padding, so it does not touch the label.
    if (kTabs[i].page == kPageUpdates && newer) {
      Draw()->AddCircleFilled(ImVec2(tab.Max.x - Scaled(6), c - Scaled(12)), Scaled(3.5f),
                              colour::kAccent, 16);
    }
    if (hit.nav_focused) {
      DrawFocusRing(ImRect(tab.Min.x, tab.Min.y + Scaled(16), tab.Max.x, tab.Max.y - Scaled(16)),
                    4.0f);
    }
    if (hit.pressed) GoToPage(kTabs[i].page, LeftMouseIdle());
    x += widths[i] + Scaled(6);
  }
  DrawPadGlyph(kPromptNext, ImVec2(x, c - Scaled(12)), 24, false);
  // No avatar was drawn to take the focus, so an id kept from an earlier frame is cleared.
  if (profile == nullptr && profile_page) header_focus_item_ = 0;
}

// Measures the whole row first to centre it, then draws it with the same distances; a distance
// changed in one loop has to change in the other. With step() at 2, the first two circles show
// checks, the third is highlighted and the fourth is grey.
void LauncherShell::SetupSteps(float left, float right) {
  const TextStyle label_style{kOswaldSemiBold, 16.0f, 0.04f};
  const TextStyle number_style{kOswaldBold, 15.0f, 0.0f};
  const size_t step_texts[] = {240, 241, 242, 243};
  std::array<std::string, 4> labels;
  float width = 0;
  for (size_t i = 0; i < 4; ++i) {
    labels[i] = ToUpper(texts_[step_texts[i]]);
    width += Scaled(30) + Scaled(10) + MeasureText(label_style, labels[i]).x;
    // A connector is 36 units long with 14 on each side; the last step has none.
    if (i < 3) width += Scaled(14 + 36 + 14);
  }
  const ImRect header = ImGui::GetCurrentWindow()->Rect();
  const float c = std::floor((header.Min.y + header.Max.y) * 0.5f);
  float x = std::max(std::floor((left + right - width) * 0.5f), left);
  for (int i = 0; i < 4; ++i) {
    const ImVec2 centre(x + Scaled(15), c);
    uint32_t label_colour = 0xff8a8080;
    if (i < setup_page_.step()) {
      Draw()->AddCircleFilled(centre, Scaled(15), colour::kAccent, 32);
      DrawIcon(Icon::kCheck, ImVec2(centre.x - Scaled(7), centre.y - Scaled(7)), 14,
               colour::kOnAccent, 3.0f, false);
      label_colour = 0xffd0c9c9;
    } else {
      const bool current = i == setup_page_.step();
      if (current) Draw()->AddCircleFilled(centre, Scaled(15), 0xff111b30, 32);
      // A 2-unit stroke at radius 14 ends at 15, level with the filled circles of the finished
      // steps.
      Draw()->AddCircle(centre, Scaled(14), current ? colour::kAccent : 0x2effffff, 32, Scaled(2));
      const std::string number = std::to_string(i + 1);
      const ImVec2 size = MeasureText(number_style, number);
      DrawText(number_style, ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
               current ? 0xff66a0ff : 0xff8a8080, number);
      label_colour = current ? 0xffffffff : 0xff8a8080;
    }
    x += Scaled(30) + Scaled(10);
    const float label_width = MeasureText(label_style, labels[i]).x;
    DrawText(label_style, ImVec2(x, c - Scaled(15)), label_colour, labels[i], Scaled(30));
    x += label_width;
    if (i < 3) {
      x += Scaled(14);
      FillRect(ImRect(x, c - Scaled(1), x + Scaled(36), c + Scaled(1)),
               i < setup_page_.step() ? colour::kAccent : 0x24ffffff, 0.0f);
      x += Scaled(36 + 14);
    }
  }
}

// The status and version run from the left edge rightwards, the hints from the right edge
// leftwards.
void LauncherShell::FooterBar(const ImRect& rect, const std::vector<FooterHint>& hints) {
  const float c = std::floor((rect.Min.y + rect.Max.y) * 0.5f);
  const float height = rect.GetHeight();
  FillRect(rect, 0xf00d0a0a, 0.0f);
  FillRect(ImRect(rect.Min.x, rect.Min.y, rect.Max.x, rect.Min.y + Hairline()), colour::kHairline,
           0.0f);

  const TextStyle text_style{kSourceSansRegular, 14.0f, 0.0f};
  const PadKind pad = BestConnectedPad();
  Icon icon = Icon::kKeyboard;
  size_t status = 375;
  if (pad == PadKind::kGuitar) icon = Icon::kGuitar, status = 376;
  if (pad == PadKind::kDrumKit) icon = Icon::kDrumKit, status = 377;
  if (pad == PadKind::kOther) icon = Icon::kGamepad, status = 378;
  float x = rect.Min.x + Scaled(28);
  DrawIcon(icon, ImVec2(x, c - Scaled(10)), 20, pad == PadKind::kNone ? 0xff9c9393 : 0xff89c45b,
           1.6f, false);
  x += Scaled(20) + Scaled(8);
  DrawText(text_style, ImVec2(x, rect.Min.y), 0xffd0c9c9, texts_[status], height);
  x += MeasureText(text_style, texts_[status]).x + Scaled(16);
  // The copy into a std::string gives a terminated C string, and it lives until the call has
  // returned.
  const std::string version = FormatText(texts_[9], std::string(kLauncherVersion).c_str());
  DrawText(text_style, ImVec2(x, rect.Min.y), 0xff8a8080, version, height);

  // Hints from the right edge leftwards.
  auto glyph_width = [](int prompt) {
    if (prompt == kHintShoulders)
      return PadGlyphSize(kPromptPrevious, 24) + Scaled(4) + PadGlyphSize(kPromptNext, 24);
    if (prompt == kHintLeftRight) return Scaled(32);
    return PadGlyphSize(prompt, 24);
  };
  float right = rect.Max.x - Scaled(28);
  // Walking backwards puts the last hint at the edge and keeps the list's order from left to
  // right. At scale 1, with right at 1000, a 50-wide text and a 24-wide glyph, left is 1000 - 50 -
  // 8 - 24 = 918, and the next hint ends at 898.
  for (auto hint = hints.rbegin(); hint != hints.rend(); ++hint) {
    const float text_width = MeasureText(text_style, hint->text).x;
    const float left = right - text_width - Scaled(8) - glyph_width(hint->prompt);
    const ImVec2 glyph(left, c - Scaled(12));
    if (hint->prompt == kHintShoulders) {
      DrawPadGlyph(kPromptPrevious, glyph, 24, false);
      DrawPadGlyph(kPromptNext,
                   ImVec2(glyph.x + PadGlyphSize(kPromptPrevious, 24) + Scaled(4), glyph.y), 24,
                   false);
    } else if (hint->prompt == kHintLeftRight) {
      const ImRect pill(glyph.x, glyph.y, glyph.x + Scaled(32), glyph.y + Scaled(24));
      FillRect(pill, colour::kPill, 12.0f);
      const ImVec2 m = pill.GetCenter();
      const float base = Scaled(1.5f), tip = Scaled(7), half = Scaled(4);
      // Both triangles list their corners clockwise on screen, as ImGui's anti-aliased fill
      // expects.
      Draw()->AddTriangleFilled(ImVec2(m.x - tip, m.y), ImVec2(m.x - base, m.y - half),
                                ImVec2(m.x - base, m.y + half), 0xffeae6e6);
      Draw()->AddTriangleFilled(ImVec2(m.x + tip, m.y), ImVec2(m.x + base, m.y + half),
                                ImVec2(m.x + base, m.y - half), 0xffeae6e6);
    } else {
      DrawPadGlyph(hint->prompt, glyph, 24, false);
    }
    DrawText(text_style, ImVec2(right - text_width, rect.Min.y), 0xffd0c9c9, hint->text, height);
    right = left - Scaled(20);
  }
}

// The opener runs on a detached thread, so the frame does not wait for it.
void LauncherShell::OpenDonatePage() {
  OpenUrlWithShell(kDonateUrl);
}

// Without a title texture, as after ReleaseTextures, an accent square with the badge icon stands
// in; icon_size matters only then. It is passed unscaled to DrawIcon and scaled here just for
// centring.
void LauncherShell::DrawTitleImage(const ImRect& rect, float icon_size) {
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

}  // namespace launcher
