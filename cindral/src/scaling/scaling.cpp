/*
 * Scales an image into a rectangle of a render target with one of three filters, and sharpens it
 * on the way. Initialize turns a single sharpness setting into an amount for each filter and
 * builds the shaders the chosen filter needs; until it has switched scaling on, Apply does nothing
 * and returns false. Apply hands the image to one routine per filter, which chains draws or
 * compute dispatches through three reusable half-float textures. Pipelines are made on first use,
 * since the target's format is known only then, and are kept with the shaders until Reset.
 */
#include "scaling/scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "blit/blitter.h"
#include "device/log.h"
#include "glsl/glsl.h"
#include "presentation_tables_data.h"
#include "scaling/nis_config.h"
#include "scaling/scaling_passes.h"

namespace cindral {

// Translates one setting into three scales that do not run the same way: for CAS and the image
// scaler more is sharper, while RCAS counts stops of reduction, so 0 is its strongest. A setting
// of 0.25 gives 0.25, 0.25 and 1.5 stops, and settings above 1 count as 1. Fields a branch does
// not set keep the defaults of Sharpening.
Sharpening SharpeningFor(float x) {
  Sharpening s;
  const float w = std::min(x, 1.0f);
  if (x > 0) {
    s.cas = w;
    s.rcas_stops = 2.0f * (1.0f - w);
    s.nis = w;
  } else if (x == 0) {
    s.nis = 0.0f;
  } else {
    // Negative settings, and NaN, which fails both comparisons, end here. RCAS then runs at 0.2
    // stops, the same as a setting of 0.9 would give.
    s.rcas_stops = 0.2f;
  }
  return s;
}

// Splits an enlargement into steps of at most about 2x on each axis, growing by the same factor
// each time. From 640 x 360 to 1920 x 1080 the ratio is 3 and its log2 is 1.58, so there are two
// steps: 1109 x 624, then the target. The list is empty for a zero size, for a target smaller on
// either axis and for equal sizes, so callers must handle those cases themselves.
std::vector<std::pair<uint32_t, uint32_t>> StepSizes(uint32_t w, uint32_t h, uint32_t target_w,
                                                     uint32_t target_h) {
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  if (w == 0 || h == 0 || target_w < w || target_h < h || (target_w == w && target_h == h)) {
    return steps;
  }
  const double rx = static_cast<double>(target_w) / w, ry = static_cast<double>(target_h) / h;
  // The longer ratio sets the count. The small subtraction keeps a ratio that is a power of two,
  // such as exactly 2, from being rounded up to an extra step by floating-point error.
  const int n = static_cast<int>(std::ceil(std::log2(std::max(rx, ry)) - 1e-9));
  for (int i = 1; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    steps.emplace_back(static_cast<uint32_t>(std::lround(w * std::pow(rx, t))),
                       static_cast<uint32_t>(std::lround(h * std::pow(ry, t))));
  }
  // The target itself is appended instead of computed, so rounding can never make the last step
  // miss it.
  steps.emplace_back(target_w, target_h);
  return steps;
}

// CAS can scale by itself up to four times the source's area. 960 x 540 into 1920 x 1080 is
// exactly four times and still takes the single pass; 640 x 360 is nine times and is enlarged by a
// blit first. The products are taken in double because 32-bit ones could wrap.
BilinearPlan PlanBilinear(uint32_t source_w, uint32_t source_h, uint32_t rect_w, uint32_t rect_h) {
  const double source = static_cast<double>(source_w) * source_h * 4;
  return source >= static_cast<double>(rect_w) * rect_h ? BilinearPlan::kCasOnly
                                                        : BilinearPlan::kBlitThenCas;
}

// The match is exact and case-sensitive. Unknown text is not an error: it is logged and becomes
// bilinear.
ScalingFilter Scaling::ParseFilter(std::string_view text) {
  if (text == "bilinear") return ScalingFilter::kBilinear;
  if (text == "fsr") return ScalingFilter::kFsr1;
  if (text == "nis") return ScalingFilter::kNis;
  CoreLog().warn("[cindral] scaling \"{}\" unknown: bilinear", text);
  return ScalingFilter::kBilinear;
}

std::string_view Scaling::FilterName(ScalingFilter filter) {
  switch (filter) {
    case ScalingFilter::kFsr1:
      return "AMD FSR 1";
    case ScalingFilter::kNis:
      return "NVIDIA Image Scaling";
    default:
      return "bilinear";
  }
}

namespace {

std::string_view PassName(ScalingPass pass) {
  for (const ScalingPassRow& row : kScalingPasses)
    if (row.pass == pass) return row.name;
  return "?";
}

// Mirrors the ScalingConstants uniform block of the pixel passes: the rectangle's corner, then the
// input and rectangle sizes, then the sharpness in param[0]. Three 16-byte rows leave no padding
// to differ between C++ and the shader.
struct PassConstants {
  int32_t origin[4];
  float size[4];
  float param[4];
};
static_assert(sizeof(PassConstants) == 48);

bool IsCompute(ScalingPass pass) {
  return pass == ScalingPass::kNisScaler || pass == ScalingPass::kNisSharpen;
}

// Uploads a table as one row per phase, the layout NisTaps fetches with (0, phase) and (1, phase).
// rows must hold kNisPhases x kNisTaps floats, which InitializeNis asserts for both tables.
std::shared_ptr<gfx::Texture> CoefficientTexture(gfx::Device& device, const char* name,
                                                 const float* rows) {
  gfx::TextureDesc desc;
  desc.name = name;
  desc.width = 2;  // eight taps of a phase in two texels
  desc.height = kNisPhases;
  desc.format = gfx::TextureFormat::RGBA32_FLOAT;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::Usage::Immutable;
  const gfx::SubresourceData data{rows, kNisTaps * sizeof(float)};
  return device.CreateTexture(desc, &data);
}

// AMD's and Intel's adapters run the image scaler's groups wider.
uint32_t NisThreadGroup(const gfx::Device& device) {
  const uint32_t vendor = device.Properties().vendorID;
  // Both sizes divide the 768 and 1024 pixels of a block evenly, so the threads of a group have
  // equal work.
  return vendor == 0x1002 || vendor == 0x8086 ? 256 : 128;
}

// A view may leave its format open, in which case the texture's applies. The result picks the
// pipeline, whose render target format has to match what is bound.
gfx::TextureFormat FormatOf(const gfx::TextureView& view) {
  return view.Desc().format != gfx::TextureFormat::UNKNOWN ? view.Desc().format
                                                           : view.GetTexture().Desc().format;
}

}  // namespace

// Returns false only when setup failed. Bilinear without sharpening returns true yet leaves
// scaling off, so Apply then returns false and draws nothing. That case is settled before the
// device is looked at and creates no resources.
bool Scaling::Initialize(gfx::Device* device, ScalingFilter filter, float sharpness) {
  device_ = device;
  filter_ = filter;
  on_ = false;
  sharpening_ = SharpeningFor(sharpness);
  if (filter == ScalingFilter::kBilinear && sharpening_.cas < 0) {
    CoreLog().info("[cindral] scaling to the window: bilinear, not sharpened");
    return true;
  }
  auto fail = [this] {
    CoreLog().error("[cindral] scaling ({}) could not be set up: bilinear instead",
                    FilterName(filter_));
    on_ = false;
    return false;
  };
  if (!device_) return fail();
  constants_ = device_->CreateBuffer({"Cindral scaling constants", sizeof(PassConstants),
                                      gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic});
  vertex_shader_ = CreateGlslShader(*device_, gfx::SHADER_TYPE_VERTEX, ScalingVertexSource(),
                                    "Cindral scaling VS", true);
  // Shaders are compiled here so that a broken one is reported at setup and not at the first
  // frame.
  if (!constants_ || !vertex_shader_) return fail();
  std::string sharpening;
  switch (filter_) {
    case ScalingFilter::kFsr1:
      if (!PassShader(ScalingPass::kFsr1Easu) || !PassShader(ScalingPass::kFsr1Rcas)) return fail();
      sharpening = sharpening_.rcas_stops < 0
                       ? std::string("without RCAS")
                       : fmt::format("RCAS at {:.2f} stops", sharpening_.rcas_stops);
      break;
    case ScalingFilter::kNis:
      if (!InitializeNis()) return fail();
      sharpening = fmt::format("sharpness {:.2f}", sharpening_.nis);
      break;
    default:
      if (!PassShader(ScalingPass::kCas)) return fail();
      sharpening = fmt::format("AMD CAS at {:.2f}", sharpening_.cas);
      break;
  }
  CoreLog().info("[cindral] scaling to the window: {}, {}", FilterName(filter_), sharpening);
  on_ = true;
  return true;
}

// The thread group size must be set before PassShader runs, because it is written into the shader
// text, and the buffer and textures must exist before MakePipeline binds them as static resources.
bool Scaling::InitializeNis() {
  static_assert(sizeof(kNisScalerCoefficients) == kNisPhases * kNisTaps * sizeof(float));
  static_assert(sizeof(kNisSharpeningCoefficients) == sizeof(kNisScalerCoefficients));
  nis_thread_group_ = NisThreadGroup(*device_);
  nis_constants_ = device_->CreateBuffer(
      {"Cindral NIS constants", 256, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic});
  nis_coefficients_[0] =
      CoefficientTexture(*device_, "Cindral NIS scaler coefficients", kNisScalerCoefficients);
  nis_coefficients_[1] = CoefficientTexture(*device_, "Cindral NIS sharpening coefficients",
                                            kNisSharpeningCoefficients);
  return nis_constants_ && nis_coefficients_[0] && nis_coefficients_[1] &&
         PassShader(ScalingPass::kNisScaler) && PassShader(ScalingPass::kNisSharpen);
}

// Pipelines go first because they were built from the shaders and buffers released after them.
// Emptying the shader cache also matters for a later Initialize with another device, since
// PassShader returns whatever entry it finds.
void Scaling::Reset() {
  pipelines_.clear();
  shaders_.clear();
  vertex_shader_.reset();
  constants_.reset();
  nis_constants_.reset();
  for (auto& texture : nis_coefficients_)
    texture.reset();
  for (auto& texture : intermediates_)
    texture.reset();
  device_ = nullptr;
  on_ = false;
}

// Compiles a pass once and caches the result, including a failure: the null entry stays, so later
// calls return null without compiling again until Reset. The cache owns the shader.
gfx::Shader* Scaling::PassShader(ScalingPass pass) {
  auto [it, inserted] = shaders_.try_emplace(pass);
  if (inserted) {
    const std::string name = "Cindral " + std::string(PassName(pass));
    if (IsCompute(pass)) {
      // Separate textures and samplers, as the passes declare them.
      it->second = CreateGlslShader(*device_, gfx::SHADER_TYPE_COMPUTE,
                                    NisComputeSource(pass, nis_thread_group_), name, false);
    } else if (const std::string text = ScalingPixelSource(pass); !text.empty()) {
      it->second = CreateGlslShader(*device_, gfx::SHADER_TYPE_PIXEL, text, name, true);
    }
  }
  return it->second.get();
}

// Builds either a compute or a graphics pipeline, and returns null if the shader, the pipeline or,
// for compute, a static binding fails. Static variables are bound once here; the dynamic ones, the
// input and output images, are set before each draw or dispatch. The format matters only to
// graphics passes.
std::unique_ptr<gfx::Pipeline> Scaling::MakePipeline(ScalingPass pass, gfx::TextureFormat format,
                                                     const std::string& name) {
  gfx::Shader* shader = PassShader(pass);
  if (!shader) return nullptr;
  gfx::SamplerDesc linear;  // linear and clamped on every axis
  if (IsCompute(pass)) {
    const gfx::ShaderStage cs = gfx::SHADER_TYPE_COMPUTE;
    const bool scaler = pass == ScalingPass::kNisScaler;
    gfx::ComputePipelineDesc desc;
    desc.name = name;
    desc.shader = shader;
    desc.variables = {
        {"const_buffer", 0, gfx::ResourceKind::UniformBuffer, cs, gfx::VariableType::Static, {}},
        {"samplerLinearClamp", 1, gfx::ResourceKind::Sampler, cs, gfx::VariableType::Static,
         linear},
        {"in_texture", 2, gfx::ResourceKind::SeparateImage, cs, gfx::VariableType::Dynamic, {}},
        {"out_texture", 3, gfx::ResourceKind::StorageImage, cs, gfx::VariableType::Dynamic, {}},
    };
    // The sharpen pass has its taps in its text and declares no coefficient textures, so listing
    // them for it would name bindings its shader lacks.
    if (scaler) {
      desc.variables.push_back(
          {"coef_scaler", 4, gfx::ResourceKind::SeparateImage, cs, gfx::VariableType::Static, {}});
      desc.variables.push_back(
          {"coef_usm", 5, gfx::ResourceKind::SeparateImage, cs, gfx::VariableType::Static, {}});
    }
    std::unique_ptr<gfx::Pipeline> pipeline = device_->CreateComputePipeline(desc);
    if (!pipeline) return nullptr;
    bool bound = pipeline->SetStatic("const_buffer", nis_constants_.get());
    if (scaler) {
      bound =
          bound &&
          pipeline->SetStatic(
              "coef_scaler", nis_coefficients_[0]->GetDefaultView(gfx::ViewType::ShaderResource)) &&
          pipeline->SetStatic("coef_usm",
                              nis_coefficients_[1]->GetDefaultView(gfx::ViewType::ShaderResource));
    }
    return bound ? std::move(pipeline) : nullptr;
  }
  if (!vertex_shader_) return nullptr;
  gfx::GraphicsPipelineDesc desc;
  desc.name = name;
  desc.vertex_shader = vertex_shader_.get();
  desc.pixel_shader = shader;
  desc.num_render_targets = 1;
  desc.rtv_formats[0] = format;
  desc.depth_enable = false;
  desc.depth_write = false;
  desc.cull_mode = gfx::CullMode::None;
  // DrawPass relies on the scissor to keep the draw inside the destination rectangle.
  desc.scissor_enable = true;
  desc.variables.push_back({"ScalingConstants", 0, gfx::ResourceKind::UniformBuffer,
                            gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Static, std::nullopt});
  desc.variables.push_back({"source", 1, gfx::ResourceKind::SampledTexture, gfx::SHADER_TYPE_PIXEL,
                            gfx::VariableType::Dynamic, linear});
  std::unique_ptr<gfx::Pipeline> pipeline = device_->CreateGraphicsPipeline(desc);
  if (pipeline) pipeline->SetStatic("ScalingConstants", constants_.get());
  return pipeline;
}

// Returns the cached pipeline for a pass and target format, making it on first use. A failed
// attempt leaves its null entry in the map, so the error is logged once and later calls return
// null at once.
Scaling::Pipeline* Scaling::GetPipeline(ScalingPass pass, gfx::TextureFormat format) {
  // Compute passes write a storage image and have no render target format, so they share a single
  // entry whatever the caller passes.
  if (IsCompute(pass)) format = gfx::TextureFormat::UNKNOWN;
  // The pass fills the upper 16 bits and the format the lower 16: pass value 2 with format value
  // 10 gives 0x2000A.
  const uint32_t key = (static_cast<uint32_t>(pass) << 16) | static_cast<uint16_t>(format);
  auto [it, inserted] = pipelines_.try_emplace(key);
  if (!inserted) return it->second.get();
  const std::string name = "Cindral " + std::string(PassName(pass));
  auto entry = std::make_unique<Pipeline>();
  if (device_) entry->pipeline = MakePipeline(pass, format, name);
  if (entry->pipeline) entry->binding = entry->pipeline->CreateResourceBinding();
  if (!entry->pipeline || !entry->binding) {
    CoreLog().error("[cindral] {}: no pipeline", name);
    return nullptr;
  }
  it->second = std::move(entry);
  return it->second.get();
}

// Returns the slot's texture, recreated only when the size changes, so frames of a steady size
// reuse it. The slot keeps ownership, and the pointer is good until the slot is resized or Reset
// runs. The old texture is let go before the new one is requested.
gfx::Texture* Scaling::Intermediate(int slot, uint32_t width, uint32_t height) {
  std::shared_ptr<gfx::Texture>& texture = intermediates_[slot];
  if (texture && texture->Desc().width == width && texture->Desc().height == height)
    return texture.get();
  texture.reset();
  gfx::TextureDesc desc;
  desc.name = "Cindral scaling intermediate";
  desc.width = width;
  desc.height = height;
  desc.format = gfx::TextureFormat::RGBA16_FLOAT;
  // One texture serves every chain: EASU and the blit render to it, the image scaler writes it as
  // a storage image, and the next pass samples it.
  desc.bind_flags =
      gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET | gfx::BIND_UNORDERED_ACCESS;
  desc.usage = gfx::Usage::Default;
  texture = device_->CreateTexture(desc);
  return texture.get();
}

// Runs one pixel pass from the input's top-left input_width x input_height area into rect of the
// target. Without a pipeline or a successful constant write it returns before touching the
// context's targets.
void Scaling::DrawPass(gfx::Context& context, ScalingPass pass, gfx::TextureView* input,
                       uint32_t input_width, uint32_t input_height, gfx::TextureView* target,
                       const Rect& rect, float sharpness) {
  Pipeline* entry = GetPipeline(pass, FormatOf(*target));
  if (!entry) return;
  const PassConstants constants{{rect.x, rect.y, 0, 0},
                                {static_cast<float>(input_width), static_cast<float>(input_height),
                                 static_cast<float>(rect.width), static_cast<float>(rect.height)},
                                {sharpness, 0, 0, 0}};
  if (!context.WriteDynamic(*constants_, &constants, sizeof(constants))) return;
  gfx::TextureView* targets[] = {target};
  context.SetRenderTargets(targets, nullptr);
  entry->binding->Set("source", input);
  context.SetViewport({static_cast<float>(rect.x), static_cast<float>(rect.y),
                       static_cast<float>(rect.width), static_cast<float>(rect.height), 0, 1});
  // The scissor takes edges where the viewport takes a size: a 1440 x 1080 rectangle at (240, 0)
  // gives 240, 0, 1680, 1080.
  context.SetScissor({rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
  context.SetPipeline(*entry->pipeline);
  context.CommitResources(*entry->binding);
  context.Draw(3, 1);
}

// Enlarges with one EASU pass per step and then sharpens with RCAS at the final size. It declines
// with nullopt when the rectangle is smaller on either axis, or when the sizes are equal and RCAS
// is off. With equal sizes and RCAS on there are no steps, and RCAS reads the source directly.
std::optional<std::string> Scaling::ApplyFsr1(gfx::Context& context, gfx::TextureView* source,
                                              uint32_t width, uint32_t height,
                                              gfx::TextureView* target, const Rect& rect) {
  const uint32_t rect_w = static_cast<uint32_t>(rect.width),
                 rect_h = static_cast<uint32_t>(rect.height);
  const bool rcas = sharpening_.rcas_stops >= 0;
  if (rect_w < width || rect_h < height) return std::nullopt;
  if (rect_w == width && rect_h == height && !rcas) return std::nullopt;
  const auto steps = StepSizes(width, height, rect_w, rect_h);
  gfx::TextureView* input = source;
  uint32_t input_w = width, input_h = height;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto [w, h] = steps[i];
    // Without RCAS the last enlargement goes straight into the target, which saves a texture and a
    // copy.
    if (i + 1 == steps.size() && !rcas) {
      DrawPass(context, ScalingPass::kFsr1Easu, input, input_w, input_h, target, rect, 0);
      input = nullptr;
      break;
    }
    // Step i writes slot i % 3 and reads the slot before it, so a pass never samples the texture
    // it is writing.
    gfx::Texture* step = Intermediate(static_cast<int>(i % 3), w, h);
    if (!step) return std::nullopt;
    DrawPass(context, ScalingPass::kFsr1Easu, input, input_w, input_h,
             step->GetDefaultView(gfx::ViewType::RenderTarget),
             {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, 0);
    input = step->GetDefaultView(gfx::ViewType::ShaderResource);
    input_w = w;
    input_h = h;
  }
  if (rcas) {
    DrawPass(context, ScalingPass::kFsr1Rcas, input, input_w, input_h, target, rect,
             sharpening_.rcas_stops);
  }
  return fmt::format("{} EASU pass{}{}", steps.size(), steps.size() == 1 ? "" : "es",
                     rcas ? ", RCAS" : "");
}

// Fills the whole output texture from the input, choosing the sharpen pass when the sizes are
// equal and the scaler otherwise. An input size of zero stands for the full texture.
void Scaling::DispatchNis(gfx::Context& context, gfx::TextureView* input, uint32_t input_width,
                          uint32_t input_height, gfx::Texture& output, float sharpness) {
  const uint32_t out_w = output.Desc().width, out_h = output.Desc().height;
  const bool sharpen = input_width == out_w && input_height == out_h;
  const ScalingPass pass = sharpen ? ScalingPass::kNisSharpen : ScalingPass::kNisScaler;
  const gfx::TextureDesc& texture = input->GetTexture().Desc();
  if (input_width == 0) input_width = texture.width;
  if (input_height == 0) input_height = texture.height;
  Pipeline* entry = GetPipeline(pass, gfx::TextureFormat::UNKNOWN);
  if (!entry) return;
  const NisImage in{input_width, input_height, texture.width, texture.height};
  const NisConfig config = sharpen ? NisSharpenConfig(sharpness, in)
                                   : NisScalerConfig(sharpness, in, {out_w, out_h, out_w, out_h});
  // The record is 112 bytes and the buffer 256; the zeros fill the rest so that the entire buffer
  // is written.
  uint8_t block[256] = {};
  std::memcpy(block, &config, sizeof(config));
  if (!context.WriteDynamic(*nis_constants_, block, sizeof(block))) return;
  context.SetRenderTargets({}, nullptr);
  entry->binding->Set("in_texture", input);
  entry->binding->Set("out_texture", output.GetDefaultView(gfx::ViewType::UnorderedAccess));
  context.SetPipeline(*entry->pipeline);
  context.CommitResources(*entry->binding);
  const uint32_t block_height = sharpen ? 32 : 24;
  // Rounds up so that partial blocks at the right and bottom are covered; NisBlock skips their
  // pixels outside the output. For 1920 x 1080 the scaler needs 60 x 45 groups and the sharpen
  // pass 60 x 34.
  context.Dispatch((out_w + 31) / 32, (out_h + block_height - 1) / block_height, 1);
}

// Runs the compute chain into intermediates and then blits the result to the target. Like
// ApplyFsr1 it declines to shrink, and with equal sizes it declines unless there is sharpening to
// do.
std::optional<std::string> Scaling::ApplyNis(gfx::Context& context, Blitter& blitter,
                                             gfx::TextureView* source, uint32_t width,
                                             uint32_t height, gfx::TextureView* target,
                                             const Rect& rect) {
  const uint32_t rect_w = static_cast<uint32_t>(rect.width),
                 rect_h = static_cast<uint32_t>(rect.height);
  if (rect_w < width || rect_h < height) return std::nullopt;
  const bool equal = rect_w == width && rect_h == height;
  if (equal && !(sharpening_.nis > 0)) return std::nullopt;
  // StepSizes gives nothing for equal sizes, so a single step of the same size is supplied to make
  // DispatchNis run the sharpen pass.
  const auto steps = equal ? std::vector<std::pair<uint32_t, uint32_t>>{{width, height}}
                           : StepSizes(width, height, rect_w, rect_h);
  gfx::TextureView* input = source;
  uint32_t input_w = width, input_h = height;
  for (size_t j = 0; j < steps.size(); ++j) {
    const auto [w, h] = steps[j];
    gfx::Texture* step = Intermediate(static_cast<int>(j % 3), w, h);
    if (!step) return std::nullopt;
    // Only the last step sharpens. At 0 both the strength and the limit of the added detail are 0,
    // so earlier steps purely resample and their halos are not sharpened again.
    DispatchNis(context, input, input_w, input_h, *step,
                j + 1 == steps.size() ? sharpening_.nis : 0.0f);
    input = step->GetDefaultView(gfx::ViewType::ShaderResource);
    input_w = w;
    input_h = h;
  }
  // The last step already has the rectangle's size, so this copy does not scale.
  blitter.Blit(context, input, BlitKind::kColor,
               {0, 0, static_cast<int32_t>(input_w), static_cast<int32_t>(input_h)}, target,
               {rect.x, rect.y, rect.width, rect.height}, {});
  if (equal) return std::string("NVSharpen");
  return fmt::format("{} NVScaler pass{}", steps.size(), steps.size() == 1 ? "" : "es");
}

// Unlike the other two filters this one accepts a rectangle smaller than the source, which
// PlanBilinear sends to the single CAS pass. Past four times the area, a filtered blit enlarges
// into slot 0 and CAS then sharpens at equal size.
std::optional<std::string> Scaling::ApplyCas(gfx::Context& context, Blitter& blitter,
                                             gfx::TextureView* source, uint32_t width,
                                             uint32_t height, gfx::TextureView* target,
                                             const Rect& rect) {
  const uint32_t rect_w = static_cast<uint32_t>(rect.width),
                 rect_h = static_cast<uint32_t>(rect.height);
  if (PlanBilinear(width, height, rect_w, rect_h) == BilinearPlan::kCasOnly) {
    DrawPass(context, ScalingPass::kCas, source, width, height, target, rect, sharpening_.cas);
    return std::string(rect_w == width && rect_h == height ? "CAS" : "CAS, scaling");
  }
  gfx::Texture* scaled = Intermediate(0, rect_w, rect_h);
  if (!scaled) return std::nullopt;
  context.SetRenderTargets({}, nullptr);
  blitter.Blit(context, source, BlitKind::kFilteredCopy,
               {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)},
               scaled->GetDefaultView(gfx::ViewType::RenderTarget), {0, 0, rect.width, rect.height},
               {});
  DrawPass(context, ScalingPass::kCas, scaled->GetDefaultView(gfx::ViewType::ShaderResource),
           rect_w, rect_h, target, rect, sharpening_.cas);
  return std::string("bilinear, then CAS");
}

// Returns true when a filter handled the image. False means it was declined, and the caller still
// has to bring the image to the target. No render target is bound after a successful call, so the
// caller must bind its own before drawing on.
bool Scaling::Apply(gfx::Context& context, Blitter& blitter, gfx::TextureView* source,
                    uint32_t width, uint32_t height, gfx::TextureView* target, const Rect& rect) {
  // The rectangle's sides are signed and are cast to unsigned further on, where -1 would become
  // 4294967295, so they must be positive here.
  if (width == 0 || height == 0 || !source || !target || !on_ || rect.width <= 0 ||
      rect.height <= 0) {
    return false;
  }
  std::optional<std::string> description;
  if (filter_ == ScalingFilter::kFsr1) {
    description = ApplyFsr1(context, source, width, height, target, rect);
  } else if (filter_ == ScalingFilter::kNis) {
    description = ApplyNis(context, blitter, source, width, height, target, rect);
  } else if (filter_ == ScalingFilter::kBilinear) {
    description = ApplyCas(context, blitter, source, width, height, target, rect);
  }
  if (!description) return false;
  context.SetRenderTargets({}, nullptr);
  const std::pair<uint32_t, uint32_t> source_size{width, height};
  const std::pair<uint32_t, uint32_t> rect_size{static_cast<uint32_t>(rect.width),
                                                static_cast<uint32_t>(rect.height)};
  // Logs the first application and then only when the source or rectangle size changes, not on
  // each frame.
  if (!logged_ || source_size != logged_source_ || rect_size != logged_rect_) {
    logged_ = true;
    logged_source_ = source_size;
    logged_rect_ = rect_size;
    CoreLog().info("[cindral] scaling: {}x{} into {}x{} with {}: {}", width, height, rect.width,
                   rect.height, FilterName(filter_), *description);
  }
  ++applications_;
  return true;
}

}  // namespace cindral
