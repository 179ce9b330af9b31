#include <string>

#include "kit_fixture.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

class UiKitFocus : public KitFrames {
 protected:
  const ImRect kButton{100, 100, 200, 140};
  const ImRect kOther{100, 200, 200, 240};
  const ImRect kField{100, 300, 400, 344};
};

TEST_F(UiKitFocus, RequestForAnItemNotDrawnIsDroppedAfterThreeFrames) {
  RequestFocus(12345, true);
  for (int frame = 0; frame < 3; ++frame) {
    Frame([&] { HitTargetById("##drawn", kButton, true); });
    EXPECT_TRUE(FocusRequestPending()) << frame;
  }
  Frame([&] { HitTargetById("##drawn", kButton, true); });
  EXPECT_FALSE(FocusRequestPending());
}

TEST_F(UiKitFocus, RequestedItemIsNavFocusedWithTheCursorShown) {
  ImGuiID id = 0;
  HitFlags flags;
  Frame([&] { id = ImGui::GetID("##target"); });
  RequestFocus(id, true);
  Frame([&] {
    HitTargetById("##other", kOther, true);
    HitTargetById("##target", kButton, true);
  });
  EXPECT_FALSE(FocusRequestPending());
  Frame([&] { flags = HitTargetById("##target", kButton, true); });
  EXPECT_TRUE(flags.nav_focused);
  EXPECT_FALSE(flags.pressed);
}

TEST_F(UiKitFocus, RequestWaitsWhileATextFieldIsActive) {
  std::string value;
  ImGuiID target = 0;
  const auto page = [&] {
    TextField("##field", kField, value, 20, "");
    target = ImGui::GetID("##target");
    HitTargetById("##target", kButton, true);
  };
  // Click into the field: it becomes the active item.
  Click(ImVec2(200, 320), page);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  RequestFocus(target, true);
  for (int frame = 0; frame < 6; ++frame)
    Frame(page);
  EXPECT_TRUE(FocusRequestPending());
  // Escape ends the editing; the request is served next.
  Key(SDL_SCANCODE_ESCAPE, true);
  Frame(page);
  Key(SDL_SCANCODE_ESCAPE, false);
  Frame(page);
  Frame(page);
  EXPECT_FALSE(FocusRequestPending());
}

TEST_F(UiKitFocus, GamepadYNeverPressesTheFocusedButton) {
  ImGuiID id = 0;
  Frame([&] { id = ImGui::GetID("##button"); });
  RequestFocus(id, true);
  Frame([&] { HitTargetById("##button", kButton, true); });
  struct Case {
    const char* name;
    uint32_t held;
    bool pressed;
  };
  const uint32_t a = PadButtonBit(PadButton::kFaceDown);
  const uint32_t x = PadButtonBit(PadButton::kFaceLeft);
  const uint32_t y = PadButtonBit(PadButton::kFaceUp);
  const Case cases[] = {
      {"A", a, true},
      {"activation while Y is down and A is not", y, false},
      {"activation while X is down and A is not", x, false},
      {"A with Y held", a | y, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HitFlags flags;
    Frame([&] { HitTargetById("##button", kButton, true); });  // all released
    // ImGui activates the focused item; the kit checks what is held.
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
    BakeRequestedFonts();
    SetPadButtonsDown(c.held);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    flags = HitTargetById("##button", kButton, true);
    ImGui::End();
    ImGui::Render();
    EXPECT_EQ(flags.pressed, c.pressed);
  }
}

// X is a page's prompt only: neither a tap nor a hold of it moves the focus
// out of a scroll area, so the d-pad goes on from the item it was on.
TEST_F(UiKitFocus, GamepadXLeavesTheFocusInAScrollArea) {
  HitFlags cards[3];
  ImGuiID first = 0;
  const auto page = [&] {
    HitTargetById("##outside", kButton, true);
    BeginScrollArea("##grid", ImRect(100, 300, 700, 500));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (int i = 0; i < 3; ++i) {
      ImGui::PushID(i);
      if (i == 0) first = ImGui::GetID("##card");
      const float x = origin.x + 10 + i * 160.0f;
      cards[i] = HitTargetById("##card", ImRect(x, origin.y + 10, x + 150, origin.y + 160), true);
      ImGui::PopID();
    }
    EndScrollArea();
  };
  const auto focused = [&] {
    int which = -1;
    for (int i = 0; i < 3; ++i)
      if (cards[i].nav_focused) which = i;
    return which;
  };
  Frame(page);
  RequestFocus(first, true);
  for (int frame = 0; frame < 3; ++frame)
    Frame(page);
  ASSERT_EQ(focused(), 0);
  const uint32_t x = PadButtonBit(PadButton::kFaceLeft);
  // A tap: one frame down.
  Frame(page, x);
  for (int frame = 0; frame < 4; ++frame)
    Frame(page);
  EXPECT_EQ(focused(), 0) << "after a tap of X";
  // A hold of half a second (the frames are 1/60 s).
  for (int frame = 0; frame < 30; ++frame)
    Frame(page, x);
  for (int frame = 0; frame < 4; ++frame)
    Frame(page);
  EXPECT_EQ(focused(), 0) << "after a hold of X";
  // The d-pad moves on from there.
  Frame(page, PadButtonBit(PadButton::kDpadRight));
  for (int frame = 0; frame < 4; ++frame)
    Frame(page);
  EXPECT_EQ(focused(), 1) << "after d-pad right";
}

TEST_F(UiKitFocus, DisabledTargetIsNeitherFirstNorFocused) {
  ImGuiID disabled = 0;
  ImGuiID enabled = 0;
  HitFlags flags;
  const auto page = [&] {
    disabled = ImGui::GetID("##disabled");
    enabled = ImGui::GetID("##enabled");
    flags = HitTargetById("##disabled", kButton, false);
    HitTargetById("##enabled", kOther, true);
  };
  EXPECT_EQ(Frame(page), enabled);
  RequestFocus(disabled, true);
  for (int frame = 0; frame < 5; ++frame) {
    Frame(page);
    EXPECT_FALSE(flags.nav_focused);
    EXPECT_FALSE(flags.pressed);
  }
  EXPECT_FALSE(FocusRequestPending());
}

TEST_F(UiKitFocus, PromptsAndTextInput) {
  std::string value;
  const auto page = [&] { TextField("##field", kField, value, 20, ""); };
  bool confirm = false;
  bool back = false;
  // Not typing: Enter answers confirm.
  Frame(page);
  Key(SDL_SCANCODE_RETURN, true);
  Frame([&] { confirm = PromptPressed(kPromptConfirm); });
  Key(SDL_SCANCODE_RETURN, false);
  EXPECT_TRUE(confirm);
  // Held keys do not repeat.
  Key(SDL_SCANCODE_Q, true);
  bool previous_first = false;
  bool previous_again = true;
  Frame([&] { previous_first = PromptPressed(kPromptPrevious); });
  Frame([&] { previous_again = PromptPressed(kPromptPrevious); });
  Key(SDL_SCANCODE_Q, false);
  EXPECT_TRUE(previous_first);
  EXPECT_FALSE(previous_again);

  // Typing: Enter does not answer confirm, Escape still answers back, and the
  // pad's A still confirms.
  Click(ImVec2(200, 320), page);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  Key(SDL_SCANCODE_RETURN, true);
  Frame([&] {
    page();
    confirm = PromptPressed(kPromptConfirm);
  });
  Key(SDL_SCANCODE_RETURN, false);
  EXPECT_FALSE(confirm);
  Frame(page);
  Frame(page);  // Enter ended the editing; click in again
  Click(ImVec2(200, 320), page);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  Frame([&] { confirm = PromptPressed(kPromptConfirm); }, PadButtonBit(PadButton::kFaceDown));
  EXPECT_TRUE(confirm);
  Key(SDL_SCANCODE_ESCAPE, true);
  Frame([&] {
    page();
    back = PromptPressed(kPromptBack);
  });
  Key(SDL_SCANCODE_ESCAPE, false);
  EXPECT_TRUE(back);
}

TEST_F(UiKitFocus, GlyphStyleAndLabelsFollowThePad) {
  struct Case {
    SDL_GameControllerType type;
    int style;
    std::string view_label;
  };
  const Case cases[] = {
      {SDL_CONTROLLER_TYPE_PS5, kGlyphPlayStation, "Create"},
      {SDL_CONTROLLER_TYPE_PS4, kGlyphPlayStation, "Share"},
      {SDL_CONTROLLER_TYPE_PS3, kGlyphPlayStation, "Select"},
      {SDL_CONTROLLER_TYPE_XBOX360, kGlyphXbox, "Back"},
      {SDL_CONTROLLER_TYPE_XBOXONE, kGlyphXbox, "View"},
      {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, kGlyphNintendo, "\xe2\x88\x92"},
      {SDL_CONTROLLER_TYPE_UNKNOWN, kGlyphXbox, "Back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view_label);
    const PadGlyphChoice choice = GlyphStyleForPad(c.type);
    EXPECT_EQ(choice.style, c.style);
    EXPECT_EQ(choice.view_label, c.view_label);
    SetPadGlyphStyle(choice.style, choice.view_label);
    EXPECT_EQ(PadGlyphLabel(kPromptView), c.view_label);
  }
  // A Nintendo pad's bottom button confirms and reads "B".
  SetPadGlyphStyle(kGlyphNintendo, "\xe2\x88\x92");
  EXPECT_EQ(PadGlyphLabel(kPromptConfirm), "B");
  // Without a pad every glyph is a keycap and the view prompt reads "P".
  SetPadGlyphStyle(kGlyphKeyboard, "View");
  EXPECT_EQ(PadGlyphLabel(kPromptView), "P");
  EXPECT_EQ(PadGlyphLabel(kPromptBack), "Esc");
}

TEST_F(UiKitFocus, GlyphSizes) {
  Frame([] {
    SetPadGlyphStyle(kGlyphXbox, "View");
    // "LB" at 24 points: an 11-point label, at least 24 pixels wide.
    const float label = MeasureText({kSourceSansBold, 11.0f, 0.0f}, "LB").x;
    EXPECT_FLOAT_EQ(PadGlyphSize(kPromptPrevious, 24.0f), std::max(0.6f * 24.0f + label, 24.0f));
    EXPECT_GE(PadGlyphSize(kPromptPrevious, 24.0f), 24.0f);
    EXPECT_FLOAT_EQ(PadGlyphSize(kPromptConfirm, 24.0f), 24.0f);  // a circle
    SetUiScale(1.5f);
    EXPECT_FLOAT_EQ(PadGlyphSize(kPromptConfirm, 24.0f), 36.0f);
    SetUiScale(1.0f);
    // A keycap is as wide as its label needs.
    SetPadGlyphStyle(kGlyphKeyboard, "View");
    EXPECT_GT(PadGlyphSize(kPromptConfirm, 24.0f), 24.0f);        // "Enter"
    EXPECT_FLOAT_EQ(PadGlyphSize(kPromptActionX, 24.0f), 24.0f);  // "F"
  });
}

}  // namespace
}  // namespace launcher
