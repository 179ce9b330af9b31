/*
 * Smooths the edges of a rendered scene with full-screen draws, whose shaders are put together
 * from the GLSL strings held here. Initialize prepares what does not depend on the scene: the
 * constant buffer and, for SMAA, the lookup tables and the first two passes. The last pass and the
 * size-dependent textures wait until Apply sees a scene, because they follow its format and size.
 * Apply copies the scene and draws from that copy back into it; with SMAA the data goes through
 * edges_ and weights_ on the way. A failure on either path leaves the scene as it was.
 */
#include "aa/antialiasing.h"

#include <fmt/format.h>

#include "aa/smaa_source.h"
#include "device/log.h"
#include "glsl/glsl.h"
#include "presentation_tables_data.h"

namespace cindral {
namespace {

// Apply fills rt_metrics with (1/width, 1/height, width, height), so .xy turns pixels into texture
// coordinates and .zw turns them back. For 1280 by 720 that is (0.00078, 0.00139, 1280, 720).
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

// These lines must come first: GLSL wants #version ahead of everything else, and the library stops
// with #error unless SMAA_GLSL_4 is defined. The high preset gives a threshold of 0.1 and 16
// search steps. SMAA_RT_METRICS is a macro, so the uniform it names may be declared after it, as
// long as that is before the library's functions.
constexpr const char* kSmaaDefines =
    "#version 450\n#define SMAA_GLSL_4\n#define SMAA_PRESET_HIGH\n"
    "#define SMAA_RT_METRICS rt_metrics\n";

// The stage's own inputs, outputs and main. Locations have to agree between the vertex and the
// pixel text of a pass: v_offset[3] takes locations 1 to 3, which is why v_pixcoord sits at 4.
struct SmaaEntry {
  Antialiasing::SmaaStage stage;
  // Decides which half of the library SmaaSource switches off and whether FullScreen is put in.
  bool vertex;
  const char* text;
};

// Each stage's entry point, after the library.
constexpr SmaaEntry kSmaaEntries[] = {
    {Antialiasing::SmaaStage::kEdgesVertex, true, R"(layout(location = 1) out vec4 v_offset[3];
void main() {
  FullScreen();
  SMAAEdgeDetectionVS(v_texcoord, v_offset);
}
)"},
    {Antialiasing::SmaaStage::kEdgesPixel, false,
     R"(layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset[3];
layout(location = 0) out vec4 out_color;
void main() {
  out_color = vec4(SMAALumaEdgeDetectionPS(v_texcoord, v_offset, colorTex), 0.0, 0.0);
}
)"},
    {Antialiasing::SmaaStage::kWeightsVertex, true, R"(layout(location = 1) out vec4 v_offset[3];
layout(location = 4) out vec2 v_pixcoord;
void main() {
  FullScreen();
  SMAABlendingWeightCalculationVS(v_texcoord, v_pixcoord, v_offset);
}
)"},
    {Antialiasing::SmaaStage::kWeightsPixel, false,
     R"(layout(set = 0, binding = 1) uniform sampler2D edgesTex;
layout(set = 0, binding = 2) uniform sampler2D areaTex;
layout(set = 0, binding = 3) uniform sampler2D searchTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset[3];
layout(location = 4) in vec2 v_pixcoord;
layout(location = 0) out vec4 out_color;
void main() {
  out_color = SMAABlendingWeightCalculationPS(v_texcoord, v_pixcoord, v_offset, edgesTex, areaTex,
                                              searchTex, vec4(0.0));
}
)"},
    {Antialiasing::SmaaStage::kBlendingVertex, true, R"(layout(location = 1) out vec4 v_offset;
void main() {
  FullScreen();
  SMAANeighborhoodBlendingVS(v_texcoord, v_offset);
}
)"},
    {Antialiasing::SmaaStage::kBlendingPixel, false,
     R"(layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(set = 0, binding = 2) uniform sampler2D blendTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset;
layout(location = 0) out vec4 out_color;
void main() {
  out_color = SMAANeighborhoodBlendingPS(v_texcoord, v_offset, colorTex, blendTex);
}
)"},
};

// The texture is immutable, so its texels must be handed over at creation. `row` is the length of
// one row in bytes, not texels: twice the width for the two-channel area table, the width itself
// for the one-channel search table.
std::shared_ptr<gfx::Texture> LookupTexture(gfx::Device& device, const char* name, uint32_t width,
                                            uint32_t height, gfx::TextureFormat format,
                                            const unsigned char* bytes, uint32_t row) {
  gfx::TextureDesc desc;
  desc.name = name;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::Usage::Immutable;
  const gfx::SubresourceData data{bytes, row};
  return device.CreateTexture(desc, &data);
}

// Needs both bind flags, since one pass draws into the texture and the next samples it.
std::shared_ptr<gfx::Texture> Target(gfx::Device& device, const char* name, uint32_t width,
                                     uint32_t height, gfx::TextureFormat format) {
  gfx::TextureDesc desc;
  desc.name = name;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
  desc.usage = gfx::Usage::Default;
  return device.CreateTexture(desc);
}

// A null texture does not fit, so the first use and a retry after a failed creation take the same
// path as a change of size.
bool Fits(const gfx::Texture* texture, uint32_t width, uint32_t height, gfx::TextureFormat format) {
  return texture && texture->Desc().width == width && texture->Desc().height == height &&
         texture->Desc().format == format;
}

}  // namespace

// [SECTION] Modes
int Antialiasing::ParseMode(std::string_view text) {
  if (text == "fxaa") return kAntialiasingFxaa;
  if (text == "smaa") return kAntialiasingSmaa;
  if (text == "off") return kAntialiasingOff;
  // Text such as "dlaa" or an empty string also ends here, and "SMAA" in capitals gets its mode
  // only together with the warning.
  CoreLog().warn("[cindral] antialiasing \"{}\" unknown: SMAA", text);
  return kAntialiasingSmaa;
}

std::string_view Antialiasing::ModeName(int mode) {
  // Values other than 1 and 2 read as "off".
  return mode == kAntialiasingFxaa ? "FXAA" : mode == kAntialiasingSmaa ? "SMAA" : "off";
}

std::string Antialiasing::FxaaVertexSource() {
  return std::string("#version 450\n") + kConstantsBlock + kFullScreen +
         "void main() {\n  FullScreen();\n}\n";
}

std::string Antialiasing::FxaaPixelSource() {
  return std::string("#version 450\n") + kConstantsBlock + kFxaa;
}

// Joins defines, constants block, library, full-screen helper and entry point in that order, since
// GLSL needs each name declared before its use.
std::string Antialiasing::SmaaSource(SmaaStage stage) {
  for (const SmaaEntry& entry : kSmaaEntries) {
    if (entry.stage != stage) continue;
    std::string text = kSmaaDefines;
    // The library includes both halves unless told otherwise. The pixel half has to go from a
    // vertex shader because it uses discard, which GLSL allows in fragment shaders only.
    text += entry.vertex ? "#define SMAA_INCLUDE_PS 0\n" : "#define SMAA_INCLUDE_VS 0\n";
    text += kConstantsBlock;
    text += SmaaLibrary();
    text += "\n";
    // Vertex stages only: the helper reads gl_VertexIndex and declares v_texcoord as an output,
    // while the pixel entries declare the same name as an input.
    if (entry.vertex) text += kFullScreen;
    text += entry.text;
    return text;
  }
  // Each SmaaStage enumerator has an entry in the table, so only a value outside the enumeration
  // gets this empty source.
  return {};
}

// [SECTION] The passes
void Antialiasing::Reset() {
  // Passes go before the textures and the buffer their bindings refer to. Within a Pass, members
  // are destroyed in reverse order of declaration: binding, pipeline, then shaders.
  final_passes_.clear();
  edge_pass_.reset();
  weight_pass_.reset();
  area_.reset();
  search_.reset();
  edges_.reset();
  weights_.reset();
  input_.reset();
  constants_.reset();
  device_ = nullptr;
  // With the mode off, a later Apply returns before it could use the null device_. The applied
  // count is kept.
  mode = kAntialiasingOff;
}

bool Antialiasing::Initialize(gfx::Device& device, int requested) {
  device_ = &device;
  mode = requested;
  // Off counts as success and creates nothing; Apply checks the mode before it touches any
  // resource.
  if (mode == kAntialiasingOff) return true;
  auto fail = [this] {
    // Logged before the mode is cleared, or the message would name "off" instead of the mode that
    // failed.
    CoreLog().error("[cindral] antialiasing ({}) could not be set up: the image is not antialiased",
                    ModeName(mode));
    mode = kAntialiasingOff;
    return false;
  };
  // 16 bytes are the four floats of rt_metrics. The buffer is dynamic because Apply rewrites it
  // through MapDiscard, and it has to be made before InitializeSmaa, whose passes bind it.
  constants_ = device.CreateBuffer(
      {"Cindral antialiasing constants", 16, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic});
  if (!constants_) return fail();
  if (mode == kAntialiasingSmaa && !InitializeSmaa()) return fail();
  // At this point FXAA has compiled no shader yet, and SMAA still lacks its blending pass; errors
  // in those show up at the first Apply.
  CoreLog().info("[cindral] antialiasing: {}", ModeName(mode));
  return true;
}

bool Antialiasing::InitializeSmaa() {
  // The asserts tie the byte counts to the dimensions: two bytes a texel for the area table, one
  // for the search table. The GLSL library writes its own sizes out, 160 by 560 and 64 by 16, so a
  // table of another size needs the library changed too.
  static_assert(sizeof(kSmaaAreaTable) == kSmaaAreaWidth * kSmaaAreaHeight * 2);
  static_assert(sizeof(kSmaaSearchTable) == kSmaaSearchWidth * kSmaaSearchHeight);
  area_ = LookupTexture(*device_, "Cindral SMAA area", kSmaaAreaWidth, kSmaaAreaHeight,
                        gfx::TextureFormat::RG8_UNORM, kSmaaAreaTable, kSmaaAreaWidth * 2);
  search_ = LookupTexture(*device_, "Cindral SMAA search", kSmaaSearchWidth, kSmaaSearchHeight,
                          gfx::TextureFormat::R8_UNORM, kSmaaSearchTable, kSmaaSearchWidth);
  if (!area_ || !search_) return false;
  // The edge target needs two channels, left edge in r and top edge in g. The sampler here does
  // not matter much to the result, as the edge shader reads colorTex with texelFetch.
  edge_pass_ = CreatePass("Cindral SMAA edges", SmaaSource(SmaaStage::kEdgesVertex),
                          SmaaSource(SmaaStage::kEdgesPixel), {{"colorTex", true}},
                          gfx::TextureFormat::RG8_UNORM);
  // The variables' order must match the bindings 1, 2 and 3 in the weights shader. Edges need
  // linear filtering, because one tap between pixels weighs several edges at once. The area table
  // needs it too, as it is addressed by square roots: a distance of 2 falls at 1.41. The search
  // table is read with texelFetch and takes the point sampler.
  weight_pass_ = CreatePass("Cindral SMAA weights", SmaaSource(SmaaStage::kWeightsVertex),
                            SmaaSource(SmaaStage::kWeightsPixel),
                            {{"edgesTex", true}, {"areaTex", true}, {"searchTex", false}},
                            gfx::TextureFormat::RGBA8_UNORM);
  if (!edge_pass_ || !weight_pass_) return false;
  // The tables stay the same until Reset, so they are bound once here; edgesTex is set at each
  // Apply, since its texture can be replaced.
  return weight_pass_->binding->Set("areaTex",
                                    area_->GetDefaultView(gfx::ViewType::ShaderResource)) &&
         weight_pass_->binding->Set("searchTex",
                                    search_->GetDefaultView(gfx::ViewType::ShaderResource));
}

// Builds shaders, pipeline and binding for one full-screen pass; a failure at any step gives null
// and frees what was made so far. Requires device_ and constants_ to be set.
std::unique_ptr<Antialiasing::Pass> Antialiasing::CreatePass(
    const std::string& name, const std::string& vertex, const std::string& pixel,
    std::initializer_list<PassVariable> variables, gfx::TextureFormat target) {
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
  // Without culling, the winding of the full-screen triangle does not matter.
  desc.cull_mode = gfx::CullMode::None;
  gfx::SamplerDesc linear;  // linear minification, magnification and mip; clamped
  gfx::SamplerDesc point;
  point.min_filter = point.mag_filter = point.mip_filter = gfx::FilterType::Point;
  desc.variables.push_back({"AAConstants", 0, gfx::ResourceKind::UniformBuffer,
                            gfx::SHADER_TYPE_VERTEX | gfx::SHADER_TYPE_PIXEL,
                            gfx::VariableType::Static, std::nullopt});
  // Binding 0 belongs to the constants, so textures are numbered from 1 in the order the caller
  // lists them. {"colorTex", "blendTex"} become 1 and 2, which must equal the layout numbers in
  // the GLSL.
  uint32_t binding = 1;
  for (const PassVariable& v : variables) {
    desc.variables.push_back({v.name, binding++, gfx::ResourceKind::SampledTexture,
                              gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Dynamic,
                              v.linear ? linear : point});
  }
  pass->pipeline = device_->CreateGraphicsPipeline(desc);
  if (!pass->pipeline) {
    CoreLog().error("[cindral] {}: no pipeline", name);
    return nullptr;
  }
  // One buffer serves the passes for their whole life, and only its contents change, so it is set
  // on the pipeline rather than at each draw.
  pass->pipeline->SetStatic("AAConstants", constants_.get());
  pass->binding = pass->pipeline->CreateResourceBinding();
  if (!pass->binding) return nullptr;
  return pass;
}

// A pipeline is tied to its target's format, hence one pass per format. The empty entry goes in
// before the pass is built, so a format that fails is tried once and not again at each frame; only
// Reset clears it. The map keeps ownership, and adding other formats does not move the returned
// pass.
Antialiasing::Pass* Antialiasing::FinalPass(gfx::TextureFormat format) {
  auto [it, inserted] = final_passes_.try_emplace(format);
  if (inserted && mode == kAntialiasingFxaa) {
    it->second = CreatePass("Cindral FXAA", FxaaVertexSource(), FxaaPixelSource(),
                            {{"colorTex", true}}, format);
  } else if (inserted && mode == kAntialiasingSmaa) {
    it->second = CreatePass("Cindral SMAA blending", SmaaSource(SmaaStage::kBlendingVertex),
                            SmaaSource(SmaaStage::kBlendingPixel),
                            {{"colorTex", true}, {"blendTex", true}}, format);
  }
  return it->second.get();
}

bool Antialiasing::EnsureTargets(uint32_t width, uint32_t height, gfx::TextureFormat format) {
  if (!Fits(input_.get(), width, height, format)) {
    // Lets go of the old copy first, so that this class does not hold both sizes while the new one
    // is created.
    input_.reset();
    gfx::TextureDesc desc;
    desc.name = "Cindral antialiasing input";
    desc.width = width;
    desc.height = height;
    desc.format = format;
    // Filled by a texture copy and then sampled, so it needs no render-target flag.
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
    desc.usage = gfx::Usage::Default;
    input_ = device_->CreateTexture(desc);
    // input_ is null here, so unlike a failed final pass this is tried again at the next Apply.
    if (!input_) return false;
  }
  // FXAA reads the copy alone and needs no targets in between.
  if (mode != kAntialiasingSmaa) return true;
  if (!Fits(edges_.get(), width, height, gfx::TextureFormat::RG8_UNORM)) {
    edges_ = Target(*device_, "Cindral SMAA edges", width, height, gfx::TextureFormat::RG8_UNORM);
  }
  if (!Fits(weights_.get(), width, height, gfx::TextureFormat::RGBA8_UNORM)) {
    weights_ =
        Target(*device_, "Cindral SMAA weights", width, height, gfx::TextureFormat::RGBA8_UNORM);
  }
  return edges_ && weights_;
}

void Antialiasing::DrawPass(gfx::Context& context, Pass& pass, gfx::Texture& target, bool clear) {
  gfx::TextureView* view = target.GetDefaultView(gfx::ViewType::RenderTarget);
  // Clearing matters for the edge pass: its shader discards pixels without an edge, which would
  // otherwise keep the edges of the previous scene.
  if (clear) {
    const float zero[4] = {0, 0, 0, 0};
    context.ClearRenderTarget(*view, zero);
  }
  gfx::TextureView* targets[] = {view};
  context.SetRenderTargets(targets, nullptr);
  context.SetViewport({0, 0, static_cast<float>(target.Desc().width),
                       static_cast<float>(target.Desc().height), 0, 1});
  context.SetPipeline(*pass.pipeline);
  context.CommitResources(*pass.binding);
  // No vertex data is needed. Indices 0, 1 and 2 give p = (0,0), (2,0), (0,2), thus positions
  // (-1,-1), (3,-1), (-1,3): one triangle that covers the whole target.
  context.Draw(3, 1);
}

void Antialiasing::Apply(gfx::Context& context, gfx::Texture& scene, gfx::TextureView* view) {
  // constants_ is null until Initialize has run with a mode other than off.
  if (!view || mode == kAntialiasingOff || !constants_) return;
  const gfx::TextureDesc& desc = scene.Desc();
  Pass* pass = FinalPass(desc.format);
  // Both are settled before anything is recorded, so a missing pass or texture skips the scene
  // without a half-done result.
  if (!pass || !EnsureTargets(desc.width, desc.height, desc.format)) return;
  auto* constants = static_cast<float*>(context.MapDiscard(*constants_));
  if (!constants) return;
  const float w = static_cast<float>(desc.width), h = static_cast<float>(desc.height);
  // One write serves all the draws below, because the copy, the edges and the weights have the
  // scene's size. It has to come before the first of them.
  constants[0] = 1.0f / w;
  constants[1] = 1.0f / h;
  constants[2] = w;
  constants[3] = h;

  // Targets are unbound first, as Vulkan allows an image copy only outside a render pass.
  context.SetRenderTargets({}, nullptr);
  // The final pass writes to the scene and cannot sample it at the same time, so the passes read
  // this copy.
  context.CopyTexture(scene, 0, *input_, 0);
  gfx::TextureView* input = input_->GetDefaultView(gfx::ViewType::ShaderResource);
  if (mode == kAntialiasingSmaa) {
    // Set anew each time because EnsureTargets may have replaced the textures since the last call.
    // Each draw depends on the one before: edges from the copy, weights from the edges.
    edge_pass_->binding->Set("colorTex", input);
    DrawPass(context, *edge_pass_, *edges_, true);
    weight_pass_->binding->Set("edgesTex", edges_->GetDefaultView(gfx::ViewType::ShaderResource));
    DrawPass(context, *weight_pass_, *weights_, true);
    pass->binding->Set("blendTex", weights_->GetDefaultView(gfx::ViewType::ShaderResource));
  }
  pass->binding->Set("colorTex", input);
  gfx::TextureView* targets[] = {view};
  // Not done through DrawPass, since the target is the caller's view rather than the texture's
  // default one. No clear is needed: both final shaders write each pixel and discard none.
  context.SetRenderTargets(targets, nullptr);
  context.SetViewport({0, 0, w, h, 0, 1});
  context.SetPipeline(*pass->pipeline);
  context.CommitResources(*pass->binding);
  context.Draw(3, 1);
  // Leaves the scene unbound, so that it can be read next. The caller's earlier targets, viewport
  // and pipeline are not restored.
  context.SetRenderTargets({}, nullptr);
  // Reached only when the final draw was recorded; the early returns above do not count.
  ++applied;
}

}  // namespace cindral
