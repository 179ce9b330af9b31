// The Controls page's keyboard-and-mouse section: keyboard play, the key
// binds of every control in their groups and the mouse.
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

// Lays out the keyboard-and-mouse section from top to bottom and handles its input in the same
// pass, every frame. The groups of keys are rebuilt from the language's texts, and each control in
// them becomes a row with two key slots. Toggles, cleared keys and sensitivity steps write
// straight into the shell's options and report a change, and the section saves once at its end.
// Which slot is being captured lives in the page's state, so a row only reads it and starts or
// cancels the capture.
const TextStyle kHeadingStyle{kSourceSansBold, 12.0f, 0.14f};

// The face buttons' dots, green, red, blue and yellow (controls 10 to 13).
constexpr uint32_t kFaceDots[] = {0xff89c45b, 0xff6b7bf0, 0xfff2a66a, 0xff47c5e8};

// The plain groups of the keys without the game's labels: the title text
// and the first and last control.
struct PlainKeyGroup {
  size_t title;
  int from, to;
};
// Both ends are inclusive and the ranges join without gap or overlap from 0 to 23; a control
// outside them has no row when the language has no labels.
constexpr PlainKeyGroup kPlainKeyGroups[] = {
    {126, 0, 4}, {127, 5, 9}, {128, 10, 17}, {129, 18, 23}};

// The key binds' two slots: each 150 points wide, 6 apart.
constexpr float kKeySlotWidth = 150.0f;
constexpr float kKeySlotGap = 6.0f;

// `control` indexes the options' keybinds, and a `dot` of 0 draws a ring instead of a disc.
struct KeyRow {
  int control;
  std::string label;
  uint32_t dot;
};
struct KeyGroup {
  std::string title;
  std::vector<KeyRow> rows;
};

KeyRow GenericKeyRow(const LauncherTexts& texts, int control) {
  // Control 11, for example, takes kFaceDots[1], the red one; controls outside 10 to 13 get the
  // ring.
  const uint32_t dot = control >= 10 && control <= 13 ? kFaceDots[control - 10] : 0;
  return KeyRow{control, texts[kFirstControlNameText + static_cast<size_t>(control)], dot};
}

// The groups of keys: the game's labelled groups with the controls they do
// not name under "Other", or the plain groups.
std::vector<KeyGroup> KeyGroupsOf(const LauncherTexts& texts, int language) {
  std::vector<KeyGroup> groups;
  const std::span<const ControlLabelGroup> labels = ControlLabels(language);
  if (labels.empty()) {
    for (const PlainKeyGroup& p : kPlainKeyGroups) {
      KeyGroup group{texts[p.title], {}};
      for (int control = p.from; control <= p.to; ++control)
        group.rows.push_back(GenericKeyRow(texts, control));
      groups.push_back(std::move(group));
    }
    return groups;
  }
  // Marks the controls that a labelled group has taken, so that the rest can be gathered into the
  // last group and stay bindable.
  std::array<bool, kKeybindCount> named{};
  for (const ControlLabelGroup& g : labels) {
    KeyGroup group{std::string(g.title), {}};
    for (const ::launcher::ControlLabel& entry : g.labels) {
      // The code indexes `named` here and the keybinds later, so one out of range must be dropped
      // before either use.
      if (entry.code < 0 || entry.code >= static_cast<int>(kKeybindCount)) continue;
      named[static_cast<size_t>(entry.code)] = true;
      // An entry with a glyph gets the ring. Otherwise its colour is converted, 0x5bc489 becoming
      // 0xff89c45b; the opaque alpha keeps even black from being 0, which would mean a ring.
      group.rows.push_back({entry.code, std::string(entry.label),
                            entry.glyph.empty() ? OpaqueOfRgb(entry.chip_colour) : 0u});
    }
    groups.push_back(std::move(group));
  }
  KeyGroup other{texts[313], {}};
  for (int control = 0; control < static_cast<int>(kKeybindCount); ++control)
    if (!named[static_cast<size_t>(control)]) other.rows.push_back(GenericKeyRow(texts, control));
  if (!other.rows.empty()) groups.push_back(std::move(other));
  return groups;
}

// The text of a key slot being captured: the modifiers held so far, or the
// capture's prompt.
std::string CaptureText(const LauncherTexts& texts, const KeyCaptureState& capture) {
  // Modifiers appear in a fixed order, whatever order they were pressed in. With Shift and Ctrl
  // held the text is both names, each followed by " + ", and then an ellipsis for the key still to
  // come.
  if (capture.held_modifiers == 0) return texts[156];
  std::string text;
  if (capture.held_modifiers & kModifierShift) text += std::string(texts[177]) + " + ";
  if (capture.held_modifiers & kModifierCtrl) text += std::string(texts[178]) + " + ";
  if (capture.held_modifiers & kModifierAlt) text += std::string(texts[179]) + " + ";
  text += "\xe2\x80\xa6";
  return text;
}

}  // namespace

// [SECTION] Keyboard and mouse

float ControlsPage::KeyboardMouseSection(PageShell& shell, float x, float top, float width) {
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  // `y` is the running cursor: the lambdas and rows below move it down, and its distance from
  // `top` is the height returned.
  float y = top;
  bool changed = false;
  const auto toggle_row = [&](const char* id, std::string_view label, bool& flag) {
    const ImRect row = RowRect(ImVec2(x, y), width);
    const ImVec2 at(row.Max.x - Scaled(6 + 52), row.Min.y + (row.GetHeight() - Scaled(30)) * 0.5f);
    SettingRow(row, 0, label, at.x - Scaled(14), false);
    // Every toggle uses the same "##toggle" name, so the pushed id tells them apart. The GetID for
    // the panel must run before PopID to yield the id made in this scope.
    ImGui::PushID(id);
    if (ToggleSwitch("##toggle", at, flag)) changed = true;
    state_.panel.Register(ImGui::GetID("##toggle"));
    ImGui::PopID();
    y += Scaled(44 + 6);
  };
  const auto heading = [&](std::string_view title) {
    y += Scaled(10);
    DrawText(kHeadingStyle, ImVec2(x + Scaled(14), y), kAccent, ToUpper(title));
    y += LineHeight(kHeadingStyle) + Scaled(8);
  };

  toggle_row("mnk", texts[124], options.mnk_mode);
  // The row appears only in languages that have this text; a null entry leaves it out and takes no
  // space.
  if (const char* strum = MoreTexts(shell.language())[22]; strum != nullptr)
    toggle_row("tap", strum, options.mnk_tap_target);
  y += InstrumentRow(shell, ImVec2(x, y), width, std::string(kKeyboardControllerKey)) + Scaled(6);

  for (const KeyGroup& group : KeyGroupsOf(texts, shell.language())) {
    heading(group.title);
    for (const KeyRow& key_row : group.rows) {
      if (KeyBindRow(shell, RowRect(ImVec2(x, y), width), key_row.control, key_row.dot,
                     key_row.label)) {
        changed = true;
      }
      y += Scaled(44 + 6);
    }
  }

  heading(texts[130]);
  // The toggle runs before the sensitivity row, which reads mnk_mouse, so switching the mouse off
  // greys that row in the same frame.
  toggle_row("mouse", texts[160], options.mnk_mouse);
  if (SensitivityRow(shell, RowRect(ImVec2(x, y), width))) changed = true;
  y += Scaled(44);
  if (changed) shell.SaveOptions();
  return y - top;
}

// Shows the first two alternatives of one control's bind and returns true only when a slot was
// cleared. Starting or cancelling a capture changes no option here, so it returns false.
bool ControlsPage::KeyBindRow(PageShell& shell, const ImRect& row, int control, uint32_t dot,
                              std::string_view label) {
  const LauncherTexts& texts = shell.texts();
  const KeyCaptureState& capture = state_.capture;
  // A reference into the options: assigning to it below edits the setting itself.
  std::string& bind = shell.options().keybinds[static_cast<size_t>(control)];
  const ImRect right_slot = ChipRect(row, Scaled(kKeySlotWidth));
  const ImRect left_slot(right_slot.Min.x - Scaled(kKeySlotGap + kKeySlotWidth), right_slot.Min.y,
                         right_slot.Min.x - Scaled(kKeySlotGap), right_slot.Max.y);
  SettingRow(row, dot, label, left_slot.Min.x - Scaled(14), capture.control == control);
  const std::vector<std::string> alternatives = SplitKeyList(bind);
  bool changed = false;
  ImGuiID items[2] = {0, 0};
  for (int slot = 0; slot < 2; ++slot) {
    const bool capturing = capture.control == control && capture.slot == slot;
    const std::string alternative = static_cast<size_t>(slot) < alternatives.size()
                                        ? alternatives[static_cast<size_t>(slot)]
                                        : std::string();
    // The chip's label is a view, so this string must live until ValueChip has drawn it.
    std::string text;
    KeyDisplay display;
    ValueChipSpec spec;
    if (capturing) {
      text = CaptureText(texts, capture);
      spec.busy = true;
    } else if (alternative.empty()) {
      text = texts[155];
      spec.empty = true;
    } else {
      display = KeyDisplayText(alternative, texts);
      text = display.text;
      spec.icon = display.icon;
    }
    spec.label = text;
    spec.icon_color = kText;
    // Gives each slot an id of its own: control 5 uses 10 and 11, control 6 uses 12 and 13.
    ImGui::PushID(control * 2 + slot);
    const HitFlags flags = ValueChip("##slot", slot == 0 ? left_slot : right_slot, spec);
    items[slot] = ImGui::GetID("##slot");
    ImGui::PopID();
    if (flags.pressed) {
      // Pressing the slot that is waiting for a key calls the capture off; pressing any other slot
      // starts one there.
      if (capturing) {
        CancelAssignment();
      } else {
        StartKeyCapture(control, slot);
      }
    } else if (!alternative.empty() && !capturing && Clearing(flags)) {
      // The list is padded to two so that either slot can be indexed. The cleared entry is
      // emptied, not erased, so the other slot's key keeps its place in the list: clearing the
      // first of {A, B} passes {"", B} on. Alternatives past the second stay as they are.
      std::vector<std::string> list = alternatives;
      if (list.size() < 2) list.resize(2);
      list[static_cast<size_t>(slot)].clear();
      bind = JoinKeyList(list);
      changed = true;
    }
  }
  // Both slots are registered in one call, left before right, as they belong to the same row.
  state_.panel.Register(items[0], items[1]);
  return changed;
}

// Steps the mouse sensitivity by 0.1 through left and right navigation or a press on the chip. It
// returns true whenever a step was made, even one that the limits cancel out.
bool ControlsPage::SensitivityRow(PageShell& shell, const ImRect& row) {
  Options& options = shell.options();
  const ImRect box = ChipRect(row, Scaled(190));
  SettingRow(row, 0, shell.texts()[161], box.Min.x - Scaled(14), false);
  const bool enabled = options.mnk_mouse;
  const std::string value =
      FormatText("%.1f\xc3\x97", static_cast<double>(options.mnk_sensitivity));
  ValueChipSpec spec;
  spec.label = value;
  spec.enabled = enabled;
  const HitFlags flags = ValueChip("##sensitivity", box, spec);
  const uint32_t chevron = enabled ? kSecondary : kMuted;
  const float chevron_y = (box.Min.y + box.Max.y) * 0.5f - Scaled(8);
  DrawIcon(Icon::kChevronLeft, ImVec2(box.Min.x + Scaled(8), chevron_y), 16.0f, chevron, 2.2f,
           false);
  DrawIcon(Icon::kChevronRight, ImVec2(box.Max.x - Scaled(24), chevron_y), 16.0f, chevron, 2.2f,
           false);
  float step = 0.0f;
  // With the mouse switched off the chip is neither registered with the panel nor able to step,
  // though its value is still shown.
  if (enabled) {
    state_.panel.Register(ImGui::GetID("##sensitivity"));
    if (flags.nav_focused && (NavMovePending(ImGuiDir_Left) || NavMovePending(ImGuiDir_Right))) {
      step = NavMovePending(ImGuiDir_Left) ? -0.1f : 0.1f;
      // The move has been used up as a step; without cancelling it, the focus could also leave the
      // chip.
      ImGui::NavMoveRequestCancel();
    }
    if (flags.pressed) {
      // On a mouse press the half under the pointer picks the direction. The release is tested
      // too, because the button is already up in that frame. A press without the mouse has no side
      // and steps up.
      if (!LeftMouseIdle() || ImGui::IsMouseReleased(0)) {
        step = ImGui::GetIO().MousePos.x < (box.Min.x + box.Max.x) * 0.5f ? -0.1f : 0.1f;
      } else {
        step = 0.1f;
      }
    }
  }
  if (step == 0.0f) return false;
  // Rounding to tenths keeps float errors from piling up over many steps: 1.2 + 0.1 is scaled to
  // about 13, rounded and stored as 1.3. The clamp then holds the range, so a step up from 5.0
  // stays at 5.0.
  const double next = std::round((options.mnk_sensitivity + step) * 10.0) / 10.0;
  options.mnk_sensitivity = static_cast<float>(std::clamp(next, 0.1, 5.0));
  return true;
}

}  // namespace launcher
