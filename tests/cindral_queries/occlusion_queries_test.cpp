// Occlusion queries on lavapipe: draws of known coverage report that number
// of samples to the guest, through the breaker, the pool and the limits.
#include "queries/occlusion_queries.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "glsl/glsl.h"
#include "gpu_fixture.h"

namespace {

using cindral::OcclusionQueries;
// The vertex shader's divisor of 32 is half of this and has to change with it: pixel position 0
// goes to -1 and 64 to 1.
constexpr uint32_t kSize = 64;

struct Point {
  float x, y;
};

// Pixel centres strictly inside a triangle (its edges pass through none).
uint64_t CoveredPixels(const std::array<Point, 3>& t) {
  // Twice the signed area of the triangle a, b, (x, y); its sign tells on which side of the edge
  // the point lies. For the edge (0, 0) to (4, 0), the point (1, 1) gives 4 * 1 - 0 * 1 = 4.
  auto edge = [](Point a, Point b, float x, float y) {
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
  };
  uint64_t count = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      const float e0 = edge(t[0], t[1], cx, cy), e1 = edge(t[1], t[2], cx, cy),
                  e2 = edge(t[2], t[0], cx, cy);
      // Either winding counts, as the pipeline draws with culling off.
      if ((e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0)) ++count;
    }
  }
  return count;
}

// Draws into a 64 x 64 target with corners given in pixels, so that a draw's coverage can be
// worked out by hand. The usual order is Begin, draw, End, FinishFrame, Answer: a result can be
// looked up only after the collect in FinishFrame.
class QueriesTest : public gfx_test::GpuTest {
 protected:
  // Makes its own device instead of calling GpuTest::SetUp, because occlusion queries are
  // requested at creation. An Optional feature may be left off without creation failing, so it is
  // checked separately.
  void SetUp() override {
    gfx::DeviceCreateInfo info = gfx_test::TestCreateInfo(&log_);
    info.features.occlusion_queries = gfx::FeatureState::Optional;
    std::string why;
    device_ = gfx::Device::Create(info, &why);
    ASSERT_TRUE(device_) << why;
    ASSERT_TRUE(device_->Features().occlusion_queries);
    gfx::TextureDesc desc;
    desc.name = "query target";
    desc.width = desc.height = kSize;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET;
    target = device_->CreateTexture(desc);
    ASSERT_TRUE(target);
    const auto vs_words = cindral::CompileGlsl(0, R"(#version 450
layout(push_constant) uniform Corners { vec4 xy[3]; };
void main() {
  gl_Position = vec4(xy[gl_VertexIndex].xy / 32.0 - 1.0, 0.0, 1.0);
})",
                                               "corners vs");
    const auto ps_words = cindral::CompileGlsl(1, R"(#version 450
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(1.0); })",
                                               "white ps");
    vs = cindral::CreateSpirvShader(*device_, gfx::SHADER_TYPE_VERTEX, vs_words, "vs");
    ps = cindral::CreateSpirvShader(*device_, gfx::SHADER_TYPE_PIXEL, ps_words, "ps");
    ASSERT_TRUE(vs && ps);
    gfx::GraphicsPipelineDesc p;
    p.name = "query triangles";
    p.vertex_shader = vs.get();
    p.pixel_shader = ps.get();
    p.num_render_targets = 1;
    p.rtv_formats[0] = gfx::TextureFormat::RGBA8_UNORM;
    p.cull_mode = gfx::CullMode::None;
    p.depth_enable = false;
    p.inline_constants.push_back({VK_SHADER_STAGE_VERTEX_BIT, 0, 48});
    pipeline = device_->CreateGraphicsPipeline(p);
    ASSERT_TRUE(pipeline);
    binding = pipeline->CreateResourceBinding();
    ASSERT_TRUE(queries.Initialize(*device_));
  }
  void TearDown() override {
    if (device_) device_->IdleGPU();
    GpuTest::TearDown();
  }
  void DrawTriangle(const std::array<Point, 3>& t) {
    gfx::TextureView* rtv = target->GetDefaultView(gfx::ViewType::RenderTarget);
    Ctx().SetRenderTargets({&rtv, 1}, nullptr);
    Ctx().SetViewport({0, 0, float(kSize), float(kSize), 0, 1});
    Ctx().SetPipeline(*pipeline);
    Ctx().CommitResources(*binding);
    float xy[12] = {};
    for (int i = 0; i < 3; ++i)
      xy[i * 4] = t[i].x, xy[i * 4 + 1] = t[i].y;
    Ctx().SetInlineConstants(gfx::SHADER_TYPE_VERTEX, 0, 48, xy);
    Ctx().Draw(3);
  }
  // A w x h rectangle of whole pixels at (x, y), as two triangles.
  void DrawRect(float x, float y, float w, float h) {
    // Both triangles share the diagonal, and a pixel centre lying on a shared edge is rasterized
    // for just one of them. A rectangle of whole pixels therefore counts exactly w * h samples: 2
    // x 2 gives 4, although its diagonal runs through two centres.
    DrawTriangle({{{x, y}, {x + w, y}, {x + w, y + h}}});
    DrawTriangle({{{x, y}, {x + w, y + h}, {x, y + h}}});
  }
  // The order matters: Flush submits the recorded commands, IdleGPU waits until they have run, and
  // then Collect finds the results of the ended queries ready. Collect also opens a new budget of
  // begins.
  void FinishFrame() {
    Ctx().Flush();
    device_->IdleGPU();
    queries.Collect();
  }
  // Starts from a value that no test expects, so that an answer left unwritten shows. The lookup
  // is expected to return true for an unknown id too, with 0 samples.
  uint64_t Answer(uint32_t id) {
    uint64_t samples = 12345;
    EXPECT_TRUE(OcclusionQueries::SampleCountFor(&queries, id, &samples));
    return samples;
  }

  std::shared_ptr<gfx::Texture> target;
  std::unique_ptr<gfx::Shader> vs, ps;
  std::unique_ptr<gfx::Pipeline> pipeline;
  std::unique_ptr<gfx::ResourceBinding> binding;
  OcclusionQueries queries;
};

TEST_F(QueriesTest, AQueryAroundADrawReportsTheSamplesItCovers) {
  const std::array<Point, 3> triangle{{{4.25f, 3.1f}, {50.7f, 10.3f}, {20.2f, 60.9f}}};
  const uint64_t covered = CoveredPixels(triangle);
  ASSERT_GT(covered, 500u);
  EXPECT_EQ(queries.breaker_state(), 1u);
  queries.Begin(Ctx());
  EXPECT_EQ(queries.breaker_state(), 0x1000u);
  DrawTriangle(triangle);
  queries.End(Ctx(), 0x1F000010);
  EXPECT_EQ(queries.breaker_state(), 0x800u);
  EXPECT_EQ(Answer(0x1F000010), 0u);  // not collected yet
  FinishFrame();
  EXPECT_EQ(Answer(0x1F000010), covered);
  const cindral::QueryStatistics stats = queries.Statistics();
  EXPECT_EQ(stats.begun, 1u);
  EXPECT_EQ(stats.ended, 1u);
  EXPECT_EQ(stats.collected, 1u);
  // The lookup before FinishFrame is the miss, the one after it the hit.
  EXPECT_EQ(stats.lookups_hit, 1u);
  EXPECT_EQ(stats.lookups_missed, 1u);
  EXPECT_EQ(stats.peak_per_frame, 1u);
  EXPECT_EQ(stats.max_samples.at(0x1F000010), covered);
  EXPECT_EQ(queries.Statistics().begun, 0u);  // taken and reset
}

TEST_F(QueriesTest, ABeginWithoutAnEndDropsTheEarlierQuery) {
  queries.Begin(Ctx());
  DrawRect(0, 0, 5, 2);
  // Discards the 10 samples drawn so far: if they were kept, the answer would be 16 rather than 3
  // * 2 = 6.
  queries.Begin(Ctx());
  DrawRect(10, 10, 3, 2);
  queries.End(Ctx(), 7);
  FinishFrame();
  EXPECT_EQ(Answer(7), 6u);
  // An end without a begin changes nothing, not even the count of ends.
  queries.Statistics();
  queries.End(Ctx(), 8);
  EXPECT_EQ(queries.Statistics().ended, 0u);
  EXPECT_EQ(queries.pending_count(), 0u);
}

TEST_F(QueriesTest, ResultsAreScaledBackToTheGuestsResolution) {
  queries.sample_scale = 4.0;
  queries.Begin(Ctx());
  DrawRect(1, 1, 5, 2);  // 10 host samples: round(2.5) = 3
  queries.End(Ctx(), 1);
  queries.Begin(Ctx());
  DrawRect(1, 1, 3, 2);  // 6: round(1.5) = 2
  queries.End(Ctx(), 2);
  queries.sample_scale = 0.0;  // not a usable scale: taken as it is
  queries.Begin(Ctx());
  DrawRect(1, 1, 3, 2);
  queries.End(Ctx(), 3);
  // All three results are collected while the scale is 0, so answers 1 and 2 show that a query
  // keeps the scale that was set when it was recorded.
  FinishFrame();
  // Rounding halves to even would give 2 here, so this pins halves going up.
  EXPECT_EQ(Answer(1), 3u);
  EXPECT_EQ(Answer(2), 2u);
  EXPECT_EQ(Answer(3), 6u);
}

TEST_F(QueriesTest, TheLaterResultOfAnIdWinsAndTheLargerIsTheMaximum) {
  queries.Begin(Ctx());
  DrawRect(0, 0, 8, 8);
  queries.End(Ctx(), 5);
  queries.Begin(Ctx());
  DrawRect(0, 0, 2, 2);
  queries.End(Ctx(), 5);
  FinishFrame();
  EXPECT_EQ(Answer(5), 4u);
  // Taking the statistics also resets them, so the miss counted below is that of id 99 alone.
  EXPECT_EQ(queries.Statistics().max_samples.at(5), 64u);
  EXPECT_EQ(Answer(99), 0u);  // never ended: 0, a miss
  EXPECT_EQ(queries.Statistics().lookups_missed, 1u);
}

TEST_F(QueriesTest, QueriesAreRecycledAndAQueryNeverEndedIsNeverAnswered) {
  // No collect runs between these, so nothing can be reused yet and four separate queries are
  // made.
  for (uint32_t i = 0; i < 4; ++i) {
    queries.Begin(Ctx());
    DrawRect(0, 0, 1, 1);
    queries.End(Ctx(), i);
  }
  FinishFrame();
  EXPECT_EQ(queries.free_count(), 4u);
  queries.Begin(Ctx());  // from the pool
  EXPECT_EQ(queries.free_count(), 3u);
  DrawRect(0, 0, 4, 4);
  FinishFrame();  // never ended: nothing to collect
  EXPECT_TRUE(queries.query_active());
  EXPECT_EQ(Answer(100), 0u);
  queries.Begin(Ctx());  // drops the open one unread
  DrawRect(0, 0, 2, 1);
  queries.End(Ctx(), 100);
  FinishFrame();
  EXPECT_EQ(Answer(100), 2u);
  // The dropped query came back to the pool as well, and the last Begin needed no fifth one.
  EXPECT_EQ(queries.free_count(), 4u);
}

TEST_F(QueriesTest, BeginsPastTheFramesBudgetAreRefusedUntilTheNextCollect) {
  for (uint32_t i = 0; i < OcclusionQueries::kMaxBegunPerFrame; ++i) {
    queries.Begin(Ctx());
    queries.End(Ctx(), i);
  }
  // The oldest of more than 1,024 pending results went back unread.
  EXPECT_EQ(queries.pending_count(), OcclusionQueries::kMaxPending);
  // The budget is used up, so this Begin opens nothing and the End after it has no query to close;
  // it is not counted among the ends.
  queries.Begin(Ctx());
  EXPECT_FALSE(queries.query_active());
  queries.End(Ctx(), 5000);
  cindral::QueryStatistics stats = queries.Statistics();
  EXPECT_EQ(stats.refused, 1u);
  EXPECT_EQ(stats.ended, OcclusionQueries::kMaxBegunPerFrame);
  FinishFrame();
  EXPECT_EQ(queries.Statistics().peak_per_frame, OcclusionQueries::kMaxBegunPerFrame);
  queries.Begin(Ctx());
  EXPECT_TRUE(queries.query_active());
  queries.End(Ctx(), 1);
  FinishFrame();
  EXPECT_EQ(Answer(2047), 0u);  // collected: no draw between its begin and end
}

}  // namespace
