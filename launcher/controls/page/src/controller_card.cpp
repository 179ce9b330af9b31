// The Controls page's controller sections: the controller's identity and
// instrument, the capture of keys and buttons, the calibration rows and
// the controller card.
#include "launcher/controls/page/controls_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "controls_parts.h"
#include "controls_rows.h"
#include "launcher/controls/button_remap.h"
#include "launcher/controls/controller_settings.h"
#include "launcher/controls/gamepads.h"
#include "launcher/controls/key_binds.h"
#include "launcher/log.h"
#include "launcher/options/options.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/texts/texts.h"

namespace launcher {

using namespace controls_parts;
using controls_rows::ClearRequested;
using controls_rows::SettingRow;
using controls_rows::ValueChip;
using controls_rows::ValueChipSpec;

namespace {

// Game buttons of the control labels' binding codes; -1 for none.
int GameButtonOfCode(int code) {
  // A code without a game button gives -1, and ControllerCard then draws its row with a disabled
  // chip. Code 12 gives kButtonX, for example, and code 5 gives -1.
  switch (code) {
    case 10:
      return kButtonA;
    case 11:
      return kButtonB;
    case 12:
      return kButtonX;
    case 13:
      return kButtonY;
    case 14:
      return kButtonLeftShoulder;
    case 15:
      return kButtonRightShoulder;
    case 16:
      return kButtonLeftTrigger;
    case 17:
      return kButtonRightTrigger;
    case 4:
      return kButtonLeftStick;
    case 9:
      return kButtonRightStick;
    case 22:
      return kButtonStart;
    case 23:
      return kButtonBack;
    default:
      return -1;
  }
}

// The nine readings of a controller: both sticks and triggers, and for
// tilt its accelerometer in thousandths of m/s².
Readings ReadController(SDL_GameController* pad, bool with_accelerometer) {
  // The braces zero all the readings, so whatever can't be read stays 0: everything for a null
  // pad, and entries 6 to 8 without an accelerometer.
  Readings r{};
  if (pad == nullptr) return r;
  // SDL numbers the stick axes 0 to 3 and the triggers 4 and 5, so the loop index serves both as
  // the axis and as the place in the readings.
  for (int axis = 0; axis < 6; ++axis)
    r[static_cast<size_t>(axis)] =
        SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(axis));
  // SDL delivers sensor data only once the sensor is enabled, so enabling has to come before the
  // read below.
  if (with_accelerometer && SDL_GameControllerHasSensor(pad, SDL_SENSOR_ACCEL)) {
    SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_ACCEL, SDL_TRUE);
    float values[3] = {};
    // Zero is SDL's success value. On a failure the three tilt readings keep their 0.
    if (SDL_GameControllerGetSensorData(pad, SDL_SENSOR_ACCEL, values, 3) == 0) {
      // Rounding to thousandths lets tilt share the integer array with the axes: 9.81 m/s² becomes
      // 9810.
      for (int i = 0; i < 3; ++i)
        r[static_cast<size_t>(6 + i)] = static_cast<int>(std::lround(values[i] * 1000.0f));
    }
  }
  return r;
}

}  // namespace

// [SECTION] Controller identity and instrument

const std::string& ControlsPage::ControllerKey(SDL_JoystickID id) {
  // The key is worked out once per joystick id and then served from the cache, since the page asks
  // for it several times in a frame and a miss opens the device.
  if (const auto found = state_.key_cache.find(id); found != state_.key_cache.end())
    return found->second;
  std::string key;
  // SDL opens controllers by device index and not by instance id. A negative index skips the
  // serial and leaves the GUID as the key.
  const int index = DeviceIndexOf(id);
  if (index >= 0) {
    // SDL counts the opens of a controller, so the close below gives back only this one and leaves
    // a handle held elsewhere open.
    if (SDL_GameController* pad = SDL_GameControllerOpen(index)) {
      const char* serial = SDL_GameControllerGetSerial(pad);
      // The serial belongs to the open controller, so it is copied into the key before the close.
      if (serial != nullptr && UsableSerial(serial)) key = serial;
      SDL_GameControllerClose(pad);
    }
  }
  // A GUID describes a model rather than a single unit, so two controllers of one model without a
  // usable serial can end up sharing a key and its settings.
  if (key.empty()) key = JoystickGuidText(id);
  return state_.key_cache.emplace(id, std::move(key)).first->second;
}

bool ControlsPage::Clearing(const HitFlags& flags) const {
  // The button that ended a wait for an input is no clear gesture.
  return !state_.assignment.hold_until_released && ClearRequested(flags);
}

bool ControlsPage::DeviceSings(PageShell& shell, std::string_view key) const {
  Options& options = shell.options();
  // The qualifier is needed: inside the class the plain name finds this method and hides the free
  // function.
  return launcher::DeviceSings(options.gamepad_device_subtypes, key);
}

float ControlsPage::InstrumentRow(PageShell& shell, ImVec2 position, float width,
                                  const std::string& key) {
  // Draws the row whose chip toggles whether the device sings, and returns the row's height
  // without the gap below, which ControllerCard adds itself.
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  const ImRect row = RowRect(position, width);
  const ImRect chip = ChipRect(row, Scaled(190));
  SettingRow(row, 0, texts[546], chip.Min.x - Scaled(14), false);
  // Read before the chip is handled, so after a press this frame still shows the old choice and
  // the next one the new.
  const bool sings = DeviceSings(shell, key);
  ValueChipSpec spec;
  spec.label =
      sings ? MoreOr(shell.language(), 25, texts, 548) : MoreOr(shell.language(), 24, texts, 547);
  if (sings) {
    spec.icon = static_cast<int>(Icon::kMicrophone);
    spec.icon_color = kAccent;
  }
  ImGui::PushID("part");
  const HitFlags flags = ValueChip("##chip", chip, spec);
  // The id is asked for inside the same PushID scope as the chip; outside it the same name would
  // give another id.
  state_.panel.Register(ImGui::GetID("##chip"));
  ImGui::PopID();
  if (flags.pressed) {
    // A controller that sings shows no button or calibration rows, so a wait started from one of
    // them must not live on unseen.
    CancelAssignment();
    options.gamepad_device_subtypes = ToggleSinging(options.gamepad_device_subtypes, key);
    shell.SaveOptions();
  }
  return Scaled(44);
}

std::string ControlsPage::SingersLine(PageShell& shell) {
  // Collects the names of the devices that sing into one line, or returns texts[545] alone when
  // there are none.
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  std::string names;
  // The separator goes before each name but the first, so three names give two commas and none at
  // the end.
  const auto add = [&](std::string_view name) {
    if (!names.empty()) names += ", ";
    names += name;
  };
  for (SDL_JoystickID id : GamepadIds()) {
    const int type = JoystickTypeOf(id);
    // Guitars and drum kits are left out even if their key is among the singing devices, just as
    // ControllerCard offers them no instrument row.
    if (type == kJoystickTypeGuitar || type == kJoystickTypeDrumKit) continue;
    if (!DeviceSings(shell, ControllerKey(id))) continue;
    const std::string name = GamepadNameOf(id);
    add(name.empty() ? std::string_view(texts[200]) : std::string_view(name));
  }
  // The keyboard counts only while mnk_mode is on, whatever its stored choice says.
  if (options.mnk_mode && DeviceSings(shell, kKeyboardControllerKey)) add(texts[375]);
  if (names.empty()) return texts[545];
  std::string line = FormatText(texts[544], names.c_str());
  if (line.size() > 511) line.resize(511);
  return line;
}

std::string ControlsPage::GamepadDisplayName(PageShell& shell, const ControlsDevice& device) const {
  // The device's own name comes first, then the product name of its type, then the general
  // texts[200], so the result doesn't depend on the driver giving a name.
  const LauncherTexts& texts = shell.texts();
  if (!device.name.empty()) return device.name;
  const std::string_view product = ProductName(device.gamepad_type);
  return product.empty() ? std::string(texts[200]) : std::string(product);
}

// [SECTION] Capture and assignment

void ControlsPage::CancelAssignment() {
  // Ends whichever wait is on: for a key, for a controller button or for a calibration. It is
  // called freely before other actions, so it logs only when there was something to end.
  if (state_.capture.control >= 0 || state_.assignment.button >= 0 ||
      state_.calibration.Waiting()) {
    LogLine("controls: the wait ended");
  }
  state_.capture.control = -1;
  state_.assignment.button = -1;
  // Only a waiting calibration goes back to idle; any other state it holds stays as it is.
  if (state_.calibration.Waiting()) state_.calibration.state = kCalibrationIdle;
  // The modifier fields are cleared with the wait, so the next capture doesn't start with
  // modifiers left from this one.
  state_.capture.held_modifiers = 0;
  state_.capture.modifiers_only = 0;
  state_.capture.first_modifier = 0;
}

void ControlsPage::StartKeyCapture(int control, int slot) {
  // A control of 0 or more marks the capture as active. The slot is kept until CommitKeyCapture
  // hands it to CommitIntoBind.
  KeyCaptureState& c = state_.capture;
  LogLine("controls: a key for control %d, slot %d", control, slot);
  c.control = control;
  c.slot = slot;
  c.held_modifiers = 0;
  c.modifiers_only = 0;
  c.first_modifier = 0;
}

void ControlsPage::CommitKeyCapture(PageShell& shell, const std::string& text) {
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  const int control = state_.capture.control;
  // A control outside the list changes no bind, but the wait still ends below.
  if (control >= 0 && control < static_cast<int>(options.keybinds.size())) {
    std::string& bind = options.keybinds[static_cast<size_t>(control)];
    bind = CommitIntoBind(bind, state_.capture.slot, text);
    LogLine("controls: control %d takes %s", control, OneLineText(text).c_str());
  }
  // The control number was copied above because this sets the one in the state to -1.
  CancelAssignment();
  shell.SaveOptions();
  // Asked after the bind is stored, so the check sees the binds as they are now, the new one
  // included.
  const std::string notice =
      ReservedKeyNotice(text, options.keybinds, options.debug_hotkeys, texts);
  if (!notice.empty()) {
    LogLine("notice: %s", notice.c_str());
    state_.capture.notice = notice;
    // PanelTitle shows the notice in place of the subtitle until the clock reaches this value. A
    // commit without a notice leaves an earlier one running.
    state_.capture.notice_until = SteadyNow() + 6'000'000'000;
  }
}

bool ControlsPage::KeyCaptureEvent(PageShell& shell, const SDL_Event& event) {
  // KeyCaptureStep decides what the event means and the lines below carry it out. The cancel runs
  // first, and a commit after it would find control -1 and write no bind.
  const KeyCaptureAction action = KeyCaptureStep(state_.capture, event);
  if (action.cancel) CancelAssignment();
  if (action.commit) CommitKeyCapture(shell, *action.commit);
  return action.consumed;
}

void ControlsPage::StartAssignment(int button, SDL_JoystickID id) {
  ButtonAssignment& a = state_.assignment;
  // Compared before CancelAssignment, which sets the button behind this reference to -1. A second
  // press on the waiting row thus ends the wait instead of starting it anew.
  const bool waiting_here = a.button == button && a.joystick == id;
  CancelAssignment();
  if (waiting_here) return;
  a.button = button;
  a.joystick = id;
  LogLine("controls: %s waits for a button of %s", std::string(GameButtonKey(button)).c_str(),
          OneLineText(ControllerKey(id)).c_str());
  // A trigger can be chosen only if it is near rest when the wait begins, below about a tenth of
  // its 32767 range. One already held at 5000 stays unarmed, so it isn't taken by accident, and
  // without a pad both stay unarmed.
  SDL_GameController* pad = OpenGamepad(id);
  a.trigger_armed[0] =
      pad != nullptr && SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) < 3277;
  a.trigger_armed[1] =
      pad != nullptr && SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) < 3277;
}

void ControlsPage::AssignSource(PageShell& shell, int source) {
  Options& options = shell.options();
  ButtonAssignment& a = state_.assignment;
  // Type, key and button are all taken from the assignment before CancelAssignment clears it.
  const std::string type(GamepadTypeNameOrStandard(GamepadTypeOf(a.joystick)));
  const std::string key = ControllerKey(a.joystick);
  const std::optional<std::string> text = AssignSourceText(
      options.gamepad_remap, options.gamepad_device_remap, type, key, a.button, source);
  // Without a text there is nothing to store, but the wait ends all the same.
  if (text) {
    options.gamepad_device_remap = *text;
    shell.SaveOptions();
  }
  CancelAssignment();
  // The chosen button is still down at this point. The flag keeps that press from also counting as
  // a clear gesture or, for Y, as the reset in ResetButton.
  a.hold_until_released = true;
}

bool ControlsPage::AssignmentEvent(PageShell& shell, const SDL_Event& event) {
  Calibration& calibration = state_.calibration;
  // A true result keeps the event from going further. During a calibration the releases and text
  // input are swallowed along with the presses, so no half of a key stroke gets through.
  if (calibration.Waiting()) {
    switch (event.type) {
      case SDL_KEYDOWN:
        // Escape ends the wait; other keys are swallowed without effect.
        if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) calibration.state = kCalibrationIdle;
        return true;
      case SDL_KEYUP:
      case SDL_TEXTINPUT:
      case SDL_MOUSEBUTTONUP:
      case SDL_CONTROLLERBUTTONUP:
        return true;
      case SDL_MOUSEBUTTONDOWN:
        calibration.state = kCalibrationIdle;
        return true;
      case SDL_CONTROLLERBUTTONDOWN:
        // B on any controller ends the wait. It is still held then, so the flag is set as in
        // AssignSource.
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_B) {
          calibration.state = kCalibrationIdle;
          state_.assignment.hold_until_released = true;
        }
        return true;
      default:
        // Axis motion passes through here, because the calibration doesn't need it:
        // CalibrationSection polls the readings in each frame it draws.
        return false;
    }
  }
  const ButtonAssignment& a = state_.assignment;
  // A button of -1 means that nothing waits, and the event goes on to the UI.
  if (a.button < 0) return false;
  switch (event.type) {
    case SDL_KEYDOWN:
      if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) CancelAssignment();
      return true;
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONUP:
    case SDL_CONTROLLERBUTTONUP:
      return true;
    case SDL_MOUSEBUTTONDOWN:
      CancelAssignment();
      return true;
    case SDL_CONTROLLERAXISMOTION: {
      const int axis = event.caxis.axis;
      // The trigger must belong to the awaited controller, be armed and pass about nine tenths of
      // its range. An armed left trigger at 30000 is taken, while at 20000 the motion is swallowed
      // and the wait goes on. Index 0 is the left trigger, SDL's axis 4.
      if ((axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) &&
          event.caxis.which == a.joystick && a.trigger_armed[axis == 4 ? 0 : 1] &&
          event.caxis.value > 29491) {
        AssignSource(shell, axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? kSourceLeftTrigger
                                                                    : kSourceRightTrigger);
      }
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      // SDL's button number is itself the source. Presses on other controllers are swallowed
      // without being assigned.
      if (event.cbutton.which == a.joystick) AssignSource(shell, event.cbutton.button);
      return true;
    default:
      return false;
  }
}

// [SECTION] Calibration rows

float ControlsPage::CalibrationSection(PageShell& shell, ImVec2 position, float width,
                                       SDL_JoystickID id, int joystick_type, int kind) {
  // Advances a running calibration of this controller and kind by one step, then draws its row
  // from the result. The step happens while drawing, so a calibration moves on only in frames that
  // show its row.
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  const int64_t now = SteadyNow();
  const std::string key = ControllerKey(id);
  SDL_GameController* pad = OpenGamepad(id);
  const Readings readings = ReadController(pad, kind == kCalibrationTilt);
  // A reference to the option of this kind, so the step and the clear gesture below write straight
  // into the settings.
  std::string& text = kind == kCalibrationWhammy ? options.gamepad_whammy_calibration
                                                 : options.gamepad_tilt_calibration;
  Calibration& c = state_.calibration;
  // The page has a single calibration state but draws a row for each kind, so only the row that
  // matches both joystick and kind may step it.
  const bool this_row = c.joystick == id && c.kind == kind;
  if (c.state != kCalibrationIdle && this_row) {
    const int before = c.state;
    const CalibrationStepResult step = StepCalibration(c, pad != nullptr, readings, now, key, text);
    for (const std::string& line : step.log_lines)
      LogLine("%s", line.c_str());
    if (step.text_changed) shell.SaveOptions();
    // True only in the frame of the change, so the line is logged once and not for as long as the
    // release takes.
    if (before == kCalibrationPush && c.state == kCalibrationRelease) {
      LogLine("controls: the %s moved: %s, now let go",
              kind == kCalibrationWhammy ? "whammy bar" : "tilt",
              std::string(kReadingNames[static_cast<size_t>(c.chosen_input)]).c_str());
    }
  }
  // Looked up after the step, so a calibration that has just been stored shows in the same frame.
  const std::optional<StoredCalibration> stored = FindCalibration(text, key);
  const float level =
      CalibrationLevel(kind, stored, readings, IsPs3Guitar(id),
                       joystick_type == kJoystickTypeGuitar, state_.whammy_rests[id], now);
  const bool waiting = this_row && c.Waiting();
  const bool whammy = kind == kCalibrationWhammy;

  const ImRect row = RowRect(position, width);
  const ImRect chip = ChipRect(row, Scaled(190));
  const float centre = (row.Min.y + row.Max.y) * 0.5f;
  // The level bar lies 14 points left of the chip, 120 wide and 8 high. The label below is limited
  // by the bar's left edge, so the two don't overlap.
  const ImRect bar(chip.Min.x - Scaled(14) - Scaled(120), centre - Scaled(4),
                   chip.Min.x - Scaled(14), centre + Scaled(4));
  std::string label;
  if (this_row && c.state == kCalibrationPush) {
    label = texts[whammy ? 483 : 487];
  } else if (this_row && c.state == kCalibrationRelease) {
    label = texts[whammy ? 484 : 488];
  } else if (this_row && c.state == kCalibrationFailed) {
    label = texts[485];
  } else {
    // At rest the row names the part and, after a middle dot, tells whether a calibration is
    // stored and for which input.
    label = std::string(texts[whammy ? 478 : 486]) + " \xc2\xb7 ";
    if (stored) {
      label += std::string(texts[482]) + " (" +
               ToUpper(kReadingNames[static_cast<size_t>(stored->input)]) + ")";
    } else {
      label += texts[481];
    }
  }
  SettingRow(row, 0, label, bar.Min.x - Scaled(14), waiting);
  FillRect(bar, 0x1affffff, 4.0f);
  // The level is the filled share of the bar: 0.5 fills 60 of its 120 points.
  if (level > 0.0f)
    FillRect(ImRect(bar.Min.x, bar.Min.y, bar.Min.x + level * bar.GetWidth(), bar.Max.y), kAccent,
             4.0f);
  ValueChipSpec spec;
  spec.label = waiting ? "..." : texts[stored ? 480 : 479];
  spec.busy = waiting;
  ImGui::PushID(whammy ? "whammy" : "tilt");
  const HitFlags flags = ValueChip("##chip", chip, spec);
  state_.panel.Register(ImGui::GetID("##chip"));
  ImGui::PopID();
  if (!waiting) {
    if (flags.pressed) {
      // This has to come before StartCalibration; afterwards it would set the new wait straight
      // back to idle.
      CancelAssignment();
      StartCalibration(c, id, kind, now, readings);
      LogLine("controls: the %s waits for a push", whammy ? "whammy bar" : "tilt");
    } else if (stored && Clearing(flags)) {
      text = SetDeviceEntry(text, key, "");
      shell.SaveOptions();
    }
  }
  // The height includes the 6 points of gap, unlike that of InstrumentRow.
  return Scaled(50);
}

// [SECTION] Controller card

float ControlsPage::ControllerCard(PageShell& shell, ImVec2 position, float width,
                                   SDL_JoystickID id, int gamepad_type, int joystick_type,
                                   bool show_instrument) {
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  const std::string type(GamepadTypeNameOrStandard(gamepad_type));
  const std::string key = ControllerKey(id);
  ButtonMasks masks;
  EffectiveButtonMasks(masks, options.gamepad_remap, options.gamepad_device_remap, type, key);
  float y = position.y;
  const bool guitar = joystick_type == kJoystickTypeGuitar;
  const bool drums = joystick_type == kJoystickTypeDrumKit;
  // Every type that is neither guitar nor drum kit is treated as a gamepad.
  const bool gamepad = !guitar && !drums;

  // One row of the button list. A button of -1 makes a fixed row that can't be assigned. The name
  // comes from label when it is set and otherwise from the text at 185 plus plain.
  struct Row {
    int button = -1;
    const ::launcher::ControlLabel* label = nullptr;
    int plain = -1;
  };
  std::vector<Row> rows;
  const std::span<const ControlLabelGroup> groups = ControlLabels(shell.language());
  // The plain list has 14 rows: 0 to 11 stand for the game buttons of those numbers, 12 is a fixed
  // row and 13 is the guide button.
  if (drums || groups.empty()) {
    for (int j = 0; j < 14; ++j)
      rows.push_back({j < 12 ? j : j == 12 ? -1 : kButtonGuide, nullptr, j});
  } else {
    // The entries are taken by reference because the rows keep their addresses.
    for (const ControlLabelGroup& group : groups)
      for (const ::launcher::ControlLabel& entry : group.labels)
        rows.push_back({GameButtonOfCode(entry.code), &entry, -1});
  }

  if (gamepad && show_instrument) {
    y += InstrumentRow(shell, ImVec2(position.x, y), width, key);
    // For a singing controller the card ends after this row, and the height returned leaves out
    // the gap.
    if (DeviceSings(shell, key)) return y - position.y;
    y += Scaled(6);
  }
  if (gamepad) {
    const ImRect row = RowRect(ImVec2(position.x, y), width);
    const ImVec2 toggle(row.Max.x - Scaled(6 + 52),
                        row.Min.y + (row.GetHeight() - Scaled(30)) * 0.5f);
    SettingRow(row, 0, MoreOr(shell.language(), 22, texts, 22), toggle.x - Scaled(14), false);
    ImGui::PushID("gamepad_tap");
    if (ToggleSwitch("##toggle", toggle, options.gamepad_tap_target)) shell.SaveOptions();
    state_.panel.Register(ImGui::GetID("##toggle"));
    ImGui::PopID();
    y += Scaled(44 + 6);
  }
  if (gamepad || guitar) {
    y += CalibrationSection(shell, ImVec2(position.x, y), width, id, joystick_type,
                            kCalibrationWhammy);
    y += CalibrationSection(shell, ImVec2(position.x, y), width, id, joystick_type,
                            kCalibrationTilt);
  }

  static constexpr uint32_t kFaceColours[] = {0xff89c45b, 0xff6b7bf0, 0xfff2a66a, 0xff47c5e8};
  for (size_t index = 0; index < rows.size(); ++index) {
    const Row& r = rows[index];
    const ImRect row = RowRect(ImVec2(position.x, y), width);
    const ImRect chip = ChipRect(row, Scaled(190));
    // The test for 0 or more matters: an idle assignment holds -1 and would otherwise match the
    // fixed rows.
    const bool waiting =
        r.button >= 0 && state_.assignment.button == r.button && state_.assignment.joystick == id;
    uint32_t dot = 0;
    std::string label;
    if (r.label != nullptr) {
      if (r.label->glyph.empty()) dot = OpaqueOfRgb(r.label->chip_colour);
      label = std::string(r.label->label);
    } else {
      if (r.plain >= 0 && r.plain < 4) dot = kFaceColours[r.plain];
      label = texts[185 + static_cast<size_t>(r.plain)];
    }
    SettingRow(row, dot, label, chip.Min.x - Scaled(14), waiting);
    ValueChipSpec spec;
    std::string chip_text;
    int first = -1;
    // The cases go from strongest to weakest: a wait hides the current source, a fixed row has
    // none to change, and only then may the button index the masks.
    if (waiting) {
      spec.label = texts[199];
      spec.busy = true;
    } else if (r.button < 0) {
      if (r.label != nullptr) {
        chip_text =
            std::string(r.label->alternative.empty() ? r.label->label : r.label->alternative);
      } else {
        chip_text = texts[197];
      }
      spec.label = chip_text;
      spec.enabled = false;
    } else if ((first = FirstSource(masks[static_cast<size_t>(r.button)])) < 0) {
      // An unassigned button keeps its chip enabled, so it can be given a source again.
      spec.label = texts[155];
      spec.empty = true;
    } else {
      // Only the first source is shown, even when the mask holds several.
      const SourceGlyph glyph = GlyphOfSource(first, gamepad_type);
      spec.label = glyph.text;
      spec.icon = glyph.icon;
      spec.icon_color = glyph.icon_colour;
    }
    // The row's index makes the ids differ; the button couldn't, as several fixed rows can share
    // -1.
    ImGui::PushID(static_cast<int>(index));
    const HitFlags flags = ValueChip("##chip", chip, spec);
    // Disabled chips stay out of the panel's rows, so list navigation passes over them.
    if (spec.enabled) state_.panel.Register(ImGui::GetID("##chip"));
    ImGui::PopID();
    if (spec.enabled && flags.pressed) {
      // Pressing the row that already waits ends the wait, as StartAssignment compares button and
      // joystick first.
      StartAssignment(r.button, id);
    } else if (r.button >= 0 && !waiting &&
               FirstSource(masks[static_cast<size_t>(r.button)]) >= 0 && Clearing(flags)) {
      options.gamepad_device_remap =
          ClearButtonText(options.gamepad_remap, options.gamepad_device_remap, type, key, r.button);
      shell.SaveOptions();
    }
    y += Scaled(44 + 6);
  }
  // Takes back the gap after the last row, so the height ends at that row's lower edge.
  y -= Scaled(6);
  return y - position.y;
}

}  // namespace launcher
