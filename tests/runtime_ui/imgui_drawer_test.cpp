/*
 * Tests ImGuiDrawer from both ends: the geometry it hands to an immediate drawer and the window
 * events it passes to ImGui. Small dialogs count their own callbacks, while a RecordingDrawer
 * keeps frames, batches and textures for inspection. Dialogs join the drawer on construction and
 * leave on destruction, so block scopes in the tests decide which are present. The input tests
 * feed SDL events straight into an unopened window and draw frames between them where ImGui needs
 * to catch up.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <memory>
#include <vector>

#include "duv/app_context.h"
#include "duv/imgui_drawer.h"
#include "recording_drawer.h"

namespace duv::ui {
namespace {

// Counts its callbacks and can be hidden by a test through a plain flag.
class TextDialog final : public ImGuiDialog {
 public:
  explicit TextDialog(ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
  bool IsHidden() const override { return hidden; }
  void OnShow() override { ++shows; }
  void OnClose() override { ++closes; }
  void OnDraw(ImGuiIO& io) override {
    ++draws;
    // Kept so that a test can tell whether the display size was set before the dialog was drawn.
    display_width = io.DisplaySize.x;
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("Test dialog");
    ImGui::TextUnformatted("Hello from the dialog");
    ImGui::End();
  }
  bool hidden = false;
  int shows = 0, closes = 0, draws = 0;
  float display_width = 0;
};

TEST(ImGuiDrawerTest, RecordsEachFrameIntoTheImmediateDrawer) {
  RecordingDrawer immediate;
  ImGuiDrawer drawer(nullptr, 64);
  drawer.SetImmediateDrawer(&immediate);
  TextDialog dialog(&drawer);
  AppUIDrawContext context{nullptr, 640, 480};
  drawer.Draw(context);
  drawer.Draw(context);

  EXPECT_EQ(immediate.textures_made, 1);  // the font atlas, made once
  ASSERT_EQ(immediate.frames.size(), 2u);
  const auto& frame = immediate.frames[1];
  EXPECT_TRUE(frame.ended);
  EXPECT_EQ(frame.width, 640.f);
  EXPECT_EQ(frame.height, 480.f);
  EXPECT_EQ(dialog.display_width, 640.f);
  ASSERT_FALSE(frame.batches.empty());
  ASSERT_FALSE(frame.draws.empty());
  for (const auto& [batch_index, draw] : frame.draws) {
    const ImmediateDrawBatch& batch = frame.batches[batch_index];
    EXPECT_EQ(draw.primitive_type, ImmediatePrimitiveType::kTriangles);
    // Triangles are drawn as lists, so a count that is no multiple of 3 would leave an incomplete
    // one.
    EXPECT_EQ(draw.count % 3, 0u);
    EXPECT_LE(draw.index_offset + draw.count, static_cast<uint32_t>(batch.index_count));
    // Indices are relative to base_vertex: with a base of 100, index 3 reads vertex 103, so the
    // batch needs at least 104 vertices.
    for (uint32_t i = draw.index_offset; i < draw.index_offset + draw.count; ++i)
      EXPECT_LT(batch.indices[i] + draw.base_vertex, batch.vertex_count);
    auto* texture = dynamic_cast<RecordingTexture*>(draw.texture);
    // Solid shapes need a texture as well, because ImGui draws them with a white spot of the font
    // atlas.
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->had_pixels);
    EXPECT_TRUE(draw.scissor);
    // Equal edges are allowed, as a clip rectangle may be empty.
    EXPECT_LE(draw.scissor_left, draw.scissor_right);
  }
}

TEST(ImGuiDrawerTest, DialogsJoinAndLeaveAndHiddenOnesAreNotDrawn) {
  RecordingDrawer immediate;
  ImGuiDrawer drawer(nullptr, 64);
  drawer.SetImmediateDrawer(&immediate);
  AppUIDrawContext context{nullptr, 320, 200};
  EXPECT_FALSE(drawer.HasDialogs());
  {
    TextDialog dialog(&drawer);
    EXPECT_TRUE(drawer.HasDialogs());
    dialog.hidden = true;
    // A dialog that is present but hidden does not count.
    EXPECT_FALSE(drawer.HasDialogs());
    drawer.Draw(context);
    EXPECT_EQ(dialog.draws, 0);
    dialog.hidden = false;
    drawer.Draw(context);
    drawer.Draw(context);
    EXPECT_EQ(dialog.draws, 2);
    // OnShow runs once for the two frames drawn, not once per frame.
    EXPECT_EQ(dialog.shows, 1);
    drawer.RemoveDialog(&dialog);
    EXPECT_EQ(dialog.closes, 1);
    EXPECT_FALSE(drawer.HasDialogs());
    // Added again so that the destructor, not the call above, is what takes it out before the last
    // check.
    drawer.AddDialog(&dialog);
  }
  EXPECT_FALSE(drawer.HasDialogs());
}

// Textures belong to the immediate drawer that made them. After a switch the font atlas has to be
// made again by the new one, once for each drawer here.
TEST(ImGuiDrawerTest, FontTextureFollowsTheImmediateDrawer) {
  // Declared before the drawer and so destroyed after it, since the drawer keeps a pointer to the
  // current one.
  RecordingDrawer first, second;
  ImGuiDrawer drawer(nullptr, 64);
  TextDialog dialog(&drawer);
  AppUIDrawContext context{nullptr, 320, 200};
  drawer.Draw(context);  // no immediate drawer: built, not recorded
  EXPECT_EQ(dialog.draws, 1);
  drawer.SetImmediateDrawer(&first);
  drawer.Draw(context);
  drawer.SetImmediateDrawer(&second);
  drawer.Draw(context);
  EXPECT_EQ(first.textures_made, 1);
  EXPECT_EQ(second.textures_made, 1);
  ASSERT_EQ(second.frames.size(), 1u);
  ASSERT_FALSE(second.frames[0].draws.empty());
  EXPECT_NE(second.frames[0].draws[0].second.texture, nullptr);
}

TEST(ImGuiDrawerTest, DialogMayOutliveItsDrawer) {
  auto drawer = std::make_unique<ImGuiDrawer>(nullptr, 64);
  auto dialog = std::make_unique<TextDialog>(drawer.get());
  drawer.reset();
  // The drawer clears the dialog's pointer on its way out, so the dialog's destructor does not
  // reach for a drawer that is gone.
  EXPECT_EQ(dialog->imgui_drawer(), nullptr);
  dialog.reset();
}

// The window sits in the corner without a title bar that would push the button down. With its size
// of 100 by 40, the point (50, 25) used by the test lies on it.
class ButtonDialog final : public ImGuiDialog {
 public:
  explicit ButtonDialog(ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
  void OnDraw(ImGuiIO&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("##buttons", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    if (ImGui::Button("Press", ImVec2(100, 40))) ++clicks;
    ImGui::End();
  }
  int clicks = 0;
};

// The window's mouse events reach the dialogs through the drawer, which
// takes them while ImGui uses the mouse.
TEST(ImGuiDrawerInputTest, WindowMouseEventsClickADialogsButton) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto window = Window::Create(context, "input");  // not opened: events only
  ASSERT_NE(window, nullptr);
  ImGuiDrawer drawer(window.get(), 64);
  ButtonDialog dialog(&drawer);
  AppUIDrawContext draw_context{nullptr, 400, 300};
  // Draws a frame after each event, because ImGui works out hovering and clicks frame by frame.
  // The button reports its click in the frame that sees the release.
  auto mouse = [&](uint32_t type) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
      event.motion.x = 50;
      event.motion.y = 25;
    } else {
      event.button.button = SDL_BUTTON_LEFT;
      event.button.x = 50;
      event.button.y = 25;
    }
    window->HandleEvent(event);
    drawer.Draw(draw_context);
  };
  // The dialog's window has to exist before the pointer can be found over it.
  drawer.Draw(draw_context);
  mouse(SDL_MOUSEMOTION);
  mouse(SDL_MOUSEBUTTONDOWN);
  mouse(SDL_MOUSEBUTTONUP);
  EXPECT_EQ(dialog.clicks, 1);
  EXPECT_TRUE(drawer.GetIO().WantCaptureMouse);
}

class TextFieldDialog final : public ImGuiDialog {
 public:
  explicit TextFieldDialog(ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
  void OnDraw(ImGuiIO&) override {
    ImGui::Begin("##field");
    // Asks for focus only when the window appears; asking in each frame would keep pulling it back
    // to the field.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##text", buffer, sizeof(buffer));
    ImGui::End();
  }
  char buffer[32] = {};
};

class KeyCounter final : public WindowInputListener {
 public:
  bool OnKey(KeyEvent&) override {
    ++keys;
    // False leaves the key untaken; this listener only counts what gets past the drawer.
    return false;
  }
  int keys = 0;
};

// Keys pass the drawer to the binds and the keyboard play below it, except
// while a text field of a dialog takes them.
TEST(ImGuiDrawerInputTest, KeysPassUnlessATextFieldTakesThem) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto window = Window::Create(context, "keys");
  ASSERT_NE(window, nullptr);
  ImGuiDrawer drawer(window.get(), 64);
  KeyCounter below;
  // The drawer sits at 64 and so gets each key before this listener at 0.
  window->AddInputListener(&below, 0);
  AppUIDrawContext draw_context{nullptr, 400, 300};
  auto press = [&] {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_F3;
    window->HandleEvent(event);
  };
  {
    ButtonDialog dialog(&drawer);
    drawer.Draw(draw_context);
    // A visible dialog without a text field must not hold keys back.
    press();
    EXPECT_EQ(below.keys, 1);
  }
  {
    TextFieldDialog dialog(&drawer);
    // Focus lands in the second frame; ImGui reports it from the third.
    for (int i = 0; i < 3; ++i)
      drawer.Draw(draw_context);
    // Without this the unchanged count below would say nothing about the text field.
    ASSERT_TRUE(drawer.GetIO().WantTextInput);
    press();
    EXPECT_EQ(below.keys, 1);
  }
  // No frame has been drawn since the field's dialog left, so the key must pass even if ImGui
  // still reports text input from the last one.
  press();  // no dialog: nothing takes keys
  EXPECT_EQ(below.keys, 2);
  // The counter is destroyed before the window, which would otherwise keep a pointer to it.
  window->RemoveInputListener(&below);
}

}  // namespace
}  // namespace duv::ui
