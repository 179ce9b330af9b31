// The game's 2D layer in the renderer, with FSR 3.1 quality and frame
// generation, in a window of an X server of the test's own: the draws after
// the upscaled scene are handed to the profile's 2D-draw callback at each
// present, matched with the last frame's, and their own motion (and depth
// 0) is drawn into the motion and depth images that frame generation takes,
// in those images' pixels. A frame without an upscaled scene forgets the
// layer; a profile without the switch records nothing.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "../support/renderer_fixtures.h"
#include "cindral/options.h"
#include "cindral/profile.h"
#include "duv/app_context.h"
#include "duv/kernel.h"
#include "duv/log_capture.h"
#include "duv/memory.h"
#include "duv/window.h"
#include "fake_graphics_system.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"
#include "state/state_tracker.h"
//
#include "../support/private_display.h"  // Xlib after GoogleTest

namespace {

using cindral::Command;
using cindral::CommandKind;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kViewWidth = 853, kViewHeight = 480;  // FSR 3.1 quality
constexpr uint32_t kTriangleList = 4, kQuadList = 13;

// vfetch r1.xyz1 from vf95, oPos = r1; oC0 = c0.
constexpr uint32_t kVertexShader[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};

cindral::ShaderProgram Program(const uint32_t* words, size_t count) {
  cindral::ShaderProgram p;
  for (size_t i = 0; i < count; ++i)
    p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = XXH3_64bits(p.microcode.data(), p.microcode.size() * 4);
  return p;
}

class StubPresenter final : public duv::ui::Presenter {
 public:
  duv::ui::GraphicsProvider* provider() override { return nullptr; }
  Frame LastFrame() const override { return {}; }
};

// What the profile's callback was given, one call after another; in the
// third call it moves the first draw 20 units to the right.
struct SeenDraw {
  uint64_t program;
  std::vector<float> positions, last_positions;
  bool matched;
};
std::vector<std::vector<SeenDraw>> g_calls;

void OnLayer2D(cindral::Layer2DDraw* draws, uint32_t count) {
  std::vector<SeenDraw>& call = g_calls.emplace_back();
  for (uint32_t i = 0; i < count; ++i) {
    const cindral::Layer2DDraw& d = draws[i];
    call.push_back({d.program,
                    {d.positions, d.positions + 2 * d.vertex_count},
                    {d.last_positions, d.last_positions + 2 * d.vertex_count},
                    d.matched});
  }
  if (g_calls.size() == 3 && count > 0) {
    for (uint32_t v = 0; v < draws[0].vertex_count; ++v)
      draws[0].positions[2 * v] += 20;
  }
}

void Execute(Command c) {
  cindral::renderer::ExecuteCommand(c);
}

// A 2D draw of `xy` (2 floats a vertex) in 12-byte vertices, as the guest
// stores them (big-endian), with its VGT_DRAW_INITIATOR.
Command Draw2D(const cindral::ShaderProgram& vs, const cindral::ShaderProgram& ps, uint32_t type,
               const std::vector<float>& xy) {
  const uint32_t count = static_cast<uint32_t>(xy.size() / 2);
  Command c;
  c.kind = CommandKind::kDraw;
  c.surfaces[0] = test_support::TargetSurface(kWidth, kHeight, 0);
  c.vertex_program = &vs;
  c.pixel_program = &ps;
  c.copy_count = 1;
  c.copies[0] = {0x00300000, 0, count * 12};
  c.copied_bytes.assign(count * 12, 0);
  for (uint32_t v = 0; v < count; ++v) {
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>(xy[v * 2 + i]));
      std::memcpy(&c.copied_bytes[v * 12 + 4 * i], &big, 4);
    }
  }
  c.register_changes = {cindral::kChangeHostOrder | 1, 0x21FC, type | (count << 16)};
  return c;
}

std::vector<float> Moved(std::vector<float> xy, float dx, float dy) {
  for (size_t i = 0; i < xy.size(); i += 2) {
    xy[i] += dx;
    xy[i + 1] += dy;
  }
  return xy;
}

float Half(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                        : std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
  return (h & 0x8000) ? -magnitude : magnitude;
}

// The motion (RG16F) and depth (R32F) images' texels at the scene's point
// (x, y).
struct Texel {
  float motion_x, motion_y, depth;
};
Texel ReadAt(gfx::Context& context, gfx::Texture& motion, gfx::Texture& depth, float x, float y) {
  const uint32_t tx = static_cast<uint32_t>(x * motion.Desc().width / kWidth);
  const uint32_t ty = static_cast<uint32_t>(y * motion.Desc().height / kHeight);
  const std::vector<uint8_t> m = context.ReadTexture(motion, 0, 0);
  const std::vector<uint8_t> d = context.ReadTexture(depth, 0, 0);
  const size_t i = size_t{ty} * motion.Desc().width + tx;
  if (m.size() < (i + 1) * 4 || d.size() < (i + 1) * 4) return {NAN, NAN, NAN};
  uint16_t rg[2];
  std::memcpy(rg, &m[i * 4], 4);
  float z;
  std::memcpy(&z, &d[i * 4], 4);
  return {Half(rg[0]), Half(rg[1]), z};
}

TEST(RendererLayer2DWindow, The2DDrawsMotionReachesFrameGenerationsImages) {
  test_support::PrivateDisplay x;
  ASSERT_NE(x.connection(), nullptr) << x.problem();
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  std::unique_ptr<duv::memory::Memory> memory = duv::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  duv::system::KernelState kernel(memory.get());
  duv::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<duv::ui::Window> window = duv::ui::Window::Create(app, "cindral 2D layer test");
  window->SetDesiredLogicalSize(kWidth, kHeight);
  ASSERT_TRUE(window->Open());
  StubPresenter presenter;
  window->SetPresenter(&presenter);
  cindral_test::FakeGraphicsSystem system;
  system.presenter = &presenter;
  system.has_signal_gate = false;
  cindral::Profile profile = test_support::RendererProfile("2D layer test");
  profile.game_marks_views = true;
  profile.has_2d_layer = true;
  profile.layer_2d_callback = &OnLayer2D;
  test_support::UseUpscalingOptions(/*frame_generation=*/true);

  duv::ScopedLogCapture log;
  ASSERT_TRUE(cindral::renderer::Initialize(profile, &system, window.get(), {}));
  cindral::renderer::Renderer& r = cindral::renderer::Globals();
  ASSERT_TRUE(r.generation.on);
  gfx::Context& context = *r.device->ImmediateContext();

  const cindral::ShaderProgram vs = Program(kVertexShader, std::size(kVertexShader));
  const cindral::ShaderProgram ps = Program(kPixelShader, std::size(kPixelShader));
  const cindral::GuestSurface color = test_support::TargetSurface(kWidth, kHeight, 0);
  const cindral::GuestSurface depth = test_support::TargetSurface(kWidth, kHeight, 0, true, 1200);
  // A frame: the main view (when `view`), then the 2D draws, the present
  // and the frame's end.
  uint32_t frame = 0;
  auto run_frame = [&](bool view, const std::vector<Command>& draws) {
    if (view) {
      Command begin;
      begin.kind = CommandKind::kBeginView;
      begin.has_matrix = true;
      begin.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      Execute(begin);
      Command clear;
      clear.kind = CommandKind::kClear;
      clear.arguments[1] = 0x30;
      clear.float_argument = 1.0;
      clear.surfaces[0] = color;
      clear.surfaces[4] = depth;
      Execute(clear);
      Command draw;
      draw.kind = CommandKind::kDraw;
      draw.surfaces[0] = color;
      draw.surfaces[4] = depth;
      Execute(draw);
      Command end;
      end.kind = CommandKind::kEndViewGeometry;
      Execute(end);
    }
    for (const Command& d : draws)
      Execute(d);
    Command present;
    present.kind = CommandKind::kPresent;
    Execute(present);
    Command frame_end;
    frame_end.kind = CommandKind::kFrameEnd;
    frame_end.frame = ++frame;
    frame_end.command_count = 8;
    Execute(frame_end);
  };

  const std::vector<float> quad = {100, 100, 200, 100, 200, 150, 100, 150};
  const std::vector<float> triangle = {800, 500, 900, 500, 850, 600};
  // Frame 1: nothing to match yet.
  run_frame(true, {Draw2D(vs, ps, kQuadList, quad), Draw2D(vs, ps, kTriangleList, triangle)});
  ASSERT_EQ(g_calls.size(), 1u);
  ASSERT_EQ(g_calls[0].size(), 2u);
  EXPECT_EQ(g_calls[0][0].program, vs.hash);
  EXPECT_EQ(g_calls[0][0].positions, quad);
  EXPECT_EQ(g_calls[0][0].last_positions, quad);
  EXPECT_FALSE(g_calls[0][0].matched);
  EXPECT_FALSE(g_calls[0][1].matched);
  const std::vector<std::string> lines = log.Texts("core", spdlog::level::trace);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("[cindral] renderer: frame 1: frame generation (D123): ", 0) == 0 &&
           line.find("; the 2D layer's motion (D124): 2 draws, 0 matched with the last frame's") !=
               std::string::npos;
  }));

  // Frame 2: the quad moved by (10, 5) and is matched; the triangle moved 70
  // units, too far to be the same draw.
  const std::vector<float> quad2 = Moved(quad, 10, 5), triangle2 = Moved(triangle, 70, 0);
  run_frame(true, {Draw2D(vs, ps, kQuadList, quad2), Draw2D(vs, ps, kTriangleList, triangle2)});
  ASSERT_EQ(g_calls.size(), 2u);
  ASSERT_EQ(g_calls[1].size(), 2u);
  EXPECT_TRUE(g_calls[1][0].matched);
  EXPECT_EQ(g_calls[1][0].positions, quad2);
  EXPECT_EQ(g_calls[1][0].last_positions, quad);
  EXPECT_FALSE(g_calls[1][1].matched);
  EXPECT_EQ(g_calls[1][1].last_positions, triangle2);
  gfx::Texture* motion = r.generation.inputs.motion_vectors;
  gfx::Texture* fg_depth = r.generation.inputs.depth;
  ASSERT_NE(motion, nullptr);
  ASSERT_NE(fg_depth, nullptr);
  EXPECT_EQ(motion->Desc().width, kViewWidth);
  EXPECT_EQ(motion->Desc().height, kViewHeight);
  // Inside the quad: its motion back to the last frame, in the images'
  // pixels, at depth 0. Inside the triangle: no motion, depth 0. Elsewhere
  // the camera's motion (none) and the scene's far depth.
  const float to_x = static_cast<float>(kViewWidth) / kWidth;
  const float to_y = static_cast<float>(kViewHeight) / kHeight;
  Texel t = ReadAt(context, *motion, *fg_depth, 160, 130);
  EXPECT_NEAR(t.motion_x, -10 * to_x, 0.01);
  EXPECT_NEAR(t.motion_y, -5 * to_y, 0.01);
  EXPECT_EQ(t.depth, 0.0f);
  t = ReadAt(context, *motion, *fg_depth, 920, 540);
  EXPECT_EQ(t.motion_x, 0.0f);
  EXPECT_EQ(t.motion_y, 0.0f);
  EXPECT_EQ(t.depth, 0.0f);
  t = ReadAt(context, *motion, *fg_depth, 640, 300);
  EXPECT_NEAR(t.motion_x, 0.0, 0.01);
  EXPECT_NEAR(t.motion_y, 0.0, 0.01);
  EXPECT_EQ(t.depth, 1.0f);

  // Frame 3: both where they were; the callback moves the quad 20 units to
  // the right, which is where its motion is drawn, and from where.
  run_frame(true, {Draw2D(vs, ps, kQuadList, quad2), Draw2D(vs, ps, kTriangleList, triangle2)});
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_TRUE(g_calls[2][0].matched);
  EXPECT_TRUE(g_calls[2][1].matched);
  t = ReadAt(context, *motion, *fg_depth, 225, 130);  // right of the quad as drawn
  EXPECT_NEAR(t.motion_x, -20 * to_x, 0.01);
  EXPECT_NEAR(t.motion_y, 0.0, 0.01);
  EXPECT_EQ(t.depth, 0.0f);
  t = ReadAt(context, *motion, *fg_depth, 115, 130);  // left of it: no longer the quad
  EXPECT_EQ(t.depth, 1.0f);

  // Frame 4 has no upscaled scene: its 2D draws are not recorded, and the
  // layer's frames are forgotten. Frame 5's draws then find no match.
  run_frame(false, {Draw2D(vs, ps, kQuadList, quad2)});
  EXPECT_EQ(g_calls.size(), 3u);
  run_frame(true, {Draw2D(vs, ps, kQuadList, quad2), Draw2D(vs, ps, kTriangleList, triangle2)});
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_FALSE(g_calls[3][0].matched);
  EXPECT_FALSE(g_calls[3][1].matched);
  // Since frame 1's report: frames 2, 3 and 5.
  EXPECT_EQ(r.overlay_motion.recorded, 6u);
  EXPECT_EQ(r.overlay_motion.matched, 3u);

  // Without the profile's switch nothing is recorded and the callback is
  // not called.
  profile.has_2d_layer = false;
  run_frame(true, {Draw2D(vs, ps, kQuadList, quad2)});
  EXPECT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(r.overlay_motion.recorded, 6u);

  r.device->RenderDevice()->IdleGPU();
  EXPECT_EQ(r.device->RenderDevice()->ValidationErrorCount(), 0u);
  EXPECT_TRUE(cindral::renderer::Shutdown());
  cindral::renderer::ReleaseAtExit();
}

}  // namespace
