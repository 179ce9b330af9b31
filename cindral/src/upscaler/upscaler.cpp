/*
 * Turns a scene drawn at render size into an antialiased image at output size by driving FSR with
 * motion vectors and a normalized depth copy. Initialize picks the render size and jitter cycle
 * and builds two full-screen passes that share one uniform buffer. For each frame the caller draws
 * the scene with the current jitter, calls Apply, and moves on with NextJitter. Apply derives a
 * reprojection from the previous view-projection, runs both passes, dispatches FSR and copies the
 * result into the target. History counts only when Apply succeeded exactly one frame number
 * earlier; otherwise the upscaler is told to reset.
 */
#include "upscaler/upscaler.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/log.h"
#include "glsl/glsl.h"

namespace cindral {
namespace {

// One quality step, whose position in kQualities is the quality index. The ratio is output size
// over render size along each axis, so 2.0 means a quarter of the pixels.
struct QualityRow {
  const char* fsr_name;
  const char* dlss_name;
  float fsr_ratio;
  const char* list_name;
};

constexpr QualityRow kQualities[] = {
    {"FSR 3.1 Native AA", "DLAA", 1.0f, "native AA"},
    {"FSR 3.1 Quality", "DLSS Quality", 1.5f, "quality"},
    {"FSR 3.1 Balanced", "DLSS Balanced", 1.7f, "balanced"},
    {"FSR 3.1 Performance", "DLSS Performance", 2.0f, "performance"},
    {"FSR 3.1 Ultra Performance", "DLSS Ultra Performance", 3.0f, "ultra performance"},
};

// Needs no vertex buffer: indices 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3), a single triangle
// that covers the whole viewport.
constexpr const char* kFullScreenVertex = R"(#version 450
void main() {
  int i = gl_VertexIndex;
  gl_Position = vec4(2.0 * float((2 * i) & 2) - 1.0, 2.0 * float(i & 2) - 1.0, 0.0, 1.0);
}
)";

// The stored depth as 0 at the near plane and 1 at the far plane.
constexpr const char* kMotionCommon = R"(#version 450
layout(set = 0, binding = 0) uniform MotionConstants {
  layout(row_major) mat4 reprojection;  // this frame's clip position to the last frame's
  vec4 size;         // width, height, 1 / width, 1 / height
  vec4 jitter;       // pixels, x right, y down
  vec4 depth_range;  // stored depth at the near plane, at the far plane
};
layout(set = 0, binding = 1) uniform sampler2D depthTex;
float ViewDepth() {
  float fetched = texelFetch(depthTex, ivec2(gl_FragCoord.xy), 0).r;
  return (fetched - depth_range.x) / (depth_range.y - depth_range.x);
}
)";

// Has no version line because it is appended to kMotionCommon. The jitter is subtracted so that a
// still camera yields zero motion. The result is last position minus current one in render pixels,
// x right and y down: a point that was 4 pixels further left last frame gives x = -4. The y flips
// convert between clip space, y up, and texture coordinates, y down.
constexpr const char* kMotionPixel = R"(layout(location = 0) out vec2 out_motion;
void main() {
  float d = ViewDepth();
  vec2 uv = (floor(gl_FragCoord.xy) + 0.5 - jitter.xy) * size.zw;
  vec4 last = reprojection * vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, d, 1.0);
  vec2 last_uv = vec2(last.x / last.w * 0.5 + 0.5, 0.5 - last.y / last.w * 0.5);
  out_motion = (last_uv - uv) * size.xy;
}
)";

// Also appended to kMotionCommon. It writes the normalized depth, so the upscaler sees 0 at near
// and 1 at far whichever way the source depth runs.
constexpr const char* kDepthCopyPixel = R"(layout(location = 0) out float out_depth;
void main() {
  out_depth = ViewDepth();
}
)";

// Byte-for-byte image of the uniform block in kMotionCommon: a 64-byte matrix and three 16-byte
// vectors, 112 bytes without padding. Field order must change in both places together.
struct MotionConstants {
  float reprojection[16];
  float size[4];
  float jitter[4];
  float depth_range[4];
};
static_assert(sizeof(MotionConstants) == 112);

}  // namespace

// [SECTION] Modes and sizes
float FsrScaleRatio(uint8_t quality) {
  // An index past the table counts as native size, ratio 1.
  return quality < std::size(kQualities) ? kQualities[quality].fsr_ratio : 1.0f;
}

// Divides both axes by the ratio and truncates: 1920x1080 at 1.7 gives 1129x635. Each axis is kept
// at 1 or more, so later divisions by the render size stay defined.
void FsrRenderSize(uint32_t output_width, uint32_t output_height, uint8_t quality,
                   uint32_t* render_width, uint32_t* render_height) {
  const float ratio = FsrScaleRatio(quality);
  *render_width = std::max(1u, static_cast<uint32_t>(static_cast<float>(output_width) / ratio));
  *render_height = std::max(1u, static_cast<uint32_t>(static_cast<float>(output_height) / ratio));
}

// Length of the jitter cycle, eight samples per render pixel times the upscaled area, taken from
// the widths alone. 1920 from 1280 is a ratio of 1.5 and gives 18 phases; native size gives 8. The
// result is at least 1.
uint32_t FsrPhaseCount(uint32_t output_width, uint32_t render_width) {
  const float ratio =
      static_cast<float>(output_width) / static_cast<float>(std::max(1u, render_width));
  const auto phases = static_cast<uint32_t>(8.0f * ratio * ratio);
  return phases < 2 ? 1 : phases;
}

// Uses the true area ratio and rounds up, with a floor of 64. 3840x2160 from 1280x720 has an area
// ratio of 9 and gives 72; from 1920x1080 the ratio is 4, and 32 becomes 64.
uint32_t DlssPhaseCount(uint32_t output_width, uint32_t output_height, uint32_t render_width,
                        uint32_t render_height) {
  const double area =
      static_cast<double>(output_width) * output_height /
      (static_cast<double>(std::max(1u, render_width)) * std::max(1u, render_height));
  const auto phases = static_cast<uint32_t>(std::ceil(8.0 * area));
  return phases < 65 ? 64 : phases;
}

// Mirrors the digits of k in the given base around the radix point, giving a value in [0, 1). For
// k = 3 in base 2 the digits 1 and 1 add 0.5 and 0.25, so 0.75. k = 0 gives 0.
float Halton(uint32_t k, uint32_t base) {
  float f = 1.0f, sum = 0.0f;
  while (k > 0) {
    f /= static_cast<float>(base);
    sum += static_cast<float>(k % base) * f;
    k /= base;
  }
  return sum;
}

std::string Upscaler::ModeName(uint8_t kind, uint8_t quality) {
  if (quality >= std::size(kQualities)) return kind == kUpscalerFsr ? "FSR 3.1" : "DLSS";
  return kind == kUpscalerFsr ? kQualities[quality].fsr_name : kQualities[quality].dlss_name;
}

// [SECTION] The upscaler
void Upscaler::NextJitter() {
  ++frame;
  // k runs from 1 to phase_count and skips 0, for which both Halton values would be 0 and the
  // offset a corner. With 8 phases, frame 1 gives k = 2 and a jitter of about (-0.25, 0.167)
  // pixels. Each component lies in [-0.5, 0.5).
  const uint32_t k = frame % std::max(1u, phase_count) + 1;
  jitter[0] = Halton(k, 2) - 0.5f;
  jitter[1] = Halton(k, 3) - 0.5f;
}

void Upscaler::Reset() {
  // Cleared first because it points at depth_copy_ and motion_, which are released below. Bindings
  // then go before their pipelines, and pipelines before their shaders.
  frame_generation = {};
  output_.reset();
  motion_.reset();
  constants_.reset();
  motion_binding_.reset();
  motion_pipeline_.reset();
  depth_copy_.reset();
  depth_copy_binding_.reset();
  depth_copy_pipeline_.reset();
  depth_copy_shader_.reset();
  motion_shader_.reset();
  vertex_shader_.reset();
  fsr_.reset();
  initialized_ = false;
  device_ = nullptr;
}

// Computes the size of every quality step for the log and adopts the one that matches. If quality
// is beyond the table none matches, and the render size stays at the output size that Initialize
// set.
bool Upscaler::InitializeFsr() {
  fsr_ = std::make_unique<Fsr>();
  if (!fsr_->Load(*device_)) return false;
  std::string list;
  for (uint8_t q = 0; q < std::size(kQualities); ++q) {
    uint32_t w, h;
    FsrRenderSize(output_width, output_height, q, &w, &h);
    if (!list.empty()) list += ", ";
    list += fmt::format("{} {}x{}", kQualities[q].list_name, w, h);
    if (q == quality) {
      render_width = std::min(output_width, w);
      render_height = std::min(output_height, h);
    }
  }
  CoreLog().info("[cindral] FSR 3.1 available; for a {}x{} output: {}", output_width, output_height,
                 list);
  // Has to follow the loop, which settles render_width.
  phase_count = FsrPhaseCount(output_width, render_width);
  return true;
}

bool Upscaler::InitializeDlss() {
  // The platform has no super-resolution variants: none is of the temporal
  // kind with DLSS in its name.
  CoreLog().info("[cindral] DLSS: not available on this GPU or driver ({} other upscalers)", 0);
  return false;
}

// Builds one full-screen pass. The pixel shader goes into the caller's member, while the vertex
// shader and constants are shared, so both must be created before this is called.
std::unique_ptr<gfx::Pipeline> Upscaler::CreatePass(const char* name, const char* pixel_name,
                                                    const std::string& pixel_source,
                                                    gfx::TextureFormat target,
                                                    std::unique_ptr<gfx::Shader>& pixel) {
  pixel = CreateGlslShader(*device_, gfx::SHADER_TYPE_PIXEL, pixel_source, pixel_name, true);
  if (!pixel || !vertex_shader_) return nullptr;
  gfx::GraphicsPipelineDesc desc;
  desc.name = name;
  desc.vertex_shader = vertex_shader_.get();
  desc.pixel_shader = pixel.get();
  desc.num_render_targets = 1;
  desc.rtv_formats[0] = target;
  desc.depth_enable = false;
  desc.depth_write = false;
  desc.cull_mode = gfx::CullMode::None;
  gfx::SamplerDesc point;
  point.min_filter = point.mag_filter = point.mip_filter = gfx::FilterType::Point;
  // Names and binding numbers repeat the declarations in kMotionCommon. The uniform buffer is
  // attached once as a static variable, while the depth texture is dynamic because RunPass sets it
  // for every draw.
  desc.variables.push_back({"MotionConstants", 0, gfx::ResourceKind::UniformBuffer,
                            gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Static, std::nullopt});
  desc.variables.push_back({"depthTex", 1, gfx::ResourceKind::SampledTexture,
                            gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Dynamic, point});
  auto pipeline = device_->CreateGraphicsPipeline(desc);
  if (pipeline) pipeline->SetStatic("MotionConstants", constants_.get());
  return pipeline;
}

bool Upscaler::Initialize(gfx::Device& device, uint32_t width, uint32_t height,
                          uint8_t quality_index, uint8_t upscaler_kind) {
  // Set ahead of everything else, since InitializeFsr and CreatePass dereference device_.
  device_ = &device;
  quality = quality_index;
  kind = upscaler_kind;
  output_width = render_width = width;
  output_height = render_height = height;
  if (!(kind == kUpscalerFsr ? InitializeFsr() : InitializeDlss())) return false;

  constants_ = device.CreateBuffer({"Cindral motion vector constants", sizeof(MotionConstants),
                                    gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic});
  vertex_shader_ = CreateGlslShader(device, gfx::SHADER_TYPE_VERTEX, kFullScreenVertex,
                                    "Cindral motion vectors VS", true);
  if (constants_) {
    motion_pipeline_ = CreatePass("Cindral motion vectors", "Cindral motion vectors PS",
                                  std::string(kMotionCommon) + kMotionPixel,
                                  gfx::TextureFormat::RG16_FLOAT, motion_shader_);
  }
  if (motion_pipeline_) motion_binding_ = motion_pipeline_->CreateResourceBinding();
  if (!constants_ || !vertex_shader_ || !motion_pipeline_ || !motion_binding_) {
    CoreLog().error("[cindral] {}: the motion vector pass could not be set up", ModeName());
    return false;
  }
  if (kind == kUpscalerFsr || frame_generation_wanted) {
    depth_copy_pipeline_ = CreatePass("Cindral FSR depth copy", "Cindral FSR depth copy PS",
                                      std::string(kMotionCommon) + kDepthCopyPixel,
                                      gfx::TextureFormat::R32_FLOAT, depth_copy_shader_);
    if (depth_copy_pipeline_) depth_copy_binding_ = depth_copy_pipeline_->CreateResourceBinding();
    if (!depth_copy_binding_) {
      CoreLog().error("[cindral] {}: the depth copy pass could not be set up", ModeName());
      return false;
    }
  }
  initialized_ = true;
  // Gives the first frame a jitter before its scene is drawn.
  NextJitter();
  return true;
}

// Keeps the three textures while sizes and output format still match, otherwise remakes them all.
// Motion and depth follow the color size; the output follows the target's size and format so it
// can be copied there. `created` tells Apply that the old contents are gone.
bool Upscaler::EnsureResources(gfx::Texture& color, gfx::Texture& target, bool* created) {
  *created = false;
  const gfx::TextureDesc& c = color.Desc();
  const gfx::TextureDesc& t = target.Desc();
  if (motion_ && motion_->Desc().width == c.width && motion_->Desc().height == c.height &&
      output_ && output_->Desc().width == t.width && output_->Desc().height == t.height &&
      output_->Desc().format == t.format && depth_copy_) {
    return true;
  }
  *created = true;
  motion_.reset();
  depth_copy_.reset();
  output_.reset();
  gfx::TextureDesc desc;
  desc.width = c.width;
  desc.height = c.height;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  desc.name = "Cindral motion vectors";
  desc.format = gfx::TextureFormat::RG16_FLOAT;
  motion_ = device_->CreateTexture(desc);
  desc.name = "Cindral FSR depth";
  desc.format = gfx::TextureFormat::R32_FLOAT;
  depth_copy_ = device_->CreateTexture(desc);
  desc.name = "Cindral FSR output";
  desc.width = t.width;
  desc.height = t.height;
  desc.format = t.format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS;
  output_ = device_->CreateTexture(desc);
  if (!motion_ || !depth_copy_ || !output_) return false;
  return true;
}

// Overwrites the whole target with one triangle. It leaves the target bound, so the caller must
// unbind it before the texture is read.
void Upscaler::RunPass(gfx::Context& context, gfx::Pipeline& pipeline,
                       gfx::ResourceBinding& binding, gfx::Texture& target,
                       gfx::TextureView& depth_view) {
  gfx::TextureView* targets[] = {target.GetDefaultView(gfx::ViewType::RenderTarget)};
  context.SetRenderTargets(targets, nullptr);
  context.SetViewport({0, 0, static_cast<float>(target.Desc().width),
                       static_cast<float>(target.Desc().height), 0, 1});
  context.SetPipeline(pipeline);
  binding.Set("depthTex", &depth_view);
  context.CommitResources(binding);
  context.Draw(3, 1);
}

// Returns true only once the target holds the upscaled image. A setup or dispatch failure sets
// failed_, after which every call returns at once; a failed buffer map only loses this frame.
bool Upscaler::Apply(gfx::Context& context, gfx::Texture& color, gfx::Texture& depth,
                     gfx::TextureView& depth_view, gfx::Texture& target,
                     const float view_projection[16], float near_depth, float far_depth,
                     const MotionDraw& motion_draw, const Matrix4d* given) {
  if (!initialized_ || failed_) return false;
  bool created = false;
  if (!EnsureResources(color, target, &created)) {
    CoreLog().error("[cindral] {}: could not be set up; the scene is not antialiased", ModeName());
    failed_ = true;
    return false;
  }
  if (created) {
    CoreLog().info("[cindral] {}: {}x{} to {}x{}, color {}, depth {}", ModeName(),
                   color.Desc().width, color.Desc().height, target.Desc().width,
                   target.Desc().height, gfx::GetFormatInfo(color.Desc().format).name,
                   gfx::GetFormatInfo(depth.Desc().format).name);
    // New textures hold no past frame, so this forces the reset path below.
    last_applied_frame_ = -1;
  }

  // The reprojection from this frame's clip space to the last frame's.
  Matrix4d m{}, m_last{};
  for (int i = 0; i < 16; ++i) {
    m[i] = view_projection[i];
    m_last[i] = last_view_projection_[i];
  }
  Matrix4d reprojection = kIdentity4d;
  bool reset = true;
  disagreement = -1.0;
  // After success at frame 7, frame 8 has history and frame 9 does not. The test against -1 is
  // needed because -1 + 1 would match frame 0.
  const bool history = last_applied_frame_ != -1 && last_applied_frame_ + 1 == int64_t{frame};
  if (history) {
    Matrix4d inverse;
    const bool invertible = InvertViewProjection(m, inverse);
    // Undoes this frame's view-projection, then applies the last one. The transpose suits the
    // shader, which multiplies the matrix by a column vector. A `given` matrix is uploaded as it
    // is, so it must already have that form; it wins over the computed one, which then only feeds
    // disagreement, left at -1 when nothing was compared.
    const Matrix4d computed = invertible ? Transpose(Multiply(inverse, m_last)) : kIdentity4d;
    if (given) {
      reprojection = *given;
      reset = false;
      if (invertible) disagreement = PixelDifference(computed, *given, output_width, output_height);
    } else if (invertible) {
      reprojection = computed;
      reset = false;
    }
  }
  last_reprojection_ = reprojection;
  last_reset_ = reset;

  const float w = static_cast<float>(color.Desc().width),
              h = static_cast<float>(color.Desc().height);
  auto* constants = static_cast<MotionConstants*>(context.MapDiscard(*constants_));
  if (!constants) return false;
  for (int i = 0; i < 16; ++i)
    constants->reprojection[i] = static_cast<float>(reprojection[i]);
  const float size[4] = {w, h, 1.0f / w, 1.0f / h};
  std::memcpy(constants->size, size, sizeof(size));
  const float jitter4[4] = {jitter[0], jitter[1], 0, 0};
  std::memcpy(constants->jitter, jitter4, sizeof(jitter4));
  // Reversed depth works too: with near 1 and far 0, a stored 0.25 becomes 0.75. Equal bounds
  // would divide by zero in the shader, so far is then moved one above near.
  const float range[4] = {near_depth, far_depth == near_depth ? near_depth + 1.0f : far_depth, 0,
                          0};
  std::memcpy(constants->depth_range, range, sizeof(range));

  RunPass(context, *motion_pipeline_, *motion_binding_, *motion_, depth_view);
  // Draws over the camera motion already in the target. Skipped on a reset, when there is no
  // previous frame to measure against.
  if (!reset && motion_draw) motion_draw(motion_->GetDefaultView(gfx::ViewType::RenderTarget));
  context.SetRenderTargets({}, nullptr);
  // Emptied before the dispatch, so a failure leaves no data from an earlier frame; refilled only
  // after success.
  frame_generation = {};

  RunPass(context, *depth_copy_pipeline_, *depth_copy_binding_, *depth_copy_, depth_view);
  context.SetRenderTargets({}, nullptr);
  Fsr::DispatchDescription d;
  d.color = &color;
  d.depth = depth_copy_.get();
  d.motion_vectors = motion_.get();
  d.output = output_.get();
  d.jitter[0] = jitter[0];
  d.jitter[1] = jitter[1];
  d.reset = reset;
  // Holds for either source direction, as depth_copy_ is already normalized to 0 at near.
  d.inverted_depth = false;
  float camera_near = 0.1f, camera_far = 1000.0f, fov = 1.0f;
  CameraFromProjection(view_projection, &camera_near, &camera_far, &fov);
  d.camera_near = camera_near;
  d.camera_far = camera_far;
  d.vertical_fov = fov;
  const bool dispatched = fsr_->Dispatch(context, d);
  context.InvalidateState();
  if (!dispatched) {
    CoreLog().error("[cindral] {}: the upscale failed; the scene is not antialiased", ModeName());
    failed_ = true;
    return false;
  }
  context.CopyTexture(*output_, 0, target, 0);

  if (frame_generation_wanted && depth_copy_) {
    frame_generation.depth = depth_copy_.get();
    frame_generation.motion_vectors = motion_.get();
    frame_generation.jitter[0] = jitter[0];
    frame_generation.jitter[1] = jitter[1];
    frame_generation.camera_near = camera_near;
    frame_generation.camera_far = camera_far;
    frame_generation.vertical_fov = fov;
    frame_generation.reset = reset;
  }
  // Saved together with the frame number and only on success, so a frame that returned early shows
  // up as a gap and causes a reset.
  std::memcpy(last_view_projection_, view_projection, sizeof(last_view_projection_));
  last_applied_frame_ = frame;
  ++applied;
  return true;
}

}  // namespace cindral
