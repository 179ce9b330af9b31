/*
 * Checks the widgets by drawing them in test frames and reading what they report. Where input
 * matters, a `page` lambda draws one widget and stores its return value, and the test runs it
 * through successive frames with the gamepad, keyboard or mouse changed in between, so the order
 * of frames is part of the test. Widths, colours, progress shapes and prompt glyphs are checked by
 * calling their functions directly and comparing with values worked out by hand.
 */
#include <cmath>
#include <string>

#include "kit_fixture.h"
#include "launcher/shell/ui_widgets.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

class UiKitWidgets : public KitFrames {
 protected:
  // Puts the navigation focus on the item with that label (drawn by `page`).
  void FocusItem(const char* label, const std::function<void()>& page) {
    ImGuiID id = 0;
    // Asked for inside a frame because ImGui hashes a label together with the current window's id
    // stack, so the id must be made where the page will draw the item.
    Frame([&] { id = ImGui::GetID(label); });
    RequestFocus(id, true);
    Frame(page);
    ASSERT_FALSE(FocusRequestPending());
  }
  const uint32_t kA = PadButtonBit(PadButton::kFaceDown);
};

TEST_F(UiKitWidgets, InactiveKindIsNeverPressed) {
  ButtonStyle style;
  struct Case {
    const char* name;
    int kind;
    bool enabled;
    bool pressed;
  };
  const Case cases[] = {
      {"primary", kButtonPrimary, true, true},
      {"inactive kind, enabled", kButtonInactive, true, false},
      {"primary, disabled", kButtonPrimary, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    style.kind = c.kind;
    bool pressed = false;
    const auto page = [&] { pressed = Button("##b", ImVec2(100, 100), style, "Go", c.enabled); };
    ImGuiID id = 0;
    Frame([&] { id = ImGui::GetID("##b"); });
    RequestFocus(id, true);
    Frame(page);
    Frame(page, kA);
    Frame(page);  // released
    // A click as well.
    ImGui::GetIO().MousePos = ImVec2(110, 110);
    // Held in one frame and let go in the next, whose return value is the one checked. The pointer
    // is 10 px in from the button's top left corner.
    ImGui::GetIO().MouseDown[0] = true;
    Frame(page);
    ImGui::GetIO().MouseDown[0] = false;
    bool clicked = false;
    Frame([&] { clicked = Button("##b", ImVec2(100, 100), style, "Go", c.enabled); });
    // Takes the pointer off the button so that the next case does not start hovered.
    ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
    EXPECT_EQ(clicked, c.pressed);
  }
  // A disabled button of any kind looks inactive.
  const ButtonColours inactive = ButtonColoursFor(kButtonInactive, true);
  const ButtonColours disabled = ButtonColoursFor(kButtonPrimary, false);
  EXPECT_EQ(disabled.fill, inactive.fill);
  EXPECT_EQ(disabled.text, inactive.text);
  // 7 stands for a kind without colours of its own; a fill of 0 has zero alpha and so draws
  // nothing.
  EXPECT_EQ(ButtonColoursFor(7, true).fill, 0u);
}

TEST_F(UiKitWidgets, KeysPressTheFocusedButton) {
  ButtonStyle style;
  for (const SDL_Scancode key : {SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE}) {
    SCOPED_TRACE(key);
    bool pressed = false;
    const auto page = [&] { pressed = Button("##b", ImVec2(100, 100), style, "Go"); };
    FocusItem("##b", page);
    Key(key, true);
    Frame(page);
    // A press may be reported on key down or on release, so the first frame's result is kept
    // before the second overwrites it.
    bool pressed_down = pressed;
    Key(key, false);
    Frame(page);
    EXPECT_TRUE(pressed_down || pressed);
  }
}

TEST_F(UiKitWidgets, ButtonWidths) {
  Frame([] {
    ButtonStyle style;
    style.padding = 12;
    style.icon = Icon::kClose;
    style.icon_size = 20;
    style.gap = 8;
    EXPECT_FLOAT_EQ(ButtonWidth(style, ""), 12 + 20 + 12);  // no gap without text
    SetUiScale(1.5f);
    // Style measures are unscaled: the 44 px above become 66 px at scale 1.5.
    EXPECT_FLOAT_EQ(ButtonWidth(style, ""), 1.5f * (12 + 20 + 12));
    // Set back first, as the text width below is measured at the current scale.
    SetUiScale(1.0f);
    const float text = MeasureText(style.text, "Open").x;
    EXPECT_FLOAT_EQ(ButtonWidth(style, "Open"), 12 + 20 + 8 + text + 12);
    style.icon = Icon::kNone;
    EXPECT_FLOAT_EQ(ButtonWidth(style, "Open"), 12 + text + 12);
  });
}

TEST_F(UiKitWidgets, TextFieldCountsCodePointsNotBytes) {
  std::string value;
  bool edited = false;
  const ImRect field(100, 100, 400, 144);
  const auto page = [&] { edited = TextField("##name", field, value, 3, "Name"); };
  // The click gives the field keyboard focus, without which the queued characters would not reach
  // it.
  Click(ImVec2(200, 120), page);
  ImGui::GetIO().AddInputCharactersUTF8(
      "a\xc3\xa9"
      "bc");  // four characters, five bytes
  Frame(page);
  EXPECT_TRUE(edited);
  // With a limit of 3 the fourth character is dropped. The result takes four bytes, so a limit
  // counted in bytes would have lost the "b" too.
  EXPECT_EQ(value,
            "a\xc3\xa9"
            "b");
  Frame(page);
  EXPECT_FALSE(edited);
}

TEST_F(UiKitWidgets, LongValuesAreCutAtACharacter) {
  // 200 two-byte characters: byte 255 falls inside one.
  std::string value;
  for (int i = 0; i < 200; ++i)
    value += "\xc3\xa9";
  const std::string_view initial = TextFieldInitialText(value);
  // 127 whole characters; a 255th byte would be the first half of the 128th.
  EXPECT_EQ(initial.size(), 254u);
  EXPECT_TRUE(platform::IsValidUtf8(initial));

  // Editing such a value leaves valid text behind.
  bool edited = false;
  const ImRect field(100, 100, 400, 144);
  const auto page = [&] { edited = TextField("##long", field, value, 1000, ""); };
  Click(ImVec2(200, 120), page);
  // One deletion is enough to make the field write its shortened buffer back into `value`.
  Key(SDL_SCANCODE_BACKSPACE, true);
  Frame(page);
  Key(SDL_SCANCODE_BACKSPACE, false);
  ASSERT_TRUE(edited);
  EXPECT_TRUE(platform::IsValidUtf8(value));
  EXPECT_LE(value.size(), 255u);
}

TEST(UiKitProgress, BarFillAndCorners) {
  const ImRect bar(10, 0, 210, 8);
  struct Case {
    const char* name;
    float fraction;
    float right;
    ImDrawFlags corners;
  };
  // The bar is 200 px wide from x = 10 and its end is rounded to a whole pixel: a third gives 10 +
  // 66.67, so 77. At 0.9985 the end also rounds to 210, yet the right corners stay square because
  // they follow the fraction, not the pixel.
  const Case cases[] = {
      {"empty", 0.0f, 10.0f, ImDrawFlags_RoundCornersAll},
      {"nearly full: square right end", 0.9985f, 210.0f, ImDrawFlags_RoundCornersLeft},
      {"full from 0.999", 0.999f, 210.0f, ImDrawFlags_RoundCornersAll},
      {"above 1 is full", 1.5f, 210.0f, ImDrawFlags_RoundCornersAll},
      {"a third", 1.0f / 3.0f, 77.0f, ImDrawFlags_RoundCornersLeft},
      {"negative", -0.5f, 10.0f, ImDrawFlags_RoundCornersAll},
      {"not a number", std::nanf(""), 10.0f, ImDrawFlags_RoundCornersAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgressFill fill = ProgressBarFill(bar, c.fraction);
    EXPECT_FLOAT_EQ(fill.right, c.right);
    // An empty fill has no shape, so the corners listed for those rows are not compared.
    if (fill.right > bar.Min.x) {
      EXPECT_EQ(fill.corners, c.corners);
    }
  }
}

TEST(UiKitProgress, RingSegments) {
  EXPECT_EQ(ProgressRingSegments(0.0f), 0);
  // 64 segments make a full ring; 0.05 of that would be about 3, so a small arc is raised to 8.
  EXPECT_EQ(ProgressRingSegments(0.05f), 8);
  EXPECT_EQ(ProgressRingSegments(0.5f), 32);
  EXPECT_EQ(ProgressRingSegments(1.0f), 64);
  EXPECT_EQ(ProgressRingSegments(3.0f), 64);
}

TEST(UiKitPromptButton, GlyphFromLetter) {
  EXPECT_EQ(PromptGlyphButton('A'), kPromptConfirm);
  EXPECT_EQ(PromptGlyphButton('B'), kPromptBack);
  EXPECT_EQ(PromptGlyphButton('X'), kPromptActionX);
  EXPECT_EQ(PromptGlyphButton('Y'), kPromptActionY);
  // A letter outside the four gets the same button as 'Y'.
  EXPECT_EQ(PromptGlyphButton('C'), kPromptActionY);
}

TEST_F(UiKitWidgets, SwitchFlipsOnceByGamepadA) {
  bool value = false;
  bool changed = false;
  const auto page = [&] { changed = ToggleSwitch("##switch", ImVec2(100, 100), value); };
  FocusItem("##switch", page);
  // Only the frame in which the button goes down flips the switch; holding and releasing it leave
  // the value alone.
  Frame(page, kA);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(value);
  Frame(page, kA);  // still held
  EXPECT_FALSE(changed);
  EXPECT_TRUE(value);
  Frame(page);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(value);
}

}  // namespace
}  // namespace launcher
