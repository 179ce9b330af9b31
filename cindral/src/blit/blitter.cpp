#include "blit/blitter.h"

#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "device/log.h"
#include "glsl/glsl.h"

namespace cindral {
namespace {

constexpr const char* kVertexSource = R"(#version 450
layout(location = 0) out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_uv = vec2(p.x, 1.0 - p.y);
}
)";

constexpr const char* kCommonSource = R"(
layout(set = 0, binding = 1) uniform BlitConstants {
  ivec4 source_origin;
  ivec4 target_origin;
  ivec4 options;
  vec4 scale;
  ivec4 gamma;
  ivec4 depth;
  vec4 fill;
};
layout(location = 0) in vec2 v_uv;

vec4 GuestRange(vec4 c) {
  if (scale.y == 0.0) return c;
  c.rgb = clamp(c.rgb, vec3(0.0), vec3(31.875));
  c.a = round(clamp(c.a, 0.0, 1.0) * 3.0) / 3.0;
  return c;
}
vec4 Swap(vec4 c) { return options.x != 0 ? c.bgra : c; }
float SwizzleOne(vec4 c, int code) {
  if (code < 4) return c[code];
  return (code & 1) != 0 ? 1.0 : 0.0;
}
vec4 Swizzle(vec4 c) {
  int s = options.w;
  return vec4(SwizzleOne(c, s & 7), SwizzleOne(c, (s >> 3) & 7), SwizzleOne(c, (s >> 6) & 7),
              SwizzleOne(c, (s >> 9) & 7));
}
ivec2 OneToOne() { return ivec2(gl_FragCoord.xy) - target_origin.xy + source_origin.xy; }
vec2 ScaledPosition() { return vec2(source_origin.xy) + v_uv * vec2(source_origin.zw); }
)";

struct KindSource {
  BlitKind kind;
  const char* name;
  const char* body;
};

// Bodies in the order the shaders are built.
constexpr KindSource kKinds[] = {
    {BlitKind::kColor, "Cindral blit color PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
  o_color = Swap(GuestRange(texelFetch(source, OneToOne(), 0))) * scale.x;
})"},
    {BlitKind::kColorMsaa, "Cindral blit color MSAA PS", R"(
layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 o_color;
void main() {
  ivec2 p = OneToOne();
  vec4 c;
  if (options.z >= 0) {
    c = GuestRange(texelFetch(source, p, options.z));
  } else {
    c = vec4(0.0);
    for (int i = 0; i < options.y; ++i) c += GuestRange(texelFetch(source, p, i));
    c /= float(max(options.y, 1));
  }
  o_color = Swap(c) * scale.x;
})"},
    {BlitKind::kDepth, "Cindral blit depth PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, OneToOne(), 0).r); })"},
    {BlitKind::kDepthMsaa, "Cindral blit depth MSAA PS", R"(
layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, OneToOne(), max(options.z, 0)).r); })"},
    {BlitKind::kScaled, "Cindral blit scaled PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = textureLod(source, ScaledPosition() / vec2(textureSize(source, 0)), 0.0);
  o_color = Swizzle(GuestRange(Swap(c))) * scale.x;
})"},
    {BlitKind::kBox, "Cindral blit box PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
  vec2 size = vec2(textureSize(source, 0));
  vec2 footprint = vec2(source_origin.zw) / max(vec2(target_origin.zw), vec2(1.0));
  vec2 centre = ScaledPosition();
  vec2 taps = max(ceil(footprint * 0.5 - 0.001), vec2(1.0));
  vec2 spacing = footprint / taps;
  vec2 first = centre - 0.5 * footprint + 0.5 * spacing;
  vec4 sum = vec4(0.0);
  for (int y = 0; y < int(taps.y); ++y) {
    for (int x = 0; x < int(taps.x); ++x) {
      sum += textureLod(source, (first + vec2(x, y) * spacing) / size, 0.0);
    }
  }
  vec4 c = sum / (taps.x * taps.y);
  o_color = Swizzle(GuestRange(Swap(c))) * scale.x;
})"},
    {BlitKind::kGamma, "Cindral blit gamma PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2) uniform usampler2D ramp;
layout(location = 0) out vec4 o_color;
float Ramp(float v, int c) {
  v = clamp(v, 0.0, 1.0);
  if (gamma.x == 0) {
    uint entry = texelFetch(ramp, ivec2(int(v * 255.0 + 0.5), 0), 0).r;
    return float((entry >> uint(20 - 10 * c)) & 1023u) / 1023.0;
  }
  uint n = uint(v * 1023.0 + 0.5);
  uint entry = texelFetch(ramp, ivec2(int(n >> 3), 1 + c), 0).r;
  float r = (float(entry & 0xFFFFu) + float(n & 7u) * float(entry >> 16) * 0.125) * 1.52737048e-05;
  return clamp(r, 0.0, 1.0);
}
// The value an RGBA16F target stores for v (0 to 1): rounded to half
// precision towards zero (gamma.y 1) or to the nearest, ties to even (2).
float StoredAsHalf(float v) {
  if (v < 6.103515625e-05) {
    float steps = v * 16777216.0;
    return (gamma.y == 1 ? floor(steps) : roundEven(steps)) / 16777216.0;
  }
  uint u = floatBitsToUint(v);
  if (gamma.y != 1) u += 0xFFFu + ((u >> 13) & 1u);
  return uintBitsToFloat(u & ~0x1FFFu);
}
void main() {
  vec4 c = Swizzle(texelFetch(source, OneToOne(), 0));
  o_color = vec4(Ramp(c.r, 0), Ramp(c.g, 1), Ramp(c.b, 2), 1.0);
  if (gamma.y != 0) {
    o_color.rgb = vec3(StoredAsHalf(o_color.r), StoredAsHalf(o_color.g), StoredAsHalf(o_color.b));
  }
})"},
    {BlitKind::kDepthScaled, "Cindral blit depth scaled PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, ivec2(ScaledPosition()), 0).r); })"},
    {BlitKind::kDepthToDepth, "Cindral blit depth to depth PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
void main() { gl_FragDepth = texelFetch(source, ivec2(ScaledPosition()), 0).r; })"},
    {BlitKind::kDepthStencilPacked, "Cindral blit depth stencil packed PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 3) uniform usampler2D stencil;
layout(location = 0) out vec4 o_color;
uint EncodeFloat24(float d) {
  if (!(d > 0.0)) return 0u;
  uint u = floatBitsToUint(d);
  if (u >= 0x3FFFFFF8u) return 0xFFFFFFu;
  if (u < 0x38800000u) {
    u = (0x800000u | (u & 0x7FFFFFu)) >> min(113u - (u >> 23), 24u);
  } else {
    u += 0xC8000000u;
  }
  u += 3u + ((u >> 3) & 1u);
  return (u >> 3) & 0xFFFFFFu;
}
void main() {
  ivec2 p = OneToOne();
  float d = texelFetch(source, p, 0).r;
  uint s = texelFetch(stencil, p, 0).r & 0xFFu;
  // In 32-bit float 16777215.0 + 0.5 rounds up to 2^24, which would wrap a
  // depth of 1.0 to 0: clamp to the largest 24-bit value.
  uint d24 = depth.x == 0 ? min(uint(clamp(d, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu)
                          : EncodeFloat24(d);
  o_color = vec4(float(s), float(d24 & 0xFFu), float((d24 >> 8) & 0xFFu),
                 float((d24 >> 16) & 0xFFu)) / 255.0;
})"},
    {BlitKind::kPackedToDepth, "Cindral blit packed to depth PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
float DecodeFloat24(uint d24) {
  if (d24 == 0u) return 0.0;
  int e = int(d24 >> 20);
  uint m = d24 & 0xFFFFFu;
  if (e == 0) {
    int shift = 20 - findMSB(m);
    e = 1 - shift;
    m = (m << uint(shift)) & 0xFFFFFu;
  }
  return uintBitsToFloat((uint(e + 112) << 23) | (m << 3));
}
void main() {
  vec2 p = ScaledPosition();
  float g = p.x / scale.z;
  float tile = floor(g / 80.0) * 80.0;
  p.x = (tile + mod(g - tile + 40.0, 80.0)) * scale.z;
  uvec4 b = uvec4(texelFetch(source, ivec2(p), 0) * 255.0 + 0.5);
  uint d24 = b.g | (b.b << 8) | (b.a << 16);
  gl_FragDepth = depth.x == 0 ? float(d24) / 16777215.0 : DecodeFloat24(d24);
})"},
    {BlitKind::kFillColor, "Cindral fill color PS", R"(
layout(location = 0) out vec4 o_color;
void main() { o_color = fill; })"},
    {BlitKind::kFillDepthStencil, "Cindral fill depth stencil PS", R"(
void main() { gl_FragDepth = fill.x; })"},
};
static_assert(std::size(kKinds) == kBlitKindCount);

bool WritesDepth(BlitKind kind) {
  return kind == BlitKind::kDepthToDepth || kind == BlitKind::kPackedToDepth ||
         kind == BlitKind::kFillDepthStencil;
}

gfx::SamplerDesc ClampedSampler(gfx::FilterType filter) {
  gfx::SamplerDesc desc;
  desc.min_filter = desc.mag_filter = desc.mip_filter = filter;
  desc.address_u = desc.address_v = desc.address_w = gfx::AddressMode::Clamp;
  return desc;
}

}  // namespace

bool Blitter::Initialize(gfx::Device& device) {
  Reset();
  device_ = &device;
  const std::vector<uint32_t> vs = CompileGlsl(0, kVertexSource, "blit vs");
  vertex_shader_ = CreateSpirvShader(device, gfx::SHADER_TYPE_VERTEX, vs, "Cindral blit VS");
  for (const KindSource& k : kKinds) {
    const std::string source = std::string("#version 450\n") + kCommonSource + k.body;
    auto shader = CreateGlslShader(device, gfx::SHADER_TYPE_PIXEL, source, k.name, true);
    if (!shader) return false;
    pixel_shaders_[k.kind] = std::move(shader);
  }
  gfx::BufferDesc desc{"Cindral blit constants", sizeof(BlitConstants), gfx::BIND_UNIFORM_BUFFER,
                       gfx::Usage::Dynamic};
  constants_ = device.CreateBuffer(desc);
  return vertex_shader_ && constants_;
}

void Blitter::Reset() {
  pipelines_.clear();
  pixel_shaders_.clear();
  vertex_shader_.reset();
  constants_.reset();
  device_ = nullptr;
}

Blitter::PipelineEntry* Blitter::GetPipeline(BlitKind kind, gfx::TextureFormat target_format,
                                             uint8_t flags) {
  const auto key =
      std::make_tuple(static_cast<uint8_t>(kind), static_cast<uint16_t>(target_format), flags);
  auto [it, inserted] = pipelines_.try_emplace(key);
  PipelineEntry& entry = it->second;
  if (!inserted) return entry.pipeline ? &entry : nullptr;
  auto shader = pixel_shaders_.find(kind);
  if (!device_ || !vertex_shader_ || shader == pixel_shaders_.end()) return nullptr;

  gfx::GraphicsPipelineDesc desc;
  desc.name = fmt::format("Cindral blit {}/{}/{}", static_cast<int>(kind),
                          static_cast<int>(target_format), flags);
  desc.vertex_shader = vertex_shader_.get();
  desc.pixel_shader = shader->second.get();
  desc.cull_mode = gfx::CullMode::None;
  desc.scissor_enable = true;
  if (WritesDepth(kind)) {
    desc.dsv_format = target_format;
    desc.depth_enable = true;
    desc.depth_function = gfx::ComparisonFunction::Always;
    desc.depth_write = kind != BlitKind::kFillDepthStencil || (flags & 1);
    if (kind == BlitKind::kFillDepthStencil && (flags & 2)) {
      desc.stencil_enable = true;
      for (gfx::StencilFace* face : {&desc.front_face, &desc.back_face}) {
        face->fail = face->depth_fail = face->pass = gfx::StencilOp::Replace;
        face->function = gfx::ComparisonFunction::Always;
      }
    }
  } else {
    desc.num_render_targets = 1;
    desc.rtv_formats[0] = target_format;
    desc.depth_enable = false;
    desc.depth_write = false;
  }
  desc.variables.push_back({"BlitConstants", 1, gfx::ResourceKind::UniformBuffer,
                            gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Static, std::nullopt});
  if (kind != BlitKind::kFillColor && kind != BlitKind::kFillDepthStencil) {
    // Only the two filtering kinds sample; the others fetch texels, and a
    // linear sampler is not allowed on the depth formats they read.
    const bool filters = kind == BlitKind::kScaled || kind == BlitKind::kBox;
    desc.variables.push_back(
        {"source", 0, gfx::ResourceKind::SampledTexture, gfx::SHADER_TYPE_PIXEL,
         gfx::VariableType::Dynamic,
         ClampedSampler(filters ? gfx::FilterType::Linear : gfx::FilterType::Point)});
  }
  if (kind == BlitKind::kGamma) {
    desc.variables.push_back({"ramp", 2, gfx::ResourceKind::SampledTexture, gfx::SHADER_TYPE_PIXEL,
                              gfx::VariableType::Dynamic, ClampedSampler(gfx::FilterType::Point)});
  }
  if (kind == BlitKind::kDepthStencilPacked) {
    desc.variables.push_back({"stencil", 3, gfx::ResourceKind::SampledTexture,
                              gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Dynamic,
                              ClampedSampler(gfx::FilterType::Point)});
  }
  entry.pipeline = device_->CreateGraphicsPipeline(desc);
  if (!entry.pipeline) {
    CoreLog().error("[cindral] blit: no pipeline for source {} and target format {}",
                    static_cast<int>(kind), static_cast<int>(target_format));
    return nullptr;
  }
  entry.pipeline->SetStatic("BlitConstants", constants_.get());
  entry.binding = entry.pipeline->CreateResourceBinding();
  return &entry;
}

void Blitter::Draw(gfx::Context& context, PipelineEntry& entry, gfx::TextureView* target,
                   BlitKind kind, const BlitRect& rect, const BlitConstants& constants) {
  void* mapped = context.MapDiscard(*constants_);
  if (!mapped) return;
  std::memcpy(mapped, &constants, sizeof(constants));
  if (WritesDepth(kind)) {
    context.SetRenderTargets({}, target);
  } else {
    gfx::TextureView* colors[] = {target};
    context.SetRenderTargets(colors, nullptr);
  }
  context.SetViewport({static_cast<float>(rect.x), static_cast<float>(rect.y),
                       static_cast<float>(rect.width), static_cast<float>(rect.height), 0.0f,
                       1.0f});
  context.SetScissor({rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
  context.SetPipeline(*entry.pipeline);
  context.CommitResources(*entry.binding);
  context.Draw(3, 1);
}

void Blitter::Blit(gfx::Context& context, gfx::TextureView* source, BlitKind kind,
                   const BlitOrigin& source_origin, gfx::TextureView* target, const BlitRect& rect,
                   const BlitParams& params) {
  if (!source || !target || rect.width <= 0 || rect.height <= 0) return;
  if (kind == BlitKind::kGamma && !params.ramp) return;
  if (kind == BlitKind::kDepthStencilPacked && !params.stencil) return;
  PipelineEntry* entry = GetPipeline(kind, target->GetTexture().Desc().format, 0);
  if (!entry) return;
  BlitConstants c{};
  c.source_origin[0] = source_origin.x;
  c.source_origin[1] = source_origin.y;
  c.source_origin[2] = source_origin.width;
  c.source_origin[3] = source_origin.height;
  c.target_origin[0] = rect.x;
  c.target_origin[1] = rect.y;
  c.target_origin[2] = rect.width;
  c.target_origin[3] = rect.height;
  c.options[0] = params.swap_red_blue;
  c.options[1] = params.samples;
  c.options[2] = params.sample;
  c.options[3] = params.swizzle;
  c.scale[0] = params.color_factor;
  c.scale[1] = params.float10_source ? 1.0f : 0.0f;
  c.scale[2] = params.tile_scale;
  c.gamma[0] = params.ramp_form;
  c.gamma[1] = params.ramp_half_precision;
  c.depth[0] = params.float24_depth;
  entry->binding->Set("source", source);
  if (kind == BlitKind::kGamma) entry->binding->Set("ramp", params.ramp);
  if (kind == BlitKind::kDepthStencilPacked) entry->binding->Set("stencil", params.stencil);
  Draw(context, *entry, target, kind, rect, c);
}

void Blitter::Clear(gfx::Context& context, gfx::TextureView* target, const BlitRect& rect,
                    const float color[4]) {
  if (!target || rect.width <= 0 || rect.height <= 0) return;
  PipelineEntry* entry = GetPipeline(BlitKind::kFillColor, target->GetTexture().Desc().format, 0);
  if (!entry) return;
  BlitConstants c{};
  std::memcpy(c.fill, color, sizeof(c.fill));
  Draw(context, *entry, target, BlitKind::kFillColor, rect, c);
}

void Blitter::ClearDepthStencil(gfx::Context& context, gfx::TextureView* target,
                                const BlitRect& rect, bool clear_depth, float depth,
                                bool clear_stencil, uint8_t stencil) {
  if (!target || rect.width <= 0 || rect.height <= 0) return;
  const gfx::TextureFormat format = target->GetTexture().Desc().format;
  const bool write_stencil =
      clear_stencil && gfx::GetFormatInfo(format).type == gfx::ComponentType::DepthStencil;
  if (!clear_depth && !write_stencil) return;
  const uint8_t flags = (clear_depth ? 1 : 0) | (write_stencil ? 2 : 0);
  PipelineEntry* entry = GetPipeline(BlitKind::kFillDepthStencil, format, flags);
  if (!entry) return;
  BlitConstants c{};
  c.fill[0] = depth;
  if (write_stencil) context.SetStencilRef(stencil);
  Draw(context, *entry, target, BlitKind::kFillDepthStencil, rect, c);
}

// [SECTION] CPU forms
uint32_t Float24FromFloat(float depth) {
  if (!(depth > 0.0f)) return 0;
  uint32_t u = std::bit_cast<uint32_t>(depth);
  if (u >= 0x3FFFFFF8u) return 0xFFFFFF;
  if (u < 0x38800000u) {
    u = (0x800000u | (u & 0x7FFFFFu)) >> std::min<uint32_t>(113 - (u >> 23), 24);
  } else {
    u += 0xC8000000u;
  }
  u += 3 + ((u >> 3) & 1);
  return (u >> 3) & 0xFFFFFF;
}

float FloatFromFloat24(uint32_t d24) {
  d24 &= 0xFFFFFF;
  if (d24 == 0) return 0.0f;
  int32_t e = static_cast<int32_t>(d24 >> 20);
  uint32_t m = d24 & 0xFFFFF;
  if (e == 0) {
    const int shift = 20 - (31 - std::countl_zero(m));
    e = 1 - shift;
    m = (m << shift) & 0xFFFFF;
  }
  return std::bit_cast<float>((static_cast<uint32_t>(e + 112) << 23) | (m << 3));
}

float SwizzleComponent(const float rgba[4], int32_t swizzle, int component) {
  const int code = (swizzle >> (3 * component)) & 7;
  if (code < 4) return rgba[code];
  return (code & 1) ? 1.0f : 0.0f;
}

}  // namespace cindral
