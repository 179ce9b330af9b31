// Page 11: the current profile's editor, or the form of a new profile: a
// live preview on the left; name, motto, avatar and ring colour on the
// right; Save, Cancel and the two-press Delete.  Also the two openers that
// fill the form.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/log.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Colours in this file are packed alpha, blue, green, red from the top byte down, so kError,
// 0xff6b7bf0, is opaque with red f0, green 7b and blue 6b. Values written as red-green-blue must
// go through Opaque first.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kPanelFill = 0xed151212;
constexpr uint32_t kPanelOutline = 0x14ffffff;
constexpr uint32_t kHoverRing = 0x2effffff;
constexpr uint32_t kError = 0xff6b7bf0;

// Both limits count characters, as Utf8Length and Utf8Prefix do, not bytes, so an accented name
// may take more than 15 bytes.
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

// Swaps the red and blue bytes and sets full alpha, turning 0xRRGGBB into the order the draw list
// takes: 0x112233 gives r 0x11, g 0x22, b 0x33 and returns 0xff332211.
uint32_t Opaque(uint32_t rgb) {
  const uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return 0xff000000u | (b << 16) | (g << 8) | r;
}

// The left edge is rounded down to a whole pixel so the glyphs stay sharp: with centre 100 and a
// text 31 wide, 84.5 becomes 84. The top is used as given, and text wider than its space is not
// cut here, so callers shorten it with Ellipsize.
void Centred(const TextStyle& style, float centre, float top, uint32_t colour,
             std::string_view text) {
  const float w = MeasureText(style, text).x;
  DrawText(style, ImVec2(std::floor(centre - w / 2), top), colour, text);
}

// The label, the character counter at the field's right edge, and 8 points
// under the label's line the field, 48 high.  Returns the row's bottom; an
// edit is logged with the field's name.
float LabeledTextField(float x, float top, float width, const char* label, std::string& text,
                       size_t limit, const char* placeholder, const char* id) {
  DrawText(kFieldLabel, ImVec2(x, top), kText, label);
  // Two 64-bit counts of at most 20 digits, the three characters between them and the final zero
  // need 44 bytes, so 48 cannot overflow.
  char counter[48];
  std::snprintf(counter, sizeof counter, "%zu / %zu", Utf8Length(text), limit);
  DrawText(kCounter, ImVec2(x + width - MeasureText(kCounter, counter).x, top), kSoft, counter,
           LineHeight(kFieldLabel));
  const float field_top = top + LineHeight(kFieldLabel) + Scaled(8);
  if (TextField(id, ImRect(x, field_top, x + width, field_top + Scaled(48)), text,
                static_cast<int>(limit), placeholder)) {
    // Skips the seven characters of "##edit_", so "##edit_name" is logged as "name". An id passed
    // to this helper must therefore start with that prefix.
    LogLine("edit: %s \"%s\" %zu/%zu", id + 7, text.c_str(), Utf8Length(text), limit);
  }
  return field_top + Scaled(48);
}

}  // namespace

// [SECTION] Openers

void App::OpenEditProfile() {
  // Nothing is touched, and the page does not change, when there is no current profile or the
  // store has a newer schema.
  const PlayerProfile* profile = FindCurrentProfile(store_);
  if (profile == nullptr || store_.newer_schema) return;
  // Remembers where Cancel and a saved edit return to. Any page other than the profile page, the
  // editor itself included, counts as the cards page.
  editor_opened_from_ = page_ == kPageProfile ? kPageProfile : kPageProfileCards;
  // A filled id is what makes the page an editor; an empty one makes it the form of a new profile.
  edit_id_ = profile->id;
  edit_name_ = profile->name;
  edit_motto_ = profile->motto;
  edit_avatar_ = AvatarChoiceOf(profile->avatar);
  edit_color_ = profile->color;
  // Drops a picture picked in an earlier form, which would otherwise show up in this one and be
  // saved with it.
  SetPhotoSlot(edit_photo_, std::nullopt);
  delete_armed_ = false;
  edit_message_.clear();
  GoToPage(kPageEditProfile, false);
}

// Fills the same fields as OpenEditProfile, but leaves the id empty, which sends the page and
// SaveEditedProfile down their creating branches.
void App::OpenNewProfile() {
  if (store_.newer_schema) return;
  editor_opened_from_ = page_ == kPageProfile ? kPageProfile : kPageProfileCards;
  edit_id_.clear();
  edit_name_.clear();
  edit_motto_.clear();
  edit_avatar_ = 4;
  // Steps through the six ring colours as profiles are added: the first gets 0, and with seven in
  // the store the next gets 7 % 6 = 1.
  edit_color_ = static_cast<int>(store_.profiles.size() % 6);
  SetPhotoSlot(edit_photo_, std::nullopt);
  delete_armed_ = false;
  edit_message_.clear();
  GoToPage(kPageEditProfile, false);
}

// [SECTION] The page

void App::EditProfilePage(const ImRect& r) {
  const bool editing = !edit_id_.empty();
  PlayerProfile* current = FindCurrentProfile(store_);
  // Past this check current is not null whenever editing is true, which the dereferences below
  // rely on. With no current profile left there are no cards to go back to, so the play page opens
  // instead.
  if (store_.newer_schema || (editing && current == nullptr)) {
    GoToPage(current != nullptr ? kPageProfileCards : kPagePlay, false);
    return;
  }
  // Text typed for the former profile is dropped, because the opener refills every field. Nothing
  // is drawn in this pass, since editing and current were read before the refill.
  if (editing && current->id != edit_id_) {
    // Another profile became current meanwhile: the form follows it.
    OpenEditProfile();
    return;
  }
  // Runs before the chooser test and before the photo is read, so a picture that has just arrived
  // appears in this same pass. It is skipped while the new-profile dialog is up, so its picture
  // does not land in this form.
  if (profile_dialog_ != ProfileDialog::kNewProfile) TakeEditPhoto();
  if (chooser_.open() && chooser_.kind() == ChooserKind::kPhoto &&
      profile_dialog_ == ProfileDialog::kClosed) {
    // The photo chooser stands over the page until a picture is taken or
    // the chooser is left.
    const float height = std::min(Scaled(640), r.GetHeight() - Scaled(40));
    const float width = Scaled(600);
    const ImVec2 c = r.GetCenter();
    const ImRect card(std::floor(c.x - width / 2), std::floor(c.y - height / 2),
                      std::floor(c.x + width / 2), std::floor(c.y + height / 2));
    FillRect(card, 0xff1a1717, 16);
    StrokeRect(card, 0xff352e2e, 16, 1);
    DrawFileChooser(card);
    return;
  }

  // This trimmed copy decides whether Save is offered and is what gets saved, while the field
  // keeps the spaces as typed. A name of spaces alone counts as empty.
  const std::string trimmed = TrimSpaces(edit_name_);
  // A freshly picked picture wins over the stored one. A new profile has no stored one, so photo
  // stays null until something is picked.
  UiTexture photo = edit_photo_.texture;
  if (photo == nullptr && editing) photo = ProfilePhoto(*current);
  const std::string_view key = AvatarKeyOf(edit_avatar_);

  // Preview.
  const float top = r.Min.y + Scaled(24);
  const float bottom = r.Max.y - Scaled(20);
  const ImRect preview(r.Min.x + Scaled(40), top, r.Min.x + Scaled(40 + 380), bottom);
  FillRect(preview, kPanelFill, 14);
  StrokeRect(preview, kPanelOutline, 14, 1);
  DrawText(kPreviewLabel, ImVec2(preview.Min.x + Scaled(28), top + Scaled(28)), colour::kAccent,
           ToUpper(texts_[522]));
  const float centre = std::floor(preview.GetCenter().x);
  // The size goes in unscaled while the corner is scaled: 90 is half of 180, and the same 180 is
  // counted again in the name's offset below. Change them together.
  DrawAvatar(ImVec2(centre - Scaled(90), top + Scaled(74)), 180, key, photo, edit_color_);
  {
    const float inner = preview.GetWidth() - Scaled(40);
    float y = top + Scaled(74 + 180 + 22);
    const bool placeholder = trimmed.empty();
    // Upper-casing comes before shortening, since capitals are wider and the cut must be measured
    // on the text that is drawn.
    Centred(kPreviewName, centre, y, placeholder ? kSoft : kText,
            Ellipsize(kPreviewName, ToUpper(placeholder ? texts_[523] : trimmed), inner));
    y += LineHeight(kPreviewName) - Scaled(4);
    // The sample motto appears only in a new form; an existing profile with no motto shows an
    // empty line.
    const std::string motto = edit_motto_.empty() && !editing ? texts_[524] : edit_motto_;
    Centred(kPreviewMotto, centre, y, kLight, Ellipsize(kPreviewMotto, motto, inner));
    y += LineHeight(kPreviewMotto) + Scaled(14);
    // The totals belong to the current profile, which the check above has matched to edit_id_. A
    // new profile starts at level 1.
    const uint32_t level = editing ? ProfileLevel(ProfileTotals().gamerscore) : 1;
    const std::string text = ToUpper(FormatText(texts_[333], static_cast<int>(level)));
    const ImVec2 size = MeasureText(kLevel, text);
    const ImRect pill(centre - (size.x + Scaled(20)) / 2, y, centre + (size.x + Scaled(20)) / 2,
                      y + size.y + Scaled(8));
    FillRect(pill, colour::kAccent, 4);
    DrawText(kLevel, ImVec2(pill.Min.x + Scaled(10), pill.Min.y), colour::kOnAccent, text,
             pill.GetHeight());
    Centred(kFootnote, centre, preview.Max.y - Scaled(28) - LineHeight(kFootnote), kSoft,
            Ellipsize(kFootnote, texts_[356], inner));
  }

  // Form.
  const ImRect form(preview.Max.x + Scaled(24), top, r.Max.x - Scaled(40), bottom);
  FillRect(form, kPanelFill, 14);
  StrokeRect(form, kPanelOutline, 14, 1);
  const float left = form.Min.x + Scaled(32);
  const float right = form.Max.x - Scaled(32);
  const float width = right - left;
  float y = top + Scaled(28);
  DrawText(kFormTitle, ImVec2(left, y), kText,
           Ellipsize(kFormTitle, ToUpper(editing ? texts_[343] : texts_[506]), width));
  y += LineHeight(kFormTitle) + Scaled(20);
  {
    // The two fields share the row with a gap of 20: at scale 1, a width of 620 gives 300 each.
    // Both rows are equally high, so the bottom is taken from the second call alone.
    const float field = (width - Scaled(20)) / 2;
    LabeledTextField(left, y, field, texts_[317], edit_name_, kNameLimit, texts_[318],
                     "##edit_name");
    y = LabeledTextField(left + field + Scaled(20), y, field, texts_[525], edit_motto_, kMottoLimit,
                         texts_[526], "##edit_motto");
  }

  ImDrawList* draw = ImGui::GetWindowDrawList();
  y += Scaled(24);
  DrawText(kFieldLabel, ImVec2(left, y), kText, texts_[319]);
  y += LineHeight(kFieldLabel) + Scaled(10);
  for (int tile = 0; tile < 6; ++tile) {
    const float x = left + static_cast<float>(tile) * Scaled(88 + 12);
    const ImRect box(x, y, x + Scaled(88), y + Scaled(88));
    const ImVec2 c = box.GetCenter();
    char id[32];
    std::snprintf(id, sizeof id, "##edit_avatar%d", tile);
    const HitFlags hit = HitTargetById(id, box, true);
    // In edit_avatar_, 0 to 4 index the built-in avatars and -1 stands for the photo, which is the
    // sixth tile.
    const int choice = tile == 5 ? -1 : tile;
    const ImRect inner(x + Scaled(8), y + Scaled(8), x + Scaled(80), y + Scaled(80));
    if (tile < 5) {
      DrawSvgDocument(kBuiltInAvatars[tile].key, kBuiltInAvatars[tile].body, kAvatarViewBox, inner,
                      true);
    } else if (photo != nullptr) {
      DrawTexture(photo, inner, true);
    } else {
      draw->AddCircleFilled(c, inner.GetWidth() / 2, 0x0affffff, 48);
      // The inner box is 72 across, so a corner radius of 36 turns the dashed outline into a
      // circle.
      DashedRoundRect(inner, 0x40ffffff, 36, 4, 3);
      DrawIcon(Icon::kCamera, ImVec2(c.x - Scaled(9), c.y - Scaled(20)), 18, kLight, 2.0f, false);
      const std::string caption = Ellipsize(kCaption, texts_[320], Scaled(78));
      Centred(kCaption, c.x, c.y + Scaled(4), kLight, caption);
    }
    // A radius of 42.5 with a stroke of 3 reaches 44, exactly half the 88 tile, so the ring stays
    // inside its box. The swatches below do the same with 22.5 and 24.
    if (edit_avatar_ == choice) {
      draw->AddCircle(c, Scaled(42.5f), colour::kAccent, 64, Scaled(3));
    } else if (hit.hovered) {
      draw->AddCircle(c, Scaled(42.5f), kHoverRing, 64, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(box, 44);
    // The tile is already drawn when its press is handled, so the new choice shows only in the
    // next pass, which the redraw at the end of the loop asks for.
    if (!hit.pressed) continue;
    if (tile < 5) {
      edit_avatar_ = tile;
      LogLine("edit: avatar %d", tile);
    } else if (photo != nullptr && edit_avatar_ != -1) {
      edit_avatar_ = -1;
      LogLine("edit: avatar %s", "photo");
    } else {
      // Reached when there is no picture yet, or when the photo is already the choice. The first
      // press on an existing photo thus selects it, and a second one opens the chooser to replace
      // it.
      ChoosePhoto();
    }
    RequestRedraw();
  }
  y += Scaled(88 + 24);
  DrawText(kFieldLabel, ImVec2(left, y), kText, texts_[527]);
  y += LineHeight(kFieldLabel) + Scaled(10);
  for (int swatch = 0; swatch < 6; ++swatch) {
    const float x = left + static_cast<float>(swatch) * Scaled(48 + 8);
    const ImRect box(x, y, x + Scaled(48), y + Scaled(48));
    char id[32];
    std::snprintf(id, sizeof id, "##edit_color%d", swatch);
    const HitFlags hit = HitTargetById(id, box, true);
    draw->AddCircleFilled(box.GetCenter(), Scaled(20), Opaque(kProfileColors[swatch]), 40);
    if (edit_color_ == swatch) {
      draw->AddCircle(box.GetCenter(), Scaled(22.5f), kText, 48, Scaled(3));
    } else if (hit.hovered) {
      draw->AddCircle(box.GetCenter(), Scaled(22.5f), kHoverRing, 48, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(box, 24);
    if (hit.pressed) {
      edit_color_ = swatch;
      LogLine("edit: color %d", swatch);
      RequestRedraw();
    }
  }

  // Buttons.
  const float row_top = form.Max.y - Scaled(28 + 56);
  const float row_middle = row_top + Scaled(28);
  PromptButtonStyle save_style;
  save_style.kind = kPromptButtonAccent;
  save_style.glyph = 'A';
  save_style.text = {kOswaldBold, 20.0f, 0.05f};
  save_style.height = 56;
  save_style.padding = 28;
  save_style.rounding = 10;
  save_style.glyph_size = 26;
  save_style.gap = 12;
  const std::string save_label = ToUpper(editing ? texts_[528] : texts_[506]);
  const bool save_pressed = PromptButton("##save_profile", ImVec2(left, row_top), save_style,
                                         save_label, !trimmed.empty())
                                .pressed;
  // Cancel follows Save, and moves further right while the hint about the missing name stands
  // between them.
  float x = left + PromptButtonWidth(save_style, save_label) + Scaled(14);
  if (trimmed.empty()) {
    DrawText(kHint, ImVec2(x, row_top), kSoft, texts_[529], Scaled(56));
    x += MeasureText(kHint, texts_[529]).x + Scaled(14);
  }
  PromptButtonStyle cancel_style;
  cancel_style.kind = kPromptButtonDark;
  cancel_style.glyph = 0;
  cancel_style.text = {kSourceSansSemiBold, 16.0f, 0.0f};
  cancel_style.height = 56;
  cancel_style.padding = 22;
  cancel_style.rounding = 10;
  const bool cancel_pressed =
      PromptButton("##cancel_profile", ImVec2(x, row_top), cancel_style, texts_[235]).pressed;
  bool delete_pressed = false;
  bool delete_hovered = false;
  // The last remaining profile cannot be deleted.
  const bool can_delete = store_.profiles.size() >= 2;
  if (editing) {
    PromptButtonStyle delete_style;
    delete_style.kind = kPromptButtonRedOutline;
    delete_style.glyph = 0;
    delete_style.text = {kSourceSansSemiBold, 15.0f, 0.0f};
    delete_style.height = 44;
    delete_style.padding = 18;
    delete_style.rounding = 8;
    const char* label = delete_armed_ ? texts_[358] : texts_[357];
    // Measured with the label now showing, so the right edge stays put when arming changes the
    // text and the button grows or shrinks to the left.
    const float w = PromptButtonWidth(delete_style, label);
    const ImVec2 at(right - w, row_middle - Scaled(22));
    delete_pressed = PromptButton("##delete_profile", at, delete_style, label, can_delete).pressed;
    // Tested against the mouse directly, because the explanation below is needed just when the
    // button is disabled.
    delete_hovered = ImGui::IsMouseHoveringRect(at, ImVec2(at.x + w, at.y + Scaled(44)));
  }
  {
    std::string line = edit_message_;
    // While the pointer rests on the disabled Delete, this explanation takes the place of any
    // earlier message, which returns afterwards.
    if (editing && !can_delete && delete_hovered) line = texts_[359];
    if (!line.empty()) {
      DrawText(kErrorLine, ImVec2(left, row_top - Scaled(12) - LineHeight(kErrorLine)), kError,
               Ellipsize(kErrorLine, line, width));
    }
  }

  // Presses are acted on only after everything is drawn, since saving and deleting change the
  // store that current came from. The chain lets at most one of them act per pass.
  if (save_pressed) {
    SaveEditedProfile(trimmed);
  } else if (cancel_pressed) {
    GoToPage(editor_opened_from_, LeftMouseIdle());
  } else if (delete_pressed) {
    RequestRedraw();
    // The first press only arms the button and changes its label; the second deletes. Both openers
    // disarm it, so a reopened form starts from the first press again.
    if (!delete_armed_) {
      delete_armed_ = true;
    } else {
      delete_armed_ = false;
      ForgetProfilePhoto(edit_id_);
      std::string why;
      if (DeleteProfile(store_, edit_id_, kLauncherWriterVersion, &why)) {
        LogLine("profile deleted: %s", edit_id_.c_str());
        // The deleted profile was the current one, so the achievements and games in memory are
        // loaded again for what the store holds now.
        LoadAchievements();
        LoadProfileGames();
        GoToPage(kPageProfileCards, LeftMouseIdle());
      } else {
        // The reason names the file, so the player knows what to mend.
        edit_message_ = why.empty() ? std::string(texts_[360]) : texts_[360] + (" " + why);
        // The form stays open with its message and is disarmed, so another try takes two presses
        // again.
        LogLine("profile %s not deleted: %s", edit_id_.c_str(), OneLogLine(why).c_str());
      }
    }
  }
}

void App::TakeEditPhoto() {
  TakeDesktopPhotoAnswer(PhotoAsker::kEditor);
  std::string path;
  // The outer optional is empty when no answer has come, and the inner one when a file was picked
  // but gave no image.
  std::optional<std::optional<RgbaImage>> image = TakePickedPhoto(path);
  if (!image) return;
  // A failed pick changes only the message: the earlier picture and avatar choice stay.
  if (!*image) {
    edit_message_ = texts_[321];
    return;
  }
  edit_message_.clear();
  SetPhotoSlot(edit_photo_, std::move(*image));
  // Picking a picture also selects it. It lives only in memory until SaveEditedProfile writes it
  // to the profile's folder.
  edit_avatar_ = -1;
  RequestRedraw();
}

// With an id in the form it edits the current profile, otherwise it creates one. On failure the
// form stays open with a message and its contents, so the player can press Save again.
void App::SaveEditedProfile(const std::string& trimmed) {
  RequestRedraw();
  // Trimming comes before the cut, so spaces at the front do not use up any of the 40 characters.
  const std::string motto = Utf8Prefix(TrimSpaces(edit_motto_), kMottoLimit);
  if (!edit_id_.empty()) {
    PlayerProfile* profile = FindCurrentProfile(store_);
    if (profile == nullptr) return;
    // The edit goes into a copy: the store in memory changes only once the
    // file holds it.
    PlayerProfile edited = *profile;
    edited.name = Utf8Prefix(trimmed, kNameLimit);
    edited.motto = motto;
    edited.color = edit_color_;
    if (edit_avatar_ >= 0) {
      edited.avatar = std::string(AvatarKeyOf(edit_avatar_));
    } else if (edit_photo_.image) {
      // The picture is written before the profile file, so the profile names a photo only once
      // that photo is on disk; if writing fails, the avatar falls back to "fox". Forgetting the
      // photo afterwards keeps the former picture from being shown for the new file.
      const bool written = SavePng(edited.folder / kPhotoFileName, *edit_photo_.image);
      ForgetProfilePhoto(edited.id);
      edited.avatar = written ? std::string(kPhotoAvatarKey) : "fox";
    } else {
      // The photo is chosen but no new one was picked: the stored picture is kept if it can still
      // be loaded, otherwise "fox" takes its place.
      edited.avatar = ProfilePhoto(*profile) != nullptr ? std::string(kPhotoAvatarKey) : "fox";
    }
    // Returning here leaves the profile in memory as it was, because only the copy has been
    // changed.
    if (!WriteProfileToml(store_, edited)) {
      edit_message_ = FormatText(texts_[324], "profile.toml");
      return;
    }
    *profile = std::move(edited);
    SetPhotoSlot(edit_photo_, std::nullopt);
    // The id is read from the profile in the store, since edited has just been moved from.
    LogLine("profile saved: %s", profile->id.c_str());
    GoToPage(editor_opened_from_, LeftMouseIdle());
    return;
  }

  // A photo cannot be saved yet, as the profile's folder is known only after CreateProfile. The
  // new profile therefore starts as "fox" and gets the photo key further down.
  const std::string key = edit_avatar_ >= 0 ? std::string(AvatarKeyOf(edit_avatar_)) : "fox";
  std::string why;
  PlayerProfile* made =
      CreateProfile(store_, trimmed, key, edit_color_, kLauncherWriterVersion, &why);
  if (made == nullptr) {
    edit_message_ = FormatText(texts_[324], why.c_str());
    LogLine("profile not created: %s", OneLogLine(why).c_str());
    return;
  }
  // CreateProfile takes neither motto nor photo, so both are set on its result and need the second
  // write below.
  made->motto = motto;
  if (edit_avatar_ == -1 && edit_photo_.image &&
      SavePng(made->folder / kPhotoFileName, *edit_photo_.image)) {
    made->avatar = std::string(kPhotoAvatarKey);
  }
  // The result is kept for later: even if this write fails the profile exists, so it must still be
  // selected and its data loaded.
  const bool written = WriteProfileToml(store_, *made);
  // Copied so that nothing after this depends on the pointer into the store, which the calls below
  // work with.
  const std::string id = made->id;
  LogLine("profile created: %s", id.c_str());
  SelectProfileCard(id);
  RegisterThisGame();
  CheckSaveMigration();
  LoadAchievements();
  LoadProfileGames();
  if (!written) {
    // The profile exists and is current; what did not reach its file is
    // still in the form, which now edits that profile.
    edit_id_ = id;
    // With the id now set, the next Save takes the editing branch and rewrites this profile
    // instead of creating a second one.
    edit_message_ = FormatText(texts_[324], "profile.toml");
    return;
  }
  SetPhotoSlot(edit_photo_, std::nullopt);
  // A new profile always ends on the cards page, whichever page opened the form; only a saved edit
  // or Cancel uses editor_opened_from_.
  GoToPage(kPageProfileCards, LeftMouseIdle());
}

}  // namespace launcher
