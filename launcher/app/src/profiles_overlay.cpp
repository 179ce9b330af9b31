// The profiles overlay over every page: the create-profile dialog of a run
// without a current profile and the save migration offer, with the avatars
// they draw and the photo chosen for a new profile.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/log.h"
#include "launcher/profiles/profile_texts.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// These are positions in texts_, not texts. If entries are inserted there, these numbers must move
// with them or the dialogs show the wrong wording.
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
// Feeds both the counter and the limit given to the text field, so the two agree.
constexpr int kNameLength = 15;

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

// The list belongs to the window being built, so this must be called between a window's begin and
// end; in the dialogs it is the modal's.
ImDrawList* Draw() {
  return ImGui::GetWindowDrawList();
}

// A stored 0xRRGGBB colour as an opaque ImGui colour.
uint32_t Opaque(uint32_t rgb) {
  // Red and blue change places because ImGui keeps red in the lowest byte: 0x112233 becomes
  // 0xff332211.
  return 0xff000000u | ((rgb & 0xffu) << 16) | (rgb & 0xff00u) | ((rgb >> 16) & 0xffu);
}

// A box of `width` x `height` points centred on the viewport, its corner on
// whole pixels.
ImRect CentredBox(ImVec2 size, float width, float height) {
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  // The width is in points and scaled here, but the height arrives in pixels, because callers add
  // it up from measured text. Scaling it again would make the box too tall on a scaled display.
  const float w = Scaled(width), h = height;
  const float x = std::round(origin.x + (size.x - w) * 0.5f);
  const float y = std::round(origin.y + (size.y - h) * 0.5f);
  return ImRect(x, y, x + w, y + h);
}

void DrawBox(const ImRect& box) {
  FillRect(box, kBoxFill, 16);
  StrokeRect(box, kBoxOutline, 16, 1);
}

// Shared by both dialogs. Their box heights count on 46 points for the button row, so a new height
// has to go into those sums too.
ButtonStyle AccentButton() {
  ButtonStyle style;
  style.kind = kButtonPrimary;
  style.text = {kSourceSansBold, 15.0f, 0.0f};
  style.height = 46.0f;
  return style;
}

}  // namespace

// [SECTION] The photo of a new profile

void App::ChoosePhoto() {
  // One chooser at a time: a second press while either one is open does nothing. Assigning over a
  // pending std::async future would also block this thread until the first chooser had closed.
  if (photo_desktop_chooser_.valid() || chooser_.open()) return;
  // Once the desktop's chooser has failed, TakeDesktopPhotoAnswer sets this flag and later presses
  // go straight to the launcher's own.
  if (!desktop_chooser_missing_) {
    // The desktop's chooser first; the answer is taken by PollDialogPhoto.
    // Every file is offered: what is no picture is refused when read.
    platform::ChooserRequest request;
    request.title = texts_[kUploadPhotoText];
    const char* home = std::getenv("HOME");
    if (home != nullptr) request.start_in = home;
    // The thread holds its own reference to the flag, so the pointer it passes on stays valid for
    // as long as the chooser runs.
    std::shared_ptr<std::atomic<bool>> stop = dlc_desktop_chooser_stop_.flag;
    // The request is copied into the thread because the local one is gone after the return. The
    // future is kept in a member since the destructor of a std::async future waits for its thread,
    // which would freeze the frame.
    photo_desktop_chooser_ = std::async(std::launch::async, [request, stop] {
      return platform::ChooseWithDesktop(request, stop.get());
    });
    LogLine("profiles: asking the desktop's chooser for a photo");
    return;
  }
  OpenOwnPhotoChooser();
}

void App::OpenOwnPhotoChooser() {
  // The launcher's own chooser, listing pictures, from the home folder.
  const char* home = std::getenv("HOME");
  // With an error code the folder test reports failure instead of throwing, and a missing or
  // unreadable home falls back to the program folder.
  std::error_code error;
  const std::filesystem::path start = home != nullptr && std::filesystem::is_directory(home, error)
                                          ? std::filesystem::path(home)
                                          : program_folder_;
  // The chooser is given the same photo_request_ that a desktop answer is written to, so
  // TakePickedPhoto has one place to look.
  chooser_.Open(ChooserKind::kPhoto, start, photo_request_);
  LogLine("profiles: choosing a photo in %s", PathToUtf8(start).c_str());
  RequestRedraw();
}

// Passes a finished desktop answer on to photo_request_, or falls back to the launcher's own
// chooser. It is polled each frame, and the asker affects just the log.
void App::TakeDesktopPhotoAnswer(PhotoAsker asker) {
  if (!photo_desktop_chooser_.valid()) return;
  // The desktop's chooser answers on its own thread; frames go on until its
  // answer is taken.
  RequestRedraw();
  // A wait of zero seconds asks without blocking, so the page keeps drawing while the chooser is
  // open.
  if (photo_desktop_chooser_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  const char* part = asker == PhotoAsker::kEditor ? "edit" : "profiles";
  // Taking the answer leaves the future invalid, which is what lets ChoosePhoto start another
  // chooser.
  const platform::ChooserAnswer answer = photo_desktop_chooser_.get();
  if (answer.outcome == platform::ChooserOutcome::kChosen) {
    LogLine("%s: the desktop's chooser chose %s", part, PathToUtf8(answer.path).c_str());
    std::lock_guard<std::mutex> hold(photo_request_->lock);
    photo_request_->path = PathToUtf8(answer.path);
  } else if (answer.outcome == platform::ChooserOutcome::kCancelled) {
    // Cancelling leaves the request empty, so the photo and avatar chosen earlier stay as they
    // are.
    if (asker == PhotoAsker::kCreateDialog)
      LogLine("profiles: the desktop's chooser was cancelled");
  } else {
    LogLine("%s: no desktop chooser (%s); the launcher's own", part, answer.problem.c_str());
    // Remembered for later presses, while the line below gives the player a chooser for the
    // present one.
    desktop_chooser_missing_ = true;
    OpenOwnPhotoChooser();
  }
}

// Takes a picked photo from chooser to dialog over several frames: desktop answer, then path, then
// decoding, then the slot that is drawn. Frames in between return early with nothing changed.
void App::PollDialogPhoto() {
  // The profile editor uses the same future and request, so without this test the dialog could
  // take a photo picked there.
  if (profile_dialog_ != ProfileDialog::kNewProfile) return;
  TakeDesktopPhotoAnswer(PhotoAsker::kCreateDialog);
  std::string path;
  // The outer optional is empty while there is nothing to take; the inner one is empty when
  // decoding finished but the file was not a readable picture.
  std::optional<std::optional<RgbaImage>> decoded = TakePickedPhoto(path);
  if (!decoded) return;
  // A failed read sets the message and leaves the earlier photo and avatar choice in place.
  if (!*decoded) {
    dialog_error_ = texts_[kUnreadablePhotoText];
    LogLine("profiles: the photo %s could not be read", OneLogLine(path).c_str());
    return;
  }
  // A good photo clears whatever message stood there, including one from a failed Create.
  dialog_error_.clear();
  SetDialogPhoto(std::move(*decoded));
  // The value -1 stands for the photo tile, so a new photo is selected as soon as it arrives.
  dialog_avatar_ = -1;
  LogLine("profiles: photo %s taken (%ux%u)", OneLogLine(path).c_str(), kPhotoSide, kPhotoSide);
}

// Has two stages, told apart by whether photo_decode_ is valid: first wait for a path, then wait
// for its decoding. The path argument is written only when a result is returned, good or bad.
std::optional<std::optional<RgbaImage>> App::TakePickedPhoto(std::string& path) {
  // While one photo is being decoded a newer pick stays in photo_request_ and is taken up after
  // this result has been collected.
  if (!photo_decode_.valid()) {
    std::optional<std::string> picked;
    {
      // The lock covers just the swap, which also empties the request so that a pick is handled
      // once.
      std::lock_guard<std::mutex> hold(photo_request_->lock);
      picked.swap(photo_request_->path);
    }
    if (!picked) return std::nullopt;
    // A photo is any file: decoding a large one takes a while, which the
    // page spends drawing.
    photo_decode_path_ = std::move(*picked);
    // The path is converted and copied into the task here, so the thread does not read the member.
    photo_decode_ = std::async(std::launch::async, [file = Utf8ToPath(photo_decode_path_)] {
      return LoadSquarePhoto(file, kPhotoSide);
    });
  }
  RequestRedraw();  // frames go on until the photo is taken
  if (photo_decode_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return std::nullopt;
  path = photo_decode_path_;
  // This makes the future invalid again, and the next call goes back to looking for a pick.
  return photo_decode_.get();
}

// The slot holds both the decoded image, which Create writes to the profile's folder, and the
// texture that the preview and the photo tile draw.
void App::SetDialogPhoto(std::optional<RgbaImage> image) {
  SetPhotoSlot(dialog_photo_, std::move(image));
}

// [SECTION] Overlay

void App::ProfilesPage(ImVec2 size) {
  PollDialogPhoto();
  if (profile_dialog_ == ProfileDialog::kClosed) return;
  // Opened until the first drawn frame sets the flag. The name must match the one given to
  // BeginPopupModal, and both calls must be made at the same ID level.
  if (!profile_dialog_open_) ImGui::OpenPopup("##profiles");
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // ImGui's own dimming is made transparent because the modal paints its own backdrop below;
  // otherwise the page would be darkened twice.
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginPopupModal("##profiles", nullptr, flags)) {
    FillRect(ImRect(viewport->Pos,
                    ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)),
             WithAlpha(colour::kWindowBackground, 0.82f), 0);
    if (profile_dialog_ == ProfileDialog::kMigrationOffer) {
      MigrationOfferDialog(size);
    } else if (profile_dialog_ == ProfileDialog::kNewProfile) {
      CreateProfileDialog(size);
    }
    // Set after the dialog has drawn, because the dialogs read false as their first frame and
    // place the focus then.
    profile_dialog_open_ = true;
    if (profile_dialog_ == ProfileDialog::kClosed) {
      profile_dialog_open_ = false;
      // Has to run between the popup's begin and end, since it closes the popup being built. A
      // dialog finished in this frame therefore closes in this frame.
      ImGui::CloseCurrentPopup();
      LogLine("profiles: the dialog closes");
    }
    ImGui::EndPopup();
  }
  // Outside the condition, because the styles were pushed whether or not the popup was drawn.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// [SECTION] Create-profile dialog

void App::LogDialogFocus() {
  // Where the keyboard and the pad are in the dialog, for the log.
  const ImGuiID focused = GImGui->NavId;
  // The dialog calls this every frame; comparing with the last ID writes one line per change of
  // focus.
  if (focused == dialog_focus_logged_) return;
  dialog_focus_logged_ = focused;
  std::string name;
  const auto matches = [&](const char* id) {
    if (ImGui::GetID(id) != focused) return false;
    name = id;
    return true;
  };
  if (!matches("##profile_name") && !matches("##create_profile")) {
    char id[16];
    // Indices 0 to 5 cover the six avatar tiles and the colours with the same numbers. The loop
    // ends at the first name that matches.
    for (size_t i = 0; i < 6 && name.empty(); ++i) {
      std::snprintf(id, sizeof id, "##avatar%zu", i);
      matches(id);
      std::snprintf(id, sizeof id, "##color%zu", i);
      matches(id);
    }
  }
  // Skips the leading "##". A focused item that matches none of these names is remembered but not
  // logged.
  if (!name.empty()) LogLine("profiles: focus on %s", name.c_str() + 2);
}

// Works out the full height before drawing, because the box is centred and its top depends on it;
// then y walks down through the same distances. What the player enters lives in members, so it
// survives the frames in which the file chooser takes the dialog's place.
void App::CreateProfileDialog(ImVec2 size) {
  if (chooser_.open() && chooser_.kind() == ChooserKind::kPhoto) {
    // At most 640 points high, and always 40 points less than the window: at scale 1 a window 600
    // high gives a chooser of 560.
    const ImRect card = CentredBox(size, 600, std::min(Scaled(640), size.y - Scaled(40)));
    DrawBox(card);
    DrawFileChooser(card);
    return;
  }
  const float label_line = LineHeight(kLabelStyle);
  const float wrap = Scaled(452);
  // The final false measures without drawing. The wrap of 452 points is the box width less the 120
  // before the title and the 28 at the right edge.
  const float subtitle_height =
      DrawWrappedText(kSubtitleStyle, ImVec2(), wrap, 1.5f, 0, texts_[kCreateSubtitleText], false);
  // The header is as tall as the 72 point avatar preview or the title with its subtitle, whichever
  // is more, so a long translation moves the fields down.
  const float header =
      std::max(Scaled(72), Scaled(6) + LineHeight(kCreateTitleStyle) + subtitle_height);
  const float error_line = dialog_error_.empty() ? 0.0f : LineHeight(kErrorStyle) + Scaled(12);
  // Repeats every step that y makes below, in the same order. A changed gap or field height must
  // be changed in both places, or the button no longer sits 28 points above the bottom edge.
  const float height = Scaled(28) + header + Scaled(24) + label_line + Scaled(8 + 48 + 22) +
                       label_line + Scaled(10 + 76 + 22) + label_line + Scaled(10 + 44 + 26) +
                       Scaled(46 + 28) + error_line;
  const ImRect box = CentredBox(size, 600, height);
  DrawBox(box);
  const float x0 = box.Min.x, y0 = box.Min.y;
  const float left = x0 + Scaled(28);

  // Header: the preview and the title with its subtitle.
  const std::string_view preview_key = AvatarKeyOf(dialog_avatar_);
  DrawAvatar(ImVec2(left, y0 + Scaled(28)), 72, preview_key, dialog_photo_.texture, dialog_color_);
  DrawText(kCreateTitleStyle, ImVec2(x0 + Scaled(120), y0 + Scaled(28)), colour::kTextPrimary,
           texts_[kCreateTitleText]);
  DrawWrappedText(
      kSubtitleStyle,
      ImVec2(x0 + Scaled(120), y0 + Scaled(28) + LineHeight(kCreateTitleStyle) + Scaled(6)), wrap,
      1.5f, colour::kTextTertiary, texts_[kCreateSubtitleText]);
  float y = y0 + Scaled(28) + header + Scaled(24);

  // Name with its counter.
  DrawText(kLabelStyle, ImVec2(left, y), colour::kTextPrimary, texts_[kNameLabelText]);
  char counter[32];
  // Counts characters, not bytes, so a letter stored in two bytes counts as one against the limit
  // of 15.
  std::snprintf(counter, sizeof counter, "%zu/%zu", Utf8Length(dialog_name_),
                static_cast<size_t>(kNameLength));
  const float counter_width = MeasureText(kCounterStyle, counter).x;
  DrawText(kCounterStyle, ImVec2(x0 + Scaled(572) - counter_width, y), colour::kTextMuted, counter,
           label_line);
  y += label_line + Scaled(8);
  // Typing goes into the name at once.
  if (!profile_dialog_open_) ImGui::SetKeyboardFocusHere();
  // SetKeyboardFocusHere aims at the next widget, so nothing may be placed between it and this
  // field.
  if (TextField("##profile_name", ImRect(left, y, left + Scaled(544), y + Scaled(48)), dialog_name_,
                kNameLength, texts_[kNamePlaceholderText])) {
    LogLine("profiles: name \"%s\" %zu/%d", dialog_name_.c_str(), Utf8Length(dialog_name_),
            kNameLength);
  }
  y += Scaled(48 + 22);

  // Avatars: the five drawings and the photo tile.
  DrawText(kLabelStyle, ImVec2(left, y), colour::kTextPrimary, texts_[kAvatarLabelText]);
  y += label_line + Scaled(10);
  // Tiles 0 to 4 are the built-in drawings and tile 5 is the photo, which dialog_avatar_ holds as
  // -1. Six tiles of 76 at steps of 86 take 506 of the 544 points available.
  for (size_t i = 0; i < 6; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "##avatar%zu", i);
    const float tile_x = left + Scaled(86) * static_cast<float>(i);
    const ImRect tile(tile_x, y, tile_x + Scaled(76), y + Scaled(76));
    const HitFlags hit = HitTargetById(id, tile, true);
    const ImVec2 centre = tile.GetCenter();
    const bool selected =
        (i < 5 && dialog_avatar_ == static_cast<int>(i)) || (i == 5 && dialog_avatar_ == -1);
    // The picture is inset by 6 points to 64 across, which leaves room for the selection ring
    // around it.
    const ImRect inner(tile.Min.x + Scaled(6), tile.Min.y + Scaled(6), tile.Max.x - Scaled(6),
                       tile.Max.y - Scaled(6));
    if (i < 5) {
      DrawSvgDocument(kBuiltInAvatars[i].key, kBuiltInAvatars[i].body, kAvatarViewBox, inner, true);
    } else if (dialog_photo_.texture != nullptr) {
      DrawTexture(dialog_photo_.texture, inner, true);
    } else {
      Draw()->AddCircleFilled(centre, Scaled(36), kPhotoDisc, 64);
      // The dashed edge is left out when the tile is selected, as the solid ring is drawn in the
      // same place.
      if (!selected)
        DashedRoundRect(ImRect(centre.x - Scaled(36), centre.y - Scaled(36), centre.x + Scaled(36),
                               centre.y + Scaled(36)),
                        kPhotoDash, 36, 4, 3);
      DrawIcon(Icon::kCamera, ImVec2(centre.x - Scaled(10), centre.y - Scaled(20)), 20,
               colour::kTextSecondary, 2.0f, false);
      const std::string caption = Ellipsize(kCaptionStyle, texts_[kUploadPhotoText], Scaled(68));
      DrawText(
          kCaptionStyle,
          ImVec2(centre.x - MeasureText(kCaptionStyle, caption).x * 0.5f, centre.y + Scaled(2)),
          colour::kTextSecondary, caption);
    }
    if (selected) {
      // A radius of 36.5 with a 3 point line covers 35 to 38, which ends exactly at the tile's
      // edge.
      Draw()->AddCircle(centre, Scaled(36.5f), colour::kAccent, 64, Scaled(3));
    } else if (hit.hovered) {
      Draw()->AddCircle(centre, Scaled(36.5f), kHoverRing, 64, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(tile, 38);
    if (hit.pressed) {
      // Pressing the photo tile selects a photo already loaded. If that photo is selected or none
      // is loaded, the press opens a chooser, and the selection changes later, when
      // PollDialogPhoto has a readable picture.
      if (i < 5) {
        dialog_avatar_ = static_cast<int>(i);
      } else if (dialog_photo_.image && dialog_avatar_ != -1) {
        dialog_avatar_ = -1;
      } else {
        ChoosePhoto();
      }
      LogLine("profiles: avatar %d", dialog_avatar_);
    }
  }
  y += Scaled(76 + 22);

  // Colours.
  DrawText(kLabelStyle, ImVec2(left, y), colour::kTextPrimary, texts_[kColorLabelText]);
  y += label_line + Scaled(10);
  for (size_t i = 0; i < kProfileColors.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "##color%zu", i);
    const float swatch_x = left + Scaled(54) * static_cast<float>(i);
    const ImRect swatch(swatch_x, y, swatch_x + Scaled(44), y + Scaled(44));
    const HitFlags hit = HitTargetById(id, swatch, true);
    const ImVec2 centre = swatch.GetCenter();
    Draw()->AddCircleFilled(centre, Scaled(17), Opaque(kProfileColors[i]), 48);
    // The ring covers 19 to 22 points around a disc of 17, so a gap of 2 separates them and the
    // ring ends at the edge of the 44 point swatch.
    if (dialog_color_ == static_cast<int>(i)) {
      Draw()->AddCircle(centre, Scaled(20.5f), colour::kTextPrimary, 48, Scaled(3));
    } else if (hit.hovered) {
      Draw()->AddCircle(centre, Scaled(20.5f), kHoverRing, 48, Scaled(3));
    }
    if (hit.nav_focused) DrawFocusRing(swatch, 22);
    if (hit.pressed) {
      dialog_color_ = static_cast<int>(i);
      LogLine("profiles: colour %d", dialog_color_);
    }
  }
  y += Scaled(44);

  if (!dialog_error_.empty()) {
    DrawText(kErrorStyle, ImVec2(left, y + Scaled(12)), colour::kDanger,
             Ellipsize(kErrorStyle, dialog_error_, Scaled(544)));
    // Uses the value measured at the top, so the step matches the box height. A message set
    // further down shows from the next frame, when the box has grown for it.
    y += error_line;
  }
  y += Scaled(26);

  // Create.
  LogDialogFocus();
  const ButtonStyle style = AccentButton();
  // A name of nothing but spaces trims to empty and keeps the button disabled; the trimmed form is
  // what gets stored.
  const std::string trimmed = TrimSpaces(dialog_name_);
  const float button_width = ButtonWidth(style, texts_[kCreateButtonText]);
  // Most frames end here. The code below runs once for each press of Create.
  if (!Button("##create_profile", ImVec2(box.Max.x - Scaled(28) - button_width, y), style,
              texts_[kCreateButtonText], !trimmed.empty()))
    return;

  const std::string_view key = AvatarKeyOf(dialog_avatar_);
  std::string why;
  PlayerProfile* profile =
      CreateProfile(store_, trimmed, key, dialog_color_, kLauncherWriterVersion, &why);
  if (profile == nullptr) {
    // The reason names the file, so the player knows what to mend.
    dialog_error_ = FormatText(texts_[kNotSavedText], why.c_str());
    LogLine("profiles: the profile could not be created: %s", OneLogLine(why).c_str());
    // The dialog stays open with the name, avatar and colour untouched, so the player can try
    // again.
    return;
  }
  // Runs after CreateProfile because the picture goes into the folder of the new profile.
  if (dialog_avatar_ == -1 && dialog_photo_.image) {
    // The key says "photo" only while the picture is in place.
    if (!SavePng(profile->folder / kPhotoFileName, *dialog_photo_.image)) {
      LogLine("profiles: the photo could not be saved, the profile gets the fox");
      // The profile was created with the photo's key, so both the copy in memory and its file are
      // switched to the first built-in avatar.
      profile->avatar = kBuiltInAvatars[0].key;
      WriteProfileToml(store_, *profile);
    }
  }
  LogLine("profiles: created profile %s (%s, avatar %s, colour %d)", profile->id.c_str(),
          profile->name.c_str(), profile->avatar.c_str(), profile->color);
  // Marked closed before the calls below, so that a dialog state set by one of them is not
  // overwritten.
  profile_dialog_ = ProfileDialog::kClosed;
  // The photo is dropped once it has been dealt with, so a later dialog does not start with it.
  SetDialogPhoto(std::nullopt);
  RegisterThisGame();
  CheckSaveMigration();
  LoadAchievements();
  LoadProfileGames();
}

// [SECTION] Save migration offer

void App::MigrationOfferDialog(ImVec2 size) {
  // The name is copied into a std::string because c_str() needs terminated text; the copy lives
  // until the whole expression has been evaluated.
  const std::string title =
      CutUtf8(FormatText(texts_[kOfferTitleText], std::string(kThisGameName).c_str()), 255);
  const float wrap = Scaled(504);
  // Title and body are measured with the same wrap and line spacing they are drawn with below. If
  // those drift apart, the text no longer fits the space reserved for it.
  const float title_height =
      DrawWrappedText(kOfferTitleStyle, ImVec2(), wrap, 1.15f, 0, title, false);
  const float body_height =
      DrawWrappedText(kSubtitleStyle, ImVec2(), wrap, 1.5f, 0, texts_[kOfferBodyText], false);
  // The sum follows y: 28 above the title, 12 to the body, 28 to the buttons, 46 for the buttons
  // and 28 below.
  const float height = Scaled(28) + title_height + Scaled(12) + body_height + Scaled(28 + 46 + 28);
  const ImRect box = CentredBox(size, 560, height);
  DrawBox(box);
  const float left = box.Min.x + Scaled(28);
  float y = box.Min.y + Scaled(28);
  DrawWrappedText(kOfferTitleStyle, ImVec2(left, y), wrap, 1.15f, colour::kTextPrimary, title);
  y += title_height + Scaled(12);
  DrawWrappedText(kSubtitleStyle, ImVec2(left, y), wrap, 1.5f, colour::kTextTertiary,
                  texts_[kOfferBodyText]);
  y += body_height + Scaled(28);

  const ButtonStyle keep_profile_style = AccentButton();
  ButtonStyle keep_installation_style;
  keep_installation_style.kind = kButtonSecondary;
  keep_installation_style.text = {kSourceSansSemiBold, 14.0f, 0.0f};
  keep_installation_style.height = 46.0f;
  const float profile_width = ButtonWidth(keep_profile_style, texts_[kKeepProfileText]);
  const float installation_width =
      ButtonWidth(keep_installation_style, texts_[kKeepInstallationText]);
  // The row is laid out from the right edge: keeping the profile's files sits outermost and the
  // other button 10 points to its left, so both widths are needed first.
  const float profile_x = box.Max.x - Scaled(28) - profile_width;
  // Done on the first frame alone; repeating it would pull the focus back each time the player
  // moved to the other button.
  if (!profile_dialog_open_) RequestFocus(ImGui::GetID("##keep_profile"), true);
  const bool keep_profile =
      Button("##keep_profile", ImVec2(profile_x, y), keep_profile_style, texts_[kKeepProfileText]);
  const bool keep_installation =
      Button("##keep_installation", ImVec2(profile_x - Scaled(10) - installation_width, y),
             keep_installation_style, texts_[kKeepInstallationText]);
  // One flag carries the answer, true for the profile's files and false for this installation's.
  // The dialog is marked closed first, and ProfilesPage then closes the popup in the same frame.
  if (keep_profile || keep_installation) {
    LogLine("profiles: keeping %s files", keep_profile ? "the profile's" : "this installation's");
    profile_dialog_ = ProfileDialog::kClosed;
    MigrateSaves(keep_profile);
  }
}

}  // namespace launcher
