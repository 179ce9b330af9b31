// The profiles overlay as the sequence of its parts: the photo's poll, the
// popup over the window, and in it the create-profile dialog (its header,
// name, avatar tiles, colours, error line and Create) or the migration offer.
#include "launcher/profiles/page/profiles_overlay.h"

#include <cmath>
#include <cstdio>

#include "launcher/log.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/page/profile_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/profiles/profile_texts.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// These numbers index the table from shell.texts(), so they must move together with its entries.
constexpr size_t kCreateTitleText = 314;
constexpr size_t kCreateSubtitleText = 316;
constexpr size_t kNameLabelText = 317;
constexpr size_t kNamePlaceholderText = 318;
constexpr size_t kAvatarLabelText = 319;
constexpr size_t kUploadPhotoText = 320;
constexpr size_t kUnreadablePhotoText = 321;
constexpr size_t kColorLabelText = 322;
constexpr size_t kCreateButtonText = 323;
constexpr size_t kNotSavedText = 324;
constexpr size_t kOfferTitleText = 325;
constexpr size_t kOfferBodyText = 326;
constexpr size_t kKeepInstallationText = 327;
constexpr size_t kKeepProfileText = 328;
// The same limit goes to the text field and to the counter beside the label, which counts UTF-8
// characters rather than bytes.
constexpr int kNameLength = 15;

// Packed in ImGui's order, alpha, blue, green, red: 0xff1a1717 is opaque with blue 0x1a and red
// 0x17.
constexpr uint32_t kBoxFill = 0xff1a1717;
constexpr uint32_t kBoxOutline = 0xff352e2e;
constexpr uint32_t kHoverRing = 0xff352e2e;
constexpr uint32_t kPhotoDisc = 0xff211d1d;
constexpr uint32_t kPhotoDash = 0xff423a3a;

const TextStyle kLabelStyle{kSourceSansSemiBold, 14.0f, 0.0f};
const TextStyle kCounterStyle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kCreateTitleStyle{kOswaldBold, 30.0f, 0.0f};
const TextStyle kSubtitleStyle{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kErrorStyle{kSourceSansMedium, 13.0f, 0.0f};
const TextStyle kCaptionStyle{kSourceSansSemiBold, 11.0f, 0.0f};
const TextStyle kOfferTitleStyle{kOswaldBold, 28.0f, 0.0f};

ImDrawList* DrawList() {
  return ImGui::GetWindowDrawList();
}

// A box of `width` x `height` points centred on the viewport, its corner on
// whole pixels.
ImRect CentredBox(ImVec2 size, float width, float height) {
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  // Only the width is scaled here. The height arrives in pixels, since callers add it up from
  // measured text and Scaled parts; scaling it again would stretch the box.
  const float w = Scaled(width), h = height;
  const float x = std::round(origin.x + (size.x - w) * 0.5f);
  const float y = std::round(origin.y + (size.y - h) * 0.5f);
  return ImRect(x, y, x + w, y + h);
}

void DrawBox(const ImRect& box) {
  FillRect(box, kBoxFill, 16);
  StrokeRect(box, kBoxOutline, 16, 1);
}

// Both dialogs reserve 46 points for the button row in their height sums, so a new height here has
// to be changed there too.
ButtonStyle AccentButton() {
  ButtonStyle style;
  style.kind = kButtonPrimary;
  style.text = {kSourceSansBold, 15.0f, 0.0f};
  style.height = 46.0f;
  return style;
}

}  // namespace

// Starts the form afresh with the given name, the first drawing and the first colour, so nothing
// of an earlier attempt remains. Clearing open_ makes the next Draw open the popup and put the
// keyboard in the name field.
void ProfilesOverlay::OpenCreateDialog(std::string name) {
  dialog_ = ProfileDialog::kNewProfile;
  open_ = false;
  name_ = std::move(name);
  avatar_ = 0;
  color_ = 0;
  ReleasePhoto();
  error_.clear();
}

// Only the dialog kind and open_ change; the offer uses none of the form's fields.
void ProfilesOverlay::OpenMigrationOffer() {
  dialog_ = ProfileDialog::kMigrationOffer;
  open_ = false;
}

// Takes a finished photo pick into the create dialog, and does nothing while another dialog or
// none is showing. Draw calls it first, so a new picture or error already counts in the same
// frame's layout.
void ProfilesOverlay::PollPhoto(PageShell& shell, ProfilesShell& profiles) {
  if (dialog_ != ProfileDialog::kNewProfile) return;
  profiles.TakeDesktopPhotoAnswer(PhotoAsker::kCreateDialog);
  std::string path;
  // Two levels of optional: an empty outer one means no answer has come yet, an empty inner one
  // means a file was picked but could not be decoded.
  std::optional<std::optional<RgbaImage>> decoded = profiles.TakePickedPhoto(path);
  if (!decoded) return;
  // A failed pick changes only the error line; the previous avatar choice and photo stay.
  if (!*decoded) {
    error_ = shell.texts()[kUnreadablePhotoText];
    LogLine("profiles: the photo %s could not be read", OneLogLine(path).c_str());
    return;
  }
  error_.clear();
  SetPhotoSlot(photo_, std::move(*decoded));
  // -1 is the choice number of the photo, so a picked picture is selected at once.
  avatar_ = -1;
  LogLine("profiles: photo %s taken (%ux%u)", OneLogLine(path).c_str(), kPhotoSide, kPhotoSide);
}

// [SECTION] Overlay

void ProfilesOverlay::Draw(PageShell& shell, ProfilesShell& profiles, ImVec2 size) {
  PollPhoto(shell, profiles);
  if (dialog_ == ProfileDialog::kClosed) return;
  // Requested again each frame until the popup has been drawn once, when open_ turns true.
  if (!open_) ImGui::OpenPopup("##profiles");
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // ImGui's own dimming is made transparent because the fill below darkens the window itself;
  // otherwise the two would add up.
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginPopupModal("##profiles", nullptr, flags)) {
    FillRect(ImRect(viewport->Pos,
                    ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)),
             WithAlpha(colour::kWindowBackground, 0.82f), 0);
    if (dialog_ == ProfileDialog::kMigrationOffer) {
      MigrationOfferDialog(shell, profiles, size);
    } else if (dialog_ == ProfileDialog::kNewProfile) {
      CreateDialog(shell, profiles, size);
    }
    // Set only after the contents are drawn. Until then !open_ tells NameField and
    // MigrationOfferDialog that this is the first frame, when they place the focus.
    open_ = true;
    // The dialogs end themselves by setting dialog_ to kClosed while they draw. The popup is
    // closed here because CloseCurrentPopup works on the popup being built, so it has to come
    // before EndPopup.
    if (dialog_ == ProfileDialog::kClosed) {
      open_ = false;
      ImGui::CloseCurrentPopup();
      LogLine("profiles: the dialog closes");
    }
    ImGui::EndPopup();
  }
  // Popped outside the if, since the pushes happen whether or not the popup begins; the 3 matches
  // the three style variables above.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// [SECTION] Create-profile dialog

void ProfilesOverlay::LogFocus() {
  // Where the keyboard and the pad are in the dialog, for the log.
  const ImGuiID focused = GImGui->NavId;
  // Logs a change of focus once instead of on every frame.
  if (focused == focus_logged_) return;
  focus_logged_ = focused;
  std::string name;
  // An ImGui ID is a hash and cannot be turned back into its name, so each known name is hashed
  // and compared. GetID also mixes in the current window, so this works only inside the popup that
  // holds the widgets.
  const auto matches = [&](const char* id) {
    if (ImGui::GetID(id) != focused) return false;
    name = id;
    return true;
  };
  if (!matches("##profile_name") && !matches("##create_profile")) {
    char id[16];
    for (size_t i = 0; i < 6 && name.empty(); ++i) {
      std::snprintf(id, sizeof id, "##avatar%zu", i);
      matches(id);
      std::snprintf(id, sizeof id, "##color%zu", i);
      matches(id);
    }
  }
  // Skips the leading "##": "##avatar3" is logged as "avatar3".
  if (!name.empty()) LogLine("profiles: focus on %s", name.c_str() + 2);
}

// Lays out the whole form in one pass: the height is added up first so the box can be centred,
// then each row draws itself and hands back where the next one starts. A press on a tile or swatch
// shows in the header's preview on the next frame, as the header is drawn before them.
void ProfilesOverlay::CreateDialog(PageShell& shell, ProfilesShell& profiles, ImVec2 size) {
  const LauncherTexts& texts = shell.texts();
  // The photo chooser takes the form's place while it is open. The name, avatar and colour live in
  // members, so they are still there when the form returns. The card shrinks in low windows to
  // leave 40 points free.
  if (profiles.photo_chooser_open()) {
    const ImRect card = CentredBox(size, 600, std::min(Scaled(640), size.y - Scaled(40)));
    DrawBox(card);
    profiles.DrawPhotoChooser(card);
    return;
  }
  const float label_line = LineHeight(kLabelStyle);
  // The text column is 452 points: the box's 600 less 120 on the left, where the avatar stands,
  // and the margin of 28 on the right.
  const float wrap = Scaled(452);
  // Measures the subtitle only, with the same wrap and line spacing as the drawing further down;
  // if the two differed, the header would get the wrong height.
  const float subtitle_height =
      DrawWrappedText(kSubtitleStyle, ImVec2(), wrap, 1.5f, 0, texts[kCreateSubtitleText], false);
  // The header is as tall as the larger of the 72-point avatar and the title with its subtitle, so
  // a long translation pushes the rows down instead of running into them.
  const float header =
      std::max(Scaled(72), Scaled(6) + LineHeight(kCreateTitleStyle) + subtitle_height);
  const float error_line = error_.empty() ? 0.0f : LineHeight(kErrorStyle) + Scaled(12);
  // This sum has to match the steps y takes below: label, gap, row and space for each of the three
  // rows, then the button and the bottom margin. At scale 1, with a header of 72 and no error, it
  // gives 464 pixels plus three label lines.
  const float height = Scaled(28) + header + Scaled(24) + label_line + Scaled(8 + 48 + 22) +
                       label_line + Scaled(10 + 76 + 22) + label_line + Scaled(10 + 44 + 26) +
                       Scaled(46 + 28) + error_line;
  const ImRect box = CentredBox(size, 600, height);
  DrawBox(box);
  const float x0 = box.Min.x, y0 = box.Min.y;
  const float left = x0 + Scaled(28);

  // Header: the preview and the title with its subtitle.
  DrawAvatar(ImVec2(left, y0 + Scaled(28)), 72, AvatarKeyOf(avatar_), photo_.texture, color_);
  DrawText(kCreateTitleStyle, ImVec2(x0 + Scaled(120), y0 + Scaled(28)), colour::kTextPrimary,
           texts[kCreateTitleText]);
  DrawWrappedText(
      kSubtitleStyle,
      ImVec2(x0 + Scaled(120), y0 + Scaled(28) + LineHeight(kCreateTitleStyle) + Scaled(6)), wrap,
      1.5f, colour::kTextTertiary, texts[kCreateSubtitleText]);
  float y = y0 + Scaled(28) + header + Scaled(24);
  y = NameField(texts, left, x0, y);
  y = AvatarTiles(texts, profiles, left, y);
  y = ColourSwatches(texts, left, y);
  // Cut to one line because error_line reserves room for just one; 544 is the box's width without
  // its margins. An error set by Create below appears on the next frame, when the height includes
  // it.
  if (!error_.empty()) {
    DrawText(kErrorStyle, ImVec2(left, y + Scaled(12)), colour::kDanger,
             Ellipsize(kErrorStyle, error_, Scaled(544)));
    y += error_line;
  }
  y += Scaled(26);

  // Has to run inside the popup, where GetID gives the same IDs as the widgets have.
  LogFocus();
  const ButtonStyle style = AccentButton();
  // Only the copy is trimmed, so spaces being typed stay in the field. A name of "  Ann " creates
  // "Ann", and one of spaces alone leaves Create disabled.
  const std::string trimmed = TrimSpaces(name_);
  const float button_width = ButtonWidth(style, texts[kCreateButtonText]);
  if (Button("##create_profile", ImVec2(box.Max.x - Scaled(28) - button_width, y), style,
             texts[kCreateButtonText], !trimmed.empty()))
    Create(shell, profiles, trimmed);
}

// The name with its counter; typing goes into it at once.  Returns the next
// row's top.
float ProfilesOverlay::NameField(const LauncherTexts& texts, float left, float x0, float y) {
  const float label_line = LineHeight(kLabelStyle);
  DrawText(kLabelStyle, ImVec2(left, y), colour::kTextPrimary, texts[kNameLabelText]);
  char counter[32];
  std::snprintf(counter, sizeof counter, "%zu/%zu", Utf8Length(name_),
                static_cast<size_t>(kNameLength));
  // Right-aligned with the field below it: 572 from the box's edge is the left margin of 28 plus
  // the field's 544. Passing label_line sets the smaller counter against the label's line height.
  const float counter_width = MeasureText(kCounterStyle, counter).x;
  DrawText(kCounterStyle, ImVec2(x0 + Scaled(572) - counter_width, y), colour::kTextMuted, counter,
           label_line);
  y += label_line + Scaled(8);
  // Applies to the next widget submitted, so it must stay directly before the TextField. Doing it
  // on later frames would pull the focus back from the tiles and the button.
  if (!open_) ImGui::SetKeyboardFocusHere();
  if (TextField("##profile_name", ImRect(left, y, left + Scaled(544), y + Scaled(48)), name_,
                kNameLength, texts[kNamePlaceholderText])) {
    LogLine("profiles: name \"%s\" %zu/%d", name_.c_str(), Utf8Length(name_), kNameLength);
  }
  return y + Scaled(48 + 22);
}

// The five drawings and the photo tile.  Returns the next row's top.
float ProfilesOverlay::AvatarTiles(const LauncherTexts& texts, ProfilesShell& profiles, float left,
                                   float y) {
  DrawText(kLabelStyle, ImVec2(left, y), colour::kTextPrimary, texts[kAvatarLabelText]);
  y += LineHeight(kLabelStyle) + Scaled(10);
  for (size_t i = 0; i < 6; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "##avatar%zu", i);
    // Tiles are 76 wide with gaps of 10, so six take 5 * 86 + 76 = 506 of the 544 points
    // available.
    const float tile_x = left + Scaled(86) * static_cast<float>(i);
    const ImRect tile(tile_x, y, tile_x + Scaled(76), y + Scaled(76));
    const HitFlags hit = HitTargetById(id, tile, true);
    const ImVec2 centre = tile.GetCenter();
    // Tiles 0 to 4 stand for the drawings of the same index, while tile 5 is the photo, which
    // avatar_ holds as -1.
    const bool selected = (i < 5 && avatar_ == static_cast<int>(i)) || (i == 5 && avatar_ == -1);
    const ImRect inner(tile.Min.x + Scaled(6), tile.Min.y + Scaled(6), tile.Max.x - Scaled(6),
                       tile.Max.y - Scaled(6));
    if (i < 5) {
      DrawSvgDocument(kBuiltInAvatars[i].key, kBuiltInAvatars[i].body, kAvatarViewBox, inner, true);
    } else if (photo_.texture != nullptr) {
      DrawTexture(photo_.texture, inner, true);
    } else {
      DrawList()->AddCircleFilled(centre, Scaled(36), kPhotoDisc, 64);
      // The dashed edge gives way to the selection ring, which runs along the same circle.
      if (!selected)
        DashedRoundRect(ImRect(centre.x - Scaled(36), centre.y - Scaled(36), centre.x + Scaled(36),
                               centre.y + Scaled(36)),
                        kPhotoDash, 36, 4, 3);
      DrawIcon(Icon::kCamera, ImVec2(centre.x - Scaled(10), centre.y - Scaled(20)), 20,
               colour::kTextSecondary, 2.0f, false);
      const std::string caption = Ellipsize(kCaptionStyle, texts[kUploadPhotoText], Scaled(68));
      DrawText(
          kCaptionStyle,
          ImVec2(centre.x - MeasureText(kCaptionStyle, caption).x * 0.5f, centre.y + Scaled(2)),
          colour::kTextSecondary, caption);
    }
    // The ring is 3 wide around radius 36.5, so it covers about 35 to 38: outside the picture's
    // radius of 32 and just within the tile's half width. Selection wins over hover.
    if (selected) {
      DrawList()->AddCircle(centre, Scaled(36.5f), colour::kAccent, 64, Scaled(3));
    } else if (hit.hovered) {
      DrawList()->AddCircle(centre, Scaled(36.5f), kHoverRing, 64, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(tile, 38);
    if (hit.pressed) {
      if (i < 5) {
        avatar_ = static_cast<int>(i);
      } else if (photo_.image && avatar_ != -1) {
        avatar_ = -1;
      } else {
        profiles.ChoosePhoto();
      }
      LogLine("profiles: avatar %d", avatar_);
    }
  }
  return y + Scaled(76 + 22);
}

// The ring colours.  Returns the bottom of the row.
float ProfilesOverlay::ColourSwatches(const LauncherTexts& texts, float left, float y) {
  DrawText(kLabelStyle, ImVec2(left, y), colour::kTextPrimary, texts[kColorLabelText]);
  y += LineHeight(kLabelStyle) + Scaled(10);
  for (size_t i = 0; i < kProfileColors.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "##color%zu", i);
    // Swatches are 44 wide with gaps of 10.
    const float swatch_x = left + Scaled(54) * static_cast<float>(i);
    const ImRect swatch(swatch_x, y, swatch_x + Scaled(44), y + Scaled(44));
    const HitFlags hit = HitTargetById(id, swatch, true);
    const ImVec2 centre = swatch.GetCenter();
    DrawList()->AddCircleFilled(centre, Scaled(17), OpaqueColour(kProfileColors[i]), 48);
    // The ring covers about 19 to 22 around a disc of radius 17, which leaves a thin gap between
    // them and ends at the swatch's edge.
    if (color_ == static_cast<int>(i)) {
      DrawList()->AddCircle(centre, Scaled(20.5f), colour::kTextPrimary, 48, Scaled(3));
    } else if (hit.hovered) {
      DrawList()->AddCircle(centre, Scaled(20.5f), kHoverRing, 48, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(swatch, 22);
    if (hit.pressed) {
      color_ = static_cast<int>(i);
      LogLine("profiles: colour %d", color_);
    }
  }
  // Unlike the other rows, this adds no space below itself, because the error line may follow;
  // CreateDialog adds the 26 points before the button.
  return y + Scaled(44);
}

// Create pressed: the profile made in the store (with the photo when one is
// picked), the dialog closed, and the shell's reads started.
void ProfilesOverlay::Create(PageShell& shell, ProfilesShell& profiles,
                             const std::string& trimmed) {
  ProfileStore& store = profiles.store();
  const std::string_view key = AvatarKeyOf(avatar_);
  std::string why;
  PlayerProfile* profile = CreateProfile(store, trimmed, key, color_, kLauncherWriterVersion, &why);
  // On failure the dialog stays open with the name, avatar and photo untouched, so the player can
  // press Create again.
  if (profile == nullptr) {
    // The reason names the file, so the player knows what to mend.
    error_ = FormatText(shell.texts()[kNotSavedText], why.c_str());
    LogLine("profiles: the profile could not be created: %s", OneLogLine(why).c_str());
    return;
  }
  // The photo can be written only now, as its folder comes with the new profile. A picture that
  // was loaded but not selected is not saved.
  if (avatar_ == -1 && photo_.image) {
    // The key says "photo" only while the picture is in place.
    if (!SavePng(profile->folder / kPhotoFileName, *photo_.image)) {
      LogLine("profiles: the photo could not be saved, the profile gets the fox");
      // Going back to the first drawing and rewriting the profile's file keeps the stored key from
      // naming a picture that was not saved. The profile itself remains.
      profile->avatar = kBuiltInAvatars[0].key;
      WriteProfileToml(store, *profile);
    }
  }
  LogLine("profiles: created profile %s (%s, avatar %s, colour %d)", profile->id.c_str(),
          profile->name.c_str(), profile->avatar.c_str(), profile->color);
  // Draw sees this after CreateDialog returns and closes the popup in the same frame.
  dialog_ = ProfileDialog::kClosed;
  // Comes after SavePng, which still needs the picture.
  ReleasePhoto();
  profiles.RegisterThisGame();
  profiles.CheckSaveMigration();
  profiles.LoadAchievements();
  profiles.LoadProfileGames();
}

// [SECTION] Save migration offer

void ProfilesOverlay::MigrationOfferDialog(PageShell& shell, ProfilesShell& profiles, ImVec2 size) {
  const LauncherTexts& texts = shell.texts();
  // The game's name is copied into a string to get the terminating zero that FormatText's argument
  // needs; the temporary lives until the whole statement ends. CutUtf8 then limits the title to
  // 255.
  const std::string title =
      CutUtf8(FormatText(texts[kOfferTitleText], std::string(kThisGameName).c_str()), 255);
  // The box's 560 points less 28 on either side.
  const float wrap = Scaled(504);
  const float title_height =
      DrawWrappedText(kOfferTitleStyle, ImVec2(), wrap, 1.15f, 0, title, false);
  const float body_height =
      DrawWrappedText(kSubtitleStyle, ImVec2(), wrap, 1.5f, 0, texts[kOfferBodyText], false);
  // Title, body and button row with their gaps, matching the steps of y below; the last three
  // numbers are the gap above the buttons, the buttons and the bottom margin.
  const float height = Scaled(28) + title_height + Scaled(12) + body_height + Scaled(28 + 46 + 28);
  const ImRect box = CentredBox(size, 560, height);
  DrawBox(box);
  const float left = box.Min.x + Scaled(28);
  float y = box.Min.y + Scaled(28);
  DrawWrappedText(kOfferTitleStyle, ImVec2(left, y), wrap, 1.15f, colour::kTextPrimary, title);
  y += title_height + Scaled(12);
  DrawWrappedText(kSubtitleStyle, ImVec2(left, y), wrap, 1.5f, colour::kTextTertiary,
                  texts[kOfferBodyText]);
  y += body_height + Scaled(28);

  const ButtonStyle keep_profile_style = AccentButton();
  ButtonStyle keep_installation_style;
  keep_installation_style.kind = kButtonSecondary;
  keep_installation_style.text = {kSourceSansSemiBold, 14.0f, 0.0f};
  keep_installation_style.height = 46.0f;
  const float profile_width = ButtonWidth(keep_profile_style, texts[kKeepProfileText]);
  const float installation_width =
      ButtonWidth(keep_installation_style, texts[kKeepInstallationText]);
  // The row is built from the right edge, so both buttons move left as their translated captions
  // grow.
  const float profile_x = box.Max.x - Scaled(28) - profile_width;
  // On the first frame the focus goes to keeping the profile's files, so keyboard and pad users
  // start there. The ID must equal the one given to the Button below.
  if (!open_) RequestFocus(ImGui::GetID("##keep_profile"), true);
  const bool keep_profile =
      Button("##keep_profile", ImVec2(profile_x, y), keep_profile_style, texts[kKeepProfileText]);
  const bool keep_installation =
      Button("##keep_installation", ImVec2(profile_x - Scaled(10) - installation_width, y),
             keep_installation_style, texts[kKeepInstallationText]);
  // The offer goes away only through one of these two answers. keep_profile alone carries the
  // choice: false means the installation's files are kept.
  if (keep_profile || keep_installation) {
    LogLine("profiles: keeping %s files", keep_profile ? "the profile's" : "this installation's");
    dialog_ = ProfileDialog::kClosed;
    profiles.MigrateSaves(keep_profile);
  }
}

}  // namespace launcher
