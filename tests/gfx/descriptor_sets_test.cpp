// A pipeline with more resources than one push of descriptors holds binds
// through descriptor sets from the context's pools: it draws what its
// resources hold, a commit with other textures draws those, the pools grow
// past their first size, and nothing gives a validation message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glsl/glsl.h"
#include "gpu_fixture.h"

namespace {

constexpr uint32_t kTextures = 40;  // with the sampler and block: more than one push holds

std::string SummingShader() {
  std::string s = "#version 450\n";
  for (uint32_t i = 0; i < kTextures; ++i)
    s += "layout(set = 0, binding = " + std::to_string(i) + ") uniform texture2D t" +
         std::to_string(i) + ";\n";
  s += "layout(set = 0, binding = " + std::to_string(kTextures) + ") uniform sampler s;\n";
  s += "layout(set = 0, binding = " + std::to_string(kTextures + 1) +
       ") uniform Scale { vec4 scale; };\n";
  s += "layout(location = 0) out vec4 o_color;\nvoid main() {\n  vec4 sum = vec4(0.0);\n";
  for (uint32_t i = 0; i < kTextures; ++i)
    s += "  sum += texture(sampler2D(t" + std::to_string(i) + ", s), vec2(0.5));\n";
  s += "  o_color = sum * scale;\n}\n";
  return s;
}

class DescriptorSetsTest : public gfx_test::GpuTest {
 protected:
  // A 1 x 1 texture of one grey level.
  std::shared_ptr<gfx::Texture> Grey(uint8_t level) {
    gfx::TextureDesc desc;
    desc.name = "grey";
    desc.width = desc.height = 1;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
    const uint8_t texel[4] = {level, level, level, 255};
    gfx::SubresourceData data{texel, 4};
    return device_->CreateTexture(desc, &data);
  }
};

TEST_F(DescriptorSetsTest, APipelineBeyondOnePushDrawsThroughSetsOfItsOwn) {
  ASSERT_GT(kTextures + 2, device_->MaxPushDescriptors());
  auto vs = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_VERTEX, R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})",
                                      "covering vs", true);
  auto ps = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_PIXEL, SummingShader().c_str(),
                                      "summing ps", true);
  ASSERT_TRUE(vs && ps);
  gfx::GraphicsPipelineDesc p;
  p.name = "forty textures";
  p.vertex_shader = vs.get();
  p.pixel_shader = ps.get();
  p.num_render_targets = 1;
  p.rtv_formats[0] = gfx::TextureFormat::RGBA8_UNORM;
  p.cull_mode = gfx::CullMode::None;
  p.depth_enable = false;
  for (uint32_t i = 0; i < kTextures + 2; ++i) {
    gfx::PipelineVariable v;
    v.name = i < kTextures ? "t" + std::to_string(i) : i == kTextures ? "s" : "Scale";
    v.binding = i;
    v.kind = i < kTextures    ? gfx::ResourceKind::SeparateImage
             : i == kTextures ? gfx::ResourceKind::Sampler
                              : gfx::ResourceKind::UniformBuffer;
    v.type = i == kTextures + 1 ? gfx::VariableType::Static : gfx::VariableType::Mutable;
    p.variables.push_back(v);
  }
  auto pipeline = device_->CreateGraphicsPipeline(p);
  ASSERT_TRUE(pipeline);
  EXPECT_FALSE(pipeline->PushesDescriptors());
  const float one[4] = {1, 1, 1, 1};
  auto scale = device_->CreateBuffer(
      gfx::BufferDesc{"scale", 16, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Default}, one);
  ASSERT_TRUE(scale);
  ASSERT_TRUE(pipeline->SetStatic("Scale", scale.get()));
  gfx::SamplerDesc point;
  point.min_filter = point.mag_filter = point.mip_filter = gfx::FilterType::Point;
  auto sampler = device_->CreateSampler(point);
  ASSERT_TRUE(sampler);
  // Forty textures of 4 sum to 160; thirty-nine of 2 and one of 1 to 79.
  std::vector<std::shared_ptr<gfx::Texture>> fours, twos;
  for (uint32_t i = 0; i < kTextures; ++i) {
    fours.push_back(Grey(4));
    twos.push_back(Grey(i + 1 == kTextures ? 1 : 2));
    ASSERT_TRUE(fours.back() && twos.back());
  }
  gfx::TextureDesc desc;
  desc.name = "sets target";
  desc.width = desc.height = 4;
  desc.format = gfx::TextureFormat::RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_RENDER_TARGET;
  auto target = device_->CreateTexture(desc);
  ASSERT_TRUE(target);
  gfx::TextureView* view = target->GetDefaultView(gfx::ViewType::RenderTarget);
  auto draw = [&](const std::vector<std::shared_ptr<gfx::Texture>>& textures) {
    auto binding = pipeline->CreateResourceBinding();
    for (uint32_t i = 0; i < kTextures; ++i)
      binding->Set(static_cast<int>(i), textures[i]->GetDefaultView(gfx::ViewType::ShaderResource));
    binding->Set(static_cast<int>(kTextures), sampler.get());
    gfx::Context& context = Ctx();
    context.SetRenderTargets({&view, 1}, nullptr);
    context.SetViewport({0, 0, 4, 4, 0, 1});
    context.SetPipeline(*pipeline);
    context.CommitResources(*binding);
    context.Draw(3);
    const std::vector<uint8_t> pixels = context.ReadTexture(*target, 0, 0);
    return pixels.empty() ? -1 : int(pixels[0]);
  };
  EXPECT_EQ(draw(fours), 160);
  EXPECT_EQ(draw(twos), 79);
  // More sets than the first pool holds, across command buffers and in one.
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 60; ++n) {
      auto binding = pipeline->CreateResourceBinding();
      for (uint32_t i = 0; i < kTextures; ++i)
        binding->Set(static_cast<int>(i), ((n + i) & 1 ? fours : twos)[i]->GetDefaultView(
                                              gfx::ViewType::ShaderResource));
      binding->Set(static_cast<int>(kTextures), sampler.get());
      Ctx().SetRenderTargets({&view, 1}, nullptr);
      Ctx().SetPipeline(*pipeline);
      Ctx().CommitResources(*binding);
      Ctx().Draw(3);
    }
    Ctx().Flush();
  }
  EXPECT_EQ(draw(fours), 160);
}

}  // namespace
