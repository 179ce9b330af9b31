// The decisions renderer start-up makes from the profile, the options and
// the device, kept apart from the device work so that each is a plain
// function of its inputs.
//
// [SECTION] Render scale
// [SECTION] Shadow scale
// [SECTION] Temporal upscaler modes and the anti-aliasing choice
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cindral::renderer {

// [SECTION] Render scale
struct RenderScaleInput {
  uint32_t scene_width = 1280, scene_height = 720;
  uint32_t output_width = 0, output_height = 0;  // the swap chain's
  double aspect = 0;                             // cindral_aspect; 0 = the output's
  bool cameras_may_widen = false;                // the profile allows widening
  bool fill_screen = false;                      // cindral_fill_screen
  double resolution_scale = 0;                   // cindral_resolution_scale; 0 = fit
  uint32_t max_texture_dimension = 16384;        // 0 = unknown
};

struct RenderScale {
  float x = 1, y = 1;
  double camera_widening = 1.0;  // x / y from the two floats
  bool filling = false;
  double widening = 1.0;  // the target aspect over the game's when filling
  uint32_t render_width = 1, render_height = 1;
};

// ⌊scale × size + 0.5⌋, at least 1.
uint32_t ScaledSize(float scale, uint32_t size);
RenderScale ComputeRenderScale(const RenderScaleInput& in);
// "[cindral] render scale ..." for the log.
std::string RenderScaleLine(const RenderScaleInput& in, const RenderScale& scale);

// [SECTION] Shadow scale
struct ShadowScale {
  bool raised = false;
  float scale = 1;
};
ShadowScale ComputeShadowScale(uint32_t max_texture_dimension, double option,
                               const RenderScale& render);
std::string ShadowScaleLine(const ShadowScale& shadow, const RenderScale& render);

// [SECTION] Temporal upscaler modes and the anti-aliasing choice
enum class UpscalerKind : uint8_t { kDlss = 0, kFsr31 = 1 };

struct UpscalerModeRow {
  std::string_view text;  // cindral_antialiasing
  uint8_t quality;
  UpscalerKind kind;
};

inline constexpr UpscalerModeRow kUpscalerModes[] = {
    {"dlaa", 0, UpscalerKind::kDlss},
    {"dlss_quality", 1, UpscalerKind::kDlss},
    {"dlss_balanced", 2, UpscalerKind::kDlss},
    {"dlss_performance", 3, UpscalerKind::kDlss},
    {"dlss_ultra_performance", 4, UpscalerKind::kDlss},
    {"fsr_native", 0, UpscalerKind::kFsr31},
    {"fsr_quality", 1, UpscalerKind::kFsr31},
    {"fsr_balanced", 2, UpscalerKind::kFsr31},
    {"fsr_performance", 3, UpscalerKind::kFsr31},
    {"fsr_ultra_performance", 4, UpscalerKind::kFsr31},
};

// The row of an exact option text; null for any other text.
const UpscalerModeRow* FindUpscalerMode(std::string_view text);
std::string_view UpscalerKindName(UpscalerKind kind);  // "DLSS" or "FSR 3.1"

// What the start-up knows once the upscaler of a row has tried to start.
struct UpscalerChoiceInput {
  UpscalerKind kind = UpscalerKind::kDlss;
  bool started = false;     // Upscaler::Initialize's result
  std::string mode_name;    // Upscaler::ModeName(kind, quality)
  uint32_t view_width = 0;  // the upscaler's 3D-view size
  uint32_t view_height = 0;
  uint32_t output_width = 0, output_height = 0;
  uint32_t scene_width = 1280, scene_height = 720;
  std::string views;  // cindral_views
  bool game_marks_views = false;
  bool has_upscale_point = false;
  bool object_motion = false;  // cindral_object_motion
  bool camera_vote = false;    // cindral_camera_vote
};

struct UpscalerChoice {
  bool on = false;
  std::string antialiasing;  // the anti-aliasing text that follows
  bool object_motion = false, camera_vote = false, views_from_draws = false;
  bool upscaling = false;
  float upscale_scale[2] = {1, 1};
  std::optional<std::string> warning;  // logged at warning level
  std::string line;                    // "[cindral] antialiasing: ..."
};

UpscalerChoice ChooseUpscaler(const UpscalerChoiceInput& in);

}  // namespace cindral::renderer
