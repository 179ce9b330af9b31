// The key capture of a key-bind slot, event by event, and the reserved-key
// notices, in English with the texts' own words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/controls/controls_state.h"

namespace {

using namespace launcher;

// Names no key, so the notices show the names from the launcher's own tables.
std::string UsLayout(int) {
  return "";
}

// Everything but the type, scancode and repeat flag stays zero, including SDL's modifier state in
// the event. A held Shift can therefore only be known from the key-down that came before.
SDL_Event Key(Uint32 type, SDL_Scancode scancode, bool repeat = false) {
  SDL_Event event{};
  event.type = type;
  event.key.keysym.scancode = scancode;
  event.key.repeat = repeat ? 1 : 0;
  return event;
}
SDL_Event Down(SDL_Scancode s, bool repeat = false) {
  return Key(SDL_KEYDOWN, s, repeat);
}
SDL_Event Up(SDL_Scancode s) {
  return Key(SDL_KEYUP, s);
}
// SDL_Event is a union, so each kind of event needs its own helper that fills the member its type
// calls for.
SDL_Event Mouse(Uint32 type, int button) {
  SDL_Event event{};
  event.type = type;
  event.button.button = static_cast<Uint8>(button);
  return event;
}
SDL_Event Pad(Uint32 type, int button) {
  SDL_Event event{};
  event.type = type;
  event.cbutton.button = static_cast<Uint8>(button);
  return event;
}

// Feeds events to a fresh capture until one commits or cancels.
struct Outcome {
  // Stays empty when nothing was committed.
  std::string commit;
  bool cancelled = false;
  // One flag for each event fed, up to and including the one that ended the capture.
  std::vector<bool> consumed;
};
Outcome Feed(const std::vector<SDL_Event>& events) {
  KeyCaptureState capture;
  // A capture takes events only once it has a control; a default state is idle. The number itself
  // plays no part in these tests.
  capture.control = 3;
  Outcome outcome;
  for (const SDL_Event& event : events) {
    const KeyCaptureAction action = KeyCaptureStep(capture, event);
    outcome.consumed.push_back(action.consumed);
    if (action.commit) outcome.commit = *action.commit;
    outcome.cancelled = outcome.cancelled || action.cancel;
    // The capture is over at this point, so later events of a case would no longer belong to it.
    if (action.commit || action.cancel) break;
  }
  return outcome;
}

// A normal key commits when it goes down, with the held modifiers put in front in the fixed order
// Shift, Ctrl, Alt and without their side. A modifier can only commit on release, since a key may
// still follow it, and then it keeps its side. With left Shift and right Ctrl held, releasing Ctrl
// commits nothing because Shift is still down; releasing Shift yields "LShift".
TEST(KeyCapture, EachGestureYieldsItsAlternative) {
  const struct {
    const char* name;
    std::vector<SDL_Event> events;
    const char* commit;
    bool cancelled;
  } cases[] = {
      {"a key", {Down(SDL_SCANCODE_A)}, "A", false},
      {"Shift held, then A", {Down(SDL_SCANCODE_LSHIFT), Down(SDL_SCANCODE_A)}, "Shift+A", false},
      {"all three modifiers in any order",
       {Down(SDL_SCANCODE_RALT), Down(SDL_SCANCODE_LCTRL), Down(SDL_SCANCODE_RSHIFT),
        Down(SDL_SCANCODE_F5)},
       "Shift+Ctrl+Alt+F5",
       false},
      {"left Ctrl alone", {Down(SDL_SCANCODE_LCTRL), Up(SDL_SCANCODE_LCTRL)}, "LCtrl", false},
      {"right Ctrl alone", {Down(SDL_SCANCODE_RCTRL), Up(SDL_SCANCODE_RCTRL)}, "RCtrl", false},
      {"left Shift held, right Ctrl pressed, both released",
       {Down(SDL_SCANCODE_LSHIFT), Down(SDL_SCANCODE_RCTRL), Up(SDL_SCANCODE_RCTRL),
        Up(SDL_SCANCODE_LSHIFT)},
       "LShift",
       false},
      {"Escape cancels", {Down(SDL_SCANCODE_ESCAPE)}, "", true},
      {"Shift and Escape cancel", {Down(SDL_SCANCODE_LSHIFT), Down(SDL_SCANCODE_ESCAPE)}, "", true},
      {"a repeated key-down commits nothing",
       {Down(SDL_SCANCODE_B, true), Down(SDL_SCANCODE_C)},
       "C",
       false},
      {"a GUI key is ignored", {Down(SDL_SCANCODE_LGUI), Down(SDL_SCANCODE_D)}, "D", false},
      {"the keypad period is ignored",
       {Down(SDL_SCANCODE_KP_PERIOD), Down(SDL_SCANCODE_E)},
       "E",
       false},
      {"mouse buttons 4 and 5 go on",
       {Mouse(SDL_MOUSEBUTTONDOWN, 4), Mouse(SDL_MOUSEBUTTONDOWN, 5),
        Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE)},
       "MMB",
       false},
      {"Alt and a right click",
       {Down(SDL_SCANCODE_LALT), Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT)},
       "Alt+RMB",
       false},
      {"a left click is captured", {Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT)}, "LMB", false},
      {"the pad's south button goes on, east cancels",
       {Pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A),
        Pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B)},
       "",
       true},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Feed(c.events);
    EXPECT_EQ(outcome.commit, c.commit) << c.name;
    EXPECT_EQ(outcome.cancelled, c.cancelled) << c.name;
    // Events that change nothing, such as repeats, GUI keys or extra mouse buttons, are still
    // consumed, so the page beneath does not react to them during a capture.
    for (bool consumed : outcome.consumed)
      EXPECT_TRUE(consumed) << c.name;
  }
}

// Being consumed depends on the kind of event and on an active capture. Scrolling, pointer motion,
// stick axes and window events go through even while a key is awaited.
TEST(KeyCapture, WheelMotionAndAxesPassAndNothingIsTakenWithoutACapture) {
  KeyCaptureState capture;
  capture.control = 0;
  for (Uint32 type : {SDL_MOUSEWHEEL, SDL_MOUSEMOTION, SDL_CONTROLLERAXISMOTION, SDL_WINDOWEVENT}) {
    SDL_Event event{};
    event.type = type;
    EXPECT_FALSE(KeyCaptureStep(capture, event).consumed) << type;
  }
  // No control is set here, so even Escape is left for others.
  KeyCaptureState idle;
  EXPECT_FALSE(KeyCaptureStep(idle, Down(SDL_SCANCODE_A)).consumed);
  EXPECT_FALSE(KeyCaptureStep(idle, Down(SDL_SCANCODE_ESCAPE)).consumed);
}

// The bind is split, the slot replaced and the rest joined again. Filling slot 1 of an empty bind
// gives "W" alone, because the empty slot 0 is dropped in joining. Spaces around the other
// alternatives vanish as well.
TEST(KeyCapture, ACommitFillsItsSlot) {
  EXPECT_EQ(CommitIntoBind("", 1, "W"), "W");
  EXPECT_EQ(CommitIntoBind("Q,I", 1, "P"), "Q,P");
  EXPECT_EQ(CommitIntoBind("Q,I,Z", 0, "P"), "P,I,Z");
  EXPECT_EQ(CommitIntoBind(" Q , I ", 0, "Shift+Up"), "Shift+Up,I");
  EXPECT_EQ(HeldModifierPrefix(kModifierAlt | kModifierShift), "Shift+Alt+");
}

TEST(ReservedKeys, NoticesNameTheKeysTheGameKeeps) {
  const LauncherTexts& t = TextsForLanguage(kLanguageEnglish);
  // All 24 binds start empty, so no combination exists until one is set below.
  std::vector<std::string> binds(24);
  EXPECT_EQ(ReservedKeyNotice("F7", binds, false, t, UsLayout),
            "F7 shows the achievements: here it only presses this control.");
  // F3 is reserved only with the flag set; F7 above is reported without it. Modifiers don't hide a
  // reserved key, so "Ctrl+F3" is reported as F3.
  EXPECT_EQ(ReservedKeyNotice("F3", binds, false, t, UsLayout), "");
  EXPECT_EQ(ReservedKeyNotice("Ctrl+F3", binds, true, t, UsLayout),
            "F3 is a debug key: here it only presses this control.");
  EXPECT_EQ(ReservedKeyNotice("LCtrl", binds, false, t, UsLayout), "")
      << "no bind combines with Ctrl";
  // One alternative that combines with Ctrl is enough, even in another control and not in its
  // first slot. Binding left Ctrl alone then leaves only the right one for the combination.
  binds[5] = "Q,Ctrl+W";
  EXPECT_EQ(ReservedKeyNotice("LCtrl", binds, false, t, UsLayout),
            "Left Ctrl is a button now. Combinations with Ctrl work with the key on the other "
            "side.");
  EXPECT_EQ(ReservedKeyNotice("A", binds, true, t, UsLayout), "");
}

// The same binds conflict or not depending on the flag alone. The modifier is dropped from the
// report, so "Shift+F3" is listed as F3, and "D" in the same bind is not mentioned.
TEST(ReservedKeys, DebugKeyConflictsNeedKeyboardPlay) {
  std::vector<std::string> binds(24);
  binds[10] = "Shift+F3,D";
  binds[11] = "Backtick";
  EXPECT_EQ(DebugHotkeyConflictsOf(binds, false, kLanguageEnglish, UsLayout), "");
  const std::string text = DebugHotkeyConflictsOf(binds, true, kLanguageEnglish, UsLayout);
  EXPECT_EQ(text, "F3 (" + std::string(KeyboardControlLabel(kLanguageEnglish, 10)) + "), " +
                      "Backtick (" + std::string(KeyboardControlLabel(kLanguageEnglish, 11)) + ")");
}

}  // namespace
