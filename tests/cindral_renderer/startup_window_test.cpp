// Renderer start-up on a real window under a display, with a graphics system
// whose operations the test switches: the fallbacks that leave the plug-in
// drawing, then a start whose clear, resolve and present reach the window.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "../support/renderer_fixtures.h"
#include "cindral/options.h"
#include "cindral/profile.h"
#include "duv/app_context.h"
#include "duv/log_capture.h"
#include "duv/window.h"
#include "fake_graphics_system.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"
#include "window_pixels.h"

namespace {

using cindral::Command;
using cindral::CommandKind;

bool HaveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  return x11 && *x11;
}

class StubPresenter final : public duv::ui::Presenter {
 public:
  duv::ui::GraphicsProvider* provider() override { return nullptr; }
  Frame LastFrame() const override { return {}; }
};

cindral::Profile TestProfile() {
  return test_support::RendererProfile("renderer test");
}

cindral::GuestSurface SceneSurface() {
  cindral::GuestSurface s;
  s.address = 0x40001000;
  s.surface_info = 1280;
  s.target_info = 0;  // EDRAM base 0, k_8_8_8_8
  s.width = 1280;
  s.height = 720;
  return s;
}

// A 1280 x 720 k_8_8_8_8 texture at physical 0x01000000.
std::array<uint32_t, 6> SceneTexture() {
  return {40u << 22, 0x01000000u | 6, 1279u | (719u << 13), 0x688u << 1, 0, 1u << 9};
}

void Execute(Command c) {
  cindral::renderer::ExecuteCommand(c);
}

TEST(RendererStartupWindow, FallbacksThenFramesReachTheWindow) {
  if (!HaveDisplay()) GTEST_FAIL() << "no display";
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  duv::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<duv::ui::Window> window = duv::ui::Window::Create(app, "cindral renderer test");
  ASSERT_TRUE(window);
  window->SetDesiredLogicalSize(1280, 720);
  ASSERT_TRUE(window->Open());
  StubPresenter presenter;
  window->SetPresenter(&presenter);
  cindral_test::FakeGraphicsSystem system;
  system.presenter = &presenter;
  system.has_signal_gate = false;
  // The identity ramp, as the console starts with.
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = i * 1023 / 255;
    system.ramp.table[i] = (v << 20) | (v << 10) | v;
  }
  const cindral::Profile profile = TestProfile();
  namespace opt = cindral::options;
  opt::CindralThread() = true;
  opt::CindralPresentWithSwaps() = true;

  {
    duv::ScopedLogCapture log;
    opt::Cindral() = false;
    EXPECT_FALSE(cindral::renderer::Initialize(profile, &system, window.get(), {}));
    EXPECT_TRUE(log.Texts("core", spdlog::level::trace).empty());
    EXPECT_EQ(window->presenter(), &presenter);
  }
  opt::Cindral() = true;
  {
    duv::ScopedLogCapture log;
    EXPECT_FALSE(cindral::renderer::Initialize(profile, &system, nullptr, {}));
    EXPECT_EQ(log.Texts("core", spdlog::level::trace),
              (std::vector<std::string>{"[cindral] renderer: needs the graphics system and the "
                                        "game's window; off"}));
  }
  {
    duv::ScopedLogCapture log;
    system.can_turn_off_host_rendering = false;
    EXPECT_FALSE(cindral::renderer::Initialize(profile, &system, window.get(), {}));
    EXPECT_EQ(window->presenter(), &presenter) << "the plug-in presents again";
    EXPECT_EQ(log.Texts("core", spdlog::level::err),
              (std::vector<std::string>{
                  "[cindral] renderer: the graphics system cannot turn host rendering off (SDK "
                  "patch missing?); the Xenos path draws"}));
    EXPECT_FALSE(cindral::renderer::Globals().device);
  }

  system.can_turn_off_host_rendering = true;
  duv::ScopedLogCapture log;
  ASSERT_TRUE(cindral::renderer::Initialize(profile, &system, window.get(), {}));
  EXPECT_EQ(window->presenter(), nullptr);
  EXPECT_FALSE(system.host_rendering);
  const std::vector<std::string> warnings = log.Texts("core", spdlog::level::warn);
  const std::vector<std::string> expected_warnings = {
      "[cindral] occlusion queries not measured (SDK patch 0003 missing, or no device support)",
      "[cindral] the command processor has no signal gate (SDK patch 0006 missing): the renderer "
      "runs on the game's render thread",
      "[cindral] cindral_present_with_swaps needs the renderer's own thread: frames are shown "
      "when the game calls Present"};
  for (const std::string& w : expected_warnings) {
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), w), warnings.end()) << w;
  }
  // The dialog overlay starts: its pipeline is there.
  EXPECT_TRUE(cindral::renderer::Globals().overlay.ready);
  EXPECT_EQ(std::find(warnings.begin(), warnings.end(),
                      "[cindral] the SDK's dialogs cannot be drawn (no overlay pipeline)"),
            warnings.end());
  const std::vector<std::string> lines = log.Texts("core", spdlog::level::info);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[cindral] renderer on: the SDK runs the command buffer for synchronization only; the "
            "renderer runs on the game's render thread; frames are shown when the game calls "
            "Present");
  cindral::renderer::Renderer& r = cindral::renderer::Globals();
  EXPECT_FALSE(r.ring.threaded());

  // The command processor takes no sample counts, so queries are not
  // measured: the guest's queries issue no host query, however many.
  ASSERT_FALSE(r.queries_measured);
  (void)r.queries.Statistics();
  for (uint32_t i = 0; i < 2100; ++i) {
    Command query;
    query.kind = CommandKind::kOcclusionQuery;
    query.arguments[1] = 2;  // begin
    Execute(query);
    query.arguments[1] = 1;  // end
    query.sample_count_address = 0x40 + 8 * i;
    Execute(query);
  }
  const cindral::QueryStatistics unmeasured = r.queries.Statistics();
  EXPECT_EQ(unmeasured.begun, 0u);
  EXPECT_EQ(unmeasured.ended, 0u);
  EXPECT_EQ(unmeasured.refused, 0u);

  // One frame of the stand-in scene: clear to a colour, resolve, present.
  log.Clear();
  Command clear;
  clear.kind = CommandKind::kClear;
  clear.arguments[1] = 0x1;
  clear.surfaces[0] = SceneSurface();
  clear.has_color = true;
  const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  std::memcpy(clear.color.data(), orange, sizeof(orange));
  Command resolve;
  resolve.kind = CommandKind::kResolve;
  resolve.surfaces[0] = SceneSurface();
  resolve.has_texture = true;
  resolve.texture_fetch = SceneTexture();
  resolve.scene_resolve = true;
  Command present;
  present.kind = CommandKind::kPresent;
  present.has_texture = true;
  present.texture_fetch = SceneTexture();
  Command frame_end;
  frame_end.kind = CommandKind::kFrameEnd;
  frame_end.frame = 1;
  frame_end.command_count = 4;
  const uint64_t frames_before = r.device->frame_count;
  Execute(clear);
  Execute(resolve);
  Execute(present);
  Execute(frame_end);
  EXPECT_EQ(r.device->frame_count, frames_before + 1);
  const std::vector<std::string> report = log.Texts("core", spdlog::level::info);
  ASSERT_FALSE(report.empty());
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "[cindral] renderer: frame 1: 1 clears, 1 resolves (0 skipped); 1 render "
                      "targets, 1 resolve targets (0 invalidated by guest memory changes, 0 kept "
                      "with their memory unchanged; 0 fetches in 600 frames read guest memory a "
                      "resolve had written)"),
            report.end());

  // Presents reach the X server asynchronously, and a window another test
  // covered for a moment shows nothing until it is drawn again: present the
  // frame again until it shows.
  const auto shown = [&](uint32_t expected) {
    uint32_t seen = 0;
    for (int i = 0; i < 250; ++i) {
      r.device->RenderDevice()->IdleGPU();
      seen = cindral_test::WindowPixel(window->sdl_window(), 640, 360);
      if (seen == expected) break;
      SDL_Delay(20);
      Execute(present);
    }
    return seen;
  };
  uint32_t pixel = shown(0xFF8000);
  EXPECT_NEAR(static_cast<int>(pixel >> 16), 0xFF, 1);
  EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 0x80, 1);
  EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 0x00, 1);
  r.device->RenderDevice()->IdleGPU();
  EXPECT_EQ(r.device->RenderDevice()->ValidationErrorCount(), 0u);
  // A resolve to mip level 1 and one to a 3D texture are skipped, but the
  // clear they ask for afterwards still runs: the next resolve copies it.
  log.Clear();
  Command to_level_one = resolve;
  to_level_one.arguments[1] = 0x100;  // clear the render target afterwards
  to_level_one.arguments[5] = 1;      // destination level
  to_level_one.has_color = true;
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  std::memcpy(to_level_one.color.data(), green, sizeof(green));
  Command to_volume = resolve;
  to_volume.texture_fetch[5] = 2u << 9;
  Execute(to_level_one);
  Execute(to_volume);
  Execute(to_volume);
  EXPECT_EQ(r.executor->state().skipped_resolves, 3u);
  EXPECT_EQ(log.Texts("core", spdlog::level::warn),
            (std::vector<std::string>{
                "[cindral] resolve to a texture of dimension 2: not supported yet"}));
  Execute(resolve);
  Execute(present);
  pixel = shown(0x00FF00);
  EXPECT_EQ(pixel, 0x00FF00u) << std::hex << pixel;
  frame_end.frame = 2;
  Execute(frame_end);
  EXPECT_EQ(r.executor->state().skipped_resolves, 0u) << "a frame's counters start again";

  // Reports at the 600th frame end again, not between.
  log.Clear();
  for (uint32_t frame = 3; frame <= 599; ++frame) {
    frame_end.frame = frame;
    Execute(frame_end);
  }
  EXPECT_TRUE(log.Texts("core", spdlog::level::info).empty());
  frame_end.frame = 600;
  Execute(frame_end);
  const std::vector<std::string> at_600 = log.Texts("core", spdlog::level::info);
  ASSERT_FALSE(at_600.empty());
  EXPECT_EQ(at_600.front(),
            "[cindral] renderer: frame 600: 0 clears, 0 resolves (0 skipped); 1 render targets, 1 "
            "resolve targets (0 invalidated by guest memory changes, 0 kept with their memory "
            "unchanged; 0 fetches in 600 frames read guest memory a resolve had written)");

  // The swap chain goes before the window and the display it was made on.
  cindral::renderer::ReleaseAtExit();
  EXPECT_FALSE(r.device);
}

}  // namespace
