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

// The bindings run in the order the tests declare their variables: textures at 0 to 39, the
// sampler at 40 and the Scale block at 41. Each texture is sampled once and the sum is multiplied
// by the block. A grey level n reads as n/255, so in an RGBA8_UNORM target the first channel comes
// back as the plain sum of the levels, provided it stays at or below 255.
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
    // Alpha is full in each texture, so the summed alpha goes far past 1 and is clamped on write.
    // That is why the tests compare colour channels only.
    const uint8_t texel[4] = {level, level, level, 255};
    // The 4 is the bytes in one row, a single RGBA8 texel.
    gfx::SubresourceData data{texel, 4};
    return device_->CreateTexture(desc, &data);
  }
};

// Draws with one pipeline whose variables are declared on the pipeline itself, first with two
// known sets of textures and then many times over, to use up sets. The last draw repeats the first
// to show that its result still holds after the pools have grown.
TEST_F(DescriptorSetsTest, APipelineBeyondOnePushDrawsThroughSetsOfItsOwn) {
  // The pipeline has 42 descriptors. On a device that can push that many in one go the sets would
  // not be used, so the test stops here instead of passing without reaching them.
  ASSERT_GT(kTextures + 2, device_->MaxPushDescriptors());
  // Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence the corners (-1,-1), (3,-1) and
  // (-1,3). This one triangle covers the whole viewport, so Draw(3) needs no vertex buffer.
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
  // Names, bindings and kinds have to agree with SummingShader: i below 40 is a texture, 40 is the
  // sampler and 41 is the block.
  for (uint32_t i = 0; i < kTextures + 2; ++i) {
    gfx::PipelineVariable v;
    v.name = i < kTextures ? "t" + std::to_string(i) : i == kTextures ? "s" : "Scale";
    v.binding = i;
    v.kind = i < kTextures    ? gfx::ResourceKind::SeparateImage
             : i == kTextures ? gfx::ResourceKind::Sampler
                              : gfx::ResourceKind::UniformBuffer;
    // Only the block is Static. It is set once on the pipeline through SetStatic, while the
    // textures and the sampler are Mutable and come from each binding.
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
  // The last entry of twos is 1 and not 2, which makes the total odd: 39 * 2 + 1 = 79. A last slot
  // holding the wrong texture, or one left out, would change the sum.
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
  // Makes a new binding for each call, draws over the whole 4 x 4 target and returns the red byte
  // of the first pixel. An empty readback gives -1, which matches no expected sum.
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
    // Three rounds of 60 bindings ask for 180 sets, with a Flush after each round. The parity of n
    // + i picks the texture, so every slot changes from one draw to the next: slot 0 takes twos
    // for n = 0 and fours for n = 1. The pixels of these draws are not compared.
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

namespace {

// Here the layout belongs to a signature that two pipelines share, and one binding made from the
// signature serves both. DescriptorSetsWritten is compared before and after to show that switching
// pipelines, rewriting the dynamic block and submitting do not write the set again, while changing
// a texture does.
TEST_F(DescriptorSetsTest, PipelinesOfOneSignatureShareABindingWhoseSetIsWrittenOnce) {
  auto vs = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_VERTEX, R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})",
                                      "covering vs", true);
  auto ps = cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_PIXEL, SummingShader().c_str(),
                                      "summing ps", true);
  ASSERT_TRUE(vs && ps);
  gfx::ResourceSignatureDesc s;
  s.name = "shared";
  // The slots are laid out as SummingShader expects, but the type keeps its default here. Scale is
  // therefore set on the binding by name and not on a pipeline.
  for (uint32_t i = 0; i < kTextures + 2; ++i) {
    gfx::PipelineVariable v;
    v.name = i < kTextures ? "t" + std::to_string(i) : i == kTextures ? "s" : "Scale";
    v.binding = i;
    v.kind = i < kTextures    ? gfx::ResourceKind::SeparateImage
             : i == kTextures ? gfx::ResourceKind::Sampler
                              : gfx::ResourceKind::UniformBuffer;
    s.variables.push_back(v);
  }
  // A slot that no shader declares is written all the same.
  gfx::PipelineVariable unused;
  // The binding below is not given a view for this slot, so the draws also run with an empty
  // descriptor at binding 42.
  unused.name = "unused";
  unused.binding = kTextures + 2;
  unused.kind = gfx::ResourceKind::SeparateImage;
  s.variables.push_back(unused);
  auto signature = device_->CreateResourceSignature(s);
  ASSERT_TRUE(signature);
  EXPECT_FALSE(signature->PushesDescriptors());
  // Two pipelines of the signature: one writes all channels, one only red.
  std::unique_ptr<gfx::Pipeline> pipelines[2];
  for (int i = 0; i < 2; ++i) {
    gfx::GraphicsPipelineDesc p;
    p.name = "shared " + std::to_string(i);
    p.signature = signature;
    p.vertex_shader = vs.get();
    p.pixel_shader = ps.get();
    p.num_render_targets = 1;
    p.rtv_formats[0] = gfx::TextureFormat::RGBA8_UNORM;
    p.cull_mode = gfx::CullMode::None;
    p.depth_enable = false;
    // The red-only mask lets one readback tell the draws apart: whatever the second pipeline
    // draws, green and blue keep the values of the first.
    p.blend[0].write_mask = i == 0 ? gfx::COLOR_MASK_ALL : gfx::COLOR_MASK_RED;
    pipelines[i] = device_->CreateGraphicsPipeline(p);
    ASSERT_TRUE(pipelines[i]);
    EXPECT_TRUE(pipelines[i]->SharesSignature());
    // An equal layout is what lets a set bound under one pipeline be used under the other.
    EXPECT_EQ(pipelines[i]->Layout(), signature->Layout());
  }
  gfx::SamplerDesc point;
  point.min_filter = point.mag_filter = point.mip_filter = gfx::FilterType::Point;
  auto sampler = device_->CreateSampler(point);
  // The buffer starts without data, so a block has to be written before the first draw that reads
  // it.
  auto scale = device_->CreateBuffer(
      gfx::BufferDesc{"scale", 16, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic});
  ASSERT_TRUE(sampler && scale);
  std::vector<std::shared_ptr<gfx::Texture>> fours;
  for (uint32_t i = 0; i < kTextures; ++i) {
    fours.push_back(Grey(4));
    ASSERT_TRUE(fours.back());
  }
  auto binding = signature->CreateResourceBinding();
  for (uint32_t i = 0; i < kTextures; ++i)
    binding->Set(static_cast<int>(i), fours[i]->GetDefaultView(gfx::ViewType::ShaderResource));
  binding->Set(static_cast<int>(kTextures), sampler.get());
  binding->Set("Scale", scale.get());
  gfx::TextureDesc desc;
  desc.name = "shared target";
  desc.width = desc.height = 4;
  desc.format = gfx::TextureFormat::RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_RENDER_TARGET;
  auto target = device_->CreateTexture(desc);
  ASSERT_TRUE(target);
  gfx::TextureView* view = target->GetDefaultView(gfx::ViewType::RenderTarget);
  gfx::Context& context = Ctx();
  const float clear[4] = {0, 0, 0, 0};
  context.ClearRenderTarget(*view, clear);
  // The count is taken as a baseline and later checks are relative to it, so sets written earlier
  // on this context do not matter.
  const uint64_t written = context.DescriptorSetsWritten();
  // Forty textures of 4 sum to 160 (of 255): each draw scales the sum by a
  // block written anew, which moves its range and no descriptor.
  auto draw = [&](int pipeline, float factor) {
    const float block[4] = {factor, factor, factor, factor};
    EXPECT_TRUE(context.WriteDynamic(*scale, block, sizeof(block)));
    context.SetRenderTargets({&view, 1}, nullptr);
    context.SetViewport({0, 0, 4, 4, 0, 1});
    context.SetPipeline(*pipelines[pipeline]);
    context.CommitResources(*binding);
    context.Draw(3);
  };
  draw(0, 1.0f);
  draw(1, 0.5f);  // red 80, the rest as the first draw left them
  const std::vector<uint8_t> pixels = context.ReadTexture(*target, 0, 0);
  ASSERT_GE(pixels.size(), 4u);
  // Red is 160 * 0.5 = 80 from the second draw, while green and blue stay at 160. The tolerance of
  // 1 leaves room for rounding in the float sum.
  EXPECT_NEAR(pixels[0], 80, 1);
  EXPECT_NEAR(pixels[1], 160, 1);
  EXPECT_NEAR(pixels[2], 160, 1);
  // The factors run from 0.25 to 0.44, so each draw writes different bytes, and the pipelines
  // alternate. Only the set count depends on these draws.
  for (int n = 0; n < 20; ++n)
    draw(n & 1, 0.25f + n / 100.0f);
  Ctx().Flush();
  draw(0, 1.0f);
  const std::vector<uint8_t> again = context.ReadTexture(*target, 0, 0);
  ASSERT_GE(again.size(), 4u);
  EXPECT_NEAR(again[0], 160, 1);
  // 23 draws through two pipelines, with a submission before the last, have written one set in
  // all.
  EXPECT_EQ(context.DescriptorSetsWritten(), written + 1);
  // Another texture in the binding: its set is written again, once.
  const std::shared_ptr<gfx::Texture> black = Grey(0);
  ASSERT_TRUE(black);
  binding->Set(0, black->GetDefaultView(gfx::ViewType::ShaderResource));
  draw(0, 1.0f);
  draw(1, 1.0f);
  const std::vector<uint8_t> last = context.ReadTexture(*target, 0, 0);
  ASSERT_GE(last.size(), 4u);
  // One texture of 4 has become 0, so the sum is 39 * 4 = 156. Both draws after the change share
  // the single rewrite.
  EXPECT_NEAR(last[0], 156, 1);
  EXPECT_EQ(context.DescriptorSetsWritten(), written + 2);
}

// Checks the counting alone on a hand-filled limits struct, so no device is needed.
TEST(SignatureLimitsTest, AStageBeyondTheDevicesLimitsCannotBeBound) {
  std::vector<gfx::PipelineVariable> variables;
  for (uint32_t i = 0; i < 20; ++i) {
    gfx::PipelineVariable v;
    v.binding = i;
    v.kind = gfx::ResourceKind::SeparateImage;
    // Ten images go to the vertex stage and ten to the pixel stage, which gives 10 for each stage
    // and 20 for the set.
    v.stages = i < 10 ? gfx::SHADER_TYPE_VERTEX : gfx::SHADER_TYPE_PIXEL;
    variables.push_back(v);
  }
  // Limits that are not set stay 0. They do not matter here, since the list holds sampled images
  // only.
  VkPhysicalDeviceLimits limits{};
  limits.maxPerStageDescriptorSampledImages = 10;
  limits.maxPerStageResources = 128;
  limits.maxDescriptorSetSampledImages = 20;
  EXPECT_TRUE(gfx::SignatureFitsLimits(variables, limits));
  // Ten a stage, but twenty in the set.
  limits.maxDescriptorSetSampledImages = 19;
  EXPECT_FALSE(gfx::SignatureFitsLimits(variables, limits));
  limits.maxDescriptorSetSampledImages = 20;
  // One more seen by both stages: eleven in each.
  gfx::PipelineVariable both;
  both.binding = 20;
  both.kind = gfx::ResourceKind::SeparateImage;
  both.stages = gfx::SHADER_TYPE_VERTEX | gfx::SHADER_TYPE_PIXEL;
  // An image seen by two stages counts once for the set, 21, but once in each stage, 11. Raising
  // the set limit to 21 is therefore not enough while a stage may hold 10.
  variables.push_back(both);
  limits.maxDescriptorSetSampledImages = 21;
  EXPECT_FALSE(gfx::SignatureFitsLimits(variables, limits));
  limits.maxPerStageDescriptorSampledImages = 11;
  EXPECT_TRUE(gfx::SignatureFitsLimits(variables, limits));
  // The limit on all resources of a stage is checked apart from the image limit: 11 images fit the
  // latter but not a total of 10.
  limits.maxPerStageResources = 10;
  EXPECT_FALSE(gfx::SignatureFitsLimits(variables, limits));
}

}  // namespace
