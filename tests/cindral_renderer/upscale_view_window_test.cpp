// The renderer with FSR 3.1 quality in a window of an X server of the test's
// own: the main view is drawn into targets of the upscaler's reduced size
// (853 x 480 for the 1280 x 720 scene), upscaled into the scene's full-size
// target when the view ends, resolved and presented. The window shows the
// scene at its full size, each pixel as the stand-in runtime's linear
// upscale of the reduced view makes it, so the borders of the view's
// rectangles fall where the reduced size puts them; a triangle drawn in the
// view shows where the scene has it. With an occlusion query open over the
// view's end the upscaler is left out and the view is scaled back instead.
#include <SDL2/SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "../support/renderer_fixtures.h"
#include "../support/wait.h"
#include "cindral/options.h"
#include "cindral/profile.h"
#include "duv/app_context.h"
#include "duv/kernel.h"
#include "duv/log_capture.h"
#include "duv/memory.h"
#include "duv/window.h"
#include "fake_graphics_system.h"
#include "guest_memory/guest_memory.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"
#include "state/state_tracker.h"
#include "window_pixels.h"
//
#include "../support/private_display.h"  // Xlib after GoogleTest

namespace {

using cindral::Command;
using cindral::CommandKind;

constexpr int kWidth = 1280, kHeight = 720;
// FSR 3.1 quality: the output divided by 1.5 per axis, truncated.
constexpr int kViewWidth = 853, kViewHeight = 480;

// vfetch r1.xyz1 from vf95, oPos = r1; oC0 = c0.
constexpr uint32_t kVertexShader[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};
constexpr uint32_t kVertexData = 0x00200000;

cindral::ShaderProgram Program(const uint32_t* words, size_t count) {
  cindral::ShaderProgram p;
  for (size_t i = 0; i < count; ++i)
    p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = XXH3_64bits(p.microcode.data(), p.microcode.size() * 4);
  return p;
}

// The guest state of one red triangle over the 1280 x 720 scene: clip
// (-0.5, -0.5), (0.5, -0.5), (0, 0.5), so (320, 540), (960, 540), (640, 180)
// in the scene's pixels.
void SetTriangleState(duv::memory::Memory& memory, uint32_t* r) {
  const float triangle[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
  for (int i = 0; i < 9; ++i) {
    const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>(triangle[i]));
    std::memcpy(memory.TranslatePhysical(kVertexData + 4 * i), &big, 4);
  }
  r[0x2000] = 1280;        // RB_SURFACE_INFO
  r[0x2208] = 4;           // RB_MODE_CONTROL
  r[0x2104] = 0xF;         // RB_COLOR_MASK
  r[0x2201] = 0x00010001;  // RB_BLENDCONTROL0: ONE, ZERO
  r[0x2100] = 0xFFFFFF;    // VGT_MAX_VTX_INDX
  r[0x2180] = 0x00030001;  // SQ_PROGRAM_CNTL
  r[0x2206] = 0x43F;       // PA_CL_VTE_CNTL
  const float viewport[6] = {640, 640, -360, 360, 1, 0};
  for (int i = 0; i < 6; ++i)
    r[0x210F + i] = std::bit_cast<uint32_t>(viewport[i]);
  r[0x200F] = 1280 | (720u << 16);  // PA_SC_SCREEN_SCISSOR_BR
  r[0x2081] = 0;                    // PA_SC_WINDOW_SCISSOR_TL
  r[0x2082] = 1280 | (720u << 16);  // PA_SC_WINDOW_SCISSOR_BR
  r[0x4800 + 2 * 95] = kVertexData | 3;
  r[0x4800 + 2 * 95 + 1] = (9 << 2) | 2;   // nine words, 8-in-32 swap
  r[0x21FC] = 4 | (2u << 6) | (3u << 16);  // triangle list, auto index, 3 vertices
  const float red[4] = {1, 0, 0, 1};
  for (int i = 0; i < 4; ++i)
    r[0x4400 + i] = std::bit_cast<uint32_t>(red[i]);
}

class StubPresenter final : public duv::ui::Presenter {
 public:
  duv::ui::GraphicsProvider* provider() override { return nullptr; }
  Frame LastFrame() const override { return {}; }
};

void Execute(Command c) {
  cindral::renderer::ExecuteCommand(c);
}

// A 1280 x 720 k_8_8_8_8 texture at physical 0x01000000.
std::array<uint32_t, 6> SceneTexture() {
  return {40u << 22, 0x01000000u | 6, 1279u | (719u << 13), 0x688u << 1, 0, 1u << 9};
}

struct Fill {
  uint32_t left, top, right, bottom;  // guest pixels
  float color[3];
};

// The view's picture: red on the left, blue on the right, a green band
// across; drawn in this order. The second frame swaps red and blue.
std::vector<Fill> Fills(bool swapped) {
  const float left[3] = {swapped ? 0.0f : 1.0f, 0, swapped ? 1.0f : 0.0f};
  return {
      {0, 0, 600, 720, {left[0], left[1], left[2]}},
      {600, 0, 1280, 720, {left[2], left[1], left[0]}},
      {0, 300, 1280, 420, {0, 1, 0}},
  };
}

// A guest corner in the reduced target: scaled by the view's size over the
// scene's and rounded to the nearest texel edge.
int ReducedCorner(uint32_t guest, int view, int scene) {
  return static_cast<int>(std::floor(guest * (static_cast<double>(view) / scene) + 0.5));
}

// The reduced view's texel (x, y), from the fills.
std::array<double, 3> ViewTexel(const std::vector<Fill>& fills, int x, int y) {
  std::array<double, 3> c{0, 0, 0};
  for (const Fill& f : fills) {
    if (x >= ReducedCorner(f.left, kViewWidth, kWidth) &&
        x < ReducedCorner(f.right, kViewWidth, kWidth) &&
        y >= ReducedCorner(f.top, kViewHeight, kHeight) &&
        y < ReducedCorner(f.bottom, kViewHeight, kHeight)) {
      c = {f.color[0], f.color[1], f.color[2]};
    }
  }
  return c;
}

// A linear upscale's pixel (x, y) of the window: the reduced view sampled
// at the pixel's centre mapped into it, between the four nearest texels,
// edges clamped.
uint32_t Upscaled(const std::vector<Fill>& fills, int x, int y) {
  const double u = (x + 0.5) * kViewWidth / kWidth - 0.5;
  const double v = (y + 0.5) * kViewHeight / kHeight - 0.5;
  const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
  const double wx = u - x0, wy = v - y0;
  auto texel = [&](int tx, int ty) {
    return ViewTexel(fills, std::clamp(tx, 0, kViewWidth - 1), std::clamp(ty, 0, kViewHeight - 1));
  };
  const auto a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1),
             d = texel(x0 + 1, y0 + 1);
  uint32_t pixel = 0;
  for (int i = 0; i < 3; ++i) {
    const double value =
        (a[i] * (1 - wx) + b[i] * wx) * (1 - wy) + (c[i] * (1 - wx) + d[i] * wx) * wy;
    pixel = (pixel << 8) | static_cast<uint32_t>(std::lround(value * 255));
  }
  return pixel;
}

bool Near(uint32_t seen, uint32_t expected, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((seen >> shift) & 0xFF);
    const int b = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

TEST(RendererUpscaleViewWindow, TheViewIsDrawnReducedAndShownAtTheWindowsSize) {
  test_support::PrivateDisplay x;
  ASSERT_NE(x.connection(), nullptr) << x.problem();
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  std::unique_ptr<duv::memory::Memory> memory = duv::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  duv::system::KernelState kernel(memory.get());
  cindral::CindralMapGuestMemory() = false;
  duv::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<duv::ui::Window> window =
      duv::ui::Window::Create(app, "cindral upscale view test");
  window->SetDesiredLogicalSize(kWidth, kHeight);
  ASSERT_TRUE(window->Open());
  ASSERT_EQ(window->GetActualPhysicalWidth(), uint32_t{kWidth});
  StubPresenter presenter;
  window->SetPresenter(&presenter);
  cindral_test::FakeGraphicsSystem system;
  system.presenter = &presenter;
  system.has_signal_gate = false;
  system.takes_sample_counts = true;
  for (uint32_t i = 0; i < 256; ++i) {  // the identity ramp
    const uint32_t v = i * 1023 / 255;
    system.ramp.table[i] = (v << 20) | (v << 10) | v;
  }
  cindral::Profile profile = test_support::RendererProfile("upscale view test");
  profile.game_marks_views = true;
  test_support::UseUpscalingOptions(/*frame_generation=*/false);

  duv::ScopedLogCapture log;
  ASSERT_TRUE(cindral::renderer::Initialize(profile, &system, window.get(), {}));
  cindral::renderer::Renderer& r = cindral::renderer::Globals();
  ASSERT_TRUE(r.view.upscaler_on);
  ASSERT_TRUE(r.view.upscaling);
  ASSERT_TRUE(r.queries_measured);
  ASSERT_EQ(r.upscaler.render_width, uint32_t{kViewWidth});
  ASSERT_EQ(r.upscaler.render_height, uint32_t{kViewHeight});

  const cindral::GuestSurface color = test_support::TargetSurface(kWidth, kHeight, 0);
  const cindral::GuestSurface depth = test_support::TargetSurface(kWidth, kHeight, 0, true, 1200);
  Command begin;
  begin.kind = CommandKind::kBeginView;
  begin.has_matrix = true;
  begin.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Command clear_depth;
  clear_depth.kind = CommandKind::kClear;
  clear_depth.arguments[1] = 0x30;
  clear_depth.float_argument = 1.0;
  clear_depth.surfaces[0] = color;
  clear_depth.surfaces[4] = depth;
  // A draw names the view's targets.
  Command draw;
  draw.kind = CommandKind::kDraw;
  draw.surfaces[0] = color;
  draw.surfaces[4] = depth;
  Command end;
  end.kind = CommandKind::kEndViewGeometry;
  Command query;
  query.kind = CommandKind::kOcclusionQuery;
  query.sample_count_address = 0x40;
  Command resolve;
  resolve.kind = CommandKind::kResolve;
  resolve.surfaces[0] = color;
  resolve.has_texture = true;
  resolve.texture_fetch = SceneTexture();
  resolve.scene_resolve = true;
  Command present;
  present.kind = CommandKind::kPresent;
  present.has_texture = true;
  present.texture_fetch = SceneTexture();
  Command frame_end;
  frame_end.kind = CommandKind::kFrameEnd;
  frame_end.command_count = 9;

  // Pixels inside each rectangle, and on both sides of each border.
  const std::pair<int, int> points[] = {
      {0, 0},     {300, 100}, {1000, 600}, {1279, 719}, {640, 360}, {100, 360},
      {597, 100}, {598, 100}, {599, 100},  {600, 100},  {601, 100}, {602, 100},
      {100, 298}, {100, 299}, {100, 300},  {100, 301},  {900, 418}, {900, 419},
      {900, 420}, {900, 421}, {599, 299},  {600, 300},  {600, 420},
  };
  SDL_Window* sdl = window->sdl_window();
  // One frame of the view's fills, with an occlusion query open over the
  // view's end or not; the window's image once it shows what a linear
  // upscale of the reduced view gives (presented again until then, for a
  // generous while: the X server shows a presented frame a moment later).
  auto run_frame = [&](uint32_t frame, const std::vector<Fill>& fills, bool in_query) {
    Execute(begin);
    for (const Fill& f : fills) {
      Command clear;
      clear.kind = CommandKind::kClear;
      clear.arguments[1] = 0x1;
      clear.surfaces[0] = color;
      clear.has_color = true;
      const float rgba[4] = {f.color[0], f.color[1], f.color[2], 1};
      std::memcpy(clear.color.data(), rgba, sizeof(rgba));
      clear.has_rectangle = true;
      clear.rectangle = {f.left, f.top, f.right, f.bottom};
      Execute(clear);
    }
    Execute(clear_depth);
    Execute(draw);
    // The view's targets are the reduced ones.
    const cindral::HostTarget* view = r.executor->state().main_color;
    EXPECT_TRUE(view && view->reduced);
    EXPECT_TRUE(view && view->host_width == uint32_t{kViewWidth} &&
                view->host_height == uint32_t{kViewHeight} && view->guest_width == kWidth);
    const cindral::HostTarget* view_depth = r.executor->state().main_depth;
    EXPECT_TRUE(view_depth && view_depth->host_width == uint32_t{kViewWidth});
    if (in_query) {
      query.arguments[1] = 2;
      Execute(query);
    }
    Execute(end);
    EXPECT_TRUE(r.target_state.reduced_targets.empty()) << "copied back at the view's end";
    if (in_query) {
      query.arguments[1] = 1;
      Execute(query);
    }
    Execute(resolve);
    Execute(present);
    frame_end.frame = frame;
    Execute(frame_end);
    std::vector<uint32_t> image;
    auto matches = [&] {
      if (image.size() != size_t{kWidth} * kHeight) return false;
      for (const auto& [px, py] : points) {
        if (!Near(image[size_t(py) * kWidth + px], Upscaled(fills, px, py), 6)) return false;
      }
      return true;
    };
    for (int attempt = 0; attempt < 300; ++attempt) {
      r.device->RenderDevice()->IdleGPU();
      image = cindral_test::WindowImage(sdl, kWidth, kHeight);
      if (matches()) break;
      Execute(present);
    }
    EXPECT_EQ(image.size(), size_t{kWidth} * kHeight);
    if (image.size() != size_t{kWidth} * kHeight) return image;
    for (const auto& [px, py] : points) {
      const uint32_t seen = image[size_t(py) * kWidth + px];
      EXPECT_TRUE(Near(seen, Upscaled(fills, px, py), 6))
          << "frame " << frame << " (" << px << ", " << py << "): " << std::hex << seen
          << ", expected " << Upscaled(fills, px, py);
    }
    return image;
  };

  const std::vector<uint32_t> first = run_frame(1, Fills(false), false);
  const std::vector<std::string> lines = log.Texts("core", spdlog::level::trace);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[cindral] FSR 3.1 Quality: 853x480 to 1280x720, color "
                      "TEX_FORMAT_RGBA8_UNORM, depth TEX_FORMAT_D24_UNORM_S8_UINT"),
            lines.end())
      << "the upscaler took the reduced view";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("[cindral] renderer: frame 1: FSR 3.1 Quality applied 1 times in ", 0) == 0;
  }));
  // Drawn at 1:1 the window's x = 600 would be blue alone; from the reduced
  // view it still takes a third of the last red texel.
  ASSERT_EQ(first.size(), size_t{kWidth} * kHeight);
  EXPECT_GT((first[100 * kWidth + 600] >> 16) & 0xFF, 40u) << "x = 600 takes red from the view";

  // With an occlusion query open over the view's end the upscaler does not
  // run: the reduced view is scaled back into the full-size target, as the
  // other view targets are, and shows the same.
  run_frame(2, Fills(true), true);
  EXPECT_EQ(r.upscaler.applied, 0u);
  run_frame(3, Fills(false), false);
  EXPECT_EQ(r.upscaler.applied, 1u);

  // A triangle drawn in the reduced view: the draw's viewport and scissor
  // are scaled to the reduced target, so the window shows the triangle where
  // the scene has it. A pipeline is compiled while frames go on: frames
  // are drawn until it shows.
  const cindral::ShaderProgram vs = Program(kVertexShader, std::size(kVertexShader));
  const cindral::ShaderProgram ps = Program(kPixelShader, std::size(kPixelShader));
  Command triangle;
  triangle.kind = CommandKind::kDraw;
  triangle.surfaces[0] = color;
  triangle.surfaces[4] = depth;
  triangle.vertex_program = &vs;
  triangle.pixel_program = &ps;
  // Points at least 10 of the scene's pixels inside or outside its edges.
  const std::pair<int, int> inside[] = {{640, 400}, {340, 530}, {940, 530}, {640, 220}};
  const std::pair<int, int> outside[] = {{300, 530}, {980, 530}, {640, 165},
                                         {640, 560}, {560, 250}, {720, 250}};
  std::vector<uint32_t> image;
  auto shows_triangle = [&] {
    if (image.size() != size_t{kWidth} * kHeight) return false;
    for (const auto& [px, py] : inside) {
      if (!Near(image[size_t(py) * kWidth + px], 0xFF0000, 6)) return false;
    }
    for (const auto& [px, py] : outside) {
      if (!Near(image[size_t(py) * kWidth + px], 0x0000FF, 6)) return false;
    }
    return true;
  };
  const test_support::Deadline deadline(test_support::kPatience);
  for (uint32_t frame = 4; !deadline.Passed() && !shows_triangle(); ++frame) {
    Execute(begin);
    Command clear;
    clear.kind = CommandKind::kClear;
    clear.arguments[1] = 0x1;
    clear.surfaces[0] = color;
    clear.has_color = true;
    const float rgba[4] = {0, 0, 1, 1};
    std::memcpy(clear.color.data(), rgba, sizeof(rgba));
    Execute(clear);
    Execute(clear_depth);
    SetTriangleState(*memory, r.registers->values);
    Execute(triangle);
    Execute(end);
    Execute(resolve);
    Execute(present);
    frame_end.frame = frame;
    Execute(frame_end);
    r.device->RenderDevice()->IdleGPU();
    image = cindral_test::WindowImage(sdl, kWidth, kHeight);
  }
  ASSERT_EQ(image.size(), size_t{kWidth} * kHeight);
  for (const auto& [px, py] : inside) {
    EXPECT_TRUE(Near(image[size_t(py) * kWidth + px], 0xFF0000, 6))
        << "inside (" << px << ", " << py << "): " << std::hex << image[size_t(py) * kWidth + px];
  }
  for (const auto& [px, py] : outside) {
    EXPECT_TRUE(Near(image[size_t(py) * kWidth + px], 0x0000FF, 6))
        << "outside (" << px << ", " << py << "): " << std::hex << image[size_t(py) * kWidth + px];
  }

  r.device->RenderDevice()->IdleGPU();
  EXPECT_EQ(r.device->RenderDevice()->ValidationErrorCount(), 0u);
  EXPECT_TRUE(cindral::renderer::Shutdown());
  cindral::renderer::ReleaseAtExit();
}

}  // namespace
