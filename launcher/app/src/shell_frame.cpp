// The shell's frame: the events it takes before the UI does, the page shown
// between the header and the footer (or the setup and the preparation in
// their place), the profiles' dialog over it, and the overlay while the game
// starts and runs.
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/controls/gamepads.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher_shell.h"

namespace launcher {

// [SECTION] Input

bool LauncherShell::RouteInput(const SDL_Event& event) {
  // Stays -1 unless a gamepad button goes down or an axis is newly pushed. Real SDL instance ids
  // start at 0, so the test after the switch can tell the two apart.
  int gamepad_input = -1;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      last_input_gamepad_ = false;
      glyph_style_ = kGlyphKeyboard;
      view_label_ = "View";
      style_chosen_by_input_ = true;
      break;
    case SDL_MOUSEMOTION:
      last_input_gamepad_ = false;
      break;
    case SDL_CONTROLLERAXISMOTION: {
      // One entry per gamepad and axis: axis 1 of gamepad 2 gives 2 * 256 + 1 = 513, so the sticks
      // of two gamepads do not overwrite each other's state.
      const int key = (event.caxis.which << 8) | event.caxis.axis;
      const bool pushed = event.caxis.value >= 16001 || event.caxis.value <= -16001;
      bool& was = pushed_axes_[key];
      // Only the step from rest to pushed counts as input. A held stick reports many values, and
      // each of them would otherwise take the glyphs back from a key press or a click. A tilt
      // below about half of the axis's range counts as rest.
      if (pushed && !was) gamepad_input = event.caxis.which;
      was = pushed;
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      // The last gamepad whose button was pressed drives the UI.
      SetNavGamepad(event.cbutton.which);
      gamepad_input = event.cbutton.which;
      break;
    case SDL_DROPFILE:
      // A file dropped during the setup's disc-image step is checked; one
      // dropped on the DLC page chooses its folder (a folder itself).
      if (event.drop.file != nullptr && first_run_ && setup_page_.step() == 1 && !chooser_.open())
        setup_page_.StartIsoCheck(*this, event.drop.file);
      if (event.drop.file != nullptr && !first_run_ && page_ == kPageDlc && !chooser_.open())
        dlc_page_.SetFolder(*this, event.drop.file);
      // SDL leaves this string to the receiver to free. It is freed after both handlers have had
      // their turn, whether or not either of them took the file.
      SDL_free(event.drop.file);
      return true;
    default:
      break;
  }
  // An axis push counts only from the gamepad that drives the UI, while a button press has just
  // named its own gamepad as that one.
  if (gamepad_input >= 0 && IsNavGamepad(gamepad_input)) {
    last_input_gamepad_ = true;
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(gamepad_input);
    // SDL gives null for a gamepad that is no longer open; type 0, SDL's unknown type, then
    // chooses the glyphs.
    const PadGlyphChoice choice =
        GlyphStyleForPad(pad != nullptr ? SDL_GameControllerGetType(pad) : 0);
    glyph_style_ = choice.style;
    view_label_ = choice.view_label;
    style_chosen_by_input_ = true;
  }
  // Called before the releases are let through below, so the controls page sees them as well as
  // the presses.
  const bool consumed = controls_page_.RouteEvent(*this, event);
  // Releases still reach the UI, so that it never holds a key or a button
  // whose press it saw.
  if (event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP) return false;
  return consumed;
}

// [SECTION] Frame

void LauncherShell::Frame(int width, int height) {
  const ImVec2 size(static_cast<float>(width), static_cast<float>(height));
  controls_page_.BeginFrame();
  // Until some input has chosen a style, each frame looks again for the first joystick SDL knows
  // as a game controller, so one plugged in at the start page still changes the glyphs. Without
  // one they are the keyboard's.
  if (!style_chosen_by_input_) {
    PadGlyphChoice choice{kGlyphKeyboard, "View"};
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      choice = GlyphStyleForPad(SDL_GameControllerTypeForIndex(i));
      break;
    }
    glyph_style_ = choice.style;
    view_label_ = choice.view_label;
  }
  SetPadGlyphStyle(glyph_style_, view_label_);
  // Counted down before the polls and the page, so a redraw they ask for is not used up by the
  // frame that asks.
  if (redraw_frames_ > 0) --redraw_frames_;

  // Results are taken before anything is drawn, so this frame already shows them.
  PollAchievements();
  PollProfileGames();
  PollUpdateCheck();
  PollDlc();

  const int page_at_start = page_;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has read the three values by now; popping them here keeps them away from whatever is
  // drawn inside the window.
  ImGui::PopStyleVar(3);

  // The setup and the preparation each take the whole window and leave early, so each needs its
  // own End to match the Begin. The profiles are not read until a frame gets past both.
  if (first_run_) {
    SetupPage(size);
    ImGui::End();
    return;
  }
  if (preparing_pipelines_) {
    PipelinesPage(size);
    ImGui::End();
    return;
  }
  if (!profiles_loaded_) {
    profiles_loaded_ = true;
    ReloadProfiles();
  }
  DrawBackground(size, page_ == kPagePlay ? 0.0f : 0.9f);
  // Leaves 72 units for the header and 52 for the footer, rounded to whole pixels. At scale 1 a
  // viewport 720 high gives the page y from 72 to 668.
  const ImRect page_rect(viewport->Pos.x, viewport->Pos.y + std::round(Scaled(72)),
                         viewport->Pos.x + viewport->Size.x,
                         viewport->Pos.y + viewport->Size.y - std::round(Scaled(52)));

  // Cleared before each page draws, so a page that names no item of its own does not inherit one
  // from the last frame.
  first_focusable_ = 0;
  page_focus_item_ = 0;
  back_item_ = 0;
  BeginFocusFrame();
  switch (page_) {
    case kPagePlay:
      play_page_.Draw(*this, page_rect);
      break;
    case kPageDlc:
      dlc_page_.Draw(*this, page_rect);
      break;
    case kPageAchievements:
      achievements_page_.Draw(*this, achievements_, achievement_icons_, page_rect);
      break;
    case kPageControls:
      controls_page_.Draw(*this, page_rect);
      break;
    case kPageUpdates:
      DrawUpdatesPage(page_rect);
      break;
    case kPageProfileCards:
      profile_cards_page_.Draw(*this, *this, page_rect);
      break;
    case kPageProfile:
      profile_page_.Draw(*this, *this, page_rect);
      break;
    case kPageProfileGames:
      profile_games_page_.Draw(*this, *this, page_rect);
      break;
    case kPageEditProfile:
      edit_profile_page_.Draw(*this, *this, page_rect);
      break;
    default:
      settings_page_.Draw(*this, page_rect);
      break;
  }
  controls_page_.EndFrame();
  const ImGuiID frame_first = EndFocusFrame();
  // An item the page named itself goes before the one the focus frame reports. The header and the
  // footer are drawn after that frame has ended.
  first_focusable_ = page_focus_item_ != 0 ? page_focus_item_ : frame_first;

  HeaderAndFooter(size);
  HeaderNavigation();
  HandlePrompts();
  FocusFirstItem(page_ != page_at_start);
  ImGui::End();

  profiles_overlay_.Draw(*this, *this, size);
  // A request to play does not survive a frame that ends with a profiles' dialog open.
  if (profiles_overlay_.dialog() != ProfileDialog::kClosed && request_ == kRequestPlay)
    request_ = kRequestNone;
  if (game_running_) StartingOverlay(size);
}

// The window takes no input and has no background, so the dimming is the rectangle filled below.
// Frame calls this last, after the page and the dialog.
void LauncherShell::StartingOverlay(ImVec2 size) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin("##starting", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = viewport->Pos;
  draw->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                      WithAlpha(colour::kWindowBackground, 0.88f));
  const ImVec2 centre(origin.x + size.x * 0.5f, origin.y + size.y * 0.5f - Scaled(28));
  const float radius = Scaled(18);
  draw->AddCircle(centre, radius, 0xff302a2a, 48, Scaled(3));
  // The angle grows by 5 radians a second, a full turn in about 1.26 s, and the arc covers 1.9
  // radians, about 109 degrees. IsActive holds while the game runs, which keeps the ring turning.
  const float start = 5.0f * static_cast<float>(ImGui::GetTime());
  draw->PathArcTo(centre, radius, start, start + 1.9f, 24);
  draw->PathStroke(colour::kAccent, 0, Scaled(3));
  const TextStyle style{kSourceSansSemiBold, 18.0f, 0.0f};
  const char* text = texts_[293];
  const ImVec2 measured = MeasureText(style, text);
  DrawText(style, ImVec2(std::floor(centre.x - measured.x * 0.5f), centre.y + Scaled(40)),
           0xffefeded, text);
  ImGui::End();
}

}  // namespace launcher
