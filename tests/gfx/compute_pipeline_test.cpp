// A compute pipeline of declared variables: a uniform block, a texture read
// through the pipeline's own immutable sampler, and a storage image it
// writes; the values it writes follow from the texels, the sampler's
// filtering and the block, and nothing gives a validation message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "glsl/glsl.h"
#include "gpu_fixture.h"

namespace {

// Output texel x of a 4 x 1 image: 0 and 1 fetch texels 0 and 1 of the
// 2 x 1 input, 2 samples half way between them (the sampler's linear filter
// gives their mean), 3 samples left of the first texel's centre (clamped to
// the edge, the first texel). Each is multiplied by the block's factor.
constexpr const char* kShader = R"(#version 450
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) uniform Factor { vec4 factor; };
layout(set = 0, binding = 1) uniform sampler linear_clamp;
layout(set = 0, binding = 2) uniform texture2D source;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D target;
void main() {
  int x = int(gl_LocalInvocationID.x);
  vec4 c;
  if (x < 2) {
    c = texelFetch(sampler2D(source, linear_clamp), ivec2(x, 0), 0);
  } else {
    c = textureLod(sampler2D(source, linear_clamp), vec2(x == 2 ? 0.5 : -0.5, 0.5), 0.0);
  }
  imageStore(target, ivec2(x, 0), c * factor);
}
)";

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  const float value = exponent == 0 ? mantissa / 1024.0f / 16384.0f
                                    : std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
  return (h & 0x8000) ? -value : value;
}

using ComputePipelineTest = gfx_test::GpuTest;

TEST_F(ComputePipelineTest, DeclaredImagesSamplerAndBlockAreBound) {
  auto shader =
      cindral::CreateGlslShader(*device_, gfx::SHADER_TYPE_COMPUTE, kShader, "declared cs", false);
  ASSERT_TRUE(shader);
  gfx::ComputePipelineDesc desc;
  desc.name = "declared";
  desc.shader = shader.get();
  const gfx::ShaderStage cs = gfx::SHADER_TYPE_COMPUTE;
  desc.variables = {
      {"Factor", 0, gfx::ResourceKind::UniformBuffer, cs, gfx::VariableType::Static, {}},
      {"linear_clamp", 1, gfx::ResourceKind::Sampler, cs, gfx::VariableType::Static,
       gfx::SamplerDesc{}},
      {"source", 2, gfx::ResourceKind::SeparateImage, cs, gfx::VariableType::Dynamic, {}},
      {"target", 3, gfx::ResourceKind::StorageImage, cs, gfx::VariableType::Dynamic, {}},
  };
  auto pipeline = device_->CreateComputePipeline(desc);
  ASSERT_TRUE(pipeline);
  EXPECT_TRUE(pipeline->IsCompute());
  EXPECT_EQ(pipeline->VariableIndex("target"), 3);

  const float factor[4] = {2.0f, 1.0f, 0.5f, 1.0f};
  auto block = device_->CreateBuffer({"factor", sizeof(factor), gfx::BIND_UNIFORM_BUFFER}, factor);
  gfx::TextureDesc in;
  in.name = "two texels";
  in.width = 2;
  in.format = gfx::TextureFormat::RGBA32_FLOAT;
  const float texels[8] = {0.25f, 0.5f, 1.0f, 1.0f, 0.75f, 0.0f, 0.5f, 1.0f};
  const gfx::SubresourceData data{texels, sizeof(texels)};
  auto source = device_->CreateTexture(in, &data);
  gfx::TextureDesc out;
  out.name = "four texels";
  out.width = 4;
  out.format = gfx::TextureFormat::RGBA16_FLOAT;
  out.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS;
  auto target = device_->CreateTexture(out);
  ASSERT_TRUE(block && source && target);
  ASSERT_TRUE(pipeline->SetStatic("Factor", block.get()));
  auto binding = pipeline->CreateResourceBinding();
  ASSERT_TRUE(binding->Set("source", source->GetDefaultView(gfx::ViewType::ShaderResource)));
  ASSERT_TRUE(binding->Set("target", target->GetDefaultView(gfx::ViewType::UnorderedAccess)));

  gfx::Context& context = Ctx();
  context.SetPipeline(*pipeline);
  context.CommitResources(*binding);
  context.Dispatch(1, 1, 1);
  const std::vector<uint8_t> bytes = context.ReadTexture(*target, 0, 0);
  ASSERT_EQ(bytes.size(), 4u * 8);
  const float want[4][4] = {
      {0.5f, 0.5f, 0.5f, 1.0f},     // texel 0 by the factor
      {1.5f, 0.0f, 0.25f, 1.0f},    // texel 1
      {1.0f, 0.25f, 0.375f, 1.0f},  // their mean
      {0.5f, 0.5f, 0.5f, 1.0f},     // clamped to texel 0
  };
  for (int x = 0; x < 4; ++x) {
    for (int c = 0; c < 4; ++c) {
      uint16_t h;
      std::memcpy(&h, &bytes[(x * 4 + c) * 2], 2);
      EXPECT_NEAR(HalfToFloat(h), want[x][c], 1e-3) << x << ", " << c;
    }
  }
}

}  // namespace
