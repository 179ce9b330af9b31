/*
 * Copies, converts and fills rectangles of render targets by drawing a single triangle with a
 * pixel shader chosen by kind. Initialize makes the shaders and the constants buffer and has to
 * succeed first; GetPipeline then creates a pipeline when a kind, target format and flags first
 * come together, and keeps it in a map that Prepare can fill ahead of time. Blit, Clear and
 * ClearDepthStencil check the rectangle, get their pipeline, build a BlitConstants and hand both
 * to Draw, which overwrites the one shared buffer. The functions at the end do float24 and swizzle
 * arithmetic on the CPU and touch no blitter state.
 */
#include "blit/blitter.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "device/log.h"
#include "glsl/glsl.h"

// The compiled shaders, as word arrays.
#include "blit_blit_vert.h"
#include "blit_box_frag.h"
#include "blit_color_frag.h"
#include "blit_color_msaa_frag.h"
#include "blit_depth_frag.h"
#include "blit_depth_msaa_frag.h"
#include "blit_depth_scaled_frag.h"
#include "blit_depth_stencil_packed_frag.h"
#include "blit_depth_to_depth_frag.h"
#include "blit_fill_color_frag.h"
#include "blit_fill_depth_stencil_frag.h"
#include "blit_gamma_frag.h"
#include "blit_packed_to_depth_frag.h"
#include "blit_scaled_frag.h"

namespace cindral {
namespace {

// The shaders' sources are in shaders/, compiled to SPIR-V by the build.
struct KindShader {
  BlitKind kind;
  const char* name;
  // A view of an array built into the program, so the table owns and copies nothing.
  std::span<const uint32_t> spirv;
};

constexpr KindShader kKinds[] = {
    {BlitKind::kColor, "Cindral blit color PS", kBlit_color_frag},
    {BlitKind::kColorMsaa, "Cindral blit color MSAA PS", kBlit_color_msaa_frag},
    {BlitKind::kDepth, "Cindral blit depth PS", kBlit_depth_frag},
    {BlitKind::kDepthMsaa, "Cindral blit depth MSAA PS", kBlit_depth_msaa_frag},
    {BlitKind::kFilteredCopy, "Cindral blit scaled PS", kBlit_scaled_frag},
    {BlitKind::kScaledColorCopy, "Cindral blit box PS", kBlit_box_frag},
    {BlitKind::kGamma, "Cindral blit gamma PS", kBlit_gamma_frag},
    {BlitKind::kDepthScaled, "Cindral blit depth scaled PS", kBlit_depth_scaled_frag},
    {BlitKind::kDepthToDepth, "Cindral blit depth to depth PS", kBlit_depth_to_depth_frag},
    {BlitKind::kDepthStencilPacked, "Cindral blit depth stencil packed PS",
     kBlit_depth_stencil_packed_frag},
    {BlitKind::kPackedToDepth, "Cindral blit packed to depth PS", kBlit_packed_to_depth_frag},
    {BlitKind::kFillColor, "Cindral fill color PS", kBlit_fill_color_frag},
    {BlitKind::kFillDepthStencil, "Cindral fill depth stencil PS", kBlit_fill_depth_stencil_frag},
};
// Initialize walks this table, so a kind without a row would have no shader and GetPipeline would
// return null for it. Adding a kind means adding its row here too.
static_assert(std::size(kKinds) == kBlitKindCount);

// Asked by PipelineDesc to choose the pipeline's target format and by Draw to bind the view as
// depth or as colour. The two have to agree, because a pipeline can only draw to the sort of
// target it was made for.
bool WritesDepth(BlitKind kind) {
  return kind == BlitKind::kDepthToDepth || kind == BlitKind::kPackedToDepth ||
         kind == BlitKind::kFillDepthStencil;
}

// Clamping keeps a linear tap at the source's edge from blending in texels of the opposite edge.
gfx::SamplerDesc ClampedSampler(gfx::FilterType filter) {
  gfx::SamplerDesc desc;
  desc.min_filter = desc.mag_filter = desc.mip_filter = filter;
  desc.address_u = desc.address_v = desc.address_w = gfx::AddressMode::Clamp;
  return desc;
}

}  // namespace

// Starts from Reset, so a second call drops what was made on an earlier device. The device is
// borrowed and must outlive the objects made from it. A missing pixel shader ends the call at
// once, while the vertex shader and the buffer are checked at the end.
bool Blitter::Initialize(gfx::Device& device) {
  Reset();
  device_ = &device;
  vertex_shader_ =
      CreateSpirvShader(device, gfx::SHADER_TYPE_VERTEX, kBlit_blit_vert, "Cindral blit VS");
  for (const KindShader& k : kKinds) {
    auto shader = CreateSpirvShader(device, gfx::SHADER_TYPE_PIXEL, k.spirv, k.name);
    if (!shader) return false;
    pixel_shaders_[k.kind] = std::move(shader);
  }
  // Dynamic because Draw maps the buffer anew for each pass.
  gfx::BufferDesc desc{"Cindral blit constants", sizeof(BlitConstants), gfx::BIND_UNIFORM_BUFFER,
                       gfx::Usage::Dynamic};
  constants_ = device.CreateBuffer(desc);
  return vertex_shader_ && constants_;
}

void Blitter::Reset() {
  // Pipelines go first, since they were built from the shaders and hold the constants buffer
  // released below.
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
  // The empty entry goes in before anything is created, so a failure leaves a null pipeline that
  // later calls recognise. Map nodes do not move, so the returned pointer stays valid while other
  // pipelines are added, until Reset.
  auto [it, inserted] = pipelines_.try_emplace(key);
  PipelineEntry& entry = it->second;
  if (!inserted) return entry.pipeline ? &entry : nullptr;
  auto shader = pixel_shaders_.find(kind);
  // The key is already in the map here, so asking before Initialize marks it as failed too, until
  // the next Reset.
  if (!device_ || !vertex_shader_ || shader == pixel_shaders_.end()) return nullptr;

  entry.pipeline = device_->CreateGraphicsPipeline(
      PipelineDesc(kind, target_format, flags, shader->second.get()));
  return FinishEntry(entry, kind, target_format);
}

gfx::GraphicsPipelineDesc Blitter::PipelineDesc(BlitKind kind, gfx::TextureFormat target_format,
                                                uint8_t flags,
                                                const gfx::Shader* pixel_shader) const {
  gfx::GraphicsPipelineDesc desc;
  desc.name = fmt::format("Cindral blit {}/{}/{}", static_cast<int>(kind),
                          static_cast<int>(target_format), flags);
  desc.vertex_shader = vertex_shader_.get();
  desc.pixel_shader = pixel_shader;
  desc.cull_mode = gfx::CullMode::None;
  desc.scissor_enable = true;
  if (WritesDepth(kind)) {
    desc.dsv_format = target_format;
    // Depth is written only while the depth test is on, so the test is enabled and made to pass
    // for whatever depth is already there.
    desc.depth_enable = true;
    desc.depth_function = gfx::ComparisonFunction::Always;
    // For kFillDepthStencil, flags 1 writes depth alone, 2 leaves depth as it is and writes
    // stencil, and 3 writes both. The other depth kinds ignore the flags.
    desc.depth_write = kind != BlitKind::kFillDepthStencil || (flags & 1);
    if (kind == BlitKind::kFillDepthStencil && (flags & 2)) {
      desc.stencil_enable = true;
      for (gfx::StencilFace* face : {&desc.front_face, &desc.back_face}) {
        // Replace on the three outcomes and on both faces stores the reference value whatever the
        // tests say and whichever way the triangle winds.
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
  // Static, as the buffer stays the same for the pipeline's life and only its contents change. The
  // textures below are Dynamic because Blit sets them per draw.
  desc.variables.push_back({"BlitConstants", 1, gfx::ResourceKind::UniformBuffer,
                            gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Static, std::nullopt});
  if (kind != BlitKind::kFillColor && kind != BlitKind::kFillDepthStencil) {
    // Only the two filtering kinds sample; the others fetch texels, and a
    // linear sampler is not allowed on the depth formats they read.
    const bool filters = kind == BlitKind::kFilteredCopy || kind == BlitKind::kScaledColorCopy;
    desc.variables.push_back(
        {"source", 0, gfx::ResourceKind::SampledTexture, gfx::SHADER_TYPE_PIXEL,
         gfx::VariableType::Dynamic,
         ClampedSampler(filters ? gfx::FilterType::Linear : gfx::FilterType::Point)});
  }
  // The ramp, and the stencil below, are declared only for the kind that reads them, so Blit sets
  // them under the same conditions.
  if (kind == BlitKind::kGamma) {
    desc.variables.push_back({"ramp", 2, gfx::ResourceKind::SampledTexture, gfx::SHADER_TYPE_PIXEL,
                              gfx::VariableType::Dynamic, ClampedSampler(gfx::FilterType::Point)});
  }
  if (kind == BlitKind::kDepthStencilPacked) {
    desc.variables.push_back({"stencil", 3, gfx::ResourceKind::SampledTexture,
                              gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Dynamic,
                              ClampedSampler(gfx::FilterType::Point)});
  }
  return desc;
}

Blitter::PipelineEntry* Blitter::FinishEntry(PipelineEntry& entry, BlitKind kind,
                                             gfx::TextureFormat target_format) {
  if (!entry.pipeline) {
    CoreLog().error("[cindral] blit: no pipeline for source {} and target format {}",
                    static_cast<int>(kind), static_cast<int>(target_format));
    return nullptr;
  }
  entry.pipeline->SetStatic("BlitConstants", constants_.get());
  entry.binding = entry.pipeline->CreateResourceBinding();
  return &entry;
}

// Works in steps: collect the keys still lacking, start their compiles, wait for them, then store
// the results. The map is not touched until the waiting is over. A key listed twice is compiled
// twice and the later result is kept.
void Blitter::Prepare(std::span<const std::pair<BlitKind, gfx::TextureFormat>> keys) {
  if (!device_ || !vertex_shader_) return;
  struct Job {
    BlitKind kind;
    gfx::TextureFormat format;
    const gfx::Shader* shader;
    std::unique_ptr<gfx::Pipeline> pipeline;
  };
  std::vector<Job> jobs;
  for (const auto& [kind, format] : keys) {
    const auto key =
        std::make_tuple(static_cast<uint8_t>(kind), static_cast<uint16_t>(format), uint8_t{0});
    auto shader = pixel_shaders_.find(kind);
    // Failed keys are in the map as well, so they are not tried again here either.
    if (pipelines_.contains(key) || shader == pixel_shaders_.end()) continue;
    jobs.push_back({kind, format, shader->second.get(), nullptr});
  }
  // All queued on the device's compile threads at once, then waited for.
  for (Job& job : jobs) {
    gfx::GraphicsPipelineDesc desc = PipelineDesc(job.kind, job.format, 0, job.shader);
    desc.asynchronous = true;
    job.pipeline = device_->CreateGraphicsPipeline(desc);
  }
  for (Job& job : jobs) {
    if (!job.pipeline) continue;
    device_->WaitForCompile(*job.pipeline);
    // A failed compile becomes a null pipeline, so that FinishEntry logs it and the entry counts
    // as failed, just as after GetPipeline.
    if (job.pipeline->Status() != gfx::PipelineStatus::Ready) job.pipeline.reset();
  }
  for (Job& job : jobs) {
    const auto key = std::make_tuple(static_cast<uint8_t>(job.kind),
                                     static_cast<uint16_t>(job.format), uint8_t{0});
    PipelineEntry& entry = pipelines_[key];
    entry.pipeline = std::move(job.pipeline);
    FinishEntry(entry, job.kind, job.format);
  }
}

void Blitter::Draw(gfx::Context& context, PipelineEntry& entry, gfx::TextureView* target,
                   BlitKind kind, const BlitRect& rect, const BlitConstants& constants) {
  // Discarding gives the buffer fresh storage, so passes recorded earlier keep their own constants
  // although they share this buffer. If mapping fails, nothing is drawn and the context's state is
  // left alone.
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
  // The scissor takes edges, not sizes: a rectangle at 8, 4 of 16 by 10 pixels gives 8, 4, 24, 14.
  // It holds the oversized triangle to the rectangle.
  context.SetScissor({rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
  context.SetPipeline(*entry.pipeline);
  context.CommitResources(*entry.binding);
  context.Draw(3, 1);
}

void Blitter::Blit(gfx::Context& context, gfx::TextureView* source, BlitKind kind,
                   const BlitOrigin& source_origin, gfx::TextureView* target, const BlitRect& rect,
                   const BlitParams& params) {
  if (!source || !target || rect.width <= 0 || rect.height <= 0) return;
  // A kind whose extra texture is missing draws nothing, rather than running with an unset
  // binding.
  if (kind == BlitKind::kGamma && !params.ramp) return;
  if (kind == BlitKind::kDepthStencilPacked && !params.stencil) return;
  PipelineEntry* entry = GetPipeline(kind, target->GetTexture().Desc().format, 0);
  if (!entry) return;
  // Zeroed first, so that lanes not set below, such as scale[3] and fill, reach the shader as 0.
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
  // The binding is kept with the cached pipeline and shared by its blits, so the views must be set
  // again before Draw commits it.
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
  // Copies 16 bytes, so `color` must point to four floats.
  std::memcpy(c.fill, color, sizeof(c.fill));
  Draw(context, *entry, target, BlitKind::kFillColor, rect, c);
}

void Blitter::ClearDepthStencil(gfx::Context& context, gfx::TextureView* target,
                                const BlitRect& rect, bool clear_depth, float depth,
                                bool clear_stencil, uint8_t stencil) {
  if (!target || rect.width <= 0 || rect.height <= 0) return;
  const gfx::TextureFormat format = target->GetTexture().Desc().format;
  // A stencil clear on a format without stencil is dropped. With depth asked for too, that leaves
  // flags 1; with stencil alone, nothing is drawn.
  const bool write_stencil =
      clear_stencil && gfx::GetFormatInfo(format).type == gfx::ComponentType::DepthStencil;
  if (!clear_depth && !write_stencil) return;
  const uint8_t flags = (clear_depth ? 1 : 0) | (write_stencil ? 2 : 0);
  PipelineEntry* entry = GetPipeline(BlitKind::kFillDepthStencil, format, flags);
  if (!entry) return;
  BlitConstants c{};
  c.fill[0] = depth;
  // The reference is context state, not part of the pipeline, so one pipeline per format and flags
  // serves all 256 stencil values.
  if (write_stencil) context.SetStencilRef(stencil);
  Draw(context, *entry, target, BlitKind::kFillDepthStencil, rect, c);
}

// [SECTION] CPU forms
uint32_t Float24FromFloat(float depth) {
  // Written as a negation so that NaN gives 0 along with zero and negative depths.
  if (!(depth > 0.0f)) return 0;
  uint32_t u = std::bit_cast<uint32_t>(depth);
  // This is 2 - 2^-20, the largest float24 value; anything from there up, infinity included,
  // saturates.
  if (u >= 0x3FFFFFF8u) return 0xFFFFFF;
  if (u < 0x38800000u) {
    // Below 2^-14 the result is denormal: the implicit leading bit is made explicit and shifted
    // down. 2^-15 has exponent 112, shifts by 1 and ends as 0x080000. The cap at 24 already clears
    // the whole mantissa and keeps the shift under 32.
    u = (0x800000u | (u & 0x7FFFFFu)) >> std::min<uint32_t>(113 - (u >> 23), 24);
  } else {
    // Wraps round to subtract 112 from the exponent, changing the bias from 127 to 15: 1.0,
    // 0x3F800000, becomes 0x07800000 and finally 0xF00000.
    u += 0xC8000000u;
  }
  // Rounds the three dropped bits to nearest, ties to even: with low bits 100, an even result adds
  // 3 and stays, an odd one adds 4 and carries.
  u += 3 + ((u >> 3) & 1);
  return (u >> 3) & 0xFFFFFF;
}

float FloatFromFloat24(uint32_t d24) {
  d24 &= 0xFFFFFF;
  // Zero has no set bit for the denormal branch to normalise, so it must leave here.
  if (d24 == 0) return 0.0f;
  int32_t e = static_cast<int32_t>(d24 >> 20);
  uint32_t m = d24 & 0xFFFFF;
  if (e == 0) {
    // Moves the highest set bit to bit 20, where the mask drops it as the implicit one. For m = 1
    // the shift is 20 and e is -19, giving 2^-34.
    const int shift = 20 - (31 - std::countl_zero(m));
    e = 1 - shift;
    m = (m << shift) & 0xFFFFF;
  }
  return std::bit_cast<float>((static_cast<uint32_t>(e + 112) << 23) | (m << 3));
}

float SwizzleComponent(const float rgba[4], int32_t swizzle, int component) {
  // For the identity 0x688, component 2 shifts by 6 and reads code 2, so blue stays blue.
  const int code = (swizzle >> (3 * component)) & 7;
  if (code < 4) return rgba[code];
  return (code & 1) ? 1.0f : 0.0f;
}

}  // namespace cindral
