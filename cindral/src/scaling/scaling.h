// Scaling the gamma-corrected frame into the window rectangle, and
// sharpening it: bilinear with CAS, FSR 1 (EASU steps and RCAS), or the
// image scaler's compute passes (its scaler steps, or its sharpen pass at
// equal sizes). Steps of at most 2x per axis go through intermediate
// textures. The bilinear filter without sharpening is the present path's
// own filtered blit.
//
// [SECTION] Filters and passes
// [SECTION] Decisions (pure)
// [SECTION] Scaling
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/device.h"

namespace cindral {

class Blitter;

// [SECTION] Filters and passes
enum class ScalingFilter : uint8_t { kBilinear = 0, kFsr1 = 1, kNis = 2 };

enum class ScalingPass : uint8_t {
  kFsr1Easu = 0,
  kFsr1Rcas = 1,
  kCas = 2,
  kNisScaler = 3,
  kNisSharpen = 4,
};

struct ScalingPassRow {
  ScalingPass pass;
  std::string_view name;
  bool compute;
};

inline constexpr ScalingPassRow kScalingPasses[] = {
    {ScalingPass::kFsr1Easu, "FSR 1 EASU", false},
    {ScalingPass::kFsr1Rcas, "FSR 1 RCAS", false},
    {ScalingPass::kCas, "CAS", false},
    {ScalingPass::kNisScaler, "NIS scaler", true},
    {ScalingPass::kNisSharpen, "NIS sharpen", true},
};

// [SECTION] Decisions
// The sharpening each filter takes from the option's value x (w = min(x, 1)).
struct Sharpening {
  float cas = -1;         // bilinear: CAS at w when x > 0, else off (-1)
  float rcas_stops = -1;  // FSR 1: 0.2 when x < 0, off at 0, 2 (1 - w) above
  float nis = 0.5f;       // NIS: 0.5 when x < 0, 0 at 0, w above
};
Sharpening SharpeningFor(float option);

// The sizes of the upscaling steps from (w, h) to (W, H), each at most
// doubling per axis; empty when the target is smaller or equal.
std::vector<std::pair<uint32_t, uint32_t>> StepSizes(uint32_t w, uint32_t h, uint32_t target_w,
                                                     uint32_t target_h);

// How the bilinear filter with CAS covers a rectangle: one CAS pass that
// scales too while the source has at least a quarter of the rectangle's
// pixels, else a bilinear blit into an intermediate first.
enum class BilinearPlan : uint8_t { kCasOnly, kBlitThenCas };
BilinearPlan PlanBilinear(uint32_t source_w, uint32_t source_h, uint32_t rect_w, uint32_t rect_h);

// [SECTION] Scaling
class Scaling {
 public:
  struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  struct Pipeline {
    std::unique_ptr<gfx::Pipeline> pipeline;
    std::unique_ptr<gfx::ResourceBinding> binding;
  };

  // Exact texts "bilinear", "fsr", "nis"; anything else warns and gives
  // bilinear.
  static ScalingFilter ParseFilter(std::string_view text);
  static std::string_view FilterName(ScalingFilter filter);

  // False when the filter's passes cannot be set up (scaling stays off and
  // the caller's bilinear blit scales); true for bilinear without
  // sharpening, which is the caller's blit alone.
  bool Initialize(gfx::Device* device, ScalingFilter filter, float sharpness);
  // Lets go of every device object, before the device goes; scaling is off.
  void Reset();
  // False when nothing was drawn here: the caller blits the rectangle.
  bool Apply(gfx::Context& context, Blitter& blitter, gfx::TextureView* source, uint32_t width,
             uint32_t height, gfx::TextureView* target, const Rect& rect);
  // The pipeline of a pass for a target format (0 for compute passes), made
  // on first need; null when it could not be made, which is kept.
  Pipeline* GetPipeline(ScalingPass pass, gfx::TextureFormat format);

  bool active() const { return on_; }
  // Applications since the statistics last took them.
  uint64_t TakeApplications() { return std::exchange(applications_, 0); }
  ScalingFilter filter() const { return filter_; }
  const Sharpening& sharpening() const { return sharpening_; }
  // For the tests: an intermediate slot's texture (null when not made).
  const gfx::Texture* intermediate(int slot) const { return intermediates_[slot].get(); }
  // Threads per group of the image scaler's passes.
  uint32_t nis_thread_group() const { return nis_thread_group_; }

 private:
  gfx::Shader* PassShader(ScalingPass pass);
  std::unique_ptr<gfx::Pipeline> MakePipeline(ScalingPass pass, gfx::TextureFormat format,
                                              const std::string& name);
  gfx::Texture* Intermediate(int slot, uint32_t width, uint32_t height);
  void DrawPass(gfx::Context& context, ScalingPass pass, gfx::TextureView* input,
                uint32_t input_width, uint32_t input_height, gfx::TextureView* target,
                const Rect& rect, float sharpness);
  std::optional<std::string> ApplyFsr1(gfx::Context& context, gfx::TextureView* source,
                                       uint32_t width, uint32_t height, gfx::TextureView* target,
                                       const Rect& rect);
  // One image-scaler pass from `input` into the whole of `output`.
  void DispatchNis(gfx::Context& context, gfx::TextureView* input, uint32_t input_width,
                   uint32_t input_height, gfx::Texture& output, float sharpness);
  std::optional<std::string> ApplyNis(gfx::Context& context, Blitter& blitter,
                                      gfx::TextureView* source, uint32_t width, uint32_t height,
                                      gfx::TextureView* target, const Rect& rect);
  bool InitializeNis();
  std::optional<std::string> ApplyCas(gfx::Context& context, Blitter& blitter,
                                      gfx::TextureView* source, uint32_t width, uint32_t height,
                                      gfx::TextureView* target, const Rect& rect);

  gfx::Device* device_ = nullptr;
  ScalingFilter filter_ = ScalingFilter::kBilinear;
  bool on_ = false;
  Sharpening sharpening_;
  std::shared_ptr<gfx::Buffer> constants_;
  std::shared_ptr<gfx::Buffer> nis_constants_;
  std::shared_ptr<gfx::Texture> nis_coefficients_[2];  // scaler, sharpening
  uint32_t nis_thread_group_ = 128;
  std::unique_ptr<gfx::Shader> vertex_shader_;
  std::map<ScalingPass, std::unique_ptr<gfx::Shader>> shaders_;
  std::map<uint32_t, std::unique_ptr<Pipeline>> pipelines_;  // (pass << 16) | format
  std::shared_ptr<gfx::Texture> intermediates_[3];
  uint64_t applications_ = 0;
  std::pair<uint32_t, uint32_t> logged_source_{0, 0}, logged_rect_{0, 0};
  bool logged_ = false;
};

}  // namespace cindral
