// Host render targets made, cleared and trimmed on lavapipe.
#include <cstring>

#include "../support/renderer_fixtures.h"
#include "blit/blitter.h"
#include "duv/log_capture.h"
#include "gpu_fixture.h"
#include "resolved/resolved_textures.h"
#include "targets/render_targets.h"

namespace {

using cindral::GuestSurface;
using cindral::TargetKind;
using gfx::TextureFormat;

using test_support::TargetSurface;

// Exercises the host target cache and the renderer functions built on it against a real device,
// reading textures back where pixels matter. The fixture wires the cache, a blitter, the device
// context and the steady-pass flag into one TargetState by pointer, so a change made through the
// state shows in the fixture's members. Targets come from the cache by surface and kind; clears
// and carries then write them and raise their write stamps, which later lookups compare to find
// the newest data. The base scale is 1.5, so a mix-up of guest and host coordinates shows up in
// the sizes.
class TargetsTest : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Without a device nothing below can be built, so set-up stops before the first dereference.
    if (!device_) return;
    const float scale[2] = {1.5f, 1.5f};
    targets_.Initialize(device_.get(), scale);
    ASSERT_TRUE(blitter_.Initialize(*device_));
    state_.targets = &targets_;
    state_.blitter = &blitter_;
    state_.context = &Ctx();
    state_.steady = &steady_;
  }
  // The targets and the blitter hold device objects, so they are released before the base class
  // tears down the device.
  void TearDown() override {
    targets_.targets.clear();
    blitter_.Reset();
    GpuTest::TearDown();
  }
  // Reads level 0 as one 32-bit word per texel. A D24 texture keeps depth in the low 24 bits, so
  // the stencil byte is masked off and the rest divided by 2^24 - 1 = 16777215; otherwise the word
  // is already the bits of a float.
  std::vector<float> ReadDepth(cindral::HostTarget& t) {
    const std::vector<uint8_t> raw = Ctx().ReadTexture(*t.texture, 0, 0);
    std::vector<float> out(raw.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
      uint32_t u;
      std::memcpy(&u, raw.data() + i * 4, 4);
      out[i] = t.host_format == TextureFormat::D24_UNORM_S8_UINT ? (u & 0xFFFFFF) / 16777215.0f
                                                                 : std::bit_cast<float>(u);
    }
    return out;
  }

  cindral::RenderTargets targets_;
  cindral::Blitter blitter_;
  cindral::SteadyPassState steady_;
  cindral::TargetState state_;
};

TEST_F(TargetsTest, TargetsAreMadeOncePerKeyAtTheirKindsScale) {
  duv::ScopedLogCapture capture;
  cindral::HostTarget* normal = targets_.Get(TargetSurface(1280, 720, 0), TargetKind::kNormal);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->host_width, 1920u);
  EXPECT_EQ(normal->host_height, 1080u);
  EXPECT_EQ(normal->texture->Desc().name, "Cindral color 1280x720 base 0");
  EXPECT_EQ(targets_.Get(TargetSurface(1280, 720, 0), TargetKind::kNormal), normal);
  // The native kind ignores the 1.5 scale, so the same surface gets a second target of 1280 rather
  // than 1920 texels.
  cindral::HostTarget* native = targets_.Get(TargetSurface(1280, 720, 0), TargetKind::kNative);
  ASSERT_TRUE(native);
  EXPECT_NE(native, normal);
  EXPECT_EQ(native->host_width, 1280u);
  // A format folded into another finds that format's target.
  EXPECT_EQ(targets_.Get(TargetSurface(64, 32, 10), TargetKind::kNormal),
            targets_.Get(TargetSurface(64, 32, 2), TargetKind::kNormal));
  // 1 * 0.25 would give a texture of no size, so the host size is held at 1 or more.
  targets_.shadow_scale[0] = targets_.shadow_scale[1] = 0.25f;
  cindral::HostTarget* tiny = targets_.Get(TargetSurface(1, 1, 0, true), TargetKind::kShadow);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->host_width, 1u);
  EXPECT_TRUE(tiny->stencil_view);
  EXPECT_EQ(targets_.Get(TargetSurface(64, 64, 1, true), TargetKind::kNormal)->host_format,
            TextureFormat::D32_FLOAT_S8X24_UINT);
  EXPECT_EQ(targets_.Get(TargetSurface(64, 64, 1, true), TargetKind::kNormal)->float_depth, 1);
  // An unsupported format warns once and stays a failed entry.
  EXPECT_EQ(targets_.Get(TargetSurface(64, 64, 8), TargetKind::kNormal), nullptr);
  // The repeated request has to find the failed entry; without one it would try again and log a
  // second warning, and the count below would be 2.
  EXPECT_EQ(targets_.Get(TargetSurface(64, 64, 8), TargetKind::kNormal), nullptr);
  const auto warnings = capture.Texts("core", spdlog::level::warn);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "[cindral] render target format 8 not supported"),
            1);
  const auto info = capture.Texts("core", spdlog::level::info);
  EXPECT_NE(
      std::find(
          info.begin(), info.end(),
          "[cindral] new render target: Cindral color 1280x720 base 0 (pitch 1280, 1x MSAA in "
          "the guest, guest format 0; 1920x1080 on the host)"),
      info.end());
  // A default surface has address 0, so there is nothing to make a target for.
  EXPECT_EQ(targets_.Get(GuestSurface{}, TargetKind::kNormal), nullptr);
}

// The last argument of TargetFor tells how the depth surface is used: 2 with colour, 1 without, 0
// for a clear or resolve. The first two give separate targets for the same surface, normal and
// shadow, and 0 returns the shadow one once it exists. The shadow target has its own scale: 512 *
// 2 = 1024, not 512 * 1.5 = 768.
TEST_F(TargetsTest, DepthDrawnWithoutColourBecomesAShadowMap) {
  state_.shadow_scale_on = true;
  targets_.shadow_scale[0] = targets_.shadow_scale[1] = 2.0f;
  const GuestSurface depth = TargetSurface(512, 512, 0, true, 100, 512);
  duv::ScopedLogCapture capture;
  cindral::HostTarget* with_colour = cindral::renderer::TargetFor(state_, depth, 2);
  ASSERT_TRUE(with_colour);
  EXPECT_EQ(with_colour->Kind(), TargetKind::kNormal);
  cindral::HostTarget* shadow = cindral::renderer::TargetFor(state_, depth, 1);
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->Kind(), TargetKind::kShadow);
  EXPECT_EQ(shadow->host_width, 1024u);
  EXPECT_EQ(cindral::renderer::TargetFor(state_, depth, 0), shadow);  // clears and resolves find it
  EXPECT_EQ(cindral::renderer::TargetFor(state_, depth, 2), with_colour);
  const auto info = capture.Texts("core", spdlog::level::info);
  EXPECT_EQ(
      std::count(
          info.begin(), info.end(),
          "[cindral] shadow map: the 512x512 depth surface at EDRAM base 100 (pitch 512), drawn "
          "with no color target, at the shadow scale 2.0000 (D92)"),
      1);
  // The reduced scene is listed once for upscaling.
  state_.reduced_scene = true;
  cindral::HostTarget* reduced =
      cindral::renderer::TargetFor(state_, TargetSurface(1280, 720, 0), 2);
  // The second request repeats the first; the list must still hold one entry, or the same target
  // would be upscaled twice.
  cindral::renderer::TargetFor(state_, TargetSurface(1280, 720, 0), 2);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->Kind(), TargetKind::kReduced);
  EXPECT_EQ(state_.reduced_targets.size(), 1u);
}

// Trimming happens at multiples of 600 frames and frees what has been unused for more than 3600.
// At frame 4200 the first target is 4200 frames old and goes, while the second is exactly 3600 old
// and stays, which pins the comparison as strict.
TEST_F(TargetsTest, UnusedTargetsAreFreedEvery600Frames) {
  cindral::HostTarget* old = targets_.Get(TargetSurface(32, 32, 0, false, 1), TargetKind::kNormal);
  ASSERT_TRUE(old);
  // Taken now, because old no longer points at a live target after the trim.
  const uint64_t bytes = cindral::TextureMemorySize(old->texture->Desc());
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(targets_.EndFrame(3600).count, 0u);  // frame 600
  ASSERT_TRUE(
      targets_.Get(TargetSurface(32, 32, 0, false, 2), TargetKind::kNormal));  // used at 600
  while (targets_.frame < 4199)
    targets_.EndFrame(3600);
  // Frame 4200: the first (last used at 0) goes, the second (600 + 3600 = 4200) stays.
  const cindral::TrimResult trimmed = targets_.EndFrame(3600);
  EXPECT_EQ(trimmed.count, 1u);
  EXPECT_EQ(trimmed.bytes, bytes);
  EXPECT_EQ(targets_.targets.size(), 1u);
  EXPECT_EQ(targets_.MemoryBytes(), bytes);
}

TEST_F(TargetsTest, ClearsFillTheWholeTargetOrTheScaledRectangle) {
  cindral::HostTarget* colour =
      targets_.Get(TargetSurface(8, 4, 0), TargetKind::kNormal);  // 12x6 on the host
  ASSERT_TRUE(colour);
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  steady_.steady = true;
  // The rectangle is x, y, width, height in guest units and reaches past all four edges, so it has
  // to be clipped to the target.
  cindral::renderer::ClearColorTarget(state_, *colour, {-4, -4, 100, 100}, red);
  // The flag was set by hand just before, so the clear is what dropped it.
  EXPECT_FALSE(steady_.steady);
  const uint64_t stamp = colour->last_written_stamp;
  // Edges are scaled rather than sizes: 2 * 1.5 = 3 and (2 + 2) * 1.5 = 6.
  cindral::renderer::ClearColorTarget(state_, *colour, {2, 2, 2, 2}, blue);  // host 3..6 x 3..6
  EXPECT_GT(colour->last_written_stamp, stamp);
  // The left edge lands on 8 * 1.5 = 12, the host width, so no pixel may turn blue.
  cindral::renderer::ClearColorTarget(state_, *colour, {8, 0, 4, 4}, blue);  // clipped away
  const std::vector<uint8_t> pixels = Ctx().ReadTexture(*colour->texture, 0, 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 3 && x < 6 && y >= 3 && y < 6;
      const uint8_t* p = &pixels[(y * 12 + x) * 4];
      EXPECT_EQ(p[0], inside ? 0 : 255) << x << "," << y;
      EXPECT_EQ(p[2], inside ? 255 : 0) << x << "," << y;
    }
  }
  cindral::HostTarget* depth = targets_.Get(TargetSurface(8, 4, 0, true), TargetKind::kNormal);
  ASSERT_TRUE(depth);
  cindral::renderer::ClearDepthTarget(state_, *depth, {0, 0, 8, 4}, true, 1.0f, true, 0);
  // Covers the left half, host columns 0 to 5, so d[0] takes 0.5 while d[11], the end of the first
  // row, keeps the 1.0 of the full clear.
  cindral::renderer::ClearDepthTarget(state_, *depth, {0, 0, 4, 4}, true, 0.5f, false, 0);
  const std::vector<float> d = ReadDepth(*depth);
  EXPECT_NEAR(d[0], 0.5f, 1e-6f);
  EXPECT_NEAR(d[11], 1.0f, 1e-6f);
}

TEST_F(TargetsTest, AliasesAndColourWordsCarriedIntoDepth) {
  // A 4x multisampled surface finds the single-sample target at its base
  // whose pitch is its own times the horizontal factor.
  cindral::HostTarget* single =
      targets_.Get(TargetSurface(64, 64, 0, false, 5, 640, 0), TargetKind::kNormal);
  ASSERT_TRUE(single);
  // Nothing has drawn into this target, so a stamp is set by hand to mark it as written.
  single->last_written_stamp = cindral::NextTargetWriteStamp();
  const auto alias = targets_.FindSingleSampleAlias(TargetSurface(64, 32, 0, false, 5, 320, 2));
  EXPECT_EQ(alias.target, single);
  EXPECT_EQ(alias.factor_x, 2u);
  EXPECT_EQ(alias.factor_y, 2u);
  // Multisample code 1 does not widen the surface, so a pitch of 640 matches as it is.
  EXPECT_EQ(targets_.FindSingleSampleAlias(TargetSurface(64, 32, 0, false, 5, 640, 1)).target,
            single);
  // With code 0 the factor is 1, and 320 does not match the pitch of 640.
  EXPECT_EQ(targets_.FindSingleSampleAlias(TargetSurface(64, 32, 0, false, 5, 320, 0)).target,
            nullptr);

  // k_8_8_8_8 words at a depth surface's base become its depth (kind 9).
  const float scale[2] = {1.0f, 1.0f};
  // At scale 1 a host texel is one guest word, which the exact comparison below needs. Clearing
  // the cache drops the targets made at 1.5, so single must not be used from here on.
  targets_.Initialize(device_.get(), scale);
  targets_.targets.clear();
  cindral::HostTarget* words =
      targets_.Get(TargetSurface(160, 2, 0, false, 7, 160), TargetKind::kNormal);
  cindral::HostTarget* depth =
      targets_.Get(TargetSurface(160, 2, 0, true, 7, 160), TargetKind::kNormal);
  ASSERT_TRUE(words && depth);
  // The last byte of each texel ends up as the top byte of the 24-bit depth, so x = 40 stands for
  // 40 << 16 = 0x280000, about 0.156.
  std::vector<uint8_t> bytes(160 * 2 * 4, 0);
  for (int x = 0; x < 160; ++x)
    bytes[x * 4 + 3] = static_cast<uint8_t>(x);  // word x << 16
  Ctx().UpdateTexture(*words->texture, 0, 0, {0, 160, 0, 2, 0, 1}, bytes.data(), 160 * 4);
  // The words must be newer than the depth target's last write, or the carry would leave them
  // alone.
  words->last_written_stamp = cindral::NextTargetWriteStamp();
  duv::ScopedLogCapture capture;
  cindral::renderer::CarryColorIntoDepth(state_, TargetSurface(160, 2, 0, true, 7, 160), *depth);
  EXPECT_GT(depth->last_written_stamp, words->last_written_stamp);
  const std::vector<float> d = ReadDepth(*depth);
  for (int x = 0; x < 160; ++x) {
    // Colour and depth place the two 40-texel halves of an 80-texel tile the other way round.
    // Column 0 therefore reads word 40, column 40 reads word 0, and column 100 reads 80 + (20 +
    // 40) % 80 = 140.
    const int from = x / 80 * 80 + (x % 80 + 40) % 80;
    ASSERT_NEAR(d[x], (from << 16) / 16777215.0f, 2e-7f) << x;
  }
  // Older words than the depth's own last write are not carried again.
  EXPECT_EQ(targets_.FindColorAtBase(TargetSurface(160, 2, 0, true, 7, 160), TargetKind::kNormal,
                                     depth->last_written_stamp),
            nullptr);
}

}  // namespace
