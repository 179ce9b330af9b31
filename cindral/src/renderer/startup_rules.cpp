/*
 * Works out the renderer's scales and its choice of upscaler, with the log lines that report them.
 * Each function computes its result from its arguments alone, so nothing is logged or changed here
 * and the caller applies what comes back. The render scale comes first, because the shadow scale
 * is compared with it and the caller takes the upscaler's output size from it.
 */
#include "renderer/startup_rules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace cindral::renderer {

// Rounds halves up and never returns zero: 1.5 times 721 is 1081.5 and gives 1082, while 0.3 times
// 1 gives 1.
uint32_t ScaledSize(float scale, uint32_t size) {
  const double v = std::floor(static_cast<double>(scale) * size + 0.5);
  return v < 1 ? 1u : static_cast<uint32_t>(v);
}

// Example: a 1280x720 scene that may fill a 2560x1080 output has a widening of 1.3333 and a
// widened width of 1706.67. Both quotients are 1.5, so y is 1.5, x is 2 and the scene is rendered
// at 2560x1080. Without filling it is 1.5 both ways, 1920x1080.
RenderScale ComputeRenderScale(const RenderScaleInput& in) {
  RenderScale out;
  // A size of zero counts as 1, which keeps the divisions below finite.
  const double w = std::max<uint32_t>(in.scene_width, 1);
  const double h = std::max<uint32_t>(in.scene_height, 1);
  const double ow = in.output_width, oh = in.output_height;
  const double game_aspect = w / h;
  double target_aspect = in.output_height == 0 ? game_aspect : ow / oh;
  if (in.aspect > 0) target_aspect = in.aspect;

  double fitting;
  // Differences of up to one percent are ignored, so a 1366x768 window does not widen a 16:9 game.
  if (in.cameras_may_widen && in.fill_screen && std::abs(target_aspect / game_aspect - 1) > 0.01) {
    const double widened_width = target_aspect * w / game_aspect;
    fitting = std::min(ow / widened_width, oh / h);
    out.filling = true;
    out.widening = target_aspect / game_aspect;
  } else {
    fitting = std::min(ow / w, oh / h);
  }
  const double requested = in.resolution_scale > 0 ? in.resolution_scale : fitting;
  const double d = in.max_texture_dimension;
  // The largest y at which neither side outgrows a texture, though not below 1. For 1280x720 and a
  // maximum of 16384 it is 12.8. An unknown maximum allows no enlargement.
  const double limit = in.max_texture_dimension == 0
                           ? 1.0
                           : std::max(1.0, d / std::max(h, std::max(1.0, out.widening) * w));
  // Keeps x from falling below 1 when the target is narrower than the game: a widening of 0.75
  // needs a y of 1.3333. The limit still wins over this bound.
  const double smallest = 1.0 / std::min(1.0, out.widening);
  const double y = requested > limit ? limit : std::max(requested, std::min(limit, smallest));
  out.y = static_cast<float>(y);
  out.x = static_cast<float>(y * out.widening);
  // Taken from the rounded floats, so that the cameras match the scales really used.
  out.camera_widening = static_cast<double>(out.x) / static_cast<double>(out.y);
  out.render_width = ScaledSize(out.x, static_cast<uint32_t>(w));
  out.render_height = ScaledSize(out.y, static_cast<uint32_t>(h));
  return out;
}

std::string RenderScaleLine(const RenderScaleInput& in, const RenderScale& s) {
  const std::string filling =
      s.filling ? fmt::format(", filling it: the game's cameras widened by {:.4f}", s.widening)
                : std::string();
  return fmt::format(
      "[cindral] render scale {:.4f} x {:.4f} ({}{}): the game's {}x{} rendered at {}x{}, for a "
      "{}x{} output",
      s.x, s.y, in.resolution_scale > 0 ? "cindral_resolution_scale" : "from the output", filling,
      std::max<uint32_t>(in.scene_width, 1), std::max<uint32_t>(in.scene_height, 1), s.render_width,
      s.render_height, in.output_width, in.output_height);
}

ShadowScale ComputeShadowScale(uint32_t max_texture_dimension, double option,
                               const RenderScale& render) {
  // The scale at which a map 2048 texels wide reaches the device's maximum: 16384 gives 8.
  const double device = max_texture_dimension == 0 ? 1.0 : max_texture_dimension / 2048.0;
  const double s = std::min(device, option);
  ShadowScale out;
  // The shadow maps get their own scale only above both render factors. With a render scale of
  // 1.5, an option of 4 raises them and an option of 1 does not.
  if (s > std::max(render.x, render.y)) {
    out.raised = true;
    out.scale = static_cast<float>(s);
  }
  return out;
}

std::string ShadowScaleLine(const ShadowScale& shadow, const RenderScale& render) {
  const uint32_t side = ScaledSize(shadow.scale, 1024);
  return fmt::format(
      "[cindral] shadow maps at scale {:.4f} (cindral_shadow_scale; the render scale is {:.4f} x "
      "{:.4f}): a 1024x1024 map is {}x{} on the host",
      shadow.scale, render.x, render.y, side, side);
}

const UpscalerModeRow* FindUpscalerMode(std::string_view text) {
  for (const UpscalerModeRow& row : kUpscalerModes) {
    if (row.text == text) return &row;
  }
  return nullptr;
}

std::string_view UpscalerKindName(UpscalerKind kind) {
  return kind == UpscalerKind::kDlss ? "DLSS" : "FSR 3.1";
}

UpscalerChoice ChooseUpscaler(const UpscalerChoiceInput& in) {
  UpscalerChoice out;
  out.on = in.started;
  out.antialiasing = out.on ? "off" : "smaa";
  out.object_motion = out.on && in.object_motion;
  out.camera_vote = out.on && in.camera_vote;
  // "hooks" rules the draws out, "auto" uses them even if the game marks its views, and any other
  // value uses them only if it does not.
  if (in.views != "hooks" && (in.views == "auto" || !in.game_marks_views) && out.on) {
    out.views_from_draws = in.has_upscale_point;
    if (in.has_upscale_point) {
      // Overrides the option, because without marked views the camera's motion has to come from
      // the draws.
      out.camera_vote = true;
    } else {
      out.warning = fmt::format(
          "[cindral] {}: the game marks no views and its profile names no upscale point (D119): "
          "SMAA instead",
          in.mode_name);
      out.on = false;
      out.antialiasing = "smaa";
    }
  }
  // Both may have been set while the upscaler still counted as on, before the missing upscale
  // point turned it off.
  if (!out.on) out.object_motion = out.camera_vote = false;

  const std::string_view kind = UpscalerKindName(in.kind);
  std::string description;
  if (!out.on) {
    description = fmt::format("{} not available, SMAA instead", kind);
  } else if (in.view_width != in.output_width || in.view_height != in.output_height) {
    out.upscaling = true;
    // Relative to the game's scene and not to the output: a 1280x720 view of a 1280x720 scene has
    // scale 1 even when the output is 2560x1440.
    out.upscale_scale[0] = static_cast<float>(in.view_width) /
                           static_cast<float>(std::max<uint32_t>(in.scene_width, 1));
    out.upscale_scale[1] = static_cast<float>(in.view_height) /
                           static_cast<float>(std::max<uint32_t>(in.scene_height, 1));
    description = fmt::format(
        "{} (experimental, D53): the 3D view drawn at {}x{} (scale {:.3f}x{:.3f}), upscaled to "
        "{}x{} by {}",
        in.mode_name, in.view_width, in.view_height, out.upscale_scale[0], out.upscale_scale[1],
        in.output_width, in.output_height, kind);
  } else {
    description = in.kind == UpscalerKind::kDlss
                      ? "DLAA (NVIDIA DLSS at the render resolution)"
                      : "FSR 3.1 Native AA (AMD FSR 3.1 at the render resolution)";
  }
  const char* motion = !out.on             ? ""
                       : out.object_motion ? ", with the motion of objects that move on their own"
                                           : ", with the camera's motion only";
  const char* views =
      out.views_from_draws
          ? "; the main 3D view and the camera's motion found from the draws (D118, D119)"
      : out.camera_vote ? "; the camera's motion from a vote of the main view's draws (D118)"
                        : "";
  out.line = fmt::format("[cindral] antialiasing: {}{}{}", description, motion, views);
  return out;
}

}  // namespace cindral::renderer
