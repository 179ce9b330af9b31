// The Controls page: its three columns, the device cards at the left, the
// shown device's panel in the middle and its explanation with "Reset to
// defaults" at the right; and the events it takes before the UI.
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

// The page's three columns, in points: the margins round them, the widths
// of the device column and the help column, and the gap between columns.
struct ColumnsLayout {
  // The middle panel has no width here because it takes what the others leave. In an area 1280
  // points wide that is 1280 - 2 * 40 - 280 - 300 - 2 * 20 = 580.
  float side_margin = 40;
  float top_margin = 24;
  float bottom_margin = 20;
  float device_column = 280;
  float help_column = 300;
  float gap = 20;
};
constexpr ColumnsLayout kColumns;

// A device card: its height and the space below it.
constexpr float kCardHeight = 66;
// Together with the height this sets the step from one card to the next: 76 points.
constexpr float kCardGap = 10;

}  // namespace

// What a device card shows: its icon on a tile, its title and its status
// line after a dot.
struct ControlsPage::CardLook {
  // The defaults are the look of a plain gamepad, and DeviceCardLook replaces only what differs
  // for other devices.
  Icon icon = Icon::kGamepad;
  uint32_t icon_colour = kSecondary;
  uint32_t tile_colour = 0xff272222;
  std::string title;
  std::string status;
  uint32_t dot = kGreen;
};

// The help column's texts: the label, heading and explanation entries and
// the bullets.
struct ControlsPage::HelpTexts {
  // The defaults are the keyboard's entries; HelpTextsOf relies on this and adds only bullets for
  // it.
  size_t title = 474, heading = 475, text = 476;
  std::vector<std::string> bullets;
};

// [SECTION] The page

void ControlsPage::Draw(PageShell& shell, const ImRect& area) {
  // Settles the shown device first and then draws the columns from left to right. The order
  // matters, because DeviceColumn stores the shown card's id, which MappingPanel needs for going
  // back.
  ImGuiContext& g = *GImGui;
  ControlsSelection& selection = state_.selection;
  // The panel's sections register their items anew in each frame, so the rows of the last one must
  // go first.
  state_.panel.Clear();
  // Kept before it is overwritten; LogShownDevice uses it to tell whether the page was also drawn
  // in the previous frame.
  const uint32_t last_drawn = state_.page_frame;
  state_.page_frame = state_.frame;

  Shown shown = ShownDevice(shell);
  LogShownDevice(shell, shown, last_drawn);
  // A wait for a button doesn't carry over to another gamepad type. The comparison has to come
  // before type_shown_last is updated below.
  if (shown.gamepad_type != selection.type_shown_last && state_.assignment.button >= 0)
    CancelAssignment();
  selection.type_shown_last = shown.gamepad_type;
  bool focus_panel = false;
  // The request is set by DeviceColumn, which runs later in a frame, so it is taken up in the next
  // one at the earliest. It stays pending while a widget is still active.
  if (selection.enter_panel && g.ActiveId == 0) {
    selection.enter_panel = false;
    focus_panel = true;
  }

  const float left = area.Min.x + Scaled(kColumns.side_margin);
  const float right = area.Max.x - Scaled(kColumns.side_margin);
  const float top = area.Min.y + Scaled(kColumns.top_margin);
  const float bottom = area.Max.y - Scaled(kColumns.bottom_margin);
  const ImRect column(left, top, left + Scaled(kColumns.device_column), bottom);
  const ImRect side(right - Scaled(kColumns.help_column), top, right, bottom);
  const ImRect panel(column.Max.x + Scaled(kColumns.gap), top, side.Min.x - Scaled(kColumns.gap),
                     bottom);
  DeviceColumn(shell, column, shown);
  MappingPanel(shell, panel, shown, focus_panel);
  HelpColumn(shell, side, shown);
}

ControlsPage::Shown ControlsPage::ShownDevice(PageShell& shell) {
  // Lists the connected controllers and chooses which device the page shows. The choice is made
  // anew each frame, so plugging and unplugging need no handling of their own.
  Shown shown;
  std::vector<ControlsDevice>& devices = shown.devices;
  for (SDL_JoystickID id : GamepadIds())
    devices.push_back({id, GamepadNameOf(id), GamepadTypeOf(id), JoystickTypeOf(id)});
  // Run as soon as the list is complete, so nothing later in the frame works with a wait for a
  // controller that has gone.
  EndWaitsOfGoneControllers(shell, shown);
  const ControlsSelection& selection = state_.selection;
  // The microphone wins when it was chosen, then a controller unless the keyboard was chosen.
  // Otherwise the default kind stays and pad remains null. The selection isn't altered here, so a
  // controller that comes back is shown again.
  if (selection.microphone) {
    shown.kind = kShownMicrophone;
  } else if (!devices.empty() && !selection.keyboard) {
    shown.kind = kShownGamepad;
    // The controller picked last by the user comes first, then the first guitar, then the first
    // drum kit, then the first of the list. With a gamepad, a drum kit and a guitar connected and
    // none remembered, the guitar is shown.
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const ControlsDevice& d) { return d.id == selection.remembered; });
    if (it == devices.end()) {
      it = std::find_if(devices.begin(), devices.end(), [](const ControlsDevice& d) {
        return d.joystick_type == kJoystickTypeGuitar;
      });
    }
    if (it == devices.end()) {
      it = std::find_if(devices.begin(), devices.end(), [](const ControlsDevice& d) {
        return d.joystick_type == kJoystickTypeDrumKit;
      });
    }
    // The list isn't empty in this branch, so begin() is a valid device.
    if (it == devices.end()) it = devices.begin();
    // Points into shown.devices, so nothing may be added to that list from here on. Returning
    // shown by move keeps the vector's storage, and with it the pointer.
    shown.pad = &*it;
  }
  shown.gamepad_type = shown.pad != nullptr ? shown.pad->gamepad_type : 0;
  return shown;
}

// A controller that went during a wait for it ends that wait.
void ControlsPage::EndWaitsOfGoneControllers(PageShell& shell, const Shown& shown) {
  const auto listed = [&](SDL_JoystickID id) {
    return std::any_of(shown.devices.begin(), shown.devices.end(),
                       [&](const ControlsDevice& d) { return d.id == id; });
  };
  if (state_.assignment.button >= 0 && !listed(state_.assignment.joystick)) CancelAssignment();
  // Tested against idle and not with Waiting(), so a calibration in any other state is ended too
  // when its controller goes.
  if (state_.calibration.state != kCalibrationIdle && !listed(state_.calibration.joystick)) {
    Options& options = shell.options();
    std::string& text = state_.calibration.kind == kCalibrationWhammy
                            ? options.gamepad_whammy_calibration
                            : options.gamepad_tilt_calibration;
    // The false tells the step that the controller is gone, as CalibrationSection does with a null
    // pad. The step itself then settles the state and supplies the log lines.
    const CalibrationStepResult step =
        StepCalibration(state_.calibration, false, Readings{}, SteadyNow(), "", text);
    for (const std::string& line : step.log_lines)
      LogLine("%s", line.c_str());
  }
}

void ControlsPage::LogShownDevice(PageShell& shell, const Shown& shown, uint32_t last_drawn) {
  const LauncherTexts& texts = shell.texts();
  // The pad is used only for the gamepad kind, the one case in which ShownDevice sets it.
  const std::string name = shown.kind == kShownMicrophone ? std::string(texts[533])
                           : shown.kind == kShownGamepad  ? GamepadDisplayName(shell, *shown.pad)
                                                          : std::string(texts[375]);
  // The joystick id is added for the comparison so that two controllers of one name count as
  // different devices. The log line below leaves it out.
  const std::string logged =
      OneLineText(name) + (shown.pad != nullptr ? "#" + std::to_string(shown.pad->id) : "");
  // A page or device just shown asks for fonts of new sizes, which are
  // baked before the next frame: that frame is drawn too.
  if (logged != shown_logged_ || last_drawn + 1 < state_.frame) shell.RequestRedraw();
  // Only a change is logged, as this runs in each frame the page is drawn.
  if (logged != shown_logged_) {
    shown_logged_ = logged;
    LogLine("controls: showing %s", name.empty() ? "?" : OneLineText(name).c_str());
  }
}

// [SECTION] The device column

void ControlsPage::DeviceColumn(PageShell& shell, const ImRect& column, Shown& shown) {
  // Draws the cards and collects which one was pressed. The selection changes only after the loop,
  // so all the cards of a frame agree on the shown device.
  const LauncherTexts& texts = shell.texts();
  ImGuiContext& g = *GImGui;
  const float top = column.Min.y;
  DrawText(TextStyle{kOswaldBold, 40.0f, 0.0f}, column.Min, kText, ToUpper(texts[2]));
  const TextStyle label_style{kSourceSansBold, 12.0f, 0.12f};
  DrawText(label_style, ImVec2(column.Min.x, top + Scaled(62)), kTertiary, ToUpper(texts[456]));
  float card_y = top + Scaled(62) + LineHeight(label_style) + Scaled(10);
  const TextStyle status_style{kSourceSansRegular, 13.0f, 0.0f};
  // Each row is a pair of its first and last item. A card is a single item, so its id stands for
  // both.
  std::vector<std::pair<ImGuiID, ImGuiID>> card_rows;
  struct Card {
    // The scope keeps the cards' ids apart. SDL's instance ids are not negative, so -1 and -2 are
    // free for the keyboard and the microphone.
    int scope;
    int kind;  // kShown...
    const ControlsDevice* device;
  };
  std::vector<Card> cards;
  for (const ControlsDevice& d : shown.devices)
    cards.push_back({static_cast<int>(d.id), kShownGamepad, &d});
  // These two are always listed, after the controllers. The list has to be complete before the
  // loop, because pressed_card points into it.
  cards.push_back({-1, kShownKeyboard, nullptr});
  cards.push_back({-2, kShownMicrophone, nullptr});
  bool card_moved_right = false;
  const Card* pressed_card = nullptr;
  for (const Card& card : cards) {
    // Without a controller a dashed placeholder takes a card's place above the keyboard. It isn't
    // a hit target and isn't in card_rows, so focus passes it by.
    if (card.kind == kShownKeyboard && shown.devices.empty()) {
      const ImRect none(column.Min.x, card_y, column.Max.x, card_y + Scaled(kCardHeight));
      DashedRoundRect(none, 0x2effffff, 10.0f, 4.0f, 3.0f);
      const ImVec2 size = MeasureText(status_style, texts[494]);
      DrawText(status_style, ImVec2((none.Min.x + none.Max.x - size.x) * 0.5f, none.Min.y), kLabels,
               texts[494], none.GetHeight());
      card_y += Scaled(kCardHeight + kCardGap);
    }
    const ImRect rect(column.Min.x, card_y, column.Max.x, card_y + Scaled(kCardHeight));
    card_y += Scaled(kCardHeight + kCardGap);
    ImGui::PushID(card.scope);
    const HitFlags hit = HitTargetById("##device", rect, true);
    const ImGuiID id = ImGui::GetID("##device");
    ImGui::PopID();
    // Also stores the id of the shown device's card in shown.card, which is read after the loop.
    DeviceCard(shell, rect, shown, card.kind, card.device, id, hit);
    card_rows.emplace_back(id, id);
    if (hit.pressed) pressed_card = &card;
    // Right enters the card's panel at its first control, also while the
    // focus ring is hidden (the page opened from a tab by Q or E).
    if (g.NavId == id && NavMovePending(ImGuiDir_Right)) {
      pressed_card = &card;
      card_moved_right = true;
      // The move is used up here; left pending, it would let ImGui choose a neighbour on its own.
      ImGui::NavMoveRequestCancel();
    }
  }
  HintCard(shell, column);
  shell.SetPageFocusItem(shown.card);
  shell.ListNavigation(card_rows);
  if (pressed_card != nullptr) {
    ControlsSelection& selection = state_.selection;
    // All controllers have the same kind, so for them the device decides. Both pointers lead into
    // shown.devices and can be compared directly.
    const bool same = pressed_card->kind == shown.kind &&
                      (pressed_card->kind != kShownGamepad || pressed_card->device == shown.pad);
    if (!same) {
      // Only a change of device ends a wait. Pressing the card already shown leaves it running and
      // at most moves the focus into the panel.
      CancelAssignment();
      // Both flags are written on each change, so at most one is true, and choosing a controller
      // clears both. The remembered controller is left alone when the keyboard or the microphone
      // is chosen.
      selection.microphone = pressed_card->kind == kShownMicrophone;
      selection.keyboard = pressed_card->kind == kShownKeyboard;
      if (pressed_card->kind == kShownGamepad) selection.remembered = pressed_card->device->id;
    }
    // Moving right always enters the panel; a press does so only when LeftMouseIdle() holds.
    selection.enter_panel = card_moved_right ? true : LeftMouseIdle();
    // The new selection and the request to enter take effect in the next Draw, so another frame is
    // needed.
    shell.RequestRedraw();
  }
}

// Builds a card's look from the device's kind and current settings. The device is read only for
// controllers and is null for the other kinds.
ControlsPage::CardLook ControlsPage::DeviceCardLook(PageShell& shell, int kind,
                                                    const ControlsDevice* device) {
  const LauncherTexts& texts = shell.texts();
  const Options& options = shell.options();
  CardLook look;
  if (kind == kShownGamepad) {
    const ControlsDevice& d = *device;
    if (d.joystick_type == kJoystickTypeGuitar) {
      look.icon = Icon::kGuitar, look.icon_colour = kGreen, look.tile_colour = 0xff2a3a1b;
    } else if (d.joystick_type == kJoystickTypeDrumKit) {
      look.icon = Icon::kDrumKit, look.icon_colour = kRed, look.tile_colour = 0xff1c1f3a;
    }
    look.title = GamepadDisplayName(shell, d);
    // A type that is neither guitar nor drum kit gets the gamepad's text, in line with the default
    // icon.
    look.status = texts[d.joystick_type == kJoystickTypeGuitar    ? 465
                        : d.joystick_type == kJoystickTypeDrumKit ? 468
                                                                  : 471];
    // Parts are joined by a middle dot, and a type without a product name adds neither dot nor
    // name.
    if (const std::string_view product = ProductName(d.gamepad_type); !product.empty())
      look.status += " \xc2\xb7 " + std::string(product);
    if (d.joystick_type == kJoystickTypeGamepad && DeviceSings(shell, ControllerKey(d.id)))
      look.status += " \xc2\xb7 " + std::string(MoreOr(shell.language(), 25, texts, 548));
  } else if (kind == kShownKeyboard) {
    look.icon = Icon::kKeyboard;
    look.title = texts[375];
    look.status = texts[options.mnk_mode ? 457 : 458];
    // The singing note needs mnk_mode as well, the same condition SingersLine uses, so card and
    // subtitle agree.
    if (options.mnk_mode && DeviceSings(shell, kKeyboardControllerKey))
      look.status += " \xc2\xb7 " + std::string(MoreOr(shell.language(), 25, texts, 548));
    // The dot follows the same option as the status text: green when it is on, muted when it is
    // off.
    look.dot = options.mnk_mode ? kGreen : kMuted;
  } else {
    look.icon = Icon::kMicrophone;
    look.title = texts[533];
    // The meter's status gives text and colour together, so the dot fits the words.
    StatusText mic = MicStatus(shell);
    look.status = std::move(mic.text);
    look.dot = mic.colour;
  }
  return look;
}

// Draws one card from the hit result its caller already has, and records the id if the card
// belongs to the shown device.
void ControlsPage::DeviceCard(PageShell& shell, const ImRect& rect, Shown& shown, int kind,
                              const ControlsDevice* device, ImGuiID id, const HitFlags& hit) {
  const bool is_shown = kind == shown.kind && (kind != kShownGamepad || device == shown.pad);
  uint32_t fill = is_shown ? WithAlpha(kAccent, 0.14f) : kCardFill;
  // Applied after the fill is chosen, so the shown card brightens under the pointer as well.
  if (hit.hovered) fill = Brighten(fill);
  FillRect(rect, fill, 10.0f);
  StrokeRect(rect, kCardOutline, 10.0f, 1.0f);
  if (is_shown) {
    ImRect ring = rect;
    // The ring's centre line lies 3.5 points outside the card. At 3 points thick it covers 2 to 5
    // points from the edge and leaves a gap of 2. Its radius is the card's 10 plus the same 3.5,
    // which keeps the corners parallel.
    ring.Expand(Scaled(3.5f));
    ImGui::GetWindowDrawList()->AddRect(ring.Min, ring.Max, kAccent, Scaled(13.5f), 0, Scaled(3));
    // MappingPanel uses this id for Back and for the way left out of the panel.
    shown.card = id;
  }
  if (hit.nav_focused) DrawFocusRing(rect, 10.0f);
  const CardLook look = DeviceCardLook(shell, kind, device);
  const TextStyle title_style{kSourceSansBold, 15.0f, 0.0f};
  const TextStyle status_style{kSourceSansRegular, 13.0f, 0.0f};
  // The tile is 40 points square and sits 13 below the top, which centres it in the 66 of
  // kCardHeight. The 24 point icon has 8 points around it. A change of the card's height needs new
  // numbers here.
  const ImRect tile(rect.Min.x + Scaled(14), rect.Min.y + Scaled(13), rect.Min.x + Scaled(54),
                    rect.Min.y + Scaled(53));
  FillRect(tile, look.tile_colour, 8.0f);
  DrawIcon(look.icon, ImVec2(tile.Min.x + Scaled(8), tile.Min.y + Scaled(8)), 24.0f,
           look.icon_colour, 1.6f, false);
  const float text_x = tile.Max.x + Scaled(12);
  // Title, gap and status are centred as one block, so the text stays in the middle when the line
  // heights change.
  const float block = LineHeight(title_style) + Scaled(2) + LineHeight(status_style);
  const float text_y = (rect.Min.y + rect.Max.y - block) * 0.5f;
  DrawText(title_style, ImVec2(text_x, text_y), kText,
           Ellipsize(title_style, look.title, rect.Max.x - Scaled(14) - text_x));
  const float status_y = text_y + LineHeight(title_style) + Scaled(2);
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(text_x + Scaled(4), status_y + LineHeight(status_style) * 0.5f), Scaled(4), look.dot,
      16);
  // The status starts 14 points further right than the title to clear the dot, so its room is
  // smaller by the same 14.
  DrawText(status_style, ImVec2(text_x + Scaled(14), status_y), kTertiary,
           Ellipsize(status_style, look.status, rect.Max.x - Scaled(14) - text_x - Scaled(14)));
}

// The hint at the column's foot.
void ControlsPage::HintCard(PageShell& shell, const ImRect& column) {
  const std::string_view hint_text = shell.texts()[459];
  const TextStyle hint_style{kSourceSansRegular, 14.0f, 0.0f};
  const float text_width = column.GetWidth() - Scaled(28);
  // A first pass only measures the wrapped text, so its position and colour don't matter. The card
  // grows upwards from the column's foot, so its height must be known before it is placed.
  const float height =
      DrawWrappedText(hint_style, ImVec2(), text_width, 1.45f, 0, hint_text, false);
  // The 24 points are 12 of padding above and below, as the 28 taken from the width are 14 on each
  // side.
  const ImRect hint(column.Min.x, column.Max.y - height - Scaled(24), column.Max.x, column.Max.y);
  FillRect(hint, kCardFill, 10.0f);
  StrokeRect(hint, kCardOutline, 10.0f, 1.0f);
  DrawWrappedText(hint_style, ImVec2(hint.Min.x + Scaled(14), hint.Min.y + Scaled(12)), text_width,
                  1.45f, kTertiary, hint_text);
}

// [SECTION] The middle panel

void ControlsPage::MappingPanel(PageShell& shell, const ImRect& panel, const Shown& shown,
                                bool focus_panel) {
  ImGuiContext& g = *GImGui;
  FillRect(panel, kCardFill, 14.0f);
  StrokeRect(panel, kCardOutline, 14.0f, 1.0f);
  // The subtitle's end sets the top of the scroll area, so title and subtitle stay in place while
  // the rows scroll.
  const float subtitle_bottom = PanelTitle(shell, panel, shown);
  const ImRect scroll(panel.Min.x + Scaled(17), subtitle_bottom + Scaled(12),
                      panel.Max.x - Scaled(17), panel.Max.y - Scaled(17));
  BeginScrollArea("##mapping", scroll);
  ImGuiWindow* area_window = ImGui::GetCurrentWindow();
  // ImGui decides on the scroll bar when the window begins, from the content height it knew then,
  // so this can be read before the section is drawn.
  const bool scrollbar = area_window->ScrollbarY;
  // The sections draw at screen positions, so the scroll offset has to be taken off by hand. The
  // 17 points of the area and these 3 add up to the title's inset of 20.
  const ImVec2 section_at(scroll.Min.x + Scaled(3), scroll.Min.y + Scaled(3) - ImGui::GetScrollY());
  // Leaves 3 points free on either side, and 12 more when there is a scroll bar, so the chips at
  // the right don't lie under it.
  const float section_width = scroll.GetWidth() - Scaled(6) - (scrollbar ? Scaled(12) : 0.0f);
  float height = 0.0f;
  if (shown.kind == kShownMicrophone) {
    height = MicrophoneSection(shell, section_at, section_width);
  } else if (shown.kind == kShownGamepad) {
    height = ControllerCard(shell, section_at, section_width, shown.pad->id,
                            shown.pad->gamepad_type, shown.pad->joystick_type, true);
  } else {
    height = KeyboardMouseSection(shell, section_at.x, section_at.y, section_width);
  }
  ImGui::SetCursorScreenPos(ImVec2(scroll.Min.x, scroll.Min.y - ImGui::GetScrollY()));
  // The empty item spans the section's whole height, which gives ImGui the content size for
  // scrolling. It starts at the scrolled top, as the section does.
  ImGui::Dummy(ImVec2(1.0f, height + Scaled(6)));
  // Called after the sections because they fill the rows while drawing.
  shell.ListNavigation(state_.panel.rows);
  // Back and the way left lead to the card only while the focus is in this panel.
  if (g.NavWindow == area_window) {
    shell.SetBackItem(shown.card);
    if (NavMovePending(ImGuiDir_Left)) {
      for (const auto& [first, last] : state_.panel.rows) {
        // Left goes back to the device card only from the first item of a row. From any other item
        // the move is left to the normal navigation.
        if (first != g.NavId) continue;
        ImGui::NavMoveRequestCancel();
        RequestFocus(shown.card, true);
        break;
      }
    }
  }
  EndScrollArea();
  // A section that registered no item leaves first at 0, and the focus then stays where it is.
  if (focus_panel && state_.panel.first != 0) RequestFocus(state_.panel.first, true);
}

// The panel's title (with the microphone's badge) and subtitle; returns
// where the subtitle ends.
float ControlsPage::PanelTitle(PageShell& shell, const ImRect& panel, const Shown& shown) {
  const LauncherTexts& texts = shell.texts();
  const TextStyle panel_title{kOswaldBold, 24.0f, 0.0f};
  std::string title;
  if (shown.kind == kShownMicrophone) {
    title = FormatText("%s", texts[533]);
  } else if (shown.kind == kShownGamepad) {
    title = FormatText(texts[460], GamepadDisplayName(shell, *shown.pad).c_str());
  } else {
    title = FormatText(texts[460], texts[375]);
  }
  const ImVec2 title_at(panel.Min.x + Scaled(20), panel.Min.y + Scaled(20));
  // The title is put in capitals before it is shortened, because capitals are wider and would no
  // longer fit a cut measured on small letters.
  const std::string shown_title =
      Ellipsize(panel_title, ToUpper(title), panel.GetWidth() - Scaled(40));
  DrawText(panel_title, title_at, kText, shown_title);
  if (shown.kind == kShownMicrophone) {
    const TextStyle badge{kSourceSansBold, 10.0f, 0.08f};
    const std::string word = ToUpper(texts[57]);
    const ImVec2 size = MeasureText(badge, word);
    // Measured on the title as drawn, shortened or not, so the badge follows directly after it.
    const float x = title_at.x + MeasureText(panel_title, shown_title).x + Scaled(12);
    const float centre = title_at.y + LineHeight(panel_title) * 0.5f;
    // The pill is 18 points high around the title's middle, with 6 points on each side of the
    // word.
    const ImRect pill(x, centre - Scaled(9), x + size.x + Scaled(12), centre + Scaled(9));
    FillRect(pill, WithAlpha(kYellow, 0.18f), 4.0f);
    DrawText(badge, ImVec2(x + Scaled(6), pill.Min.y), kYellow, word, pill.GetHeight());
  }
  const TextStyle subtitle_style{kSourceSansRegular, 13.0f, 0.0f};
  std::string subtitle;
  uint32_t subtitle_colour = kTertiary;
  if (shown.kind == kShownMicrophone) {
    subtitle = SingersLine(shell);
  } else if (shown.kind == kShownGamepad) {
    subtitle = texts[461];
    const int type = shown.pad->joystick_type;
    // Guitars and drum kits keep the plain subtitle whatever their stored choice, as they aren't
    // offered the singing setting.
    if (type != kJoystickTypeGuitar && type != kJoystickTypeDrumKit &&
        DeviceSings(shell, ControllerKey(shown.pad->id))) {
      subtitle = std::string(texts[533]) + ": " + MicStatus(shell).text;
    }
  } else {
    subtitle = texts[495];
    // A notice from CommitKeyCapture takes the subtitle's place until its time is up. Nothing has
    // to clear it, as the comparison simply stops holding.
    if (state_.capture.notice_until > SteadyNow()) {
      subtitle = state_.capture.notice;
      subtitle_colour = 0xff66a0ff;
    }
  }
  const float subtitle_y = title_at.y + LineHeight(panel_title);
  DrawText(subtitle_style, ImVec2(title_at.x, subtitle_y), subtitle_colour,
           Ellipsize(subtitle_style, subtitle, panel.GetWidth() - Scaled(40)));
  return subtitle_y + LineHeight(subtitle_style);
}

// [SECTION] The help column

ControlsPage::HelpTexts ControlsPage::HelpTextsOf(PageShell& shell, const Shown& shown) {
  // Chooses the entries by device kind, then by controller type. The order of the branches
  // matters: guitar and drum kit come before the singing test, so they keep their own help.
  const LauncherTexts& texts = shell.texts();
  HelpTexts help;
  const auto bullet = [&](size_t entry) { help.bullets.emplace_back(texts[entry]); };
  const int type = shown.pad != nullptr ? shown.pad->joystick_type : 0;
  if (shown.kind == kShownMicrophone) {
    help.title = 549, help.heading = 550, help.text = 551;
    bullet(552), bullet(553), bullet(554);
  } else if (shown.kind == kShownGamepad && type == kJoystickTypeGuitar) {
    help.title = 465, help.heading = 466, help.text = 467;
    bullet(489), bullet(490), bullet(477), bullet(491);
  } else if (shown.kind == kShownGamepad && type == kJoystickTypeDrumKit) {
    help.title = 468, help.heading = 469, help.text = 470;
    bullet(477), bullet(491);
  } else if (shown.kind == kShownGamepad && DeviceSings(shell, ControllerKey(shown.pad->id))) {
    help.title = 471, help.heading = 557, help.text = 558;
    bullet(555);
  } else if (shown.kind == kShownGamepad) {
    help.title = 471, help.heading = 472, help.text = 473;
    bullet(555), bullet(559), bullet(489), bullet(490), bullet(477), bullet(491);
  } else {
    // Only bullets are set for the keyboard, as the other entries are already its defaults.
    bullet(555), bullet(125);
    // This entry can be null for a language. Its bullet is then left out and the others close up.
    if (const char* more = MoreTexts(shell.language())[23]; more != nullptr)
      help.bullets.emplace_back(more);
    bullet(492), bullet(493);
  }
  return help;
}

void ControlsPage::HelpColumn(PageShell& shell, const ImRect& side, const Shown& shown) {
  // Lays the column out from the bottom: the closing line, the button above it, and the
  // explanation in whatever height remains.
  const LauncherTexts& texts = shell.texts();
  FillRect(side, kCardFill, 14.0f);
  StrokeRect(side, 0x1affffff, 14.0f, 1.0f);
  const HelpTexts help = HelpTextsOf(shell, shown);
  // Holds the controller's joystick type and not the page's shown kind; it is 0 when no controller
  // is shown.
  const int shown_kind = shown.pad != nullptr ? shown.pad->joystick_type : 0;
  const uint32_t selection_colour = shown_kind == kJoystickTypeGuitar    ? kGreen
                                    : shown_kind == kJoystickTypeDrumKit ? kRed
                                                                         : kSecondary;
  const float content_x = side.Min.x + Scaled(22);
  const float content_width = side.GetWidth() - Scaled(44);
  const TextStyle saved_style{kSourceSansRegular, 13.0f, 0.0f};
  const float saved_y = side.Max.y - Scaled(22) - LineHeight(saved_style);
  // The button is 46 points high and ends 8 above the closing line.
  const ImRect reset(content_x, saved_y - Scaled(8 + 46), content_x + content_width,
                     saved_y - Scaled(8));
  // The explanation scrolls above the button when the window is too low for
  // it; the scroll bar sits in the card's right margin.
  const ImRect help_rect(content_x, side.Min.y + Scaled(22), side.Max.x - Scaled(8),
                         reset.Min.y - Scaled(14));
  BeginScrollArea("##help", help_rect);
  // The cursor position already includes the scroll offset, so everything placed from here moves
  // with the scrolling.
  const float help_top = ImGui::GetCursorScreenPos().y;
  float y = help_top;
  const TextStyle help_label{kSourceSansBold, 12.0f, 0.12f};
  DrawText(help_label, ImVec2(content_x, y), selection_colour, ToUpper(texts[help.title]));
  y += LineHeight(help_label) + Scaled(8);
  y += DrawWrappedText(TextStyle{kOswaldBold, 26.0f, 0.0f}, ImVec2(content_x, y), content_width,
                       1.1f, kText, texts[help.heading]);
  y += Scaled(14);
  y += DrawWrappedText(TextStyle{kSourceSansRegular, 15.0f, 0.0f}, ImVec2(content_x, y),
                       content_width, 1.5f, kSecondary, texts[help.text]);
  y += Scaled(14);
  const TextStyle bullet_style{kSourceSansRegular, 14.0f, 0.0f};
  for (const std::string& b : help.bullets) {
    // The height of one wrapped line, used to centre the 8 point square on the bullet's first
    // line. At a scale of 1 it is 1.4 * 14 = 19.6, so the square runs from 5.8 to 13.8 below y.
    const float line = 1.4f * bullet_style.size * UiScale();
    FillRect(ImRect(content_x, y + line * 0.5f - Scaled(4), content_x + Scaled(8),
                    y + line * 0.5f + Scaled(4)),
             kAccent, 0.0f);
    y += DrawWrappedText(bullet_style, ImVec2(content_x + Scaled(16), y),
                         content_width - Scaled(16), 1.4f, kSecondary, b) +
         Scaled(8);
  }
  ImGui::SetCursorScreenPos(ImVec2(content_x, help_top));
  // The text was drawn at computed positions, so this item reports its height to the scroll area.
  // The gap after the last bullet is taken off, and the height stays at 1 or more.
  ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, y - Scaled(8) - help_top)));
  EndScrollArea();
  const ImVec2 saved_size = MeasureText(saved_style, texts[462]);
  DrawText(saved_style, ImVec2(content_x + (content_width - saved_size.x) * 0.5f, saved_y), kLabels,
           texts[462]);
  // Drawn after the scroll area has ended, so the button neither scrolls nor is clipped with the
  // explanation.
  ResetButton(shell, reset, shown);
}

void ControlsPage::ResetButton(PageShell& shell, const ImRect& reset, const Shown& shown) {
  const LauncherTexts& texts = shell.texts();
  // Keeps the button out of focus navigation. It is reached by pointer or by the Y prompt drawn on
  // it, so the focus moves only among cards and rows.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const HitFlags reset_hit = HitTargetById("##reset", reset, true);
  ImGui::PopItemFlag();
  FillRect(reset, reset_hit.hovered ? Brighten(0xb30d0a0a) : 0xb30d0a0au, 10.0f);
  StrokeRect(reset, 0x2effffff, 10.0f, 1.0f);
  const TextStyle reset_style{kSourceSansBold, 15.0f, 0.0f};
  const float glyph = PadGlyphSize(kPromptActionY, 24.0f);
  const float reset_text = MeasureText(reset_style, texts[15]).x;
  // Glyph, gap and text are centred as one group, so the start depends on the width of the
  // translated text.
  const float group_x = (reset.Min.x + reset.Max.x - glyph - Scaled(10) - reset_text) * 0.5f;
  DrawPadGlyph(kPromptActionY, ImVec2(group_x, (reset.Min.y + reset.Max.y) * 0.5f - Scaled(12)),
               24.0f, false);
  DrawText(reset_style, ImVec2(group_x + glyph + Scaled(10), reset.Min.y), kText, texts[15],
           reset.GetHeight());
  // Y resets only when nothing else claims it: no key, button or calibration is awaited, the
  // button that ended a wait has been released and no popup is open. Without this, assigning Y
  // could also reset the device. A press on the button itself isn't held back by it.
  const bool quiet = state_.capture.control < 0 && state_.assignment.button < 0 &&
                     !state_.calibration.Waiting() && !state_.assignment.hold_until_released &&
                     !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  if (reset_hit.pressed || (quiet && PromptPressed(kPromptActionY))) {
    // kNoJoystick fills the id when no controller is shown; the microphone and keyboard branches
    // don't read it.
    ResetShownDevice(shell, shown.kind, shown.pad != nullptr ? shown.pad->id : kNoJoystick,
                     shown.gamepad_type);
    shell.RequestRedraw();
  }
}

void ControlsPage::ResetShownDevice(PageShell& shell, int shown, SDL_JoystickID id,
                                    int gamepad_type) {
  Options& options = shell.options();
  // Comes first, so no wait begun before the reset can afterwards write into the fresh settings.
  CancelAssignment();
  LogLine("controls: reset of the %s", shown == kShownMicrophone ? "microphone"
                                       : shown == kShownGamepad  ? "controller"
                                                                 : "keyboard");
  if (shown == kShownMicrophone) {
    // Both microphones are reset, not just the one in use: no device, channel 0 and a gain of -12
    // each.
    for (size_t i = 0; i < 2; ++i) {
      options.usb_microphones[i].clear();
      options.microphone_channels[i] = 0;
      options.microphone_gains[i] = -12;
    }
  } else if (shown == kShownGamepad) {
    // Both calibrations and the remap are addressed by this controller's key, so a controller with
    // another key keeps its settings.
    const std::string key = ControllerKey(id);
    options.gamepad_whammy_calibration =
        SetDeviceEntry(options.gamepad_whammy_calibration, key, "");
    options.gamepad_tilt_calibration = SetDeviceEntry(options.gamepad_tilt_calibration, key, "");
    // The general gamepad_remap is only read here; the result goes into the per-device text.
    options.gamepad_device_remap =
        ResetDeviceRemapText(options.gamepad_remap, options.gamepad_device_remap,
                             GamepadTypeNameOrStandard(gamepad_type), key);
  } else {
    options.ResetKeyboardMouse();
  }
  // One save after the branches covers whichever device was reset.
  shell.SaveOptions();
}

// [SECTION] Events and frames

bool ControlsPage::RouteEvent(PageShell& shell, const SDL_Event& event) {
  // The key capture is asked first, and an event it consumes doesn't reach the assignment. True
  // means that the page took the event, so the UI should not get it.
  return KeyCaptureEvent(shell, event) || AssignmentEvent(shell, event);
}

void ControlsPage::EndFrame() {
  // The meter stays open only if it was marked with the current frame. Once its frame number falls
  // behind, as when another device is shown, it is closed here.
  if (state_.mic.last_frame != state_.frame) CloseMicMeter();
}

}  // namespace launcher
