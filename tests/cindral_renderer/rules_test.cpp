// Renderer start-up decisions, present scheduling, the letterbox, resolve
// choices, the statistics report and the 2D layer's draws, as plain
// functions of their inputs.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "renderer/layer_2d.h"
#include "renderer/present_schedule.h"
#include "renderer/resolve_rules.h"
#include "renderer/startup_rules.h"
#include "renderer/stats.h"
#include "state/state_tracker.h"

namespace {

using namespace cindral::renderer;

// [SECTION] Render scale
TEST(RendererRenderScale, Table) {
  // The input lists the game's size, the output's size, a value that is 0 in these rows, whether
  // the profile permits filling, whether filling is asked for, the requested scale (0 for none)
  // and the device's largest texture side. The expected scale is per axis, because filling a wide
  // window stretches x further than y.
  struct Case {
    const char* name;
    RenderScaleInput in;
    float x, y;
    uint32_t render_width, render_height;
    bool filling;
  };
  // Without a request the scale comes from the output: 2560 / 1280 = 2. A request of 0.5 is raised
  // to 1, and one of 20 falls to 16384 / 1280 = 12.8, which makes the height 720 * 12.8 = 9216.
  // Filling takes each axis by itself, 3440 / 1280 = 2.6875 and 1440 / 720 = 2. At 1928x1080 the
  // aspect is about 0.4% wider than 16:9, so both axes keep 1080 / 720 = 1.5 and the width stays
  // 1920.
  const Case cases[] = {
      {"twice the game's size",
       {1280, 720, 2560, 1440, 0, false, false, 0, 16384},
       2,
       2,
       2560,
       1440,
       false},
      {"a requested half scale keeps one host pixel per guest pixel",
       {1280, 720, 2560, 1440, 0, false, false, 0.5, 16384},
       1,
       1,
       1280,
       720,
       false},
      {"a requested scale above the device limit gives the limit",
       {1280, 720, 2560, 1440, 0, false, false, 20, 16384},
       12.8f,
       12.8f,
       16384,
       9216,
       false},
      {"filling a wide window widens the cameras",
       {1280, 720, 3440, 1440, 0, true, true, 0, 16384},
       2.6875f,
       2,
       3440,
       1440,
       true},
      {"filling not allowed by the profile",
       {1280, 720, 3440, 1440, 0, false, true, 0, 16384},
       2,
       2,
       2560,
       1440,
       false},
      {"an aspect within 1% of the game's does not fill",
       {1280, 720, 1928, 1080, 0, true, true, 0, 16384},
       1.5f,
       1.5f,
       1920,
       1080,
       false},
      {"an unknown device limit is 1",
       {1280, 720, 2560, 1440, 0, false, false, 0, 0},
       1,
       1,
       1280,
       720,
       false},
      {"no output height takes the game's aspect",
       {1280, 720, 0, 0, 0, true, true, 0, 16384},
       1,
       1,
       1280,
       720,
       false},
  };
  for (const Case& c : cases) {
    // The whole result is computed once per row and each output checked against it, so a wrong
    // scale and a wrong rounded size show up as separate failures under the row's name.
    const RenderScale s = ComputeRenderScale(c.in);
    EXPECT_FLOAT_EQ(s.x, c.x) << c.name;
    EXPECT_FLOAT_EQ(s.y, c.y) << c.name;
    EXPECT_EQ(s.render_width, c.render_width) << c.name;
    EXPECT_EQ(s.render_height, c.render_height) << c.name;
    EXPECT_EQ(s.filling, c.filling) << c.name;
  }
}

TEST(RendererRenderScale, WideningFactorAndLine) {
  const RenderScaleInput in{1280, 720, 3440, 1440, 0, true, true, 0, 16384};
  const RenderScale s = ComputeRenderScale(in);
  // The widening is the ratio of the two scales, 2.6875 / 2 = 1.34375. Both are exact in binary,
  // so the double comparison needs no tolerance.
  EXPECT_DOUBLE_EQ(s.camera_widening, 1.34375);
  // The line must say where the scale came from and, when filling, by how much the cameras were
  // widened. Four decimals turn 1.34375 into 1.3438.
  EXPECT_EQ(RenderScaleLine(in, s),
            "[cindral] render scale 2.6875 x 2.0000 (from the output, filling it: the game's "
            "cameras widened by 1.3438): the game's 1280x720 rendered at 3440x1440, for a "
            "3440x1440 output");
  // With a requested scale the line names the option instead of the output, and prints the scale
  // in effect: the 0.5 asked for has already been raised to 1.
  const RenderScaleInput half{1280, 720, 2560, 1440, 0, false, false, 0.5, 16384};
  EXPECT_EQ(RenderScaleLine(half, ComputeRenderScale(half)),
            "[cindral] render scale 1.0000 x 1.0000 (cindral_resolution_scale): the game's "
            "1280x720 rendered at 1280x720, for a 2560x1440 output");
}

// [SECTION] Shadow scale
TEST(RendererShadowScale, Table) {
  // The device limit is the largest texture side, the option is the requested shadow scale, and
  // one render scale serves both axes. When shadow maps are not raised the expected scale is 1,
  // not the render scale.
  struct Case {
    const char* name;
    uint32_t device;
    double option;
    float render;
    bool raised;
    float scale;
  };
  // The request has to be strictly above the render scale: 2 against 2 changes nothing. The limit
  // is applied before the result counts as raised: 4 on a 4096 device comes down to 2, still above
  // a render scale of 1, while a limit of 0 brings it to 1, which is not above it.
  const Case cases[] = {
      {"below the render scale changes nothing", 16384, 1.5, 2, false, 1},
      {"equal to the render scale changes nothing", 16384, 2, 2, false, 1},
      {"above it raises shadow maps", 16384, 4, 2, true, 4},
      {"the device limit caps it", 4096, 4, 1, true, 2},
      {"an unknown device limit is 1", 0, 4, 1, false, 1},
  };
  for (const Case& c : cases) {
    RenderScale render;
    // The shadow rule gets a render scale with just x and y filled in; the other fields keep their
    // defaults, so these rows show that the scale alone is enough input.
    render.x = render.y = c.render;
    const ShadowScale s = ComputeShadowScale(c.device, c.option, render);
    EXPECT_EQ(s.raised, c.raised) << c.name;
    EXPECT_FLOAT_EQ(s.scale, c.scale) << c.name;
  }
  // The shadow scale replaces the render scale and is not multiplied by it: with 4 over a render
  // scale of 2, a 1024 map becomes 4096 wide, not 8192.
  RenderScale render;
  render.x = render.y = 2;
  EXPECT_EQ(ShadowScaleLine(ComputeShadowScale(16384, 4, render), render),
            "[cindral] shadow maps at scale 4.0000 (cindral_shadow_scale; the render scale is "
            "2.0000 x 2.0000): a 1024x1024 map is 4096x4096 on the host");
}

// [SECTION] Upscaler modes
TEST(RendererUpscalerModes, TableRows) {
  // For a name that is not found the quality and kind columns are fillers: the loop moves on
  // before it would compare them.
  struct Case {
    const char* text;
    bool found;
    uint8_t quality;
    UpscalerKind kind;
  };
  // The quality number counts within a family, so the native mode of either kind is 0 and equal
  // numbers do not mean equal modes. Names match exactly: upper case is not found, nor is the
  // empty string, nor an anti-aliasing mode that is no upscaler.
  const Case cases[] = {
      {"dlaa", true, 0, UpscalerKind::kDlss},
      {"dlss_ultra_performance", true, 4, UpscalerKind::kDlss},
      {"fsr_native", true, 0, UpscalerKind::kFsr31},
      {"fsr_balanced", true, 2, UpscalerKind::kFsr31},
      {"smaa", false, 0, UpscalerKind::kDlss},
      {"FSR_QUALITY", false, 0, UpscalerKind::kDlss},
      {"", false, 0, UpscalerKind::kDlss},
  };
  for (const Case& c : cases) {
    const UpscalerModeRow* row = FindUpscalerMode(c.text);
    // Found or not is settled first, since the two comparisons below dereference the row.
    ASSERT_EQ(row != nullptr, c.found) << c.text;
    if (!row) continue;
    EXPECT_EQ(row->quality, c.quality) << c.text;
    EXPECT_EQ(row->kind, c.kind) << c.text;
  }
  // The loop covers just some of the names, so the size is pinned as well: adding or removing a
  // mode fails here until this count is changed with it.
  EXPECT_EQ(std::size(kUpscalerModes), 10u);
}

TEST(RendererUpscalerModes, Choices) {
  // The shared starting point is a view smaller than the output, with object motion wanted and no
  // camera vote asked for. Each variant below copies it and sets what it is about, so a change
  // here reaches all four choices.
  UpscalerChoiceInput base;
  base.kind = UpscalerKind::kFsr31;
  base.mode_name = "FSR 3.1 quality";
  base.view_width = 1707;
  base.view_height = 960;
  base.output_width = 2560;
  base.output_height = 1440;
  base.object_motion = true;
  base.camera_vote = false;

  // An upscaler that did not start turns into SMAA and takes object motion down with it, although
  // the input asked for it: the flag in the choice tells what will run, not what was requested.
  UpscalerChoiceInput failed = base;
  failed.started = false;
  UpscalerChoice c = ChooseUpscaler(failed);
  EXPECT_FALSE(c.on);
  EXPECT_EQ(c.antialiasing, "smaa");
  EXPECT_FALSE(c.object_motion);
  EXPECT_EQ(c.line, "[cindral] antialiasing: FSR 3.1 not available, SMAA instead");

  // Here the upscaler did start but has no place to run: neither hooks that mark the views nor an
  // upscale point in the profile. The result is again SMAA, this time with a warning. The warning
  // is optional, so its presence is asserted before it is read.
  UpscalerChoiceInput no_point = base;
  no_point.started = true;
  c = ChooseUpscaler(no_point);
  EXPECT_FALSE(c.on);
  EXPECT_EQ(c.antialiasing, "smaa");
  ASSERT_TRUE(c.warning.has_value());
  EXPECT_EQ(*c.warning,
            "[cindral] FSR 3.1 quality: the game marks no views and its profile names no upscale "
            "point (D119): SMAA instead");

  // With an upscale point and no hooks, the view has to be found from the draws. That forces the
  // camera vote on even though the input left it false. Built-in anti-aliasing goes off, as the
  // upscaler does that work. The scale is the view's over the game's size: 1707 / 1280 = 1.33359,
  // printed as 1.334, and 960 / 720 as 1.333.
  UpscalerChoiceInput point = base;
  point.started = true;
  point.has_upscale_point = true;
  c = ChooseUpscaler(point);
  EXPECT_TRUE(c.on);
  EXPECT_EQ(c.antialiasing, "off");
  EXPECT_TRUE(c.views_from_draws);
  EXPECT_TRUE(c.camera_vote);
  EXPECT_TRUE(c.upscaling);
  EXPECT_FLOAT_EQ(c.upscale_scale[0], 1707.0f / 1280.0f);
  EXPECT_EQ(c.line,
            "[cindral] antialiasing: FSR 3.1 quality (experimental, D53): the 3D view drawn at "
            "1707x960 (scale 1.334x1.333), upscaled to 2560x1440 by FSR 3.1, with the motion of "
            "objects that move on their own; the main 3D view and the camera's motion found from "
            "the draws (D118, D119)");

  // Hooks that mark the views make an upscale point unnecessary and leave nothing to find from the
  // draws. The view is as large as the output, so the upscaler is on while upscaling is false. The
  // line then has its own wording for this case: the mode name copied from the base does not
  // appear in it.
  UpscalerChoiceInput hooks = base;
  hooks.started = true;
  hooks.views = "hooks";
  hooks.view_width = 2560;
  hooks.view_height = 1440;
  hooks.object_motion = false;
  hooks.kind = UpscalerKind::kDlss;
  c = ChooseUpscaler(hooks);
  EXPECT_TRUE(c.on);
  EXPECT_FALSE(c.views_from_draws);
  EXPECT_FALSE(c.upscaling);
  EXPECT_EQ(c.line,
            "[cindral] antialiasing: DLAA (NVIDIA DLSS at the render resolution), with the "
            "camera's motion only");
}

// [SECTION] Present scheduling
TEST(RendererPresentQueue, NewestExecutedSwapWinsAndOlderAreSkipped) {
  // An entry holds the guest swap it belongs to, the frame image it was drawn into and the time it
  // was queued. The three pushes take images 0, 1 and 2 and fill the queue, so the fourth is
  // refused and leaves the entries as they were.
  PresentQueue q;
  for (uint64_t swap : {9, 10, 11})
    ASSERT_TRUE(q.Push({swap, q.TakeImage(), 0}));
  EXPECT_FALSE(q.Push({12, 0, 0}));
  EXPECT_EQ(q.NextDue(), 9u);
  // The arguments are the newest swap executed, whether a frame is forced out, and the present
  // time. Swaps 9 and 10 have both executed, so the answer is index 1, the newer of them. Choosing
  // removes nothing: the caller presents that entry and then drops everything up to and including
  // it.
  const int index = q.Choose(10, false, 1);
  EXPECT_EQ(index, 1);
  q.DropThrough(static_cast<uint32_t>(index));
  // One frame counts as shown at its swap and the older one, swap 9, as skipped. What remains
  // moves to the front with its image number unchanged, so swap 11 is now entry 0 and still owns
  // image 2.
  EXPECT_EQ(q.counts.at_swap, 1u);
  EXPECT_EQ(q.counts.skipped, 1u);
  ASSERT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.At(0).swap, 11u);
  EXPECT_EQ(q.At(0).image, 2u);
  EXPECT_EQ(q.NextDue(), 11u);
}

// Swap 3 is the newest executed throughout, so neither entry is due. Forcing works from two
// waiting entries on and takes index 0, the older, which keeps frames in order. It is counted as
// shown before its swap.
TEST(RendererPresentQueue, ForcedWithTwoWaitingPresentsTheOlder) {
  PresentQueue q;
  q.Push({5, q.TakeImage(), 0});
  EXPECT_EQ(q.Choose(3, true, 0), -1) << "one waiting entry is not forced out";
  q.Push({6, q.TakeImage(), 0});
  EXPECT_EQ(q.Choose(3, false, 0), -1);
  EXPECT_EQ(q.Choose(3, true, 0), 0);
  q.DropThrough(0);
  EXPECT_EQ(q.counts.before_swap, 1u);
  EXPECT_EQ(q.NextDue(), 6u);
  // Images come in a fixed rotation of three that does not depend on what the queue holds: after 0
  // and 1 the next is 2 and then 0 again. Each call advances it, so an image should be taken once
  // per frame.
  EXPECT_EQ(q.TakeImage(), 2u);
  EXPECT_EQ(q.TakeImage(), 0u) << "frame images are used in turn";
}

TEST(RendererPresentQueue, AFrameWhoseSwapNeverExecutesGoesAfter100Ms) {
  PresentQueue q;
  // Times are in nanoseconds, so this is five seconds. The executed swap stays at 0 below, under
  // the entry's 7, which leaves the waiting time as the one thing that can release the frame.
  const int64_t queued = 5'000'000'000;
  q.Push({7, q.TakeImage(), queued});
  // The limit is exclusive: at exactly the limit the entry waits, and one nanosecond later it is
  // chosen.
  EXPECT_EQ(q.Choose(0, false, queued + kQueuedFrameLimitNs), -1) << "exactly 100 ms still waits";
  EXPECT_EQ(q.Choose(0, false, queued + kQueuedFrameLimitNs + 1), 0);
  q.DropThrough(0);
  EXPECT_EQ(q.counts.after_wait, 1u);
  EXPECT_TRUE(q.Empty());
  // Zero stands for no swap due. The last call offers an executed swap, forcing and a long wait
  // together, and must still answer -1, because there is no entry to give.
  EXPECT_EQ(q.NextDue(), 0u);
  EXPECT_EQ(q.Choose(100, true, queued * 2), -1) << "nothing happens on an empty queue";
}

// [SECTION] Letterbox
TEST(RendererLetterbox, Table) {
  // The window's size comes first, then the frame's, then the place the frame should take in the
  // window.
  struct Case {
    uint32_t tw, th, w, h;
    FramePlace place;
  };
  // The frame keeps its aspect and takes the largest size that fits, with the rest split in half:
  // 1080 high gives 1920 wide and (2560 - 1920) / 2 = 320 at the left; 1280 wide in a 1024 high
  // window leaves 304 rows, 152 above. Integer halving puts a single spare column on the right. A
  // frame of size 0 has no aspect, so it gets the whole window.
  const Case cases[] = {
      {2560, 1080, 1280, 720, {320, 0, 1920, 1080}},
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},
      {1280, 1024, 1280, 720, {0, 152, 1280, 720}},
      {1921, 1080, 1280, 720, {0, 0, 1920, 1080}},  // the odd column halves down
      {640, 480, 1280, 720, {0, 60, 640, 360}},
      {800, 600, 0, 0, {0, 0, 800, 600}},
  };
  for (const Case& c : cases) {
    const FramePlace p = Letterbox(c.tw, c.th, c.w, c.h);
    EXPECT_EQ(p.x, c.place.x) << c.tw << "x" << c.th;
    EXPECT_EQ(p.y, c.place.y) << c.tw << "x" << c.th;
    EXPECT_EQ(p.width, c.place.width) << c.tw << "x" << c.th;
    EXPECT_EQ(p.height, c.place.height) << c.tw << "x" << c.th;
  }
}

// [SECTION] Resolves
TEST(RendererResolveRules, DestinationDecode) {
  const std::array<uint32_t, 6> fetch = {0x80000000u | (40u << 22),            // tiled, pitch 40
                                         0xA1234000u | 6,                      // base, k_8_8_8_8
                                         (1279u) | (719u << 13) | (0u << 26),  // 1280 x 720 x 1
                                         0x688u << 1,                          // identity swizzle
                                         0,
                                         (1u << 9) | (1u << 11)};  // 2D, packed mips
  // Sizes are stored less one, so 1279, 719 and 0 decode to 1280, 720 and 1. The second word
  // shares its low bits with the format: 0xA1234006 gives format 6, and the address loses its low
  // bits and its top three, leaving 0x01234000. The swizzle starts at bit 1, hence the shift when
  // the word is built.
  const ResolveDestination d = DecodeResolveDestination(fetch);
  EXPECT_EQ(d.address, 0x01234000u);
  EXPECT_EQ(d.format, 6u);
  EXPECT_EQ(d.width, 1280u);
  EXPECT_EQ(d.height, 720u);
  EXPECT_EQ(d.depth, 1u);
  EXPECT_EQ(d.dimension, 1u);
  EXPECT_EQ(d.pitch, 40u);
  EXPECT_TRUE(d.tiled);
  EXPECT_TRUE(d.packed_mips);
  EXPECT_EQ(d.swizzle, 0x688);
  // Both addresses lose their top three bits, but from 0xE0000000 up one page of 0x1000 is added:
  // 0xE0010000 becomes 0x00010000 and then 0x00011000. The second check sits just below that
  // boundary, where nothing is added.
  EXPECT_EQ(FetchBaseAddress(0xE0010000u), 0x00011000u) << "the top window lies a page further";
  EXPECT_EQ(FetchBaseAddress(0xDFFFF000u), 0x1FFFF000u);
}

TEST(RendererResolveRules, SampleAndExponent) {
  // The expected sample is the lowest bit set, counted from bit 4: 0x0C0 has bits 6 and 7, giving
  // 2, and 0x380 starts at bit 7, giving 3. No bit set gives -1, which callers must tell apart
  // from sample 0.
  EXPECT_EQ(ResolveSample(0x000), -1);
  EXPECT_EQ(ResolveSample(0x010), 0);
  EXPECT_EQ(ResolveSample(0x0C0), 2);
  EXPECT_EQ(ResolveSample(0x380), 3);
  // The factor is two to the power of a six-bit signed number at bit 16: 2 gives 4, 0x3F is -1 and
  // gives 0.5, and 0x20 is the most negative value, -32. Read as unsigned, the last two would be
  // enormous factors.
  EXPECT_FLOAT_EQ(ResolveColorFactor(0), 1.0f);
  EXPECT_FLOAT_EQ(ResolveColorFactor(2u << 16), 4.0f);
  EXPECT_FLOAT_EQ(ResolveColorFactor(0x3Fu << 16), 0.5f) << "the bias is signed";
  EXPECT_FLOAT_EQ(ResolveColorFactor(0x20u << 16), std::ldexp(1.0f, -32));
}

TEST(RendererResolveRules, PathAndBlitKind) {
  using cindral::BlitKind;
  // The input holds whether it is depth, the sample count, whether the target is aliased, whether
  // it was drawn at the view resolution, and then the source's and the destination's scale.
  struct Case {
    const char* name;
    ResolvePathInput in;
    bool general, performed;
    BlitKind kind;
  };
  // The general path is taken when the scales differ, even in one axis, and also at equal scales
  // when the target is aliased or was drawn at the view resolution. Multisampling has its own blit
  // kinds on the direct path but none on the general one, so the combination is not performed; its
  // kind is still pinned, though no blit follows from it.
  const Case cases[] = {
      {"colour at the same scale",
       {false, 1, false, false, {2, 2}, {2, 2}},
       false,
       true,
       BlitKind::kColor},
      {"multisampled colour",
       {false, 4, false, false, {2, 2}, {2, 2}},
       false,
       true,
       BlitKind::kColorMsaa},
      {"depth", {true, 1, false, false, {1, 1}, {1, 1}}, false, true, BlitKind::kDepth},
      {"multisampled depth",
       {true, 2, false, false, {1, 1}, {1, 1}},
       false,
       true,
       BlitKind::kDepthMsaa},
      {"colour at another scale",
       {false, 1, false, false, {2, 2}, {1, 2}},
       true,
       true,
       BlitKind::kScaledColorCopy},
      {"depth at another scale",
       {true, 1, false, false, {2, 2}, {2, 1}},
       true,
       true,
       BlitKind::kDepthScaled},
      {"multisampled and scaled is skipped",
       {false, 4, false, false, {2, 2}, {1, 1}},
       true,
       false,
       BlitKind::kScaledColorCopy},
      {"an aliased target",
       {false, 1, true, false, {1, 1}, {1, 1}},
       true,
       true,
       BlitKind::kScaledColorCopy},
      {"drawn at the view resolution",
       {true, 1, false, true, {1, 1}, {1, 1}},
       true,
       true,
       BlitKind::kDepthScaled},
  };
  for (const Case& c : cases) {
    const ResolvePath p = ChooseResolvePath(c.in);
    EXPECT_EQ(p.general, c.general) << c.name;
    EXPECT_EQ(p.performed, c.performed) << c.name;
    EXPECT_EQ(p.kind, c.kind) << c.name;
  }
}

// A resolve goes by a transfer copy only where the pass would give every
// texel back unchanged.
TEST(RendererResolveRules, ResolvesAsCopy) {
  using cindral::BlitKind;
  using gfx::TextureFormat;
  // The path fills three fields in order: general, performed and blit kind. The swap, factor and
  // float10 columns go into the blit's parameters; the samples and the two formats are passed
  // beside them.
  struct Case {
    const char* name;
    ResolvePath path;
    uint32_t samples;
    uint8_t swap;
    float factor;
    uint8_t float10;
    TextureFormat source, destination;
    bool copy;
  };
  // The direct, performed colour path is the one a copy can replace; the rows that use it vary the
  // parameters or formats around it.
  const ResolvePath color{false, true, BlitKind::kColor};
  const TextureFormat rgba8 = TextureFormat::RGBA8_UNORM;
  // A shader pass reads and rewrites each value, so a copy equals it only if that round trip keeps
  // the bits. Unsigned normalised formats do. In 8-bit signed ones -128 and -127 both read as -1,
  // so the pass may write back another code than it read, where a copy would not. A swap, a factor
  // other than 1, the clamp or a change of format alters texels outright.
  const Case cases[] = {
      {"8-bit colour one to one", color, 1, 0, 1.0f, 0, rgba8, rgba8, true},
      {"16-bit normalised", color, 1, 0, 1.0f, 0, TextureFormat::RGBA16_UNORM,
       TextureFormat::RGBA16_UNORM, true},
      {"red and blue swapped", color, 1, 1, 1.0f, 0, rgba8, rgba8, false},
      {"an exponent bias", color, 1, 0, 2.0f, 0, rgba8, rgba8, false},
      {"the float10 clamp", color, 1, 0, 1.0f, 1, rgba8, rgba8, false},
      {"into another format", color, 1, 0, 1.0f, 0, rgba8, TextureFormat::BGRA8_UNORM, false},
      {"half floats (NaNs may change)", color, 1, 0, 1.0f, 0, TextureFormat::RGBA16_FLOAT,
       TextureFormat::RGBA16_FLOAT, false},
      {"signed normalised (two codes of -1)", color, 1, 0, 1.0f, 0, TextureFormat::RGBA8_SNORM,
       TextureFormat::RGBA8_SNORM, false},
      {"multisampled", {false, true, BlitKind::kColorMsaa}, 4, 0, 1.0f, 0, rgba8, rgba8, false},
      {"scaled", {true, true, BlitKind::kScaledColorCopy}, 1, 0, 1.0f, 0, rgba8, rgba8, false},
      {"depth",
       {false, true, BlitKind::kDepth},
       1,
       0,
       1.0f,
       0,
       TextureFormat::R32_FLOAT,
       TextureFormat::R32_FLOAT,
       false},
      {"skipped", {true, false, BlitKind::kColor}, 1, 0, 1.0f, 0, rgba8, rgba8, false},
  };
  for (const Case& c : cases) {
    // Parameters not set here keep their defaults, which must mean an unchanged colour. A new
    // parameter that can alter a texel needs a row above, or a copy could silently drop its
    // effect.
    cindral::BlitParams params;
    params.swap_red_blue = c.swap;
    params.color_factor = c.factor;
    params.float10_source = c.float10;
    EXPECT_EQ(cindral::renderer::ResolvesAsCopy(c.path, params, c.samples, c.source, c.destination),
              c.copy)
        << c.name;
  }
}

// [SECTION] Statistics
TEST(RendererStatistics, ReportFramesAndIdleThreshold) {
  // Reports come at the first frame and then at multiples of 600. Frame 0 is a multiple too and
  // has to be excluded by itself.
  for (uint64_t f : {1, 600, 1200})
    EXPECT_TRUE(IsReportFrame(f)) << f;
  for (uint64_t f : {0, 2, 599, 601})
    EXPECT_FALSE(IsReportFrame(f)) << f;
  // The arguments are a number of frames and the milliseconds they took; the result is a minute's
  // worth at that rate. 144 in 1000 ms gives 144 * 60 = 8640, while 30 would give 1800 and is
  // raised to 3600. No frames in no time must not divide by zero and gives the same minimum.
  EXPECT_EQ(IdleThresholdFrames(0, 0), 3600u);
  EXPECT_EQ(IdleThresholdFrames(600, 10000), 3600u);  // 60 per second
  EXPECT_EQ(IdleThresholdFrames(144, 1000), 8640u);   // 144 per second
  EXPECT_EQ(IdleThresholdFrames(30, 1000), 3600u);    // never below a minute at 60
}

TEST(RendererStatistics, ReportLinesAtTheFirstFrameAndThe600th) {
  // At frame 1 there are no measured intervals or GPU times, so the averages have zero counts and
  // must print as 0.00. The entire list is compared, which also proves that the optional lines
  // (memory, intervals, swaps, thread) are absent when their inputs are unset.
  ReportInput first;
  first.frame = 1;
  first.clears = 2;
  first.resolves = 1;
  first.render_targets = 1;
  first.resolve_targets = 1;
  first.frames_presented = 1;
  first.frames_completed = 1;
  first.queue_next = 3;
  first.queue_completed = 2;
  EXPECT_EQ(BuildReport(first).info,
            (std::vector<std::string>{
                "[cindral] renderer: frame 1: 2 clears, 1 resolves (0 skipped); 1 render "
                "targets, 1 resolve targets (0 invalidated by guest memory changes, 0 kept with "
                "their memory unchanged; 0 fetches in 600 frames read guest memory a resolve had "
                "written)",
                "[cindral] renderer: frame 1: 0 draw calls, 0 drawn, 0 without targets, 0 failed, "
                "0 waiting for their pipeline; 0 KB uploaded in 0 copies; textures: 0 resolved, 0 "
                "guest, 0 placeholders (and 0 for the other dimension); 0 texture and sampler "
                "bindings set, shader resources committed in 0 draws (binding sets: 0 created, 0 "
                "kept, D111); 0 shaders, 0 pipelines; GPU 0.00 ms average, 0.00 ms max over 0 "
                "frames (0 more than 32 frames late)",
                "[cindral] renderer: frame 1: created on the render thread: 0 shader analyses "
                "(0.0 ms, max 0.0), 0 pipelines (0.0 ms, max 0.0); on worker threads: 0 "
                "translations (0.0 ms, max 0.0), 0 pipelines compiled (0.0 ms, max 0.0); draws "
                "skipped: 0 while a shader was translated, 0 while their pipeline compiled; "
                "offscreen draws that waited for theirs (D101): 0 (0.0 ms, max 0.0), of steady "
                "passes that did not (D126): 0",
                "[cindral] renderer: frame 1: frames presented 1, completed 1; DiligentCore queue "
                "fence next 3, completed 2"}));

  // Copying the first input keeps its target counts and fence values, which is why the later lines
  // still show one render target, one resolve target and a fence at 3 and 2.
  ReportInput later = first;
  later.frame = 600;
  later.frames_presented = 600;
  later.frames_completed = 599;
  // The fields are the sum in milliseconds, the maximum, the number of frames measured and the
  // number that came late: 1198 / 599 = 2.00 ms average.
  later.gpu = {1198.0, 4.5, 599, 1};
  later.memory = {true, 15u << 20, 128u << 20, 2, 0, 0};
  // This is 1280 * 720 * 4 bytes, about 3.5 MB. The report expects 3, so megabytes are cut off and
  // not rounded.
  later.render_target_bytes = 3686400;
  later.resolve_target_bytes = 3686400;
  // There is one interval fewer than frames, and the sum is divided by the intervals: over 600 it
  // would print 16.47 instead of 16.50.
  later.present.intervals = 599;
  later.present.interval_sum_ms = 599 * 16.5;
  later.present.interval_max_ms = 33.25;
  later.present.cpu_ms = 599 * 0.5;
  later.present.gpu_wait_sum_ms = 599 * 2.0;
  later.present.gpu_wait_max_ms = 9.0;
  later.present_with_swaps = true;
  // The four outcomes add up to the 600 frames: 590 + 5 + 3 + 2.
  later.at_swap = 590;
  later.before_swap = 5;
  later.after_wait = 3;
  later.skipped_frames = 2;
  later.threaded = true;
  later.frame_commands = 12;
  // Two counts of waits, then their two times in milliseconds, first for room in the queue and
  // then at the signals. They are printed per frame: 59.9 ms over some 600 frames is 0.10, and
  // 1198 waits are 2.0 times.
  later.ring = {599, 1198, 59.9, 119.8};
  const std::vector<std::string> lines = BuildReport(later).info;
  // The lines are read by index below, so the count is asserted first; a new optional line that
  // this input switches on shifts the later indices.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_NE(lines[1].find("GPU 2.00 ms average, 4.50 ms max over 599 frames (1 more than 32 "
                          "frames late)"),
            std::string::npos);
  EXPECT_EQ(lines[2],
            "[cindral] renderer: frame 600: device memory 15 MB used in 128 MB of pages (2 "
            "pages), host-visible 0 MB in 0 MB; of it: guest textures 0 MB, render targets 3 MB "
            "(1), resolved textures 3 MB (1)");
  EXPECT_EQ(lines[3],
            "[cindral] renderer: frame 600: frame interval 16.50 ms average, 33.25 ms max; "
            "renderer CPU 0.50 ms per frame; waiting for the GPU 2.00 ms per frame, 9.00 ms max");
  EXPECT_EQ(lines[4],
            "[cindral] renderer: frame 600: shown with the guest's swaps (D86): 590 at their "
            "swap, 5 before it (two newer frames waiting), 3 after waiting 100 ms for it; 2 "
            "skipped (a newer one's swap had executed too)");
  EXPECT_EQ(lines[5],
            "[cindral] renderer: frame 600: on its own thread (D71): 12 commands in the last "
            "frame; per frame, the game's thread waited 0.10 ms for room in the queue (1.0 "
            "times), the command processor 0.20 ms at its signals (2.0 times); 0 inline draws' "
            "data restored");
  EXPECT_EQ(lines[7],
            "[cindral] renderer: frame 600: frames presented 600, completed 599; DiligentCore "
            "queue fence next 3, completed 2");
}

TEST(RendererStatistics, LostDeviceLine) {
  ReportInput in;
  // The distance between the two fence values decides: 164 - 100 = 64 is tolerated and 65 is
  // reported. The message is kept apart from the regular report lines, so a caller can treat it
  // differently.
  in.queue_next = 164;
  in.queue_completed = 100;
  EXPECT_TRUE(BuildReport(in).lost_device.empty()) << "64 behind is still keeping up";
  in.queue_next = 165;
  EXPECT_EQ(BuildReport(in).lost_device,
            "[cindral] DiligentCore's command queue is 65 submissions behind while frames "
            "complete: the Vulkan device is probably lost (DiligentCore does not report it in "
            "release builds)");
}

TEST(RendererStatistics, FrameGenerationLineWithThe2DLayersCounts) {
  ReportInput in;
  in.frame = 600;
  in.frame_generation = true;
  in.frames_generated = 590;
  in.frames_not_generated = 10;
  in.present.game_frame_spacing_ms = 33.333;
  in.layer_2d_draws = 1200;
  in.layer_2d_matched = 1180;
  const std::vector<std::string> lines = BuildReport(in).info;
  // The line is looked for anywhere in the report but must match as a whole, so other lines may be
  // added around it without touching this test.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[cindral] renderer: frame 600: frame generation (D123): 590 frames "
                      "generated, 10 game frames without one; the game's frames 33.33 ms apart; "
                      "the 2D layer's motion (D124): 1200 draws, 1180 matched with the last "
                      "frame's"),
            lines.end());
}

TEST(RendererStatistics, UpscalerLineWithObjectMotionAndTheCameraVoteLine) {
  ReportInput in;
  in.frame = 600;
  in.upscaler_mode = "FSR 3.1 Quality";
  // Four applications in five frames make the divisor visible: the motion counts are divided by 4,
  // not 5, and rounded to the nearest: 43 / 4 = 10.75 gives 11, 9 / 4 = 2.25 gives 2, 7 / 4 = 1.75
  // gives 2 and 5 / 4 = 1.25 gives 1.
  in.upscaler_applied = 4;
  in.draw.frames = 5;
  in.draw.motion_matched = 43;  // 10.75 an application
  in.draw.motion_moved = 9;
  in.draw.motion_draws = 7;
  in.draw.motion_draws_max = 3;
  in.draw.still_draws = 5;
  in.camera_vote = true;
  // Offers and votes are averaged over the 4 views that voted, not the 5 seen: 39 / 4 = 9.75
  // prints as 10 and 29 / 4 = 7.25 as 7. The difference has its own count: 0.25 / 2 = 0.125 px.
  in.vote.views = 5;
  in.vote.views_voted = 4;
  in.vote.offers = 39;  // 9.75 a view voted
  in.vote.votes = 29;
  in.vote.differences = 2;
  in.vote.difference_sum = 0.25;
  in.vote.difference_max = 0.2;
  const std::vector<std::string> lines = BuildReport(in).info;
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(
      has("[cindral] renderer: frame 600: FSR 3.1 Quality applied 4 times in 5 frames; "
          "object motion (D48), per application: 11 draws matched with the last "
          "frame's, 2 moved, 2 motion draws (3 max), 1 with the camera's motion (D120)"));
  EXPECT_TRUE(
      has("[cindral] renderer: frame 600: camera vote (D118): 4 of 5 views voted, 10 "
          "offers and 7 votes for the winner per view; its difference from the view "
          "hook's: 0.125 px average, 0.200 px max (2 views compared)"));
  // Without applications or votes the averages divide by one.
  ReportInput none;
  none.upscaler_mode = "DLAA";
  none.camera_vote = true;
  const std::vector<std::string> empty = BuildReport(none).info;
  EXPECT_NE(std::find(empty.begin(), empty.end(),
                      "[cindral] renderer: frame 0: camera vote (D118): 0 of 0 views voted, 0 "
                      "offers and 0 votes for the winner per view; its difference from the view "
                      "hook's: 0.000 px average, 0.000 px max (0 views compared)"),
            empty.end());
}

// [SECTION] The 2D layer's draws
// A draw of `count` vertices of `stride` bytes, x and y first in each, as
// the guest stores them (big-endian), behind `lead` other bytes.
cindral::Command Draw2D(const cindral::ShaderProgram* vs, const cindral::ShaderProgram* ps,
                        uint32_t count, uint32_t stride, uint32_t lead = 0) {
  // The command keeps plain pointers to the two programs, so they must outlive it. Either may be
  // null, which the tests use for draws without a vertex or a pixel program.
  cindral::Command c;
  c.kind = cindral::CommandKind::kDraw;
  c.vertex_program = vs;
  c.pixel_program = ps;
  c.copy_count = 1;
  // The copy's record holds its offset in the copied bytes and its length. The length leaves out
  // the spare bytes added below, so a reader that derives the stride from it gets the right one.
  c.copies[0] = {0x00200000, lead, count * stride};
  // The filler is not zero, so reading from a wrong offset gives a value the position checks will
  // notice. At 3 vertices of 7 bytes the last one starts at 14 and its y ends at 22, past the 21
  // bytes of the copy; the 8 spare bytes take that write.
  c.copied_bytes.assign(lead + count * stride + 8, 0xEE);  // room for x and y of short vertices
  for (uint32_t v = 0; v < count; ++v) {
    const float xy[2] = {10.0f * v + 0.25f, -2.5f * v};
    for (int i = 0; i < 2; ++i) {
      // The swap works on the float's bits as an integer, since a byte-swapped value held in a
      // float could be an invalid number and change when copied.
      const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>(xy[i]));
      std::memcpy(&c.copied_bytes[lead + v * stride + 4 * i], &big, 4);
    }
  }
  return c;
}

TEST(RendererLayer2D, KeyAndPositionsOfADraw) {
  cindral::ShaderProgram vs, ps;
  vs.hash = 0x1122334455667788;
  ps.hash = 0x0102030405060708;
  // The 20 leading bytes make sure the reader starts at the copy's offset and not at the start of
  // the copied bytes.
  const cindral::Command draw = Draw2D(&vs, &ps, 6, 12, 20);
  Layer2DDrawInput in;
  std::vector<float> positions;
  // The draw's word has the primitive type in its low bits and the vertex count from bit 16. The
  // bits set at 6 belong to neither: if they leaked into the type it would read 141 instead of 13.
  ASSERT_TRUE(ReadLayer2DDraw(draw, 13 | (6u << 16) | (2u << 6), in, positions));
  EXPECT_EQ(in.program, vs.hash);
  EXPECT_EQ(in.primitive_type, 13u);
  EXPECT_EQ(in.vertex_count, 6u);
  EXPECT_EQ(in.stride, 12u);
  // The XXH3 of {vertex hash, pixel hash, count, stride, type, 0}.
  uint8_t bytes[32] = {};
  const uint64_t hashes[2] = {vs.hash, ps.hash};
  const uint32_t words[4] = {6, 12, 13, 0};
  std::memcpy(bytes, hashes, 16);
  std::memcpy(bytes + 16, words, 16);
  EXPECT_EQ(in.key, XXH3_64bits(bytes, 32));
  ASSERT_EQ(positions.size(), 12u);
  for (uint32_t v = 0; v < 6; ++v) {
    // Exact comparison is right for these floats: the value is stored and read back bit for bit,
    // with no arithmetic in between.
    EXPECT_EQ(positions[v * 2], 10.0f * v + 0.25f) << v;
    EXPECT_EQ(positions[v * 2 + 1], -2.5f * v) << v;
  }
  // Without a pixel program its hash counts as 0: another key.
  cindral::Command alone = draw;
  alone.pixel_program = nullptr;
  Layer2DDrawInput other;
  ASSERT_TRUE(ReadLayer2DDraw(alone, 13 | (6u << 16), other, positions));
  const uint64_t vertex_only[2] = {vs.hash, 0};
  // Just the 16 bytes of hashes are replaced; the count, stride, type and zero word from above
  // stay, as the second draw shares them.
  std::memcpy(bytes, vertex_only, 16);
  EXPECT_EQ(other.key, XXH3_64bits(bytes, 32));
}

TEST(RendererLayer2D, DrawsTheLayerDoesNotTake) {
  cindral::ShaderProgram vs;
  vs.hash = 7;
  struct Case {
    const char* name;
    cindral::Command command;
    uint32_t initiator;
  };
  cindral::Command two_copies = Draw2D(&vs, nullptr, 3, 8);
  two_copies.copy_count = 2;
  cindral::Command outside = Draw2D(&vs, nullptr, 3, 8);
  // The spare bytes make the buffer 32 long, so an offset of 8 would still fit. At 16 the copy
  // would end at 40, which is outside.
  outside.copies[0].offset = 16;  // its 24 bytes run past the copied bytes
  // Each row breaks one condition of a draw that would otherwise be taken: type 4 with 3 vertices
  // of at least 8 bytes in a single copy. With no vertices the count bits are left at 0, which has
  // to be refused before the stride is divided by it.
  const Case cases[] = {
      {"no vertex program", Draw2D(nullptr, nullptr, 3, 8), 4 | (3u << 16)},
      {"two copies", two_copies, 4 | (3u << 16)},
      {"no copy",
       [&] {
         cindral::Command c = Draw2D(&vs, nullptr, 3, 8);
         c.copy_count = 0;
         return c;
       }(),
       4 | (3u << 16)},
      {"no vertices", Draw2D(&vs, nullptr, 3, 8), 4},
      {"vertices of 7 bytes", Draw2D(&vs, nullptr, 3, 7), 4 | (3u << 16)},
      {"a copy outside the copied bytes", outside, 4 | (3u << 16)},
  };
  for (const Case& c : cases) {
    Layer2DDrawInput in;
    // The list starts with two values so that the check below proves a refused draw empties it; a
    // caller that reuses one list must not be left with the last draw's positions.
    std::vector<float> positions{1, 2};
    EXPECT_FALSE(ReadLayer2DDraw(c.command, c.initiator, in, positions)) << c.name;
    EXPECT_TRUE(positions.empty()) << c.name;
  }
  // 8-byte vertices are enough; the stride is the copy's length over the
  // count (a longer copy than the vertices need).
  Layer2DDrawInput in;
  std::vector<float> positions;
  EXPECT_TRUE(ReadLayer2DDraw(Draw2D(&vs, nullptr, 3, 8), 4 | (3u << 16), in, positions));
  EXPECT_EQ(in.stride, 8u);
  // Four vertices of 20 bytes are copied but the draw uses 3, so the stride is 80 / 3 = 26, with
  // the remainder dropped. The positions are then read 26 bytes apart, not at the real vertices,
  // so only their number is checked.
  EXPECT_TRUE(ReadLayer2DDraw(Draw2D(&vs, nullptr, 4, 20), 4 | (3u << 16), in, positions));
  EXPECT_EQ(in.stride, 26u);
  // Three vertices give six values although the list already held six from the call before: the
  // reader replaces the contents and does not append.
  EXPECT_EQ(positions.size(), 6u);
}

}  // namespace
