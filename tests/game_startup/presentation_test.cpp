// The frame's presentation on a real window: its title, the overlays' key
// binds and the window options it follows while the game runs.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "duv/app_context.h"
#include "duv/cvar.h"
#include "duv/duv_app.h"
#include "duv/key_binds.h"
#include "duv/logging.h"
#include "options/app_options.h"

namespace tamba {
namespace {

// C++ has no arrays of length zero, so one entry without an address or a function stands for an
// empty table.
constexpr FunctionMapping kNoFunctions[] = {{0, nullptr}};
// Enough to construct the app. The tests set up the presentation only and start no title from this
// image.
constexpr duv::PPCImageInfo kImage = {0x82000000, 0x1000, 0x82000000, 0x10000, kNoFunctions,
                                      0,          {},     nullptr,    {},      0};

// Draws nothing; enough for the frame to set up its overlays.
class NullDrawer final : public duv::ui::ImmediateDrawer {
 public:
  class Texture final : public duv::ui::ImmediateTexture {
   public:
    Texture(uint32_t width, uint32_t height) : ImmediateTexture(width, height) {}
  };
  std::unique_ptr<duv::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                           duv::ui::ImmediateTextureFilter, bool,
                                                           const uint8_t*) override {
    // A real object instead of null, so callers get a texture of the size they asked for; the
    // pixels are ignored.
    return std::make_unique<Texture>(width, height);
  }
  void AddBatch(const duv::ui::ImmediateDrawBatch&) override {}
  void AddDraw(const duv::ui::ImmediateDraw&) override {}
  void EndBatch() override {}
};

// The using declarations make OnKey and SetupPresentation public, so the tests can call them
// directly without running the whole app.
class PresentationApp final : public duv::DuvApp {
 public:
  explicit PresentationApp(duv::ui::WindowedAppContext& context)
      : duv::DuvApp(context, "presentation_test", kImage) {}
  using duv::DuvApp::OnKey;
  using duv::DuvApp::SetupPresentation;

 protected:
  std::unique_ptr<duv::ui::ImmediateDrawer> CreateImmediateDrawer() override {
    return std::make_unique<NullDrawer>();
  }
};

class FramePresentation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body but still call TearDown, which is
    // why app_ may be null there.
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs a display";
    (void)options::GpuPlugin();  // the frame's options are registered
    duv::InitLoggingEarly();
    ASSERT_TRUE(context_.Initialize());
    ASSERT_TRUE(duv::cvar::SetFlagByName("gpu_plugin", ""));
    // The app keeps working with the context it is given, so the context is initialized first.
    app_ = std::make_unique<PresentationApp>(context_);
    ASSERT_TRUE(app_->SetupPresentation());
    ASSERT_NE(app_->window(), nullptr);
  }
  void TearDown() override {
    // The app's own shutdown runs while the object is still whole; only then is it destroyed.
    if (app_) app_->OnDestroy();
    app_.reset();
  }
  bool Press(const char* key) {
    // The event goes straight to OnKey, past the system's event queue. The key name must be a
    // known one, as the lookup's result is used unchecked.
    duv::ui::KeyEvent event;
    event.key_code = *duv::ui::KeyCodeFromName(key);
    event.window = app_->window();
    return app_->OnKey(event);
  }

  // Declared before app_, because members are destroyed in reverse order and the app must not
  // outlive its context.
  duv::ui::SDLWindowedAppContext context_;
  std::unique_ptr<PresentationApp> app_;
};

TEST_F(FramePresentation, WindowCarriesTheBuildInItsTitle) {
  EXPECT_EQ(app_->window()->title(), "presentation_test [diradod-v0.10.0.0-dev.unknown-Release]");
  EXPECT_TRUE(app_->window()->IsOpen());
}

TEST_F(FramePresentation, DebugKeysToggleTheirOverlays) {
  ASSERT_NE(app_->imgui_drawer(), nullptr);
  ASSERT_TRUE(duv::cvar::SetFlagByName("debug_hotkeys", "false"));
  Press("F3");
  EXPECT_FALSE(app_->imgui_drawer()->HasDialogs()) << "debug keys are off";

  ASSERT_TRUE(duv::cvar::SetFlagByName("debug_hotkeys", "true"));
  EXPECT_TRUE(Press("F3"));
  EXPECT_TRUE(app_->imgui_drawer()->HasDialogs());
  EXPECT_TRUE(Press("F3"));
  EXPECT_FALSE(app_->imgui_drawer()->HasDialogs());

  // Without a runtime there are no achievements to show.
  Press("F7");
  EXPECT_FALSE(app_->imgui_drawer()->HasDialogs());
}

TEST_F(FramePresentation, FullscreenOptionIsFollowedOnTheUiThread) {
  struct Case {
    const char* text;
    bool fullscreen;
  };
  // The expected state flips at each step, so a change that is missed shows up. Only the
  // lower-case word counts as true: "Yes" and "TRUE" both read as false.
  for (Case c : {Case{"yes", true}, Case{"Yes", false}, Case{"1", true}, Case{"TRUE", false}}) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("fullscreen", c.text));
    // Setting the option does not touch the window at once; the change waits until the UI thread,
    // here the test's own, runs its pending functions.
    context_.ExecutePendingFunctionsFromUIThread();
    EXPECT_EQ(app_->window()->IsFullscreen(), c.fullscreen) << c.text;
  }
}

// Closing the window ends the process at once with exit code 0, without the
// teardown (which would wait for a game that cannot be stopped).
TEST_F(FramePresentation, ClosingTheWindowEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The close happens in a child process, so this one survives. The "threadsafe" style starts the
  // test program afresh for it, with its own window. The pattern allows other log lines between
  // the two messages.
  EXPECT_EXIT(app_->window()->RequestClose(), ::testing::ExitedWithCode(0),
              "Window closing, shutting down...(.|\n)*Title terminated; hard-exiting process.");
}

}  // namespace
}  // namespace tamba
