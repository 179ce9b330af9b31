// The renderer with FSR 3.1 quality and frame generation on a real window:
// the game's main view goes through the upscaler (the stand-in runtime
// beside the test) into the scene's full-size target when the view ends; at
// each present after the first the generated frame is presented before the
// game's, and the counts reach the statistics report.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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

namespace {

using cindral::Command;
using cindral::CommandKind;

class StubPresenter final : public duv::ui::Presenter {
 public:
  duv::ui::GraphicsProvider* provider() override { return nullptr; }
  Frame LastFrame() const override { return {}; }
};

void Execute(Command c) {
  cindral::renderer::ExecuteCommand(c);
}

// Whether a line starts with `start` and holds `part`.
bool Has(const std::vector<std::string>& lines, const std::string& start,
         const std::string& part = "") {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(start, 0) == 0 && line.find(part) != std::string::npos;
  });
}

TEST(RendererUpscaleWindow, TheViewIsUpscaledAndTheGeneratedFrameComesFirst) {
  const char* x11 = std::getenv("DISPLAY");
  ASSERT_TRUE(x11 && *x11) << "no display";
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  duv::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<duv::ui::Window> window = duv::ui::Window::Create(app, "cindral upscale test");
  window->SetDesiredLogicalSize(1280, 720);
  ASSERT_TRUE(window->Open());
  StubPresenter presenter;
  window->SetPresenter(&presenter);
  cindral_test::FakeGraphicsSystem system;
  system.presenter = &presenter;
  system.has_signal_gate = false;
  cindral::Profile profile = test_support::RendererProfile("upscale test");
  profile.game_marks_views = true;
  test_support::UseUpscalingOptions(/*frame_generation=*/true);

  duv::ScopedLogCapture log;
  ASSERT_TRUE(cindral::renderer::Initialize(profile, &system, window.get(), {}));
  cindral::renderer::Renderer& r = cindral::renderer::Globals();
  ASSERT_TRUE(r.view.upscaler_on);
  ASSERT_TRUE(r.generation.on);
  EXPECT_EQ(r.upscaler.render_width, 853u);
  EXPECT_EQ(r.upscaler.render_height, 480u);

  const cindral::GuestSurface color = test_support::TargetSurface(1280, 720, 0);
  const cindral::GuestSurface depth = test_support::TargetSurface(1280, 720, 0, true, 1200);
  std::vector<uint64_t> presents;
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    Command begin;
    begin.kind = CommandKind::kBeginView;
    begin.has_matrix = true;
    begin.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Execute(begin);
    Command draw;
    draw.kind = CommandKind::kDraw;
    draw.surfaces[0] = color;
    draw.surfaces[4] = depth;
    Execute(draw);
    Command end;
    end.kind = CommandKind::kEndViewGeometry;
    Execute(end);
    Command present;
    present.kind = CommandKind::kPresent;
    const uint64_t before = r.device->frame_count;
    Execute(present);
    presents.push_back(r.device->frame_count - before);
    Command frame_end;
    frame_end.kind = CommandKind::kFrameEnd;
    frame_end.frame = frame;
    frame_end.command_count = 5;
    Execute(frame_end);
  }
  // The first frame after the context is made is not shown; then the
  // generated frame and the game's.
  EXPECT_EQ(presents, (std::vector<uint64_t>{1, 2, 2}));
  const std::vector<std::string> lines = log.Texts("core", spdlog::level::trace);
  EXPECT_TRUE(Has(lines, "[cindral] FSR 3.1 Quality: ",
                  " to 1280x720, color TEX_FORMAT_RGBA8_UNORM, depth TEX_FORMAT_D24_UNORM_S8_UINT"))
      << "the view went through the upscaler";
  EXPECT_TRUE(Has(lines, "[cindral] renderer: frame 1: FSR 3.1 Quality applied 1 times in "));
  EXPECT_TRUE(
      Has(lines,
          "[cindral] renderer: frame 1: frame generation (D123): 0 frames generated, 1 game "
          "frames without one; the game's frames ",
          "; the 2D layer's motion (D124): 0 draws, 0 matched with the last frame's"));
  EXPECT_EQ(r.frame_generation.generated_count, 2u) << "counted since the report";
  EXPECT_EQ(r.device->RenderDevice()->ValidationErrorCount(), 0u);
  // The swap chain goes while its window and display connection are there.
  EXPECT_TRUE(cindral::renderer::Shutdown());
  cindral::renderer::ReleaseAtExit();
}

}  // namespace
