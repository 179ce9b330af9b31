// The edit-profile page as the sequence of its parts: the photo chooser
// while it stands over the page, else the preview, the form's title and
// fields, the avatar tiles, the colour swatches and the buttons with the
// error line, then what was pressed: Save, Cancel or Delete.  Also the two
// openers that fill the form.
#include "launcher/profiles/page/edit_profile_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/log.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/page/profile_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Keeps the form's values in the page object between frames, so typing and choosing change nothing
// in the store until a press is handled after drawing. An empty id_ means a new profile is being
// made, a filled one that the current profile is being edited; the openers set it, and Draw and
// Save branch on it. Draw builds a Frame and hands it from part to part in a fixed order: Fields
// sets the inner edges and the next row's y, AvatarTiles moves that y on to the swatches, and
// Buttons records presses. A failed save or delete leaves the form open with message_ as its error
// line.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kPanelFill = 0xed151212;
constexpr uint32_t kPanelOutline = 0x14ffffff;
constexpr uint32_t kHoverRing = 0x2effffff;
// Colours are packed as ImGui packs them by default: alpha, blue, green, red from the high byte
// down. So 0xff6b7bf0 is opaque with red f0, green 7b and blue 6b, a light red.
constexpr uint32_t kError = 0xff6b7bf0;

// The field gets this limit while typing, and saving an edit cuts the trimmed name to it once more
// with Utf8Prefix, so the cut does not split a UTF-8 sequence.
constexpr size_t kNameLimit = 15;
constexpr size_t kMottoLimit = 40;

const TextStyle kPreviewLabel{kSourceSansBold, 12.0f, 0.14f};
const TextStyle kPreviewName{kOswaldBold, 34.0f, 0.0f};
const TextStyle kPreviewMotto{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kLevel{kSourceSansBold, 13.0f, 0.06f};
const TextStyle kFootnote{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kFormTitle{kOswaldBold, 44.0f, 0.0f};
const TextStyle kFieldLabel{kSourceSansBold, 14.0f, 0.0f};
const TextStyle kCounter{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kCaption{kSourceSansBold, 11.0f, 0.0f};
const TextStyle kHint{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kErrorLine{kSourceSansMedium, 13.0f, 0.0f};

// The page's measures, in points.
struct EditLayout {
  float side = 40;  // left and right margins
  float top = 24;
  float bottom = 20;
  float preview_width = 380;
  float panel_gap = 24;  // between the preview and the form
  float form_padding = 32;
  float avatar_tile = 88;  // an avatar tile's side
  float avatar_gap = 12;
  float swatch = 48;  // a colour swatch's side
  float swatch_gap = 8;
  float chooser_width = 600;  // the photo chooser over the page
  float chooser_height = 640;
};
constexpr EditLayout kLayout;

// The label, the character counter at the field's right edge, and 8 points
// under the label's line the field, 48 high.  Returns the row's bottom; an
// edit is logged with the field's name.
float LabeledTextField(float x, float top, float width, const char* label, std::string& text,
                       size_t limit, const char* placeholder, const char* id) {
  DrawText(kFieldLabel, ImVec2(x, top), kText, label);
  // Two size_t values of up to 20 digits, the three characters between them and the closing zero
  // make 44 bytes at most, so 48 are enough.
  char counter[48];
  std::snprintf(counter, sizeof counter, "%zu / %zu", Utf8Length(text), limit);
  // Measured first, so that the counter ends at x + width however many digits it has. It is drawn
  // before TextField runs and shows the length from before this frame's edit.
  DrawText(kCounter, ImVec2(x + width - MeasureText(kCounter, counter).x, top), kSoft, counter,
           LineHeight(kFieldLabel));
  const float field_top = top + LineHeight(kFieldLabel) + Scaled(8);
  if (TextField(id, ImRect(x, field_top, x + width, field_top + Scaled(48)), text,
                static_cast<int>(limit), placeholder)) {
    // Skips the seven characters of "##edit_", so "##edit_name" is logged as "name". An id passed
    // to this function must begin with a prefix of that length.
    LogLine("edit: %s \"%s\" %zu/%zu", id + 7, text.c_str(), Utf8Length(text), limit);
  }
  return field_top + Scaled(48);
}

// The height of 56 is the same as the row height that Buttons reserves at the form's foot; change
// the two together.
PromptButtonStyle CancelStyle() {
  PromptButtonStyle style;
  style.kind = kPromptButtonDark;
  style.glyph = 0;
  style.text = {kSourceSansSemiBold, 16.0f, 0.0f};
  style.height = 56;
  style.padding = 22;
  style.rounding = 10;
  return style;
}

// Buttons relies on the height of 44: it places the button 22 above the row's middle and tests the
// mouse against a rectangle 44 high.
PromptButtonStyle DeleteStyle() {
  PromptButtonStyle style;
  style.kind = kPromptButtonRedOutline;
  style.glyph = 0;
  style.text = {kSourceSansSemiBold, 15.0f, 0.0f};
  style.height = 44;
  style.padding = 18;
  style.rounding = 8;
  return style;
}

// The photo chooser over the page, until a picture is taken or the chooser
// is left.
void PhotoChooserOverPage(ProfilesShell& profiles, const ImRect& r) {
  // On a low page the card shrinks to leave 20 points above and below it: at scale 1, a page 600
  // high gives min(640, 560) = 560.
  const float height = std::min(Scaled(kLayout.chooser_height), r.GetHeight() - Scaled(40));
  const float width = Scaled(kLayout.chooser_width);
  const ImVec2 c = r.GetCenter();
  const ImRect card(std::floor(c.x - width / 2), std::floor(c.y - height / 2),
                    std::floor(c.x + width / 2), std::floor(c.y + height / 2));
  FillRect(card, 0xff1a1717, 16);
  StrokeRect(card, 0xff352e2e, 16, 1);
  profiles.DrawPhotoChooser(card);
}

}  // namespace

// Working state for a single Draw call. What must outlive the frame, such as the typed text and
// the chosen avatar, is in the page's own members instead.
struct EditProfilePage::Frame {
  const LauncherTexts& texts;
  ProfilesShell& profiles;
  bool editing = false;
  uint32_t level = 1;
  std::string trimmed{};  // the name without its outer spaces
  // The newly picked photo if there is one, else the stored photo of the edited profile, else
  // null, which makes the photo tile show its camera and caption.
  UiTexture photo = nullptr;
  float top = 0.0f;
  float bottom = 0.0f;
  // The two panels, the form's inner edges and where its next row goes.
  ImRect preview{};
  ImRect form{};
  float left = 0.0f;
  float right = 0.0f;
  float y = 0.0f;
  bool save_pressed = false;
  bool cancel_pressed = false;
  bool delete_pressed = false;
};

// [SECTION] Openers

void EditProfilePage::OpenEdit(PageShell& shell, ProfilesShell& profiles) {
  const ProfileStore& store = profiles.store();
  const PlayerProfile* profile = FindCurrentProfile(store);
  // Without a current profile there is nothing to edit, and a store with a newer schema is not
  // edited here; in both cases the page shown stays as it is.
  if (profile == nullptr || store.newer_schema) return;
  // Where Cancel and a saved edit return to. Any page other than the profile page, the editor
  // itself included, counts as the cards page.
  opened_from_ = shell.page() == kPageProfile ? kPageProfile : kPageProfileCards;
  id_ = profile->id;
  name_ = profile->name;
  motto_ = profile->motto;
  avatar_ = AvatarChoiceOf(profile->avatar);
  color_ = profile->color;
  // A photo picked in an earlier visit but not saved must not carry over to this profile, and
  // neither must an armed Delete or an old error.
  SetPhotoSlot(photo_, std::nullopt);
  delete_armed_ = false;
  message_.clear();
  shell.GoToPage(kPageEditProfile, false);
}

// Unlike OpenEdit this needs no current profile, so it also serves a store that has none yet.
void EditProfilePage::OpenNew(PageShell& shell, ProfilesShell& profiles) {
  const ProfileStore& store = profiles.store();
  if (store.newer_schema) return;
  opened_from_ = shell.page() == kPageProfile ? kPageProfile : kPageProfileCards;
  id_.clear();
  name_.clear();
  motto_.clear();
  // Index 4 is the last of the five built-in drawings.
  avatar_ = 4;
  // The suggested colour goes round the six swatches with the number of profiles: 2 profiles give
  // swatch 2, 7 profiles give 7 % 6 = 1.
  color_ = static_cast<int>(store.profiles.size() % 6);
  SetPhotoSlot(photo_, std::nullopt);
  delete_armed_ = false;
  message_.clear();
  shell.GoToPage(kPageEditProfile, false);
}

// [SECTION] The page

void EditProfilePage::Preview(Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const ImRect& preview = frame.preview;
  const float top = frame.top;
  FillRect(preview, kPanelFill, 14);
  StrokeRect(preview, kPanelOutline, 14, 1);
  DrawText(kPreviewLabel, ImVec2(preview.Min.x + Scaled(28), top + Scaled(28)), colour::kAccent,
           ToUpper(texts[522]));
  const float centre = std::floor(preview.GetCenter().x);
  DrawAvatar(ImVec2(centre - Scaled(90), top + Scaled(74)), 180, AvatarKeyOf(avatar_), frame.photo,
             color_);
  const float inner = preview.GetWidth() - Scaled(40);
  // Below the avatar: it starts 74 points under the panel's top, is 180 high and has a gap of 22
  // after it, so the name starts at 276. The 180 here must agree with the size given to
  // DrawAvatar.
  float y = top + Scaled(74 + 180 + 22);
  const bool placeholder = frame.trimmed.empty();
  DrawCentredText(
      kPreviewName, centre, y, placeholder ? kSoft : kText,
      Ellipsize(kPreviewName, ToUpper(placeholder ? texts[523] : frame.trimmed), inner));
  y += LineHeight(kPreviewName) - Scaled(4);
  const std::string motto = motto_.empty() && !frame.editing ? texts[524] : motto_;
  DrawCentredText(kPreviewMotto, centre, y, kLight, Ellipsize(kPreviewMotto, motto, inner));
  y += LineHeight(kPreviewMotto) + Scaled(14);
  const std::string text = ToUpper(FormatText(texts[333], static_cast<int>(frame.level)));
  const ImVec2 size = MeasureText(kLevel, text);
  // The pill grows with its text, with 10 points on either side, and stays centred because both
  // edges are half the full width from the centre.
  const ImRect pill(centre - (size.x + Scaled(20)) / 2, y, centre + (size.x + Scaled(20)) / 2,
                    y + size.y + Scaled(8));
  FillRect(pill, colour::kAccent, 4);
  DrawText(kLevel, ImVec2(pill.Min.x + Scaled(10), pill.Min.y), colour::kOnAccent, text,
           pill.GetHeight());
  // Placed from the panel's bottom upwards, so it keeps its margin of 28 whatever the rows above
  // take up.
  DrawCentredText(kFootnote, centre, preview.Max.y - Scaled(28) - LineHeight(kFootnote), kSoft,
                  Ellipsize(kFootnote, texts[356], inner));
}

// The form's panel, its title and the name and motto fields.
void EditProfilePage::Fields(Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const ImRect& form = frame.form;
  FillRect(form, kPanelFill, 14);
  StrokeRect(form, kPanelOutline, 14, 1);
  frame.left = form.Min.x + Scaled(kLayout.form_padding);
  frame.right = form.Max.x - Scaled(kLayout.form_padding);
  const float left = frame.left;
  const float width = frame.right - left;
  float y = frame.top + Scaled(28);
  DrawText(kFormTitle, ImVec2(left, y), kText,
           Ellipsize(kFormTitle, ToUpper(frame.editing ? texts[343] : texts[506]), width));
  y += LineHeight(kFormTitle) + Scaled(20);
  // Two equal fields with 20 points between them: an inner width of 732 gives (732 - 20) / 2 = 356
  // for each.
  const float field = (width - Scaled(20)) / 2;
  LabeledTextField(left, y, field, texts[317], name_, kNameLimit, texts[318], "##edit_name");
  // Both fields share their top and height, so the bottom returned for the second one serves as
  // the bottom of the whole row.
  frame.y = LabeledTextField(left + field + Scaled(20), y, field, texts[525], motto_, kMottoLimit,
                             texts[526], "##edit_motto");
}

// The five drawings and the photo tile.
void EditProfilePage::AvatarTiles(PageShell& shell, ProfilesShell& profiles, Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const float left = frame.left;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A reference, so that each step down is kept in the frame and ColourSwatches starts where this
  // row ends.
  float& y = frame.y;
  y += Scaled(24);
  DrawText(kFieldLabel, ImVec2(left, y), kText, texts[319]);
  y += LineHeight(kFieldLabel) + Scaled(10);
  for (int tile = 0; tile < 6; ++tile) {
    const float x =
        left + static_cast<float>(tile) * Scaled(kLayout.avatar_tile + kLayout.avatar_gap);
    const ImRect box(x, y, x + Scaled(kLayout.avatar_tile), y + Scaled(kLayout.avatar_tile));
    const ImVec2 c = box.GetCenter();
    char id[32];
    std::snprintf(id, sizeof id, "##edit_avatar%d", tile);
    const HitFlags hit = HitTargetById(id, box, true);
    // Elsewhere in the page -1 stands for the photo, so the sixth tile is translated before it is
    // compared with avatar_.
    const int choice = tile == 5 ? -1 : tile;
    // A margin of 8 in the 88-point tile leaves 72 for the picture; the dashed outline's rounding
    // of 36 is half of that, which makes it a circle.
    const ImRect inner(x + Scaled(8), y + Scaled(8), x + Scaled(80), y + Scaled(80));
    if (tile < 5) {
      DrawSvgDocument(kBuiltInAvatars[tile].key, kBuiltInAvatars[tile].body, kAvatarViewBox, inner,
                      true);
    } else if (frame.photo != nullptr) {
      DrawTexture(frame.photo, inner, true);
    } else {
      draw->AddCircleFilled(c, inner.GetWidth() / 2, 0x0affffff, 48);
      DashedRoundRect(inner, 0x40ffffff, 36, 4, 3);
      DrawIcon(Icon::kCamera, ImVec2(c.x - Scaled(9), c.y - Scaled(20)), 18, kLight, 2.0f, false);
      const std::string caption = Ellipsize(kCaption, texts[320], Scaled(78));
      DrawCentredText(kCaption, c.x, c.y + Scaled(4), kLight, caption);
    }
    // With a radius of 42.5 and a thickness of 3 the ring's outer edge lies at 44, exactly half
    // the tile, so it does not reach beyond the hit area. The chosen ring takes precedence over
    // the hover ring.
    if (avatar_ == choice) {
      draw->AddCircle(c, Scaled(42.5f), colour::kAccent, 64, Scaled(3));
    } else if (hit.hovered) {
      draw->AddCircle(c, Scaled(42.5f), kHoverRing, 64, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(box, 44);
    if (!hit.pressed) continue;
    if (tile < 5) {
      avatar_ = tile;
      LogLine("edit: avatar %d", tile);
    } else if (frame.photo != nullptr && avatar_ != -1) {
      avatar_ = -1;
      LogLine("edit: avatar %s", "photo");
    } else {
      profiles.ChoosePhoto();
    }
    // The rings of this frame were drawn with the old choice, so another frame is needed to show
    // the new one.
    shell.RequestRedraw();
  }
  y += Scaled(kLayout.avatar_tile + 24);
}

// Reads the row's y into a local and does not hand it on: the buttons that follow are placed from
// the form's bottom.
void EditProfilePage::ColourSwatches(PageShell& shell, Frame& frame) {
  const float left = frame.left;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float y = frame.y;
  DrawText(kFieldLabel, ImVec2(left, y), kText, frame.texts[527]);
  y += LineHeight(kFieldLabel) + Scaled(10);
  for (int swatch = 0; swatch < 6; ++swatch) {
    const float x = left + static_cast<float>(swatch) * Scaled(kLayout.swatch + kLayout.swatch_gap);
    const ImRect box(x, y, x + Scaled(kLayout.swatch), y + Scaled(kLayout.swatch));
    char id[32];
    std::snprintf(id, sizeof id, "##edit_color%d", swatch);
    const HitFlags hit = HitTargetById(id, box, true);
    draw->AddCircleFilled(box.GetCenter(), Scaled(20), OpaqueColour(kProfileColors[swatch]), 40);
    // The disc ends at 20 points and the ring covers 21 to 24, which leaves a gap of one point
    // between them and keeps the ring inside the 48-point box.
    if (color_ == swatch) {
      draw->AddCircle(box.GetCenter(), Scaled(22.5f), kText, 48, Scaled(3));
    } else if (hit.hovered) {
      draw->AddCircle(box.GetCenter(), Scaled(22.5f), kHoverRing, 48, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(box, 24);
    if (hit.pressed) {
      color_ = swatch;
      LogLine("edit: color %d", swatch);
      shell.RequestRedraw();
    }
  }
}

// Save (with its hint while the name is empty), Cancel and, when editing,
// Delete; over them the error line.
void EditProfilePage::Buttons(Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const float left = frame.left, right = frame.right;
  const float row_top = frame.form.Max.y - Scaled(28 + 56);
  const float row_middle = row_top + Scaled(28);
  const PromptButtonStyle save_style = ConfirmButtonStyle();
  const std::string save_label = ToUpper(frame.editing ? texts[528] : texts[506]);
  // A name of nothing but spaces is empty once trimmed, so it keeps Save disabled just as an empty
  // field does.
  frame.save_pressed = PromptButton("##save_profile", ImVec2(left, row_top), save_style, save_label,
                                    !frame.trimmed.empty())
                           .pressed;
  float x = left + PromptButtonWidth(save_style, save_label) + Scaled(14);
  // The hint takes its place in the row and pushes Cancel to the right; once a name is typed,
  // Cancel moves back next to Save.
  if (frame.trimmed.empty()) {
    DrawText(kHint, ImVec2(x, row_top), kSoft, texts[529], Scaled(56));
    x += MeasureText(kHint, texts[529]).x + Scaled(14);
  }
  frame.cancel_pressed =
      PromptButton("##cancel_profile", ImVec2(x, row_top), CancelStyle(), texts[235]).pressed;
  bool delete_hovered = false;
  // The last remaining profile cannot be deleted from here.
  const bool can_delete = frame.profiles.store().profiles.size() >= 2;
  if (frame.editing) {
    const PromptButtonStyle delete_style = DeleteStyle();
    const char* label = delete_armed_ ? texts[358] : texts[357];
    const float w = PromptButtonWidth(delete_style, label);
    // Anchored at the right edge, so when the label changes to the asking one the button grows or
    // shrinks to the left.
    const ImVec2 at(right - w, row_middle - Scaled(22));
    frame.delete_pressed =
        PromptButton("##delete_profile", at, delete_style, label, can_delete).pressed;
    // Tested on the rectangle itself and not through the button's result, as the answer is wanted
    // precisely while the button is disabled, to explain why.
    delete_hovered = ImGui::IsMouseHoveringRect(at, ImVec2(at.x + w, at.y + Scaled(44)));
  }
  std::string line = message_;
  if (frame.editing && !can_delete && delete_hovered) line = texts[359];
  if (!line.empty()) {
    DrawText(kErrorLine, ImVec2(left, row_top - Scaled(12) - LineHeight(kErrorLine)), kError,
             Ellipsize(kErrorLine, line, right - left));
  }
}

// Delete asks twice: the first press arms it.
void EditProfilePage::Delete(PageShell& shell, ProfilesShell& profiles) {
  shell.RequestRedraw();
  // The armed state lives in the page and also switches the button's label. A second press clears
  // it before trying, so after a failed deletion two presses are needed again.
  if (!delete_armed_) {
    delete_armed_ = true;
    return;
  }
  delete_armed_ = false;
  profiles.photos().Forget(id_);
  std::string why;
  if (DeleteProfile(profiles.store(), id_, kLauncherWriterVersion, &why)) {
    LogLine("profile deleted: %s", id_.c_str());
    // Draw lets this page edit only the current profile, so the deleted one was current and the
    // achievements and games held for it have to be loaded anew.
    profiles.LoadAchievements();
    profiles.LoadProfileGames();
    shell.GoToPage(kPageProfileCards, LeftMouseIdle());
  } else {
    // The reason names the file, so the player knows what to mend.
    const char* failed = shell.texts()[360];
    message_ = why.empty() ? std::string(failed) : failed + (" " + why);
    LogLine("profile %s not deleted: %s", id_.c_str(), OneLogLine(why).c_str());
  }
}

void EditProfilePage::Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& r) {
  const bool editing = !id_.empty();
  ProfileStore& store = profiles.store();
  PlayerProfile* current = FindCurrentProfile(store);
  // Checked before the form is drawn. A new profile is allowed to have no current one beside it,
  // while an edit without one has lost its subject and goes to the Play page.
  if (store.newer_schema || (editing && current == nullptr)) {
    shell.GoToPage(current != nullptr ? kPageProfileCards : kPagePlay, false);
    return;
  }
  if (editing && current->id != id_) {
    // Another profile became current meanwhile: the form follows it.
    profiles.OpenEditProfile();
    return;
  }
  // Comes before the frame is built, so a photo picked just now is in this frame's preview. While
  // the new-profile dialog is open this page leaves picked photos alone.
  if (profiles.profile_dialog() != ProfileDialog::kNewProfile) TakePhoto(shell, profiles);
  // Returning here keeps the form beneath from being drawn or pressed; its values wait in the
  // page's members.
  if (profiles.photo_chooser_open() && profiles.profile_dialog() == ProfileDialog::kClosed) {
    PhotoChooserOverPage(profiles, r);
    return;
  }

  Frame frame{shell.texts(), profiles};
  frame.editing = editing;
  // Taken once, before Fields can change name_, so the preview, Save's enabled state and the name
  // that is saved agree within a frame.
  frame.trimmed = TrimSpaces(name_);
  frame.photo = photo_.texture;
  // Dereferencing current is sound here because an edit without a current profile has already
  // returned above.
  if (frame.photo == nullptr && editing) frame.photo = profiles.photos().Of(*current);
  frame.level =
      editing ? ProfileLevel(SumProfileTotals(profiles.held_games().games).gamerscore) : 1;
  frame.top = r.Min.y + Scaled(kLayout.top);
  frame.bottom = r.Max.y - Scaled(kLayout.bottom);
  frame.preview = ImRect(r.Min.x + Scaled(kLayout.side), frame.top,
                         r.Min.x + Scaled(kLayout.side + kLayout.preview_width), frame.bottom);
  frame.form = ImRect(frame.preview.Max.x + Scaled(kLayout.panel_gap), frame.top,
                      r.Max.x - Scaled(kLayout.side), frame.bottom);
  Preview(frame);
  Fields(frame);
  AvatarTiles(shell, profiles, frame);
  ColourSwatches(shell, frame);
  Buttons(frame);

  // Acted on after the last part is drawn, since saving and deleting change the store those parts
  // read. At most one press is handled per frame, Save first.
  if (frame.save_pressed) {
    Save(shell, profiles, frame.trimmed);
  } else if (frame.cancel_pressed) {
    shell.GoToPage(opened_from_, LeftMouseIdle());
  } else if (frame.delete_pressed) {
    Delete(shell, profiles);
  }
}

// [SECTION] The photo and saving

void EditProfilePage::TakePhoto(PageShell& shell, ProfilesShell& profiles) {
  profiles.TakeDesktopPhotoAnswer(PhotoAsker::kEditor);
  std::string path;
  // The outer optional is empty when no pick is waiting; the inner one is empty when a pick gave
  // no image. The second case sets an error and leaves the earlier photo and avatar choice as they
  // were.
  std::optional<std::optional<RgbaImage>> image = profiles.TakePickedPhoto(path);
  if (!image) return;
  if (!*image) {
    message_ = shell.texts()[321];
    return;
  }
  message_.clear();
  SetPhotoSlot(photo_, std::move(*image));
  // A picked photo is chosen at once, without a further press on its tile.
  avatar_ = -1;
  shell.RequestRedraw();
}

void EditProfilePage::Save(PageShell& shell, ProfilesShell& profiles, const std::string& trimmed) {
  shell.RequestRedraw();
  const std::string motto = Utf8Prefix(TrimSpaces(motto_), kMottoLimit);
  if (id_.empty()) {
    SaveNew(shell, profiles, trimmed, motto);
    return;
  }
  ProfileStore& store = profiles.store();
  PlayerProfile* profile = FindCurrentProfile(store);
  if (profile == nullptr) return;
  // The edit goes into a copy: the store in memory changes only once the
  // file holds it.
  PlayerProfile edited = *profile;
  edited.name = Utf8Prefix(trimmed, kNameLimit);
  edited.motto = motto;
  edited.color = color_;
  // Three cases: a built-in drawing, a photo picked in this visit, or the photo the profile
  // already had. The last falls back to "fox" if that photo can no longer be obtained.
  if (avatar_ >= 0) {
    edited.avatar = std::string(AvatarKeyOf(avatar_));
  } else if (photo_.image) {
    // Written before the profile's file, so that the avatar key names the photo only if the
    // picture reached the disk; otherwise the key becomes "fox".
    const bool written = SavePng(edited.folder / kPhotoFileName, *photo_.image);
    profiles.photos().Forget(edited.id);
    edited.avatar = written ? std::string(kPhotoAvatarKey) : "fox";
  } else {
    edited.avatar =
        profiles.photos().Of(*profile) != nullptr ? std::string(kPhotoAvatarKey) : "fox";
  }
  // On failure the edited copy is dropped, while the form and the picked photo stay for another
  // try.
  if (!WriteProfileToml(store, edited)) {
    message_ = FormatText(shell.texts()[324], "profile.toml");
    return;
  }
  *profile = std::move(edited);
  SetPhotoSlot(photo_, std::nullopt);
  LogLine("profile saved: %s", profile->id.c_str());
  shell.GoToPage(opened_from_, LeftMouseIdle());
}

void EditProfilePage::SaveNew(PageShell& shell, ProfilesShell& profiles, const std::string& trimmed,
                              const std::string& motto) {
  ProfileStore& store = profiles.store();
  // A photo cannot be stored yet because the profile's folder comes from CreateProfile, so the
  // profile starts with "fox" and gets the photo's key below once the picture is written.
  const std::string key = avatar_ >= 0 ? std::string(AvatarKeyOf(avatar_)) : "fox";
  std::string why;
  PlayerProfile* made = CreateProfile(store, trimmed, key, color_, kLauncherWriterVersion, &why);
  if (made == nullptr) {
    message_ = FormatText(shell.texts()[324], why.c_str());
    LogLine("profile not created: %s", OneLogLine(why).c_str());
    return;
  }
  // CreateProfile is not given the motto, so it is set here and needs the WriteProfileToml that
  // follows to reach the file.
  made->motto = motto;
  if (avatar_ == -1 && photo_.image && SavePng(made->folder / kPhotoFileName, *photo_.image)) {
    made->avatar = std::string(kPhotoAvatarKey);
  }
  const bool written = WriteProfileToml(store, *made);
  const std::string id = made->id;
  LogLine("profile created: %s", id.c_str());
  profiles.SelectProfileCard(id);
  profiles.RegisterThisGame();
  profiles.CheckSaveMigration();
  profiles.LoadAchievements();
  profiles.LoadProfileGames();
  // Filling id_ also means that the next Save takes the editing path and does not create a second
  // profile; the photo is kept for that attempt.
  if (!written) {
    // The profile exists and is current; what did not reach its file is
    // still in the form, which now edits that profile.
    id_ = id;
    message_ = FormatText(shell.texts()[324], "profile.toml");
    return;
  }
  SetPhotoSlot(photo_, std::nullopt);
  shell.GoToPage(kPageProfileCards, LeftMouseIdle());
}

}  // namespace launcher
