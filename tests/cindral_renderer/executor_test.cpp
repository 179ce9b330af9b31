// The command executor over scripted command sequences, with the host work
// recorded by a fake backend.
#include "renderer/executor.h"

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cindral/options.h"
#include "duv/log_capture.h"

namespace {

using cindral::Command;
using cindral::CommandKind;
using cindral::GuestSurface;
using cindral::HostTarget;
using cindral::renderer::DrawSettings;
using cindral::renderer::Executor;
using cindral::renderer::GuestRect;

GuestSurface Surface(uint32_t address, uint32_t width, uint32_t height, bool depth = false) {
  GuestSurface s;
  s.address = address;
  s.width = width;
  s.height = height;
  s.depth = depth;
  s.target_info = address & 0xFFF;
  return s;
}

// One TargetFor call. In the calls checked below, use is 2 for a colour surface, 1 for the depth
// surface of a pass without colour and 0 for depth beside colour.
struct Lookup {
  uint32_t address, width, height;
  int use;
};

struct ColorClear {
  HostTarget* target;
  GuestRect rect;
  float color[4];
};

struct DepthClear {
  HostTarget* target;
  GuestRect rect;
  bool depth;
  float value;
  bool stencil;
  uint8_t stencil_value;
};

// Stands in for the host side without rendering anything: it hands out targets and records or
// counts the calls it gets. A test runs commands through an Executor and then reads here what the
// executor asked for.
class FakeBackend : public cindral::renderer::ExecutorBackend {
 public:
  HostTarget* TargetFor(const GuestSurface& s, int use) override {
    lookups.push_back({s.address, s.width, s.height, use});
    // Keyed by address and size, so a surface raised to another height gets a target of its own.
    // Map nodes do not move when others are inserted, so the pointers recorded with clears and
    // draws stay valid.
    HostTarget& t = targets[{s.address, s.width, s.height}];
    t.guest_width = s.width;
    t.guest_height = s.height;
    t.depth = s.depth;
    return &t;
  }
  void CarryColorIntoDepth(const GuestSurface&, HostTarget&) override { ++carries; }
  void ClearColor(HostTarget& t, GuestRect r, const float c[4]) override {
    ColorClear clear{&t, r, {}};
    std::memcpy(clear.color, c, sizeof(clear.color));
    color_clears.push_back(clear);
  }
  void ClearDepth(HostTarget& t, GuestRect r, bool d, float v, bool s, uint8_t sv) override {
    depth_clears.push_back({&t, r, d, v, s, sv});
  }
  bool Draw(const Command&, const DrawSettings& s, const std::array<HostTarget*, 5>& t) override {
    draws.push_back(s);
    drawn_targets.push_back(t);
    // Returning false makes the executor count the draw as skipped. The settings and targets are
    // recorded first, so a test can still inspect them.
    return false;
  }
  void Resolve(const Command&) override { ++resolves; }
  void Present(const Command&) override { ++presents; }
  void FrameEnd(const Command&) override { ++frame_ends; }

  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, HostTarget> targets;
  std::vector<Lookup> lookups;
  std::vector<ColorClear> color_clears;
  std::vector<DepthClear> depth_clears;
  std::vector<DrawSettings> draws;
  std::vector<std::array<HostTarget*, 5>> drawn_targets;
  int carries = 0, resolves = 0, presents = 0, frame_ends = 0;
};

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both options are process-wide. skip_ and wait_ were read when the fixture was constructed,
    // before SetUp, and so hold the values that TearDown puts back.
    cindral::options::CindralSkipSteadyPasses() = true;
    cindral::options::CindralWaitOffscreenPipelines() = true;
  }
  void TearDown() override {
    cindral::options::CindralSkipSteadyPasses() = skip_;
    cindral::options::CindralWaitOffscreenPipelines() = wait_;
  }
  // Takes a copy, so that a test can run the same command again unchanged whatever Execute does to
  // it.
  void Run(Command c) { executor.Execute(c); }

  FakeBackend backend;
  Executor executor{backend, {}};
  bool skip_ = cindral::options::CindralSkipSteadyPasses();
  bool wait_ = cindral::options::CindralWaitOffscreenPipelines();
};

// Flag 0x1 asks for the colour clear and 0x30 for depth and stencil. The depth surface is set
// whatever the flags are, so the colour-only cases show that the flags decide and not the
// surface's presence.
Command ClearCommand(uint32_t flags, bool color_surface, bool has_color) {
  Command c;
  c.kind = CommandKind::kClear;
  c.arguments[1] = flags;
  c.arguments[5] = 0x1A5;  // stencil: the low byte counts
  c.float_argument = 0.25;
  if (color_surface) c.surfaces[0] = Surface(0x1000, 1280, 720);
  c.surfaces[4] = Surface(0x2000, 1280, 720, true);
  c.has_color = has_color;
  const float color[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  std::memcpy(c.color.data(), color, sizeof(color));
  return c;
}

TEST_F(ExecutorTest, ClearsWithAndWithoutColour) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool color_surface, has_color;
    size_t color_clears, depth_clears;
    int depth_use;
  };
  const Case cases[] = {
      {"depth and stencil of a depth-only pass", 0x30, false, false, 0, 1, 1},
      {"depth beside a colour surface", 0x30, true, false, 0, 1, 0},
      {"colour with a colour", 0x1, true, true, 1, 0, -1},
      {"colour flag without a colour", 0x1, true, false, 0, 0, -1},
      {"everything", 0x31, true, true, 1, 1, 0},
  };
  for (const Case& c : cases) {
    FakeBackend b;
    Executor e(b, {});
    Command command = ClearCommand(c.flags, c.color_surface, c.has_color);
    e.Execute(command);
    EXPECT_EQ(b.color_clears.size(), c.color_clears) << c.name;
    ASSERT_EQ(b.depth_clears.size(), c.depth_clears) << c.name;
    // The command counts even when it clears nothing, as with the colour flag but no colour.
    EXPECT_EQ(e.state().clears, 1u) << c.name;
    if (c.color_clears) {
      const ColorClear& cc = b.color_clears[0];
      EXPECT_EQ(cc.rect.width, 1280) << c.name;
      EXPECT_EQ(cc.rect.height, 720) << c.name;
      EXPECT_EQ(cc.color[1], 0.25f) << c.name;
    }
    if (c.depth_clears) {
      // The depth lookup is expected last, so when both are cleared the colour target is looked up
      // before it.
      EXPECT_EQ(b.lookups.back().address, 0x2000u) << c.name;
      EXPECT_EQ(b.lookups.back().use, c.depth_use) << c.name;
      const DepthClear& d = b.depth_clears[0];
      EXPECT_TRUE(d.depth && d.stencil) << c.name;
      EXPECT_EQ(d.value, 0.25f) << c.name;
      EXPECT_EQ(d.stencil_value, 0xA5) << c.name;
    }
  }
}

TEST_F(ExecutorTest, ClearRectangleIsTheFirstRectangle) {
  Command c = ClearCommand(0x1, true, true);
  c.has_rectangle = true;
  // The corners are left, top, right and bottom: 90 - 100 would be -10 and is held at 0, while 150
  // - 50 gives a height of 100.
  c.rectangle = {100, 50, 90, 150};  // right before left: no width
  Run(c);
  ASSERT_EQ(backend.color_clears.size(), 1u);
  const GuestRect r = backend.color_clears[0].rect;
  EXPECT_EQ(r.x, 100);
  EXPECT_EQ(r.y, 50);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 100);
}

TEST_F(ExecutorTest, TiledPassRaisesSurfacesToItsExtent) {
  duv::ScopedLogCapture log;
  Command begin;
  begin.kind = CommandKind::kBeginTiling;
  begin.tile_count = 3;
  begin.tiled_extent = {1280, 720};
  Command draw;
  draw.kind = CommandKind::kDraw;
  draw.surfaces[0] = Surface(0x10, 1280, 256);
  Command end;
  end.kind = CommandKind::kEndTiling;
  end.view_flag = true;

  Run(begin);
  // Between begin and end the 1280x256 surface is looked up as 1280x720. After the end the same
  // command gets its own height of 256 again.
  Run(draw);
  Run(end);
  Run(draw);
  Run(begin);  // the same extent again: logged once
  Run(end);
  ASSERT_EQ(backend.lookups.size(), 2u);
  EXPECT_EQ(backend.lookups[0].height, 720u);
  EXPECT_EQ(backend.lookups[0].use, 2);
  EXPECT_EQ(backend.lookups[1].height, 256u);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "[cindral] a tiled pass of 3 tiles: drawn once, into targets of "
                             "1280x720",
                             "[cindral] EndTiling with a resolve destination: not supported yet"}));
}

TEST_F(ExecutorTest, DrawLooksUpTargetsAndCarriesColourIntoDepth) {
  Command draw;
  draw.kind = CommandKind::kDraw;
  // With only the depth surface set there is a single lookup, and its target arrives in slot 4 of
  // the five passed to Draw, the slot the surface has in the command.
  draw.surfaces[4] = Surface(0x20, 512, 512, true);
  Run(draw);
  ASSERT_EQ(backend.lookups.size(), 1u);
  EXPECT_EQ(backend.lookups[0].use, 1) << "a depth-only pass";
  EXPECT_EQ(backend.carries, 1);
  EXPECT_EQ(executor.state().draws_skipped, 1u);
  ASSERT_EQ(backend.draws.size(), 1u);
  EXPECT_TRUE(backend.draws[0].offscreen) << "the depth target stands in for the first colour one";
  const HostTarget* depth = backend.drawn_targets[0][4];
  EXPECT_EQ(executor.LastUse(depth), 1u);
}

TEST_F(ExecutorTest, SteadyPassOnThe17thFrameAndItsRestart) {
  Command draw;
  draw.kind = CommandKind::kDraw;
  draw.surfaces[0] = Surface(0x30, 512, 256);
  Command frame_end;
  frame_end.kind = CommandKind::kFrameEnd;
  auto frame = [&](bool drawn) {
    if (drawn) {
      Run(draw);
      Run(draw);  // a second draw of the frame keeps the count
    }
    Run(frame_end);
  };
  // pass_frames counts the frames in which the pass is drawn, not its draws: 32 draws in 16 frames
  // give 16. Skipping begins at 17.
  for (int i = 1; i <= 16; ++i)
    frame(true);
  EXPECT_EQ(backend.draws.back().pass_frames, 16u);
  EXPECT_FALSE(backend.draws.back().skip_not_ready);
  EXPECT_TRUE(backend.draws.back().wait_for_pipeline);
  frame(true);
  EXPECT_EQ(backend.draws.back().pass_frames, 17u);
  EXPECT_TRUE(backend.draws.back().skip_not_ready);
  EXPECT_FALSE(backend.draws.back().wait_for_pipeline) << "a steady pass does not wait";

  // Drawn in frame 17 and again in frame 21, a distance of 4, the pass goes on from 17 to 18. The
  // next gap, from frame 21 to 26, is 5 and sets the count back to 1.
  for (int i = 0; i < 3; ++i)
    frame(false);  // four frames since the last draw: continues
  frame(true);
  EXPECT_EQ(backend.draws.back().pass_frames, 18u);
  for (int i = 0; i < 4; ++i)
    frame(false);  // five frames: starts again
  frame(true);
  EXPECT_EQ(backend.draws.back().pass_frames, 1u);
  EXPECT_FALSE(backend.draws.back().skip_not_ready);

  cindral::options::CindralSkipSteadyPasses() = false;
  // These 20 frames take the pass beyond 17 again, so it is the option that keeps skip_not_ready
  // false. The pass then waits for its pipeline as a new one does.
  for (int i = 0; i < 20; ++i)
    frame(true);
  EXPECT_FALSE(backend.draws.back().skip_not_ready) << "steady passes are not skipped when off";
  EXPECT_TRUE(backend.draws.back().wait_for_pipeline);
  // Frames count whether or not they draw: 16 + 1 + 3 + 1 + 4 + 1 + 20 = 46.
  EXPECT_EQ(backend.frame_ends, 46);
}

TEST_F(ExecutorTest, TheSceneSizeIsNotOffscreen) {
  Command draw;
  draw.kind = CommandKind::kDraw;
  draw.surfaces[0] = Surface(0x40, 1280, 720);
  Run(draw);
  EXPECT_FALSE(backend.draws.back().offscreen);
  // The wait option is on and the pass is in its first frame, yet the draw does not wait: waiting
  // is for offscreen passes.
  EXPECT_FALSE(backend.draws.back().wait_for_pipeline);
}

TEST_F(ExecutorTest, DispatchAndViews) {
  const CommandKind kinds[] = {CommandKind::kResolve, CommandKind::kPresent, CommandKind::kFrameEnd,
                               CommandKind::kNone};
  for (CommandKind kind : kinds) {
    Command c;
    c.kind = kind;
    Run(c);
  }
  Command unknown;
  // A value the executor has no work for. The counts of 1 below show that neither this nor kNone
  // ended up as a resolve, a present or a frame end.
  unknown.kind = static_cast<CommandKind>(12);
  Run(unknown);
  EXPECT_EQ(backend.resolves, 1);
  EXPECT_EQ(backend.presents, 1);
  EXPECT_EQ(backend.frame_ends, 1);
  EXPECT_EQ(executor.state().frames_ended, 1u);

  Command widened;
  widened.kind = CommandKind::kWidenedView;
  widened.view_flag = true;
  Run(widened);
  EXPECT_FALSE(executor.state().widened_view) << "no widening at a factor of 1";
  cindral::renderer::ExecutorConfig config;
  config.camera_widening = 1.34375;
  // The factor comes from an executor's own configuration, and each executor keeps its own state,
  // so the two can share a backend here.
  Executor wide(backend, config);
  wide.Execute(widened);
  EXPECT_TRUE(wide.state().widened_view);

  Command view;
  view.kind = CommandKind::kBeginView;
  view.has_matrix = true;
  view.matrix[5] = 2.0f;
  Run(view);
  EXPECT_TRUE(executor.state().inside_main_view);
  EXPECT_EQ(executor.state().view_matrix[5], 2.0f);
}

}  // namespace
