#include "aa/antialiasing.h"

#include <fmt/format.h>

#include "device/log.h"
#include "glsl/glsl.h"

namespace cindral {
namespace {

constexpr const char* kConstantsBlock = R"(layout(set = 0, binding = 0) uniform AAConstants {
  vec4 rt_metrics;
};
)";

// Vertex i of the full-screen triangle: p = ((i << 1) & 2, i & 2).
constexpr const char* kFullScreen = R"(layout(location = 0) out vec2 v_texcoord;
void FullScreen() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_texcoord = vec2(p.x, 1.0 - p.y);
}
)";

constexpr const char* kFxaa = R"(layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 0) out vec4 out_color;
float Luma(vec3 c) {
  return dot(c, vec3(0.299, 0.587, 0.114));
}
vec4 Sample(vec2 uv) {
  return textureLod(colorTex, uv, 0.0);
}
void main() {
  vec2 texel = rt_metrics.xy;
  vec4 m = Sample(v_texcoord);
  float lm = Luma(m.rgb);
  float nw = Luma(Sample(v_texcoord + vec2(-texel.x, -texel.y)).rgb);
  float ne = Luma(Sample(v_texcoord + vec2(texel.x, -texel.y)).rgb);
  float sw = Luma(Sample(v_texcoord + vec2(-texel.x, texel.y)).rgb);
  float se = Luma(Sample(v_texcoord + vec2(texel.x, texel.y)).rgb);
  float lmin = min(lm, min(min(nw, ne), min(sw, se)));
  float lmax = max(lm, max(max(nw, ne), max(sw, se)));
  if (lmax - lmin < max(0.0833, lmax * 0.166)) {
    out_color = m;
    return;
  }
  vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
  float reduce = max((nw + ne + sw + se) * (0.25 * 0.125), 1.0 / 128.0);
  dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2(-8.0), vec2(8.0)) * texel;
  vec3 a = 0.5 * (Sample(v_texcoord + dir * (1.0 / 3.0 - 0.5)).rgb +
                  Sample(v_texcoord + dir * (2.0 / 3.0 - 0.5)).rgb);
  vec3 b = a * 0.5 + 0.25 * (Sample(v_texcoord - dir * 0.5).rgb + Sample(v_texcoord + dir * 0.5).rgb);
  float lb = Luma(b);
  out_color = vec4((lb < lmin || lb > lmax) ? a : b, m.a);
}
)";

}  // namespace

// [SECTION] Modes
int Antialiasing::ParseMode(std::string_view text) {
  if (text == "fxaa") return kAntialiasingFxaa;
  if (text == "smaa") return kAntialiasingSmaa;
  if (text == "off") return kAntialiasingOff;
  CoreLog().warn("[cindral] antialiasing \"{}\" unknown: SMAA", text);
  return kAntialiasingSmaa;
}

std::string_view Antialiasing::ModeName(int mode) {
  return mode == kAntialiasingFxaa ? "FXAA" : mode == kAntialiasingSmaa ? "SMAA" : "off";
}

std::string Antialiasing::FxaaVertexSource() {
  return std::string("#version 450\n") + kConstantsBlock + kFullScreen +
         "void main() {\n  FullScreen();\n}\n";
}

std::string Antialiasing::FxaaPixelSource() {
  return std::string("#version 450\n") + kConstantsBlock + kFxaa;
}

// [SECTION] The passes
void Antialiasing::Reset() {
  final_passes_.clear();
  input_.reset();
  constants_.reset();
  device_ = nullptr;
  mode = kAntialiasingOff;
}

bool Antialiasing::Initialize(gfx::Device& device, int requested) {
  device_ = &device;
  mode = requested;
  if (mode == kAntialiasingOff) return true;
  auto fail = [this] {
    CoreLog().error("[cindral] antialiasing ({}) could not be set up: the image is not antialiased",
                    ModeName(mode));
    mode = kAntialiasingOff;
    return false;
  };
  constants_ = device.CreateBuffer(
      {"Cindral antialiasing constants", 16, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic});
  if (!constants_) return fail();
  if (mode == kAntialiasingSmaa) {
    CoreLog().warn(
        "[cindral] SMAA: its published shader source and lookup textures are not part of this "
        "build (FXAA is)");
    return fail();
  }
  CoreLog().info("[cindral] antialiasing: {}", ModeName(mode));
  return true;
}

std::unique_ptr<Antialiasing::Pass> Antialiasing::CreatePass(const std::string& name,
                                                             const std::string& vertex,
                                                             const std::string& pixel,
                                                             gfx::TextureFormat target) {
  auto pass = std::make_unique<Pass>();
  pass->vertex_shader =
      CreateGlslShader(*device_, gfx::SHADER_TYPE_VERTEX, vertex, name + " VS", true);
  pass->pixel_shader =
      CreateGlslShader(*device_, gfx::SHADER_TYPE_PIXEL, pixel, name + " PS", true);
  if (!pass->vertex_shader || !pass->pixel_shader) return nullptr;
  gfx::GraphicsPipelineDesc desc;
  desc.name = name;
  desc.vertex_shader = pass->vertex_shader.get();
  desc.pixel_shader = pass->pixel_shader.get();
  desc.num_render_targets = 1;
  desc.rtv_formats[0] = target;
  desc.depth_enable = false;
  desc.depth_write = false;
  desc.cull_mode = gfx::CullMode::None;
  gfx::SamplerDesc linear;  // linear minification, magnification and mip; clamped
  desc.variables.push_back({"AAConstants", 0, gfx::ResourceKind::UniformBuffer,
                            gfx::SHADER_TYPE_VERTEX | gfx::SHADER_TYPE_PIXEL,
                            gfx::VariableType::Static, std::nullopt});
  desc.variables.push_back({"colorTex", 1, gfx::ResourceKind::SampledTexture,
                            gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Dynamic, linear});
  pass->pipeline = device_->CreateGraphicsPipeline(desc);
  if (!pass->pipeline) {
    CoreLog().error("[cindral] {}: no pipeline", name);
    return nullptr;
  }
  pass->pipeline->SetStatic("AAConstants", constants_.get());
  pass->binding = pass->pipeline->CreateResourceBinding();
  if (!pass->binding) return nullptr;
  return pass;
}

Antialiasing::Pass* Antialiasing::FinalPass(gfx::TextureFormat format) {
  auto [it, inserted] = final_passes_.try_emplace(format);
  if (inserted && mode == kAntialiasingFxaa)
    it->second = CreatePass("Cindral FXAA", FxaaVertexSource(), FxaaPixelSource(), format);
  return it->second.get();
}

bool Antialiasing::EnsureTargets(uint32_t width, uint32_t height, gfx::TextureFormat format) {
  if (input_ && input_->Desc().width == width && input_->Desc().height == height &&
      input_->Desc().format == format) {
    return true;
  }
  input_.reset();
  gfx::TextureDesc desc;
  desc.name = "Cindral antialiasing input";
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::Usage::Default;
  input_ = device_->CreateTexture(desc);
  return input_ != nullptr;
}

void Antialiasing::Apply(gfx::Context& context, gfx::Texture& scene, gfx::TextureView* view) {
  if (!view || mode == kAntialiasingOff || !constants_) return;
  const gfx::TextureDesc& desc = scene.Desc();
  Pass* pass = FinalPass(desc.format);
  if (!pass || !EnsureTargets(desc.width, desc.height, desc.format)) return;
  auto* constants = static_cast<float*>(context.MapDiscard(*constants_));
  if (!constants) return;
  const float w = static_cast<float>(desc.width), h = static_cast<float>(desc.height);
  constants[0] = 1.0f / w;
  constants[1] = 1.0f / h;
  constants[2] = w;
  constants[3] = h;

  context.SetRenderTargets({}, nullptr);
  context.CopyTexture(scene, 0, *input_, 0);
  pass->binding->Set("colorTex", input_->GetDefaultView(gfx::ViewType::ShaderResource));
  gfx::TextureView* targets[] = {view};
  context.SetRenderTargets(targets, nullptr);
  context.SetViewport({0, 0, w, h, 0, 1});
  context.SetPipeline(*pass->pipeline);
  context.CommitResources(*pass->binding);
  context.Draw(3, 1);
  context.SetRenderTargets({}, nullptr);
  ++applied;
}

}  // namespace cindral
