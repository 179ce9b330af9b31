// Pipelines made on several threads through one device (the blitter makes
// its pipelines so), and pipelines compiled on the device's compile threads,
// while the context records and submits on its own thread: all of them are
// made, draw, and go without a validation message. Run under the TSan build
// this also shows the device's shared state is synchronised.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "glsl/glsl.h"
#include "gpu_fixture.h"

namespace {

constexpr uint32_t kSize = 8;

const char* const kVertexSource = R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";
const char* const kPixelSource = R"(#version 450
layout(set = 0, binding = 0) uniform Colour { vec4 colour; };
layout(location = 0) out vec4 o_color;
void main() { o_color = colour; })";

// The formats the pipelines render to: several, so that the render passes
// made without dynamic rendering are made by several threads at once.
constexpr gfx::TextureFormat kFormats[] = {
    gfx::TextureFormat::RGBA8_UNORM,  gfx::TextureFormat::BGRA8_UNORM,
    gfx::TextureFormat::RGBA16_FLOAT, gfx::TextureFormat::R32_FLOAT,
    gfx::TextureFormat::RG16_FLOAT,   gfx::TextureFormat::RGBA32_FLOAT};

class PipelineThreadsTest : public gfx_test::GpuTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    std::string why;
    gfx::DeviceCreateInfo info = gfx_test::TestCreateInfo(&log_);
    info.features.dynamic_rendering =
        GetParam() ? gfx::FeatureState::Optional : gfx::FeatureState::Disabled;
    info.compile_threads = 3;
    device_ = gfx::Device::Create(info, &why);
    if (!device_) GTEST_FAIL() << "no Vulkan device: " << why;
    ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device_->PhysicalDevice()));
    vs_ = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_VERTEX, kVertexSource, "vs", true);
    ps_ = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_PIXEL, kPixelSource, "ps", true);
    ASSERT_TRUE(vs_ && ps_);
    cache_ = device_->CreatePipelineStateCache({});
    ASSERT_TRUE(cache_);
    const float blue[4] = {0, 0, 1, 1};
    colour_ = device_->CreateBuffer(
        gfx::BufferDesc{"colour", 16, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Default}, blue);
    ASSERT_TRUE(colour_);
  }
  gfx::GraphicsPipelineDesc Desc(gfx::TextureFormat format, int n, bool asynchronous) const {
    gfx::GraphicsPipelineDesc p;
    p.name = "threads " + std::to_string(n);
    p.cache = cache_.get();
    p.asynchronous = asynchronous;
    p.vertex_shader = vs_.get();
    p.pixel_shader = ps_.get();
    p.num_render_targets = 1;
    p.rtv_formats[0] = format;
    p.cull_mode = gfx::CullMode::None;
    p.depth_enable = false;
    p.depth_bias = n;  // a pipeline of its own each
    gfx::PipelineVariable v;
    v.name = "Colour";
    v.binding = 0;
    v.kind = gfx::ResourceKind::UniformBuffer;
    v.stages = gfx::SHADER_TYPE_PIXEL;
    p.variables.push_back(v);
    return p;
  }
  // Draws with the pipeline into a target of its format and reads the
  // first pixel's first channel back as a float or a byte.
  void ExpectBlue(gfx::Pipeline& pipeline, gfx::TextureFormat format) {
    gfx::TextureDesc desc;
    desc.name = "threads target";
    desc.width = desc.height = kSize;
    desc.format = format;
    desc.bind_flags = gfx::BIND_RENDER_TARGET;
    auto target = device_->CreateTexture(desc);
    ASSERT_TRUE(target);
    gfx::TextureView* view = target->GetDefaultView(gfx::ViewType::RenderTarget);
    gfx::Context& context = Ctx();
    const float clear[4] = {0, 0, 0, 0};
    context.ClearRenderTarget(*view, clear);
    context.SetRenderTargets({&view, 1}, nullptr);
    context.SetViewport({0, 0, float(kSize), float(kSize), 0, 1});
    context.SetPipeline(pipeline);
    auto binding = pipeline.CreateResourceBinding();
    binding->Set("Colour", colour_.get());
    context.CommitResources(*binding);
    context.Draw(3);
    const std::vector<uint8_t> pixels = context.ReadTexture(*target, 0, 0);
    ASSERT_FALSE(pixels.empty()) << pipeline.Name();
    // Blue is the third channel in RGBA formats, the first in BGRA8; a
    // one- or two-channel format holds no blue, so its first channel is 0.
    switch (format) {
      case gfx::TextureFormat::RGBA8_UNORM:
        EXPECT_EQ(pixels[2], 255) << pipeline.Name();
        break;
      case gfx::TextureFormat::BGRA8_UNORM:
        EXPECT_EQ(pixels[0], 255) << pipeline.Name();
        break;
      case gfx::TextureFormat::RGBA32_FLOAT: {
        float b;
        std::memcpy(&b, &pixels[8], 4);
        EXPECT_EQ(b, 1.0f) << pipeline.Name();
        break;
      }
      default:
        EXPECT_EQ(pixels[0], 0) << pipeline.Name();
    }
  }

  std::unique_ptr<gfx::Shader> vs_, ps_;
  std::shared_ptr<gfx::PipelineStateCache> cache_;
  std::shared_ptr<gfx::Buffer> colour_;
};

TEST_P(PipelineThreadsTest, PipelinesMadeOnSeveralThreadsAtOnceAllDraw) {
  constexpr int kThreads = 6, kEach = 4;
  std::vector<std::unique_ptr<gfx::Pipeline>> made(kThreads * kEach);
  std::atomic<bool> creating{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        const int n = t * kEach + k;
        made[n] =
            device_->CreateGraphicsPipeline(Desc(kFormats[n % std::size(kFormats)], n, false));
        // One let go of on this thread while the context submits.
        EXPECT_NE(device_->CreateGraphicsPipeline(Desc(kFormats[0], 1000 + n, false)), nullptr);
      }
    });
  }
  // Meanwhile the context records and submits, and releases what the GPU
  // is done with.
  std::thread watcher([&] {
    for (auto& thread : threads)
      thread.join();
    creating = false;
  });
  gfx::TextureDesc desc;
  desc.name = "busy target";
  desc.width = desc.height = kSize;
  desc.format = gfx::TextureFormat::RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_RENDER_TARGET;
  auto busy = device_->CreateTexture(desc);
  ASSERT_TRUE(busy);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  while (creating) {
    Ctx().ClearRenderTarget(*busy->GetDefaultView(gfx::ViewType::RenderTarget), grey);
    Ctx().Flush();
    device_->ReleaseStaleResources();
  }
  watcher.join();
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_TRUE(made[n]) << n;
    EXPECT_EQ(made[n]->Status(), gfx::PipelineStatus::Ready);
    ExpectBlue(*made[n], kFormats[n % std::size(kFormats)]);
  }
}

TEST_P(PipelineThreadsTest, AsynchronousPipelinesCompileOnTheDevicesThreads) {
  EXPECT_EQ(device_->CompileThreadCount(), 3u);
  constexpr int kCount = 24;
  std::vector<std::unique_ptr<gfx::Pipeline>> made;
  for (int n = 0; n < kCount; ++n) {
    made.push_back(
        device_->CreateGraphicsPipeline(Desc(kFormats[n % std::size(kFormats)], n, true)));
    ASSERT_TRUE(made.back());
    EXPECT_TRUE(made.back()->Asynchronous());
    const gfx::PipelineStatus status = made.back()->Status();
    EXPECT_TRUE(status == gfx::PipelineStatus::Compiling || status == gfx::PipelineStatus::Ready);
  }
  // Pipelines let go of while queued or compiling: their compiles are
  // dropped or waited for.
  for (int n = 0; n < 12; ++n) {
    auto gone = device_->CreateGraphicsPipeline(Desc(kFormats[0], 100 + n, true));
    ASSERT_TRUE(gone);
  }
  device_->WaitForCompiles();
  for (int n = 0; n < kCount; ++n) {
    ASSERT_EQ(made[n]->Status(), gfx::PipelineStatus::Ready) << n;
    EXPECT_GT(made[n]->CompileMilliseconds(), 0.0);
    ExpectBlue(*made[n], kFormats[n % std::size(kFormats)]);
  }
  // Without the flag a pipeline is made on the calling thread.
  auto now = device_->CreateGraphicsPipeline(Desc(kFormats[0], 200, false));
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->Asynchronous());
  EXPECT_EQ(now->Status(), gfx::PipelineStatus::Ready);
}

INSTANTIATE_TEST_SUITE_P(Rendering, PipelineThreadsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Dynamic" : "RenderPasses";
                         });

}  // namespace
